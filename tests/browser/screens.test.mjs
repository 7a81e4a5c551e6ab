// Saves the screenshots of the main view and of every dialog at the default
// and at the minimum window size, for a person to look at.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, until, shot } from './harness.mjs';
import { fakePage, sampleNodes, sampleSubs, row, FakeBackend, makeNode } from './fixtures.mjs';

after(closeBrowser);

const sizes = [
  { width: 900, height: 680 },
  { width: 720, height: 520 },
];

for (const size of sizes) {
  test(`screens at ${size.width}x${size.height}`, async () => {
    const nodes = sampleNodes();
    nodes.push(makeNode({ name: '法兰克福 DE-05', protocol: 'socks5', address: 'de.example.org', port: 1080, tls: false, latency_ms: 260 }));
    nodes[0].reality = true;
    const fb = new FakeBackend({
      nodes,
      subs: sampleSubs(nodes),
      log: ['[09:00:03] xray 已启动，监听 127.0.0.1:10818/10819', '[09:00:02] 正在连接 香港 HK-01', '[09:00:00] Vantrel 0.1.29 启动'],
      status: { state: 'Running', node_id: nodes[0].id, node_name: nodes[0].name, socks_port: 10818, http_port: 10819, uptime_secs: 125, error: null },
    });
    fb.geo.set('hk1.example.com', '香港');
    fb.geo.set('198.51.100.20', '日本 东京');
    fb.update = { ...fb.update, latest: '0.2.0', has_update: true, notes: '· 修复订阅更新偶发失败\n· 启动更快' };
    const { page, close } = await fakePage(fb, { viewport: size });
    const tag = `${size.width}x${size.height}`;
    try {
      await until(async () => (await page.locator('.ip-item').nth(1).textContent()).includes('192.0.2.44'), 'exit IPs');
      await until(async () => (await page.locator('.badge-geo:visible').count()) === 2, 'geo labels');
      await shot(page, `main-${tag}`);

      await page.getByRole('button', { name: '+ 添加节点' }).click();
      await shot(page, `editor-add-${tag}`);
      await page.keyboard.press('Escape');

      await row(page, '香港').locator('td').first().click();
      await shot(page, `editor-edit-reality-${tag}`);
      await page.keyboard.press('Escape');

      await row(page, '东京').getByRole('button', { name: '链式' }).click();
      await shot(page, `chain-${tag}`);
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: '订阅管理' }).click();
      await shot(page, `subs-${tag}`);
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: '设置' }).click();
      await until(async () => (await page.locator('.update-status').textContent()) === '发现新版本 v0.2.0', 'update offer');
      await shot(page, `settings-${tag}`);
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.dialog-overlay:visible').count(), 0);
    } finally {
      await close();
    }
  });
}

test('screens: the empty start and the splash', async () => {
  const fb = new FakeBackend({ nodes: [] });
  const { page, close } = await fakePage(fb, { clock: true });
  try {
    await until(() => fb.count('app_version') === 1, 'start-up');
    await shot(page, 'splash-900x680');
    await page.clock.runFor(2000);
    await until(async () => (await page.locator('#boot-splash').count()) === 0, 'splash gone');
    await shot(page, 'main-empty-900x680');
  } finally {
    await close();
  }
});
