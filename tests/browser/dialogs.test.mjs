import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, until } from './harness.mjs';
import { fakePage, sampleNodes, sampleSubs, rows, row, errorLine, infoLine, makeNode, FakeBackend } from './fixtures.mjs';

after(closeBrowser);

const visibleDialog = (page) => page.locator('.dialog-overlay:visible .dialog-box');
const dialogError = (page) => page.locator('.dialog-overlay:visible .dialog-error');
const running = (node) => ({ state: 'Running', node_id: node.id, node_name: node.name, socks_port: 10818, http_port: 10819, uptime_secs: 5, error: null });

test('node editor: add-mode texts, the three checks and the node sent', async () => {
  const { page, fb, close } = await fakePage({ nodes: [] });
  const d = visibleDialog(page);
  try {
    // Opened by keyboard, the dialog takes the keys; closing gives the focus back.
    await page.getByRole('button', { name: '+ 添加节点' }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => !!document.activeElement.closest('.dialog-box')), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), '+ 添加节点');
    await page.getByRole('button', { name: '+ 添加节点' }).click();
    assert.equal(await d.locator('.dialog-title').textContent(), '添加节点');
    assert.equal(await d.locator('.dialog-desc').textContent(), '与编辑节点用同一套字段，UUID 留空会自动生成一个。');
    assert.equal(await page.locator('#node-port').inputValue(), '443');
    assert.equal(await page.locator('#node-tls').isChecked(), true);
    assert.equal(await page.locator('#node-protocol').inputValue(), 'vless');
    assert.deepEqual(await page.locator('#node-protocol option').allTextContents(), ['VMess', 'VLESS', 'Trojan', 'SS', 'SOCKS5']);
    assert.deepEqual(await page.locator('#node-network option').allTextContents(), ['TCP', 'WebSocket', 'gRPC']);
    const checks = [
      { name: '   ', address: '', port: '443', want: '名称不能为空' },
      { name: 'A', address: '  ', port: '443', want: '服务器地址不能为空' },
      { name: 'A', address: 'h', port: '', want: '端口需为 1–65535 之间的整数' },
      { name: 'A', address: 'h', port: '0', want: '端口需为 1–65535 之间的整数' },
      { name: 'A', address: 'h', port: '65536', want: '端口需为 1–65535 之间的整数' },
      { name: 'A', address: 'h', port: '443.5', want: '端口需为 1–65535 之间的整数' },
    ];
    for (const c of checks) {
      await page.locator('#node-name').fill(c.name);
      await page.locator('#node-address').fill(c.address);
      await page.locator('#node-port').fill(c.port);
      await d.getByRole('button', { name: '添加' }).click();
      assert.equal(await dialogError(page).textContent(), c.want, JSON.stringify(c));
    }
    assert.equal(fb.count('node_add'), 0);

    // vless with REALITY, then switched to socks5: hidden fields are not sent.
    await page.locator('#node-name').fill(' 新节点 ');
    await page.locator('#node-address').fill(' 203.0.113.5 ');
    await page.locator('#node-port').fill('8443');
    await page.locator('#node-uuid').fill('typed-uuid');
    await page.locator('#node-reality').check();
    assert.equal(await page.locator('#node-public_key').isVisible(), true);
    await page.locator('#node-public_key').fill('PBK');
    await page.locator('#node-alpn').fill('h2， http/1.1  h3');
    await page.locator('#node-protocol').selectOption('socks5');
    assert.equal(await page.locator('#node-public_key').isVisible(), false);
    assert.equal(await page.locator('#node-network').isVisible(), false);
    assert.equal(await page.locator('#node-reality').isVisible(), false);
    await page.locator('#node-network').selectOption('ws', { force: true }).catch(() => {});
    await page.locator('#node-password').fill('  pw  ');
    await page.locator('#node-username').fill('   ');
    await d.getByRole('button', { name: '添加' }).click();
    await until(() => fb.count('node_add') === 1, 'node_add');
    const sent = fb.calls.find((c) => c.cmd === 'node_add').args.node;
    assert.deepEqual(Object.keys(sent), ['id', 'name', 'protocol', 'address', 'port', 'uuid', 'username', 'password', 'cipher', 'security', 'flow', 'network', 'tls', 'reality', 'public_key', 'short_id', 'fingerprint', 'spider_x', 'sni', 'host', 'path', 'alpn', 'latency_ms', 'sub_id', 'remark', 'via']);
    assert.deepEqual(
      { id: sent.id, name: sent.name, address: sent.address, port: sent.port, uuid: sent.uuid, username: sent.username, password: sent.password, network: sent.network, tls: sent.tls, reality: sent.reality, public_key: sent.public_key, alpn: sent.alpn, via: sent.via },
      { id: '', name: '新节点', address: '203.0.113.5', port: 8443, uuid: null, username: null, password: 'pw', network: 'tcp', tls: true, reality: false, public_key: null, alpn: ['h2', 'http/1.1', 'h3'], via: null },
    );
    await until(async () => (await rows(page).count()) === 1, 'new row');
    assert.equal(await page.locator('.dialog-overlay:visible').count(), 0);

    // Back to vless with an empty UUID: a fresh v4 UUID is sent, the REALITY values come back.
    await page.getByRole('button', { name: '+ 添加节点' }).click();
    await page.locator('#node-name').fill('B');
    await page.locator('#node-address').fill('b.example.com');
    await page.locator('#node-protocol').selectOption('trojan');
    await page.locator('#node-uuid').fill('ignored', { force: true }).catch(() => {});
    await page.locator('#node-protocol').selectOption('vless');
    await page.locator('#node-uuid').fill('');
    await d.getByRole('button', { name: '添加' }).click();
    await until(() => fb.count('node_add') === 2, 'second add');
    const second = fb.calls.filter((c) => c.cmd === 'node_add')[1].args.node;
    assert.match(second.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  } finally {
    await close();
  }
});

test('a double click on "+ 添加节点" leaves its dialog open; one press on the overlay closes it', async () => {
  const { page, close } = await fakePage({ nodes: [] });
  try {
    const b = await page.getByRole('button', { name: '+ 添加节点' }).boundingBox();
    const x = b.x + b.width / 2;
    const y = b.y + b.height / 2;
    await page.mouse.dblclick(x, y);
    assert.equal(await visibleDialog(page).count(), 1);
    // The second press did land on the overlay, beside the box.
    assert.equal(await page.evaluate(([px, py]) => document.elementFromPoint(px, py).className, [x, y]), 'dialog-overlay');
    await page.mouse.click(x, y);
    assert.equal(await visibleDialog(page).count(), 0);
  } finally {
    await close();
  }
});

test('node editor: edit keeps the hidden fields, replaces the row, and warns about the running node', async () => {
  const nodes = sampleNodes();
  nodes[0].alpn = ['h2', 'http/1.1'];
  nodes[0].remark = '备注';
  nodes[0].latency_ms = 77;
  const fb = new FakeBackend({ nodes, status: running(nodes[0]) });
  const { page, close } = await fakePage(fb);
  const d = visibleDialog(page);
  try {
    await row(page, '香港').locator('td').nth(2).click();
    assert.equal(await d.locator('.dialog-title').textContent(), '编辑节点');
    assert.equal(await d.locator('.dialog-desc').textContent(), '连接参数的每一项都可以改，保存后写回 nodes.json；改的是当前正在用的节点时，断开重连才生效。');
    assert.equal(await page.locator('#node-alpn').inputValue(), 'h2, http/1.1');
    await page.locator('#node-name').fill('香港 改');
    const probesBefore = fb.count('ip_probe');
    await d.getByRole('button', { name: '保存' }).click();
    await until(async () => (await row(page, '香港 改').count()) === 1, 'row updated');
    const sent = fb.calls.find((c) => c.cmd === 'node_update').args.node;
    assert.deepEqual([sent.id, sent.latency_ms, sent.remark, sent.via, sent.alpn], [nodes[0].id, 77, '备注', null, ['h2', 'http/1.1']]);
    assert.equal(await errorLine(page).textContent(), '当前连接的节点已修改，断开后重新连接才会生效');
    await until(() => fb.count('ip_probe') > probesBefore, 'forced exit-IP refresh');
    assert.equal(fb.count('node_list'), 1, 'no full refresh after an edit');

    // A node deleted meanwhile: the back-end's text in the dialog, which stays open.
    await row(page, '东京').locator('td').first().click();
    fb.nodes = fb.nodes.filter((n) => n.name !== '东京 JP-02');
    await d.getByRole('button', { name: '保存' }).click();
    await until(async () => (await dialogError(page).textContent()) === '节点不存在', 'not found');
    // Cancel, close button, Escape and a click outside all close without a call.
    const updates = fb.count('node_update');
    await d.getByRole('button', { name: '取消' }).click();
    assert.equal(await page.locator('.dialog-overlay:visible').count(), 0);
    for (const how of ['close', 'escape', 'outside']) {
      await row(page, '洛杉矶').locator('td').first().click();
      if (how === 'close') await d.locator('.dialog-close').click();
      if (how === 'escape') await page.keyboard.press('Escape');
      if (how === 'outside') await page.mouse.click(5, 5);
      assert.equal(await page.locator('.dialog-overlay:visible').count(), 0, how);
    }
    assert.equal(fb.count('node_update'), updates);
  } finally {
    await close();
  }
});

test('chain dialog: candidates, path text, save and refusal', async () => {
  const c = makeNode({ name: 'C' });
  const b = makeNode({ name: 'B', via: c.id });
  const a = makeNode({ name: 'A', via: b.id });
  const lone = makeNode({ name: 'D', via: 'gone-id' });
  const fb = new FakeBackend({ nodes: [a, b, c, lone] });
  const { page, close } = await fakePage(fb);
  const d = visibleDialog(page);
  const choices = () => d.locator('.choice').allTextContents();
  try {
    await row(page, 'A').getByRole('button', { name: '链式' }).click();
    assert.equal(await d.locator('.dialog-title').textContent(), '链式代理');
    assert.equal(
      await d.locator('.dialog-desc').textContent(),
      '「A」是这条链路的 落地（出口）。选一个上游当入口后，流量先经过它再到 A，网站看到的 IP 就是 A 的 IP。想反过来走别人出去，就去那个节点上设这条。',
    );
    assert.deepEqual(await choices(), ['不使用（直连）', 'B（自身链路 C → B）', 'C', 'D（自身链路 D）']);
    assert.equal(await d.locator('.chain-path').textContent(), 'C → B → A');
    assert.equal(await d.locator('input[type=radio]').nth(1).isChecked(), true);
    await d.locator('.choice').first().click();
    assert.equal(await d.locator('.chain-path').textContent(), '直连（不经过其他节点）');
    await d.getByRole('button', { name: '保存' }).click();
    await until(() => fb.count('node_chain_set') === 1, 'saved');
    assert.deepEqual(fb.calls.find((x) => x.cmd === 'node_chain_set').args, { id: a.id, via: null });
    await until(async () => (await row(page, 'A').locator('.badge-via:visible').count()) === 0, 'badge gone');
    assert.equal(fb.count('node_list'), 1);

    // C: neither B nor A (both reach C) is offered.
    await row(page, 'C').getByRole('button', { name: '链式' }).click();
    assert.deepEqual(await choices(), ['不使用（直连）', 'A', 'D（自身链路 D）']);
    await d.getByRole('button', { name: '取消' }).click();

    // D points at a missing node: nothing selected, path is its own name, saving unchanged is refused.
    await row(page, 'D').getByRole('button', { name: '链式' }).click();
    assert.equal(await d.locator('input[type=radio]:checked').count(), 0);
    assert.equal(await d.locator('.chain-path').textContent(), 'D');
    await d.getByRole('button', { name: '保存' }).click();
    await until(async () => (await dialogError(page).textContent()) === '上游节点不存在，可能已经被删掉了', 'refusal');
    assert.equal(await d.isVisible(), true);
  } finally {
    await close();
  }
});

test('chain dialog: with two nodes where A dials through B, B has no candidate; one node disables the button', async () => {
  const b = makeNode({ name: 'B' });
  const a = makeNode({ name: 'A', via: b.id });
  const { page, close } = await fakePage({ nodes: [a, b] });
  const d = visibleDialog(page);
  try {
    await row(page, 'B').getByRole('button', { name: '链式' }).click();
    assert.deepEqual(await d.locator('.choice, .choice-empty').allTextContents(), ['不使用（直连）', '没有可选的上游节点（至少要再加一个别的节点）']);
    await page.keyboard.press('Escape');
    await row(page, 'A').getByRole('button', { name: '链式' }).click();
    assert.equal(await d.locator('.chain-path').textContent(), 'B → A');
  } finally {
    await close();
  }
  const single = await fakePage({ nodes: [makeNode({ name: 'X' })] });
  try {
    assert.equal(await row(single.page, 'X').getByRole('button', { name: '链式' }).isDisabled(), true);
  } finally {
    await single.close();
  }
});

test('subscription dialog: empty input, share text, subscription address, update time, delete', async () => {
  const nodes = sampleNodes();
  const subs = [...sampleSubs(nodes), { id: 's2', url: 'https://two.example.com/s', name: null, last_update: 0, node_ids: [] }];
  const fb = new FakeBackend({ nodes, subs, status: running(nodes[2]) });
  fb.subBodies.set('HTTPS://NEW.example.com/sub', 'vless://u@n1.example.com:443#订一\nvless://u@n2.example.com:443#订二');
  const { page, close } = await fakePage(fb);
  const d = visibleDialog(page);
  try {
    await page.getByRole('button', { name: '订阅管理' }).click();
    assert.equal(await d.locator('.dialog-desc').textContent(), '粘贴订阅链接导入节点，或对已有订阅执行更新/删除。');
    assert.equal(await page.locator('#sub-url').getAttribute('placeholder'), '订阅链接（http(s) 订阅 或 vless:// vmess:// …）');
    const subRows = d.locator('.sub-row');
    assert.deepEqual(await subRows.locator('.sub-title').allTextContents(), ['机场A1 节点', '未命名订阅0 节点']);
    assert.equal(await subRows.nth(1).locator('.sub-name').getAttribute('title'), 'https://two.example.com/s');
    assert.equal(await subRows.nth(1).locator('.sub-time').textContent(), '上次更新: 未更新');
    const d0 = new Date(1741136820 * 1000);
    const p = (v) => String(v).padStart(2, '0');
    assert.equal(await subRows.nth(0).locator('.sub-time').textContent(), `上次更新: ${d0.getFullYear()}-${p(d0.getMonth() + 1)}-${p(d0.getDate())} ${p(d0.getHours())}:${p(d0.getMinutes())}`);

    await page.locator('#sub-remark').fill('只有备注');
    await d.getByRole('button', { name: '导入' }).click();
    assert.equal(await errorLine(page).textContent(), '请输入订阅链接');

    // Share-link text: imported directly, the remark is ignored and cleared.
    await page.locator('#sub-url').fill('  vless://u@x.example.com:443#分享一  ');
    await page.locator('#sub-url').press('Enter');
    await until(async () => (await infoLine(page).textContent()) === '已导入 1 个节点：分享一', 'imported');
    assert.equal(await page.locator('#sub-url').inputValue(), '');
    assert.equal(await page.locator('#sub-remark').inputValue(), '');
    assert.equal(fb.calls.find((c) => c.cmd === 'node_import_text').args.text, 'vless://u@x.example.com:443#分享一');

    // A subscription address in any case: sub_add, sub_update, full refresh.
    await page.locator('#sub-url').fill('HTTPS://NEW.example.com/sub');
    await page.locator('#sub-remark').fill(' 新订阅 ');
    await d.getByRole('button', { name: '导入' }).click();
    await until(async () => (await subRows.count()) === 3, 'new subscription row');
    const add = fb.calls.find((c) => c.cmd === 'sub_add').args;
    assert.deepEqual(add, { url: 'HTTPS://NEW.example.com/sub', name: '新订阅' });
    assert.equal(await subRows.nth(2).locator('.sub-title').textContent(), '新订阅2 节点');
    await until(async () => (await page.locator('#sub-url').inputValue()) === '', 'inputs cleared');

    // A failing fetch keeps the inputs.
    await page.locator('#sub-url').fill('http://bad.example.com/');
    await d.getByRole('button', { name: '导入' }).click();
    await until(async () => (await errorLine(page).textContent()) === '订阅网络请求失败: HTTP 404', 'fetch error');
    assert.equal(await page.locator('#sub-url').inputValue(), 'http://bad.example.com/');

    // Update of a row.
    fb.subBodies.set('https://sub.example.com/a', 'trojan://p@t.example.com:443#换新');
    await subRows.nth(0).getByRole('button', { name: '更新' }).click();
    await until(async () => (await row(page, '换新').count()) === 1, 'updated nodes');

    // Deleting the subscription of the running node disconnects first.
    fb.status = running(fb.nodes.find((n) => n.name === '换新'));
    // The pill already read 已连接 for the old node: wait for the page to know the new one.
    await until(async () => (await row(page, '换新').locator('.badge-current:visible').count()) === 1, 'new node current');
    const from = fb.calls.length;
    await subRows.nth(0).getByRole('button', { name: '删除' }).click();
    await until(() => fb.calls.slice(from).some((c) => c.cmd === 'node_list'), 'refresh after delete');
    const seq = fb.calls.slice(from).map((c) => c.cmd).filter((c) => ['conn_stop', 'set_tray_connected', 'sub_delete', 'node_list'].includes(c));
    assert.deepEqual(seq, ['conn_stop', 'set_tray_connected', 'sub_delete', 'node_list']);
    assert.equal(fb.tray, false);
    fb.fail.sub_delete = 'disk full';
    await subRows.nth(0).getByRole('button', { name: '删除' }).click();
    await until(async () => (await errorLine(page).textContent()) === '删除订阅失败: disk full', 'delete error');
  } finally {
    await close();
  }
});

test('subscription dialog: empty list box and buttons disabled while connecting', async () => {
  const fb = new FakeBackend({ nodes: sampleNodes() });
  const { page, close } = await fakePage(fb);
  const d = visibleDialog(page);
  try {
    fb.hold('conn_start');
    await page.getByRole('button', { name: '连接', exact: true }).first().click();
    await until(() => fb.count('conn_start') === 1, 'connecting');
    await page.getByRole('button', { name: '订阅管理' }).click();
    assert.equal(await d.locator('.sub-empty').textContent(), '暂无订阅，粘贴订阅链接后点「导入」。');
    assert.equal(await d.getByRole('button', { name: '导入' }).isDisabled(), true);
    await page.locator('#sub-url').fill('vless://u@x.example.com:443#x');
    await page.locator('#sub-url').press('Enter');
    assert.equal(fb.count('node_import_text'), 0);
    fb.release('conn_start');
    await until(async () => !(await d.getByRole('button', { name: '导入' }).isDisabled()), 'enabled again');
  } finally {
    await close();
  }
});

test('settings dialog: port checks, autostart from the system, save while connected', async () => {
  const nodes = sampleNodes();
  const fb = new FakeBackend({ nodes, status: running(nodes[0]) });
  fb.autostart = true;
  const { page, close } = await fakePage(fb);
  const d = visibleDialog(page);
  try {
    await page.getByRole('button', { name: '设置' }).click();
    assert.equal(await d.locator('.dialog-title').textContent(), '设置');
    assert.equal(await page.locator('#set-socks').inputValue(), '10818');
    await until(async () => (await page.locator('#set-autostart').getAttribute('aria-checked')) === 'true', 'autostart from the system');
    const cases = [
      ['1023', '10819', 'SOCKS 端口需为 1024–65535 之间的整数'],
      ['65536', '10819', 'SOCKS 端口需为 1024–65535 之间的整数'],
      ['', '10819', 'SOCKS 端口需为 1024–65535 之间的整数'],
      ['1080.5', '1', 'SOCKS 端口需为 1024–65535 之间的整数'],
      ['1080', '1023', 'HTTP 端口需为 1024–65535 之间的整数'],
      ['1080', '1080', 'SOCKS 与 HTTP 端口不能相同'],
    ];
    for (const [s, h, want] of cases) {
      await page.locator('#set-socks').fill(s);
      await page.locator('#set-http').fill(h);
      await d.getByRole('button', { name: '保存' }).click();
      assert.equal(await dialogError(page).textContent(), want, `${s}/${h}`);
    }
    assert.equal(fb.count('settings_save'), 0);
    await page.locator('#set-socks').fill('20818');
    await page.locator('#set-http').fill('20819');
    await d.getByRole('button', { name: '保存' }).click();
    await until(async () => (await errorLine(page).textContent()) === '端口已修改，需断开并重新连接后生效', 'port note');
    assert.equal(await page.locator('.dialog-overlay:visible').count(), 0);
    assert.deepEqual(fb.calls.find((c) => c.cmd === 'settings_save').args.settings, { socks_port: 20818, http_port: 20819, bypass_mainland: true, autostart: true, lang: 'zh-CN' });

    // Cancel after flipping both switches changes nothing.
    await page.getByRole('button', { name: '设置' }).click();
    await page.locator('#set-bypass').click();
    await page.locator('#set-autostart').click();
    await d.getByRole('button', { name: '取消' }).click();
    await page.getByRole('button', { name: '设置' }).click();
    assert.equal(await page.locator('#set-bypass').getAttribute('aria-checked'), 'true');
    // A refused save shows the back-end's text and keeps the dialog open.
    fb.fail.settings_save = '写入开机自启失败: 拒绝访问';
    await d.getByRole('button', { name: '保存' }).click();
    await until(async () => (await dialogError(page).textContent()) === '写入开机自启失败: 拒绝访问', 'refused');
    // The website link.
    delete fb.fail.settings_save;
    fb.fail['plugin:opener|open_url'] = 'Not allowed to open url x';
    await d.locator('.link-btn').click();
    await until(async () => (await dialogError(page).textContent()) === '打开官网失败: Not allowed to open url x', 'site error');
    // The site's address follows "官网" at once, and is the address opened.
    const site = await d.locator('.link-btn').textContent();
    assert.match(site, /^官网https?:\/\/\S+$/);
    assert.equal(fb.calls.findLast((c) => c.cmd === 'plugin:opener|open_url').args.url, site.slice('官网'.length));
    // Start with the system is said for a desktop login.
    assert.equal(await d.locator('.switch-row').nth(1).locator('.small').textContent(), '登录桌面后自动在托盘启动 Vantrel');
  } finally {
    await close();
  }
});

test('settings dialog: the online update box checks, offers and installs', async () => {
  const fb = new FakeBackend({ nodes: [] });
  const { page, close } = await fakePage(fb);
  const d = visibleDialog(page);
  const status = d.locator('.update-status');
  try {
    fb.hold('update_check');
    await page.getByRole('button', { name: '设置' }).click();
    assert.equal(await d.getByRole('button', { name: '检查中…' }).isDisabled(), true);
    assert.equal(await status.isVisible(), false, 'a silent check shows no status yet');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '设置' }).click();
    assert.equal(fb.count('update_check'), 1, 'no second check while one runs');
    fb.release('update_check');
    await until(async () => (await status.textContent()) === '已是最新版本 v0.1.29', 'up to date');
    assert.equal(await d.locator('.update-box .small').textContent(), '当前 v0.1.29');
    assert.equal(await d.locator('.settings-brand').textContent(), 'Vantrel v0.1.29');

    fb.update = { ...fb.update, latest: '0.2.0', has_update: true, notes: '修复若干问题\n提升速度', portable: true };
    await d.getByRole('button', { name: '检查更新' }).click();
    await until(async () => (await status.textContent()) === '发现新版本 v0.2.0', 'offer');
    assert.equal(await d.locator('.update-box .small').textContent(), '当前 v0.1.29 · 最新 v0.2.0');
    assert.equal(await d.locator('.update-notes').textContent(), '修复若干问题\n提升速度');
    const install = d.getByRole('button', { name: '下载并替换（自动重启）' });
    assert.equal(await install.isVisible(), true);

    fb.fail.update_check = '检查更新失败: HTTP 500';
    await d.getByRole('button', { name: '检查更新' }).click();
    await until(async () => (await status.textContent()) === '检查更新失败: HTTP 500', 'failed check');
    assert.equal(await status.getAttribute('class'), 'update-status tone-red');
    assert.equal(await install.isVisible(), true, 'the offer stays');

    fb.fail.update_install = '校验失败';
    await install.click();
    await until(async () => (await status.textContent()) === '校验失败', 'install refused');
    assert.equal(await install.isDisabled(), false);
    delete fb.fail.update_install;
    await install.click();
    await until(async () => (await status.textContent()) === '下载完成，正在重启完成更新…', 'installed');
    assert.equal(await d.getByRole('button', { name: '下载中…' }).isDisabled(), true);
    assert.equal(await d.getByRole('button', { name: '检查更新' }).isDisabled(), true);
    assert.deepEqual(fb.calls.find((c) => c.cmd === 'update_install').args, { url: fb.update.url, sha256: 'ab', size: 10, portable: true });
  } finally {
    await close();
  }
});

test('settings dialog: an empty version text reads "当前 v"', async () => {
  const fb = new FakeBackend({ nodes: [] });
  fb.fail.app_version = 'x';
  fb.fail.update_check = 'offline';
  const { page, close } = await fakePage(fb);
  const d = visibleDialog(page);
  try {
    await page.getByRole('button', { name: '设置' }).click();
    assert.equal(await d.locator('.update-box .small').textContent(), '当前 v');
    assert.equal(await d.locator('.settings-brand').textContent(), 'Vantrel v');
  } finally {
    await close();
  }
});
