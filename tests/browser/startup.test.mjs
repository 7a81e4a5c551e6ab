import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, until } from './harness.mjs';
import { fakePage, sampleNodes, sampleSubs, rows, row, errorLine, makeNode, callNames, FakeBackend, setHidden, settle } from './fixtures.mjs';

after(closeBrowser);

test('start-up with a full list draws every row, label and badge', async () => {
  const nodes = sampleNodes();
  const { page, fb, errors, close } = await fakePage({ nodes, subs: sampleSubs(nodes), log: ['第二行', '第一行'] });
  fb.geo.set('hk1.example.com', '香港');
  try {
    assert.deepEqual(callNames(fb).slice(0, 6), ['node_list', 'sub_list', 'settings_get', 'conn_status', 'log_recent', 'geo_resolve']);
    assert.equal(await rows(page).count(), 4);
    const cells = await rows(page).nth(1).locator('td').allTextContents();
    assert.equal(cells[0], 'VMess');
    assert.equal(cells[3], '8443');
    assert.equal(cells[4], 'WebSocket');
    assert.equal(cells[5], '✓');
    assert.equal(cells[6], '180 ms');
    assert.match(cells[1], /经 香港 HK-01/);
    assert.equal(await row(page, '东京').locator('.badge-via').getAttribute('title'), '完整链路：香港 HK-01 → 东京 JP-02（2 跳）');
    assert.equal(await row(page, '新加坡').locator('.badge-sub').getAttribute('title'), '机场A');
    assert.equal(await row(page, '洛杉矶').locator('td').nth(5).textContent(), '—');
    assert.equal(await page.locator('.pill').textContent(), '未连接');
    assert.equal(await page.locator('.log-block').innerText(), '第二行\n第一行');
    assert.equal(await page.locator('.app-header .btn').nth(1).textContent(), '连接');
    assert.equal(await page.title(), 'Vantrel');
    // The first exit-IP refresh and the poll loop follow start-up.
    await until(async () => (await page.locator('.ip-item').first().textContent()).includes('198.51.100.7'), 'direct IP');
    await until(() => fb.count('conn_status') >= 2, 'poll tick');
    assert.deepEqual(errors, []);
    assert.deepEqual(await page.evaluate(() => window.__csp), []);
    const csp = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
    assert.match(csp, /default-src 'self'/);
    // The page may connect to its bridge and nowhere else.
    assert.match(csp, /connect-src http:\/\/vantrel\.localhost\/bridge(;|$)/);
    assert.doesNotMatch(csp, /unsafe-inline|unsafe-eval/);
    assert.equal(await page.evaluate(() => fetch('/index.html').then(() => 'fetched', () => 'refused')), 'refused');
    // The policy is in force: an injected inline script does not run.
    await page.addScriptTag({ content: 'window.__ran = 1;' }).catch(() => {});
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.evaluate(() => window.__csp.length > 0), true);
  } finally {
    await close();
  }
});

test('start-up with an empty list: test all disabled, connect reports the missing id', async () => {
  const { page, fb, close } = await fakePage({ nodes: [] });
  try {
    assert.equal(await rows(page).count(), 0);
    assert.equal(await page.getByRole('button', { name: '全部测速' }).isDisabled(), true);
    await page.getByRole('button', { name: '连接', exact: true }).click();
    await until(async () => (await errorLine(page).isVisible()), 'error line');
    assert.equal(await errorLine(page).textContent(), 'invalid args `nodeId` for command `conn_start`: missing field `nodeId`');
    assert.equal(fb.calls.find((c) => c.cmd === 'conn_start').args.nodeId, undefined);
    assert.equal(await page.locator('.log-block').textContent(), '（暂无日志）');
  } finally {
    await close();
  }
});

test('a node named like markup shows literally and runs nothing', async () => {
  const evil = '<img src=x onerror=alert(1)>';
  const nodes = [makeNode({ name: evil, address: '<b>addr</b>', remark: '<script>alert(2)</script>' })];
  const { page, fb, errors, close } = await fakePage({ nodes, log: ['<img src=y onerror=alert(3)>'] });
  fb.geo.set('<b>addr</b>', '<i>geo</i>');
  try {
    assert.equal(await page.locator('.node-name').textContent(), evil);
    assert.equal(await page.locator('.addr').textContent(), '<b>addr</b>');
    assert.equal(await page.locator('tbody img, tbody b, pre img').count(), 0);
    await row(page, evil).click();
    assert.equal(await page.locator('#node-name').inputValue(), evil);
    assert.equal(await page.evaluate(() => window.__xss === undefined), true);
    assert.deepEqual(errors.filter((e) => e.startsWith('dialog')), []);
  } finally {
    await close();
  }
});

test('a failing call during start-up shows its text and start-up goes on', async () => {
  const fb = new FakeBackend({ nodes: sampleNodes() });
  fb.fail.sub_list = '读取订阅失败';
  const { page, close } = await fakePage(fb, { noWait: true });
  try {
    await until(async () => (await errorLine(page).isVisible()), 'error line');
    assert.equal(await errorLine(page).textContent(), '读取订阅失败');
    await until(() => fb.count('app_version') === 1 && fb.count('ip_probe') >= 1 && fb.count('conn_status') >= 1, 'version, probe and poll');
    await page.waitForSelector('#boot-splash', { state: 'detached' });
    // The node list arrived before the failure and is drawn.
    assert.equal(await rows(page).count(), 4);
  } finally {
    await close();
  }
});

test('splash hides at 600 ms at the earliest and is removed 260 ms later', async () => {
  const { page, fb, close } = await fakePage({ nodes: sampleNodes() }, { clock: true });
  try {
    await until(() => fb.count('app_version') === 1, 'start-up');
    await page.clock.runFor(500);
    assert.equal(await page.locator('#boot-splash').count(), 1);
    assert.equal(await page.locator('#boot-splash.boot-hide').count(), 0);
    await page.clock.runFor(120);
    assert.equal(await page.locator('#boot-splash.boot-hide').count(), 1);
    await page.clock.runFor(270);
    assert.equal(await page.locator('#boot-splash').count(), 0);
  } finally {
    await close();
  }
});

test('the splash hides by 2 s even when start-up hangs', async () => {
  const fb = new FakeBackend({ nodes: [] });
  fb.hold('node_list');
  const { page, close } = await fakePage(fb, { clock: true });
  try {
    await page.clock.runFor(1990);
    assert.equal(await page.locator('#boot-splash.boot-hide').count(), 0);
    await page.clock.runFor(20);
    assert.equal(await page.locator('#boot-splash.boot-hide').count(), 1);
  } finally {
    fb.release('node_list');
    await close();
  }
});

test('a page loaded out of sight reports its splash, starts when seen and keeps its splash 600 ms from then', async () => {
  const { page, fb, close } = await fakePage({ nodes: sampleNodes() }, { clock: true, hidden: true });
  try {
    await until(() => fb.count('main_ready') === 1, 'main_ready');
    // Out of sight for a while: nothing is started and the splash stays.
    await page.clock.runFor(2500);
    await settle(page);
    assert.deepEqual(callNames(fb), ['main_ready']);
    assert.equal(await page.locator('#boot-splash.boot-hide').count(), 0);
    assert.equal(await page.locator('#app > *').count(), 0);

    await setHidden(page, false);
    await page.clock.runFor(20); // its first frame
    await until(() => fb.count('app_version') === 1, 'start-up');
    assert.deepEqual(callNames(fb).slice(0, 2), ['main_ready', 'node_list']);
    await page.clock.runFor(500);
    assert.equal(await page.locator('#boot-splash.boot-hide').count(), 0, 'hidden before 600 ms on screen');
    await page.clock.runFor(120);
    assert.equal(await page.locator('#boot-splash.boot-hide').count(), 1);
    assert.equal(fb.count('main_ready'), 1);
  } finally {
    await close();
  }
});

test('upstream badges: a loop of two stops after two names, a deleted upstream counts one hop', async () => {
  const a = makeNode({ name: 'A' });
  const b = makeNode({ name: 'B', via: a.id });
  a.via = b.id;
  const c = makeNode({ name: 'C', via: 'no-such-id' });
  const { page, close } = await fakePage({ nodes: [a, b, c] });
  try {
    const via = (name) => row(page, name).locator('.badge-via');
    assert.equal(await via('A').textContent(), '经 B');
    assert.equal(await via('A').getAttribute('title'), '完整链路：B → A（2 跳）');
    assert.equal(await via('C').textContent(), '经 （已删除）');
    assert.equal(await via('C').getAttribute('title'), '完整链路：C（1 跳）');
    assert.equal(await row(page, 'A').getByRole('button', { name: '链式' }).getAttribute('class'), 'btn btn-secondary btn-row');
  } finally {
    await close();
  }
});
