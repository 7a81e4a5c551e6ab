// The page against the real dispatcher in the test host (temporary data
// folder, in-memory platform backends). Flows whose commands the dispatcher
// does not have yet are skipped with the missing name.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, openPage, until, shot } from './harness.mjs';
import { HostBackend } from './host-backend.mjs';

after(closeBrowser);

async function missing(host, names) {
  for (const n of names) if (!(await host.knows(n))) return n;
  return null;
}

async function hostPage(host, opts = {}) {
  const p = await openPage(host, opts);
  await p.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 20000 });
  return p;
}

test('the real dispatcher answers the version shown by the settings dialog', async () => {
  const host = await HostBackend.start();
  const { page, close } = await hostPage(host);
  try {
    await until(() => host.count('app_version') === 1, 'version asked');
    await page.getByRole('button', { name: '设置' }).click();
    // Without settings from the back-end the dialog shows no content; with
    // them, the version line.
    if (await host.knows('settings_get')) {
      await until(async () => (await page.locator('.update-box .small').textContent()) === '当前 v0.1.29', 'version line');
    }
    const first = host.calls.slice(0, 1).map((c) => c.cmd);
    assert.deepEqual(first, ['node_list']);
  } finally {
    await close();
    await host.close();
  }
});

test('against the real dispatcher: add, rename, import from the clipboard and delete', async (t) => {
  const host = await HostBackend.start();
  try {
    const absent = await missing(host, ['node_list', 'sub_list', 'settings_get', 'conn_status', 'log_recent', 'node_add', 'node_rename', 'node_delete', 'node_import_clipboard']);
    if (absent) {
      t.skip(`the dispatcher has no ${absent} yet`);
      return;
    }
    const { page, close } = await hostPage(host);
    try {
      assert.equal(await page.locator('.error-line').isVisible(), false);
      await page.getByRole('button', { name: '+ 添加节点' }).click();
      await page.locator('#node-name').fill('<img src=x onerror=alert(1)>');
      await page.locator('#node-address').fill('127.0.0.1');
      await page.locator('#node-port').fill('1080');
      await page.locator('#node-protocol').selectOption('socks5');
      await page.getByRole('button', { name: '添加', exact: true }).click();
      await until(async () => (await page.locator('tbody tr.node-row').count()) === 1, 'added');
      assert.equal(await page.locator('.node-name').textContent(), '<img src=x onerror=alert(1)>');
      await page.locator('tbody tr.node-row').hover();
      await page.getByRole('button', { name: '改名' }).click();
      await page.keyboard.press('Control+a');
      await page.keyboard.type('本机 SOCKS');
      await page.keyboard.press('Enter');
      await until(async () => (await page.locator('.node-name').textContent()) === '本机 SOCKS', 'renamed');
      await host.setClipboard('trojan://secret@198.51.100.3:443#剪贴板节点');
      await page.getByRole('button', { name: '从剪贴板导入' }).click();
      await until(async () => (await page.locator('tbody tr.node-row').count()) === 2, 'imported');
      assert.match(await page.locator('.info-line').textContent(), /^已从剪贴板导入 1 个节点/);
      await page.locator('tbody tr.node-row').first().getByRole('button', { name: '删除' }).click();
      await until(async () => (await page.locator('tbody tr.node-row').count()) === 1, 'deleted');
      if ((await host.knows('settings_save', { settings: null })) && (await host.knows('autostart_get'))) {
        await page.getByRole('button', { name: '设置' }).click();
        await page.locator('#set-socks').fill('20818');
        await page.locator('#set-autostart').click();
        await page.getByRole('button', { name: '保存' }).click();
        await until(async () => (await page.locator('.dialog-overlay:visible').count()) === 0, 'saved');
        await page.getByRole('button', { name: '设置' }).click();
        assert.equal(await page.locator('#set-socks').inputValue(), '20818');
        await until(async () => (await page.locator('#set-autostart').getAttribute('aria-checked')) === 'true', 'autostart stored');
        await page.keyboard.press('Escape');
      }
    } finally {
      await close();
    }
  } finally {
    await host.close();
  }
});

test('end to end through the real engine: connect a loopback node, see the uptime, disconnect', async (t) => {
  const host = await HostBackend.start({ upstream: true });
  try {
    const absent = await missing(host, ['node_list', 'sub_list', 'settings_get', 'conn_status', 'log_recent', 'node_add', 'conn_start', 'conn_stop']);
    if (absent) {
      t.skip(`the dispatcher has no ${absent} yet`);
      return;
    }
    const { page, close } = await hostPage(host);
    try {
      await page.getByRole('button', { name: '+ 添加节点' }).click();
      await page.locator('#node-name').fill('回环上游');
      await page.locator('#node-protocol').selectOption('socks5');
      await page.locator('#node-address').fill('127.0.0.1');
      await page.locator('#node-port').fill(String(host.ready.upstream_port));
      await page.locator('#node-tls').uncheck();
      await page.getByRole('button', { name: '添加', exact: true }).click();
      await until(async () => (await page.locator('tbody tr.node-row').count()) === 1, 'node added');
      await page.getByRole('button', { name: '连接', exact: true }).first().click();
      await until(async () => (await page.locator('.pill').textContent()) === '已连接', 'connected', 30000);
      await until(async () => /^已运行 \d+s$/.test((await page.locator('.uptime').textContent()) ?? ''), 'uptime', 15000);
      assert.equal(await page.locator('.header-node').textContent(), '回环上游');
      await shot(page, 'e2e-connected-900x680');
      await page.getByRole('button', { name: '断开' }).click();
      await until(async () => (await page.locator('.pill').textContent()) === '未连接', 'disconnected', 15000);
      assert.equal(await page.locator('.uptime').isVisible(), false);
    } finally {
      await close();
    }
  } finally {
    await host.close();
  }
});

test('against the real dispatcher: edit a node and chain two nodes', async (t) => {
  const host = await HostBackend.start({ upstream: true });
  try {
    const absent = await missing(host, ['node_list', 'sub_list', 'settings_get', 'conn_status', 'log_recent', 'node_add', 'node_update', 'node_chain_set']);
    if (absent) {
      t.skip(`the dispatcher has no ${absent} yet`);
      return;
    }
    const { page, close } = await hostPage(host);
    const add = async (name, port) => {
      await page.getByRole('button', { name: '+ 添加节点' }).click();
      await page.locator('#node-name').fill(name);
      await page.locator('#node-protocol').selectOption('socks5');
      await page.locator('#node-address').fill('127.0.0.1');
      await page.locator('#node-port').fill(String(port));
      await page.getByRole('button', { name: '添加', exact: true }).click();
    };
    const row = (name) => page.locator('tbody tr.node-row', { has: page.locator('.node-name', { hasText: name }) });
    try {
      await add('入口', host.ready.upstream_port);
      await add('出口', 1080);
      await until(async () => (await page.locator('tbody tr.node-row').count()) === 2, 'two nodes');
      // Edit: the answer replaces the row without a full refresh.
      const lists = host.count('node_list');
      await row('出口').locator('td').first().click();
      await page.locator('#node-port').fill('1081');
      await page.getByRole('button', { name: '保存' }).click();
      await until(async () => (await row('出口').locator('td').nth(3).textContent()) === '1081', 'edited');
      assert.equal(host.count('node_list'), lists);
      // Chain: 出口 through 入口, then 入口 offers nothing.
      await row('出口').getByRole('button', { name: '链式' }).click();
      await page.locator('.dialog-overlay:visible .choice', { hasText: '入口' }).click();
      assert.equal(await page.locator('.dialog-overlay:visible .chain-path').textContent(), '入口 → 出口');
      await page.locator('.dialog-overlay:visible').getByRole('button', { name: '保存' }).click();
      await until(async () => (await row('出口').locator('.badge-via').textContent()) === '经 入口', 'chained');
      await row('入口').getByRole('button', { name: '链式' }).click();
      assert.equal(await page.locator('.dialog-overlay:visible .choice-empty').textContent(), '没有可选的上游节点（至少要再加一个别的节点）');
      await page.keyboard.press('Escape');
      if (await host.knows('latency_test', {})) {
        await row('入口').getByRole('button', { name: '测速' }).click();
        await until(async () => /^\d+ ms$/.test(await row('入口').locator('td').nth(6).textContent()), 'latency measured', 30000);
      }
    } finally {
      await close();
    }
  } finally {
    await host.close();
  }
});

test('against the real dispatcher: a subscription over loopback HTTP and a QR image', async (t) => {
  const { createServer } = await import('node:http');
  const { execFileSync } = await import('node:child_process');
  const { mkdtempSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const pathMod = await import('node:path');
  const host = await HostBackend.start();
  const body = Buffer.from(
    'vless://0b6a3c4e-1111-4222-8333-944455556666@sub1.example.com:443?security=tls#订阅一\n' +
      'trojan://pw@sub2.example.com:443#订阅二\n',
  ).toString('base64');
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const absent = await missing(host, ['node_list', 'sub_list', 'settings_get', 'conn_status', 'log_recent', 'sub_add', 'sub_update', 'sub_delete', 'node_import_qr']);
    if (absent) {
      t.skip(`the dispatcher has no ${absent} yet`);
      return;
    }
    const { page, close } = await hostPage(host);
    const d = page.locator('.dialog-overlay:visible .dialog-box');
    try {
      await page.getByRole('button', { name: '订阅管理' }).click();
      await page.locator('#sub-url').fill(`http://127.0.0.1:${server.address().port}/sub`);
      await page.locator('#sub-remark').fill('回环订阅');
      await d.getByRole('button', { name: '导入' }).click();
      await until(async () => (await d.locator('.sub-title').count()) === 1, 'subscription row', 30000);
      assert.equal(await d.locator('.sub-title').textContent(), '回环订阅2 节点');
      assert.doesNotMatch(await d.locator('.sub-time').textContent(), /未更新/);
      assert.equal(await page.locator('tbody tr.node-row').count(), 2);
      assert.equal(await page.locator('tbody .badge-sub').first().getAttribute('title'), '回环订阅');
      await d.getByRole('button', { name: '删除' }).click();
      await until(async () => (await page.locator('tbody tr.node-row').count()) === 0, 'subscription deleted');
      await page.keyboard.press('Escape');

      const dir = mkdtempSync(pathMod.join(tmpdir(), 'vantrel-qr-'));
      const file = pathMod.join(dir, 'qr.png');
      execFileSync('qrencode', ['-o', file, '-s', '6', 'trojan://pw@qr.example.com:8443#二维码']);
      await page.locator('input[type=file]').setInputFiles(file);
      await until(async () => (await page.locator('tbody tr.node-row').count()) === 1, 'QR node', 30000);
      assert.equal(await page.locator('.info-line').textContent(), '已从二维码导入 1 个节点：二维码');
    } finally {
      await close();
    }
  } finally {
    server.close();
    await host.close();
  }
});
