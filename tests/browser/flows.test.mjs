import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { closeBrowser, until } from './harness.mjs';
import { fakePage, sampleNodes, rows, row, errorLine, infoLine, makeNode, callNames, FakeBackend } from './fixtures.mjs';

after(closeBrowser);

const running = (node) => ({ state: 'Running', node_id: node.id, node_name: node.name, socks_port: 10818, http_port: 10819, uptime_secs: 5, error: null });

test('connect, switch and disconnect call the back-end in order', async () => {
  const nodes = sampleNodes();
  const { page, fb, close } = await fakePage({ nodes });
  try {
    let from = fb.calls.length;
    await row(page, '东京').getByRole('button', { name: '连接' }).click();
    await until(async () => (await page.locator('.pill').textContent()) === '已连接', 'connected');
    await until(() => fb.calls.slice(from).filter((c) => c.cmd === 'ip_probe').length === 2, 'two probes');
    const flow = callNames(fb, from).filter((c) => ['conn_stop', 'conn_start', 'set_tray_connected', 'ip_probe'].includes(c));
    assert.deepEqual(flow, ['conn_start', 'set_tray_connected', 'ip_probe', 'ip_probe']);
    const start = fb.calls.slice(from).find((c) => c.cmd === 'conn_start');
    assert.deepEqual(start.args, { nodeId: nodes[1].id });
    assert.deepEqual(fb.calls.slice(from).find((c) => c.cmd === 'set_tray_connected').args, { connected: true });
    const probes = fb.calls.slice(from).filter((c) => c.cmd === 'ip_probe').map((c) => c.args.proxy);
    assert.deepEqual(probes, [null, 'http://127.0.0.1:10819']);
    assert.equal(await page.locator('.header-node').textContent(), '东京 JP-02');
    assert.equal(await row(page, '东京').getByRole('button', { name: '连接' }).count(), 0);
    assert.equal(await row(page, '东京').locator('.badge-current').textContent(), '当前');
    assert.equal(await row(page, '香港').getByRole('button', { name: '切换' }).getAttribute('title'), '切换到该节点（会自动断开当前节点）');
    await until(async () => (await page.locator('.ip-item').nth(1).textContent()).includes('192.0.2.44'), 'proxied IP');

    // Switch: stop first, then start the other node. A proxied probe that
    // fails after the switch leaves the previous proxied IP on view.
    fb.ip.proxied = null;
    from = fb.calls.length;
    await row(page, '香港').getByRole('button', { name: '切换' }).click();
    await until(async () => (await page.locator('.header-node').textContent()) === '香港 HK-01', 'switched');
    // The header shows the started node before the tray call reaches the back-end.
    await until(() => callNames(fb, from).includes('set_tray_connected'), 'tray call after the switch');
    const sw = callNames(fb, from).filter((c) => ['conn_stop', 'conn_start', 'set_tray_connected'].includes(c));
    assert.deepEqual(sw, ['conn_stop', 'conn_start', 'set_tray_connected']);

    await until(() => callNames(fb, from).filter((c) => c === 'ip_probe').length === 2, 'switch probes');
    await page.waitForFunction(() => !document.querySelector('.ip-item').textContent.includes('获取中'));
    assert.equal(await page.locator('.ip-item').nth(1).textContent(), '代理192.0.2.44东京');
    // Disconnect from the header.
    from = fb.calls.length;
    await page.getByRole('button', { name: '断开' }).click();
    await until(async () => (await page.locator('.pill').textContent()) === '未连接', 'disconnected');
    // Force off with a direct IP known and no connection: no probe at all,
    // the proxied IP is cleared.
    await until(async () => (await page.locator('.ip-item').nth(1).textContent()) === '代理—', 'proxied cleared');
    const dc = callNames(fb, from).filter((c) => ['conn_stop', 'set_tray_connected', 'log_recent', 'ip_probe'].includes(c));
    const at = dc.indexOf('conn_stop');
    assert.deepEqual(dc.slice(at, at + 3), ['conn_stop', 'set_tray_connected', 'log_recent']);
    assert.equal(dc.includes('ip_probe'), false);
    assert.equal(fb.tray, false);
    assert.equal(await page.locator('.ip-item').nth(1).getAttribute('title'), '未连接代理');
  } finally {
    await close();
  }
});

test('while a connect runs its buttons are disabled and rows open nothing', async () => {
  const nodes = sampleNodes();
  const fb = new FakeBackend({ nodes });
  const { page, close } = await fakePage(fb);
  try {
    fb.hold('conn_start');
    await page.getByRole('button', { name: '连接', exact: true }).first().click();
    await until(() => fb.count('conn_start') === 1, 'conn_start sent');
    assert.deepEqual(fb.calls.find((c) => c.cmd === 'conn_start').args, { nodeId: nodes[0].id });
    assert.equal(await page.locator('.app-header .btn').nth(1).isDisabled(), true);
    assert.equal(await row(page, '东京').getByRole('button', { name: '删除' }).isDisabled(), true);
    assert.equal(await row(page, '东京').getByRole('button', { name: '链式' }).isDisabled(), true);
    await row(page, '东京').locator('td').first().click();
    await page.getByRole('button', { name: '+ 添加节点' }).click();
    assert.equal(await page.locator('.dialog-overlay:visible').count(), 0);
    fb.fail.conn_start = 'xray 启动失败: boom';
    fb.release('conn_start');
    await until(async () => (await errorLine(page).textContent()) === 'xray 启动失败: boom', 'error shown');
    assert.equal(await row(page, '东京').getByRole('button', { name: '删除' }).isDisabled(), false);
    assert.equal(fb.count('set_tray_connected'), 0);
  } finally {
    await close();
  }
});

test('clipboard import shows the summary, refreshes, then reports duplicates', async () => {
  const { page, fb, close } = await fakePage({ nodes: [] });
  fb.clipboard = 'vless://u@a.example.com:443#甲\ntrojan://p@b.example.com:8443#乙';
  try {
    await page.getByRole('button', { name: '从剪贴板导入' }).click();
    await until(async () => (await rows(page).count()) === 2, 'two rows');
    assert.equal(await infoLine(page).textContent(), '已从剪贴板导入 2 个节点：甲、乙');
    await page.getByRole('button', { name: '从剪贴板导入' }).click();
    await until(async () => (await errorLine(page).isVisible()), 'error');
    assert.equal(await errorLine(page).textContent(), '2 个节点都已存在，无需重复导入');
    assert.equal(await infoLine(page).isVisible(), false);
    fb.clipboard = 'nothing';
    await page.getByRole('button', { name: '从剪贴板导入' }).click();
    await until(async () => (await errorLine(page).textContent()) === '剪贴板里没有可导入的分享链接或二维码图片', 'no links');
  } finally {
    await close();
  }
});

test('QR image import sends the file as Base64, twice for the same file', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'vantrel-qr-'));
  const file = path.join(dir, 'node.png');
  const link = 'vless://u@qr.example.com:443#二维码节点';
  try {
    execFileSync('qrencode', ['-o', file, '-s', '4', link]);
  } catch {
    writeFileSync(file, Buffer.from('89504e470d0a1a0a', 'hex'));
  }
  const bytes = readFileSync(file);
  const { page, fb, close } = await fakePage({ nodes: [] });
  fb.qrTexts.set(bytes.toString('base64'), link);
  try {
    const input = page.locator('input[type=file]');
    assert.equal(await input.getAttribute('accept'), 'image/*');
    await input.setInputFiles(file);
    await until(async () => (await rows(page).count()) === 1, 'row');
    assert.equal(await infoLine(page).textContent(), '已从二维码导入 1 个节点：二维码节点');
    assert.equal(fb.calls.find((c) => c.cmd === 'node_import_qr').args.imageBase64, bytes.toString('base64'));
    await until(async () => (await input.inputValue()) === '', 'selection emptied');
    await input.setInputFiles(file);
    await until(async () => (await errorLine(page).textContent()) === '1 个节点都已存在，无需重复导入', 'second import');
    assert.equal(fb.count('node_import_qr'), 2);
  } finally {
    await close();
  }
});

test('test all runs slices of 8 and counts up; a single test shows its state and failure', async () => {
  const nodes = Array.from({ length: 20 }, (_, i) => makeNode({ name: `节点${String(i + 1).padStart(2, '0')}`, address: `10.0.0.${i + 1}` }));
  const fb = new FakeBackend({ nodes });
  nodes.forEach((n, i) => fb.latency.set(n.id, [99, 100, 299, 300][i % 4]));
  fb.latency.set(nodes[19].id, null);
  const { page, close } = await fakePage(fb);
  const btn = page.locator('.toolbar .btn').nth(3);
  try {
    fb.hold('latency_test');
    await btn.click();
    await until(() => fb.count('latency_test') === 8, 'first slice');
    assert.equal(await btn.textContent(), '测速中 0/20');
    assert.equal(await btn.isDisabled(), true);
    assert.equal(await row(page, '节点01').getByRole('button', { name: '测速' }).isDisabled(), true);
    assert.equal(await page.locator('text=测试中').count(), 0);
    fb.release('latency_test');
    fb.hold('latency_test');
    await until(async () => (await btn.textContent()) === '测速中 8/20', '8 done');
    await until(() => fb.count('latency_test') === 16, 'second slice');
    fb.release('latency_test');
    fb.hold('latency_test');
    await until(() => fb.count('latency_test') === 20, 'last slice of 4');
    assert.equal(await btn.textContent(), '测速中 16/20');
    fb.release('latency_test');
    await until(async () => (await btn.textContent()) === '全部测速', 'finished');
    const lat = async (name) => [await row(page, name).locator('td').nth(6).textContent(), await row(page, name).locator('td span').last().getAttribute('class')];
    assert.deepEqual(await lat('节点01'), ['99 ms', 'lat-fast']);
    assert.deepEqual(await lat('节点02'), ['100 ms', 'lat-mid']);
    assert.deepEqual(await lat('节点03'), ['299 ms', 'lat-mid']);
    assert.deepEqual(await lat('节点04'), ['300 ms', 'lat-slow']);
    assert.deepEqual(await lat('节点20'), ['—', 'lat-none']);
    assert.equal(await errorLine(page).isVisible(), false);

    // Single test of an unreachable node.
    fb.hold('latency_test');
    await row(page, '节点20').getByRole('button', { name: '测速' }).click();
    await until(async () => (await row(page, '节点20').locator('td').nth(6).textContent()) === '测试中', 'under test');
    fb.release('latency_test');
    await until(async () => (await errorLine(page).textContent()) === '超时', 'timeout shown');
    assert.equal(await row(page, '节点20').locator('td').nth(6).textContent(), '—');
  } finally {
    await close();
  }
});

test('inline rename by keyboard: Enter commits once, blank and Escape call nothing', async () => {
  const nodes = sampleNodes();
  const { page, fb, close } = await fakePage({ nodes });
  const open = async (name) => {
    await row(page, name).hover();
    await row(page, name).getByRole('button', { name: '改名' }).click();
    return page.locator('[data-rename-input]');
  };
  try {
    let input = await open('香港');
    assert.equal(await input.evaluate((el) => el === document.activeElement && el.selectionStart === 0 && el.selectionEnd === el.value.length), true);
    assert.equal(await page.locator('.dialog-overlay:visible').count(), 0);
    await page.keyboard.type('  香港 新名  ');
    await page.keyboard.press('Enter');
    await until(async () => (await row(page, '香港 新名').count()) === 1, 'renamed');
    assert.equal(fb.count('node_rename'), 1);
    assert.deepEqual(fb.calls.find((c) => c.cmd === 'node_rename').args, { id: nodes[0].id, name: '香港 新名' });

    input = await open('东京');
    await page.keyboard.press('Control+a');
    await page.keyboard.type('   ');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('[data-rename-input]').count(), 0);
    input = await open('东京');
    await page.keyboard.type('别的');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('[data-rename-input]').count(), 0);
    // Blur commits.
    input = await open('东京');
    await page.keyboard.type('失焦');
    await page.locator('.list-title').click();
    await until(() => fb.count('node_rename') === 2, 'blur commit');
    fb.fail.node_rename = '节点名称不能为空';
    input = await open('失焦');
    await page.keyboard.type('x');
    await page.keyboard.press('Enter');
    await until(async () => (await errorLine(page).textContent()) === '改名失败: 节点名称不能为空', 'rename error');
    assert.equal(fb.count('node_rename'), 3);
  } finally {
    await close();
  }
});

test('delete refuses the connected node and removes another', async () => {
  const nodes = sampleNodes();
  const { page, fb, close } = await fakePage({ nodes, status: running(nodes[0]) });
  try {
    await row(page, '香港').getByRole('button', { name: '删除' }).click();
    await until(async () => (await errorLine(page).textContent()) === '请先断开当前连接的节点再删除', 'refusal');
    assert.equal(fb.count('node_delete'), 0);
    await row(page, '新加坡').getByRole('button', { name: '删除' }).click();
    await until(async () => (await rows(page).count()) === 3, 'row removed');
    assert.equal(await errorLine(page).isVisible(), false);
    fb.fail.node_delete = 'Permission denied (os error 13)';
    await row(page, '洛杉矶').getByRole('button', { name: '删除' }).click();
    await until(async () => (await errorLine(page).textContent()) === '删除失败: Permission denied (os error 13)', 'delete error');
  } finally {
    await close();
  }
});

test('bypass switch: inert before settings, flips and saves after, reverts on refusal', async () => {
  const fb = new FakeBackend({ nodes: sampleNodes() });
  fb.hold('settings_get');
  const { page, close } = await fakePage(fb, { noWait: true });
  const sw = page.locator('.bypass');
  try {
    await until(() => fb.count('settings_get') === 1, 'settings asked');
    await page.waitForSelector('#boot-splash', { state: 'detached' });
    assert.equal(await sw.textContent(), '绕过大陆（关）');
    await sw.click();
    assert.equal(fb.count('settings_save'), 0);
    fb.release('settings_get');
    await until(async () => (await sw.textContent()) === '绕过大陆（开）', 'loaded');
    await sw.click();
    await until(() => fb.count('settings_save') === 1, 'saved');
    assert.equal(fb.calls.find((c) => c.cmd === 'settings_save').args.settings.bypass_mainland, false);
    assert.equal(await sw.textContent(), '绕过大陆（关）');
    fb.fail.settings_save = '写入 settings.json 失败';
    await sw.click();
    await until(async () => (await errorLine(page).textContent()) === '写入 settings.json 失败', 'refused');
    assert.equal(await sw.textContent(), '绕过大陆（关）');
  } finally {
    await close();
  }
});

test('log panel: stored heights, expand, drag stores the new height, clear', async () => {
  const cases = [
    { stored: null, want: 128 },
    { stored: 'abc', want: 128 },
    { stored: '0', want: 128 },
    { stored: '30', want: 64 },
    { stored: '5000', want: 720 },
    { stored: '200.5', want: 200.5 },
    { stored: '65', want: 65, expand: true },
    { stored: '66', want: 66, expand: false },
  ];
  for (const c of cases) {
    const storage = c.stored === null ? {} : { 'vantrel.logHeight': c.stored };
    const { page, close } = await fakePage({ nodes: [] }, { storage });
    try {
      const h = await page.locator('.log-block').evaluate((el) => parseFloat(el.style.height));
      assert.equal(h, c.want, `stored ${c.stored}`);
      if (c.expand !== undefined) assert.equal(await page.getByRole('button', { name: '展开' }).isVisible(), c.expand, `expand at ${c.stored}`);
      if (c.expand) {
        await page.getByRole('button', { name: '展开' }).click();
        assert.equal(await page.locator('.log-block').evaluate((el) => el.style.height), '260px');
        assert.equal(await page.evaluate(() => localStorage.getItem('vantrel.logHeight')), '65');
      }
    } finally {
      await close();
    }
  }
  const { page, fb, close } = await fakePage({ nodes: [], log: ['a', 'b'] });
  try {
    const box = await page.locator('.log-handle').boundingBox();
    assert.equal(await page.locator('.log-handle').getAttribute('title'), '拖动可调整日志区高度');
    await page.mouse.move(box.x + 100, box.y + 3);
    await page.mouse.down();
    await page.mouse.move(box.x + 100, box.y - 47, { steps: 3 });
    assert.equal(await page.evaluate(() => document.body.style.userSelect), 'none');
    await page.mouse.up();
    assert.equal(await page.evaluate(() => localStorage.getItem('vantrel.logHeight')), '178');
    assert.equal(await page.evaluate(() => document.body.style.userSelect), '');
    await page.getByRole('button', { name: '清空' }).click();
    assert.equal(await page.locator('.log-block').textContent(), '（暂无日志）');
    await until(() => fb.count('log_clear') === 1, 'log_clear');
  } finally {
    await close();
  }
});

test('a log read under way when the log is cleared does not bring the cleared lines back', async () => {
  const fb = new FakeBackend({ nodes: [], log: ['a', 'b'] });
  const { page, close } = await fakePage(fb);
  try {
    await until(async () => (await page.locator('.log-block').innerText()) === 'a\nb', 'log shown');
    fb.hold('log_recent');
    await until(() => fb.held.get('log_recent').length === 1, 'a log read under way');
    await page.getByRole('button', { name: '清空' }).click();
    await until(() => fb.count('log_clear') === 1, 'log_clear');
    // The read under way answers with the lines as they were before the clear.
    const before = fb.count('log_recent');
    fb.log = ['a', 'b'];
    fb.releaseLatest('log_recent');
    await until(() => fb.count('log_recent') > before, 'the next log read');
    assert.equal(await page.locator('.log-block').textContent(), '（暂无日志）');
  } finally {
    await close();
  }
});

test('addresses without a geo label are asked again at the next full refresh', async () => {
  const nodes = [makeNode({ name: '甲', address: 'a.example.com' }), makeNode({ name: '乙', address: 'b.example.com' }), makeNode({ name: '丙', address: 'a.example.com' }), makeNode({ name: '丁', address: '' })];
  const fb = new FakeBackend({ nodes });
  fb.geo.set('a.example.com', '香港');
  const { page, close } = await fakePage(fb);
  try {
    await until(async () => (await row(page, '甲').locator('.badge-geo').textContent()) === '香港', 'label');
    assert.equal(await row(page, '甲').locator('.badge-geo').getAttribute('title'), 'a.example.com · 香港');
    assert.deepEqual(fb.calls.find((c) => c.cmd === 'geo_resolve').args, { addresses: ['a.example.com', 'b.example.com'] });
    await row(page, '丁').getByRole('button', { name: '删除' }).click();
    await until(() => fb.count('geo_resolve') === 2, 'second geo refresh');
    assert.deepEqual(fb.calls.filter((c) => c.cmd === 'geo_resolve')[1].args, { addresses: ['b.example.com'] });
  } finally {
    await close();
  }
});
