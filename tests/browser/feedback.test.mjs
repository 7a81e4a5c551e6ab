// What the user is told stays where it can be seen, and input acts once: the
// error and info lines in view over a long table, failures inside the open
// subscription dialog, the tray after a refused switch, confirm buttons under
// double clicks, a rename whose node vanished, pasted lines of share links.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, until, shot } from './harness.mjs';
import { fakePage, sampleNodes, rows, row, errorLine, infoLine, makeNode, callNames, FakeBackend } from './fixtures.mjs';

after(closeBrowser);

const visibleDialog = (page) => page.locator('.dialog-overlay:visible .dialog-box');
const dialogError = (page) => page.locator('.dialog-overlay:visible .dialog-error:visible');
const running = (node) => ({ state: 'Running', node_id: node.id, node_name: node.name, socks_port: 10818, http_port: 10819, uptime_secs: 5, error: null });
const manyNodes = (n) => Array.from({ length: n }, (_, i) => makeNode({ name: `节点${String(i + 1).padStart(2, '0')}`, address: `10.0.0.${i + 1}` }));

// Where the line is, against the main area's visible part, and whether it is
// the topmost element at its own centre (drawn over the rows, not under).
function placeOf(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const main = document.querySelector('.app-main');
    const r = el.getBoundingClientRect();
    const m = main.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const table = document.querySelector('.node-table').getBoundingClientRect();
    return {
      inView: r.height > 0 && r.top >= m.top - 0.5 && r.bottom <= m.top + main.clientHeight + 0.5,
      onTop: !!top && el.contains(top),
      belowTable: r.top >= table.bottom - 0.5,
      scrolled: main.scrollTop,
      overflows: main.scrollHeight > main.clientHeight,
    };
  }, selector);
}

const scrollMain = (page, to) => page.locator('.app-main').evaluate((el, where) => {
  el.scrollTop = where === 'end' ? el.scrollHeight : where;
}, to);

// Presses a toolbar button without scrolling the main area to it.
async function pressInPlace(page, name) {
  await page.getByRole('button', { name }).evaluate((el) => el.focus({ preventScroll: true }));
  await page.keyboard.press('Enter');
}

// The page's answers to a bridge call have been drawn.
const drawn = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));

for (const viewport of [{ width: 900, height: 680 }, { width: 720, height: 520 }]) {
  const at = `${viewport.width}x${viewport.height}`;
  const lineCases = [
    {
      what: 'a failed single test at the top of a long list',
      nodes: 20,
      line: '.error-line',
      async act(page) {
        await row(page, '节点01').getByRole('button', { name: '测速' }).click();
        await until(async () => (await errorLine(page).textContent()) === '超时', 'timeout shown');
      },
    },
    {
      what: 'a duplicate clipboard import scrolled to the middle',
      nodes: 20,
      line: '.error-line',
      async act(page, fb) {
        fb.clipboard = 'vless://u@10.0.0.1:443#节点01';
        await scrollMain(page, 200);
        await pressInPlace(page, '从剪贴板导入');
        await until(async () => (await errorLine(page).textContent()) === '1 个节点都已存在，无需重复导入', 'duplicate');
      },
    },
    {
      what: 'a clipboard import while scrolled to the end',
      nodes: 20,
      line: '.info-line',
      async act(page, fb) {
        fb.clipboard = 'vless://u@new.example.com:443#新的';
        await scrollMain(page, 'end');
        await pressInPlace(page, '从剪贴板导入');
        await until(async () => (await infoLine(page).textContent()) === '已从剪贴板导入 1 个节点：新的', 'info shown');
        await until(async () => (await rows(page).count()) > 0 && (await page.locator('.app-main').evaluate((el) => el.scrollTop)) > 0, 'still scrolled');
      },
    },
    {
      what: 'a short list: the error line right under the table',
      nodes: 2,
      line: '.error-line',
      short: true,
      async act(page) {
        await row(page, '节点01').getByRole('button', { name: '测速' }).click();
        await until(async () => (await errorLine(page).textContent()) === '超时', 'timeout shown');
      },
    },
  ];
  for (const c of lineCases) {
    test(`at ${at} the line stays in view: ${c.what}`, async () => {
      const fb = new FakeBackend({ nodes: manyNodes(c.nodes) });
      const { page, close } = await fakePage(fb, { viewport });
      try {
        await c.act(page, fb);
        await drawn(page);
        const place = await placeOf(page, c.line);
        await shot(page, `feedback-line-${c.line.slice(1)}-${c.nodes}-${at}`);
        assert.equal(place.inView, true, JSON.stringify(place));
        assert.equal(place.onTop, true, JSON.stringify(place));
        if (c.short) {
          assert.equal(place.overflows, false);
          assert.equal(place.belowTable, true);
        } else {
          assert.equal(place.overflows, true);
        }
        if (c.line === '.error-line' && !c.short) {
          // Scrolled to the end, the line is back in its place under the table.
          await scrollMain(page, 'end');
          await drawn(page);
          assert.equal((await placeOf(page, c.line)).belowTable, true);
        }
      } finally {
        await close();
      }
    });
  }
}

test('a failure of the subscription dialog shows inside it and on the error line; the failed subscription is listed', async () => {
  const nodes = sampleNodes();
  const subs = [{ id: 's1', url: 'https://sub.example.com/a', name: '机场A', last_update: 1741136820, node_ids: [nodes[2].id] }];
  const fb = new FakeBackend({ nodes, subs });
  const { page, close } = await fakePage(fb);
  const d = visibleDialog(page);
  const subRows = d.locator('.sub-row');
  try {
    await page.getByRole('button', { name: '订阅管理' }).click();
    const cases = [
      { what: 'empty field', url: '', press: () => d.getByRole('button', { name: '导入' }).click(), want: '请输入订阅链接' },
      {
        what: 'text without links',
        url: 'hello',
        press: () => d.getByRole('button', { name: '导入' }).click(),
        want: '内容里没有可识别的节点：需要 vless:// / vmess:// / trojan:// / ss:// / socks5:// 分享链接，或订阅内容',
      },
      {
        what: 'an address that answers 404',
        url: 'http://127.0.0.1:9/missing',
        press: () => d.getByRole('button', { name: '导入' }).click(),
        want: '订阅网络请求失败: HTTP 404',
        async after() {
          // The stored subscription without nodes is listed at once.
          await until(async () => (await subRows.count()) === 2, 'new row');
          assert.equal(await subRows.nth(1).locator('.sub-title').textContent(), '未命名订阅0 节点');
          assert.equal(await subRows.nth(1).locator('.sub-time').textContent(), '上次更新: 未更新');
          assert.equal(await page.locator('#sub-url').inputValue(), 'http://127.0.0.1:9/missing');
        },
      },
      { what: 'update of a row', press: () => subRows.nth(1).getByRole('button', { name: '更新' }).click(), want: '订阅网络请求失败: HTTP 404' },
      {
        what: 'delete of a row',
        press: () => {
          fb.fail.sub_delete = 'disk full';
          return subRows.nth(0).getByRole('button', { name: '删除' }).click();
        },
        want: '删除订阅失败: disk full',
      },
    ];
    for (const c of cases) {
      if (c.url !== undefined) await page.locator('#sub-url').fill(c.url);
      await c.press();
      await until(async () => (await dialogError(page).isVisible()) && (await dialogError(page).textContent()) === c.want, `${c.what}: dialog error`);
      assert.equal(await errorLine(page).textContent(), c.want, c.what);
      if (c.after) await c.after();
      if (c.what === 'an address that answers 404') await shot(page, 'feedback-subs-404');
    }
    // A later action that succeeds clears the dialog's error; so does reopening.
    delete fb.fail.sub_delete;
    fb.subBodies.set('http://127.0.0.1:9/missing', 'vless://u@n1.example.com:443#订一');
    await subRows.nth(1).getByRole('button', { name: '更新' }).click();
    await until(async () => (await subRows.nth(1).locator('.sub-title').textContent()) === '未命名订阅1 节点', 'updated');
    assert.equal(await dialogError(page).count(), 0);
    assert.equal(await errorLine(page).isVisible(), false);
    await page.locator('#sub-url').fill('');
    await d.getByRole('button', { name: '导入' }).click();
    await until(async () => (await dialogError(page).count()) === 1, 'error again');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '订阅管理' }).click();
    assert.equal(await dialogError(page).count(), 0);
    assert.equal(await errorLine(page).textContent(), '请输入订阅链接');
  } finally {
    await close();
  }
});

test('a failure that arrives after the subscription dialog was closed and opened again shows only on the error line', async () => {
  const fb = new FakeBackend({ nodes: sampleNodes() });
  const { page, close } = await fakePage(fb);
  try {
    await page.getByRole('button', { name: '订阅管理' }).click();
    fb.hold('node_import_text');
    await page.locator('#sub-url').fill('nothing here');
    await visibleDialog(page).getByRole('button', { name: '导入' }).click();
    await until(() => fb.count('node_import_text') === 1, 'import sent');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '订阅管理' }).click();
    fb.release('node_import_text');
    await until(async () => (await errorLine(page).textContent()).startsWith('内容里没有可识别的节点'), 'error line');
    await drawn(page);
    assert.equal(await dialogError(page).count(), 0);
  } finally {
    await close();
  }
});

test('a start refused after the stop of a switch sets the tray to disconnected', async () => {
  const refusal = '链路里有节点已被删除，请重新设置链式代理';
  const cases = [
    { what: 'switch from a running node', status: (n) => running(n[0]), button: '切换', want: ['conn_stop', 'conn_start', 'set_tray_connected'], tray: false },
    { what: 'connect from idle', status: () => undefined, button: '连接', want: ['conn_start'], tray: 'untouched' },
  ];
  for (const c of cases) {
    const nodes = sampleNodes();
    const fb = new FakeBackend({ nodes, status: c.status(nodes) });
    fb.tray = 'untouched';
    const { page, close } = await fakePage(fb);
    try {
      if (c.button === '切换') await until(async () => (await page.locator('.pill').textContent()) === '已连接', 'connected');
      fb.fail.conn_start = refusal;
      const from = fb.calls.length;
      await row(page, '东京').getByRole('button', { name: c.button }).click();
      await until(async () => (await errorLine(page).textContent()) === refusal, `${c.what}: refusal shown`);
      await until(() => callNames(fb, from).includes('log_recent'), `${c.what}: flow settled`);
      const flow = callNames(fb, from).filter((x) => ['conn_stop', 'conn_start', 'set_tray_connected'].includes(x));
      assert.deepEqual(flow, c.want, c.what);
      assert.equal(fb.tray, c.tray, c.what);
      if (c.tray === false) assert.deepEqual(fb.calls.slice(from).find((x) => x.cmd === 'set_tray_connected').args, { connected: false });
      assert.equal(await page.locator('.pill').textContent(), '未连接');
      assert.equal(await row(page, '东京').getByRole('button', { name: '连接' }).isDisabled(), false);
    } finally {
      await close();
    }
  }
});

test('a double click on a dialog confirm sends its command once', async () => {
  const cases = [
    {
      what: 'node editor, add',
      cmd: 'node_add',
      async open(page) {
        await page.getByRole('button', { name: '+ 添加节点' }).click();
        await page.locator('#node-name').fill('新节点');
        await page.locator('#node-address').fill('203.0.113.5');
      },
      confirm: '添加',
      async done(page) {
        await until(async () => (await rows(page).count()) === 5, 'one new row');
      },
    },
    {
      what: 'node editor, edit',
      cmd: 'node_update',
      async open(page) {
        await row(page, '香港').locator('td').first().click();
        await page.locator('#node-name').fill('香港 改');
      },
      confirm: '保存',
      async done(page) {
        await until(async () => (await row(page, '香港 改').count()) === 1, 'edited row');
      },
    },
    {
      what: 'chain dialog',
      cmd: 'node_chain_set',
      async open(page) {
        await row(page, '香港').getByRole('button', { name: '链式' }).click();
        await page.locator('.choice', { hasText: '洛杉矶' }).click();
      },
      confirm: '保存',
      async done(page) {
        await until(async () => (await row(page, '香港').locator('.badge-via').count()) === 1, 'upstream badge');
      },
    },
    {
      what: 'settings dialog',
      cmd: 'settings_save',
      async open(page) {
        await page.getByRole('button', { name: '设置' }).click();
        await page.locator('#set-socks').fill('20000');
      },
      confirm: '保存',
      async done(page) {
        await until(async () => (await page.locator('.dialog-overlay:visible').count()) === 0, 'closed');
      },
    },
    {
      what: 'subscription address',
      cmd: 'sub_add',
      async open(page, fb) {
        fb.subBodies.set('http://127.0.0.1:9/s', 'vless://u@s1.example.com:443#订一');
        await page.getByRole('button', { name: '订阅管理' }).click();
        await page.locator('#sub-url').fill('http://127.0.0.1:9/s');
      },
      confirm: '导入',
      async done(page) {
        await until(async () => (await page.locator('#sub-url').inputValue()) === '', 'imported');
        assert.equal(await visibleDialog(page).locator('.sub-row').count(), 1);
      },
    },
    {
      what: 'share-link text',
      cmd: 'node_import_text',
      async open(page) {
        await page.getByRole('button', { name: '订阅管理' }).click();
        await page.locator('#sub-url').fill('vless://u@x.example.com:443#分享一');
      },
      confirm: '导入',
      async done(page) {
        await until(async () => (await infoLine(page).textContent()) === '已导入 1 个节点：分享一', 'imported');
      },
    },
  ];
  for (const c of cases) {
    const fb = new FakeBackend({ nodes: sampleNodes() });
    const { page, close } = await fakePage(fb);
    try {
      await c.open(page, fb);
      fb.hold(c.cmd);
      await visibleDialog(page).getByRole('button', { name: c.confirm, exact: true }).dblclick();
      await until(() => fb.count(c.cmd) >= 1, `${c.what}: sent`);
      await drawn(page);
      fb.release(c.cmd);
      await c.done(page, fb);
      assert.equal(fb.count(c.cmd), 1, c.what);
      assert.equal(await errorLine(page).isVisible(), false, c.what);
    } finally {
      await close();
    }
  }
});

test('the second click of a double click on "导入" that comes after the import ended does nothing', async () => {
  const cases = [
    { what: 'share-link text', url: 'vless://u@x.example.com:443#分享一', cmd: 'node_import_text' },
    { what: 'subscription address', url: 'http://127.0.0.1:9/s', cmd: 'sub_add' },
  ];
  for (const c of cases) {
    const fb = new FakeBackend({ nodes: sampleNodes() });
    fb.subBodies.set('http://127.0.0.1:9/s', 'vless://u@s1.example.com:443#订一');
    const { page, close } = await fakePage(fb);
    try {
      await page.getByRole('button', { name: '订阅管理' }).click();
      await page.locator('#sub-url').fill(c.url);
      const box = await visibleDialog(page).getByRole('button', { name: '导入' }).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down({ clickCount: 1 });
      await page.mouse.up({ clickCount: 1 });
      await until(async () => (await page.locator('#sub-url').inputValue()) === '', `${c.what}: imported`);
      await page.mouse.down({ clickCount: 2 });
      await page.mouse.up({ clickCount: 2 });
      await drawn(page);
      assert.equal(await errorLine(page).isVisible(), false, c.what);
      assert.equal(await dialogError(page).count(), 0, c.what);
      assert.equal(fb.count(c.cmd), 1, c.what);
    } finally {
      await close();
    }
  }
});

test('a second press of "导入" after the dialog was closed and opened again waits for the running import', async () => {
  const fb = new FakeBackend({ nodes: sampleNodes() });
  fb.subBodies.set('http://127.0.0.1:9/s', 'vless://u@s1.example.com:443#订一');
  const { page, close } = await fakePage(fb);
  try {
    await page.getByRole('button', { name: '订阅管理' }).click();
    await page.locator('#sub-url').fill('http://127.0.0.1:9/s');
    fb.hold('sub_update');
    await visibleDialog(page).getByRole('button', { name: '导入' }).click();
    await until(() => fb.count('sub_update') === 1, 'update sent');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '订阅管理' }).click();
    await page.locator('#sub-url').press('Enter');
    await drawn(page);
    fb.release('sub_update');
    await until(async () => (await page.locator('#sub-url').inputValue()) === '', 'imported');
    assert.equal(fb.count('sub_add'), 1);
    assert.equal(fb.subs.length, 1);
  } finally {
    await close();
  }
});

test('a rename whose node an update dropped ends, and the next rename works', async () => {
  const nodes = sampleNodes();
  const subs = [{ id: 's1', url: 'http://127.0.0.1:9/a', name: '机场A', last_update: 1741136820, node_ids: [nodes[2].id] }];
  const fb = new FakeBackend({ nodes, subs });
  // The update brings other nodes: the one under rename is gone.
  fb.subBodies.set('http://127.0.0.1:9/a', 'trojan://p@t.example.com:443#换新');
  const { page, close } = await fakePage(fb);
  const open = async (name) => {
    await row(page, name).hover();
    await row(page, name).getByRole('button', { name: '改名' }).click();
  };
  try {
    await page.getByRole('button', { name: '订阅管理' }).click();
    fb.hold('sub_update');
    await visibleDialog(page).locator('.sub-row').getByRole('button', { name: '更新' }).click();
    await until(() => fb.count('sub_update') === 1, 'update sent');
    await page.keyboard.press('Escape');
    await open('新加坡');
    await page.keyboard.type('不会保存');
    fb.release('sub_update');
    await until(async () => (await row(page, '换新').count()) === 1, 'updated list');
    assert.equal(await row(page, '新加坡').count(), 0);
    assert.equal(await page.locator('[data-rename-input]').count(), 0);
    await open('东京');
    await until(async () => (await page.locator('[data-rename-input]').count()) === 1, 'second rename open');
    assert.equal(await page.locator('[data-rename-input]').inputValue(), '东京 JP-02');
    await page.keyboard.type('东京 新');
    await page.keyboard.press('Enter');
    await until(async () => (await row(page, '东京 新').count()) === 1, 'renamed');
    assert.deepEqual(fb.calls.filter((x) => x.cmd === 'node_rename').map((x) => x.args.name), ['东京 新']);
  } finally {
    await close();
  }
});

test('pasted lines of share links stay lines: each link is imported', async () => {
  const text = 'vless://u@a.example.com:443#A one\nvless://u@b.example.com:443#B two\r\ntrojan://p@c.example.com:8443#C three';
  const { page, fb, context, close } = await fakePage({ nodes: [] });
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.evaluate((t) => navigator.clipboard.writeText(t), text);
    await page.getByRole('button', { name: '订阅管理' }).click();
    await page.locator('#sub-url').click();
    await page.keyboard.press('Control+V');
    await until(async () => (await page.locator('#sub-url').inputValue()) !== '', 'pasted');
    // The field grows to show the three lines; Enter imports, it adds no line.
    assert.equal(await page.locator('#sub-url').getAttribute('rows'), '3');
    await shot(page, 'feedback-paste-lines');
    await page.locator('#sub-url').press('Enter');
    await until(async () => (await rows(page).count()) === 3, 'three rows');
    assert.equal(await infoLine(page).textContent(), '已导入 3 个节点：A one、B two、C three');
    assert.deepEqual(fb.calls.find((c) => c.cmd === 'node_import_text').args.text.split(/\r?\n/).length, 3);
    assert.equal(await page.locator('#sub-url').inputValue(), '');
    assert.equal(await page.locator('#sub-url').getAttribute('rows'), '1');
    // A single line typed and confirmed with Enter is imported as before.
    await page.locator('#sub-url').fill('vless://u@d.example.com:443#D four');
    await page.locator('#sub-url').press('Enter');
    await until(async () => (await rows(page).count()) === 4, 'four rows');
    assert.equal(fb.calls.filter((c) => c.cmd === 'node_import_text')[1].args.text, 'vless://u@d.example.com:443#D four');
  } finally {
    await close();
  }
});
