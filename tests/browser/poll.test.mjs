import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, until } from './harness.mjs';
import { sampleNodes, errorLine, FakeBackend, settle, pollOnce, runUntil, setHidden, clockStart, callNames } from './fixtures.mjs';

after(closeBrowser);

const running = (node) => ({ state: 'Running', node_id: node.id, node_name: node.name, socks_port: 10818, http_port: 10819, uptime_secs: 5, error: null });

test('the poll ticks every second while visible, calls nothing while hidden, and resumes at once', async () => {
  const fb = new FakeBackend({ nodes: sampleNodes() });
  const { page, close } = await clockStart(fb);
  try {
    const c0 = fb.count('conn_status');
    await pollOnce(page, fb);
    await pollOnce(page, fb);
    assert.equal(fb.count('conn_status'), c0 + 2);
    await setHidden(page, true);
    await page.clock.runFor(1000);
    await settle(page);
    const hiddenAt = fb.calls.length;
    await page.clock.runFor(9000);
    await settle(page);
    assert.equal(fb.calls.length, hiddenAt, 'a hidden page calls nothing');
    await setHidden(page, false);
    await until(() => fb.count('conn_status') === c0 + 3, 'tick on becoming visible');
  } finally {
    await close();
  }
});

test('a failing tick is silent and the next tick still runs; a state change forces an exit-IP refresh', async () => {
  const nodes = sampleNodes();
  const fb = new FakeBackend({ nodes });
  const { page, close } = await clockStart(fb);
  try {
    fb.fail.conn_status = 'state lock poisoned';
    const c0 = fb.count('conn_status');
    await runUntil(page, 1000, () => fb.count('conn_status') === c0 + 1, 'failed tick');
    await settle(page);
    await runUntil(page, 1000, () => fb.count('conn_status') === c0 + 2, 'next tick after a failure');
    await settle(page);
    assert.equal(await errorLine(page).isVisible(), false);
    delete fb.fail.conn_status;
    // The engine came up behind the page's back.
    fb.status = running(nodes[2]);
    const from = fb.calls.length;
    await pollOnce(page, fb);
    await until(() => callNames(fb, from).filter((c) => c === 'ip_probe').length === 2, 'forced refresh');
    const probes = fb.calls.slice(from).filter((c) => c.cmd === 'ip_probe').map((c) => c.args.proxy);
    assert.deepEqual(probes, [null, 'http://127.0.0.1:10819']);
    assert.equal(await page.locator('.pill').textContent(), '已连接');
    await until(async () => (await page.locator('.ip-item').nth(1).textContent()).includes('192.0.2.44'), 'proxied IP');
    // The engine dies: the next tick sees Idle and the forced refresh clears the proxied IP.
    fb.status = { ...fb.status, state: 'Idle', node_id: null, node_name: null };
    await pollOnce(page, fb);
    await until(async () => (await page.locator('.ip-item').nth(1).textContent()) === '代理—', 'proxied cleared');
    assert.equal(await page.locator('.pill').textContent(), '未连接');
  } finally {
    await close();
  }
});

test('while connected the exit IP is refreshed through the proxy after 180 s', async () => {
  const nodes = sampleNodes();
  const fb = new FakeBackend({ nodes, status: running(nodes[0]) });
  fb.ticking = true;
  const { page, close } = await clockStart(fb);
  try {
    await until(() => fb.count('ip_probe') === 2, 'start-up probes');
    await settle(page);
    const from = fb.calls.length;
    await page.clock.runFor(170000);
    await settle(page);
    await pollOnce(page, fb);
    assert.equal(callNames(fb, from).includes('ip_probe'), false);
    await page.clock.runFor(10000);
    await settle(page);
    await pollOnce(page, fb);
    await until(() => callNames(fb, from).includes('ip_probe'), '180 s refresh');
    const probes = fb.calls.slice(from).filter((c) => c.cmd === 'ip_probe').map((c) => c.args.proxy);
    assert.deepEqual(probes, ['http://127.0.0.1:10819']);
    assert.match(await page.locator('.uptime').textContent(), /^已运行 \d+s$/);
  } finally {
    await close();
  }
});

test('a click on an IP while a refresh runs does nothing; a probe that never answers shows "IP 获取失败"', async () => {
  const fb = new FakeBackend({ nodes: sampleNodes() });
  fb.ip.direct = null;
  const { page, close } = await clockStart(fb);
  const direct = page.locator('.ip-item').first();
  try {
    await until(async () => (await page.locator('.ip-error').textContent()) === 'IP 获取失败', 'probe failure');
    assert.equal(await direct.textContent(), '直连—');
    assert.equal(await direct.getAttribute('title'), '直连落地 IP（点击刷新）');
    fb.ip.direct = { ip: '198.51.100.9', label: '杭州' };
    fb.hold('ip_probe');
    await direct.click();
    await until(() => fb.held.get('ip_probe').length === 1, 'probe held');
    assert.equal(await direct.textContent(), '直连获取中…');
    await direct.click();
    await page.locator('.ip-item').nth(1).click();
    await settle(page);
    assert.equal(fb.held.get('ip_probe').length, 1);
    fb.release('ip_probe');
    await until(async () => (await direct.textContent()) === '直连198.51.100.9杭州', 'direct IP');
    assert.equal(await direct.getAttribute('title'), '直连落地 IP：杭州（点击刷新）');
    assert.equal(await page.locator('.ip-error').isVisible(), false);
  } finally {
    await close();
  }
});

test('commands of other areas that are absent are handled like any rejection', async () => {
  const fb = new FakeBackend({ nodes: sampleNodes(), missing: ['ip_probe', 'geo_resolve', 'latency_test', 'set_tray_connected', 'update_check'] });
  const { page, close } = await clockStart(fb);
  try {
    await until(async () => (await page.locator('.ip-error').textContent()) === 'IP 获取失败', 'probe failure');
    assert.equal(await errorLine(page).isVisible(), false);
    await page.locator('tbody tr.node-row').first().getByRole('button', { name: '测速' }).click();
    await until(async () => (await errorLine(page).textContent()) === 'Command latency_test not found', 'test error');
  } finally {
    await close();
  }
});
