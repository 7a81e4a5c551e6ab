// The dialogs as modal for the keyboard, answers that arrive after their
// dialog was closed and opened again, and the Enter that ends an IME
// composition in the subscription address.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, until } from './harness.mjs';
import { fakePage, sampleNodes, sampleSubs, row, errorLine, FakeBackend } from './fixtures.mjs';

after(closeBrowser);

const visibleDialog = (page) => page.locator('.dialog-overlay:visible .dialog-box');
const dialogError = (page) => page.locator('.dialog-overlay:visible .dialog-error');

// The four dialogs and how each is opened.
const DIALOGS = [
  { what: 'node editor (add)', title: '添加节点', open: (page) => page.getByRole('button', { name: '+ 添加节点' }).click() },
  { what: 'node editor (edit)', title: '编辑节点', open: (page) => row(page, '东京').locator('td').first().click() },
  { what: 'chain dialog', title: '链式代理', open: (page) => row(page, '东京').getByRole('button', { name: '链式' }).click() },
  { what: 'subscription dialog', title: '订阅管理', open: (page) => page.getByRole('button', { name: '订阅管理' }).click() },
  { what: 'settings dialog', title: '设置', open: (page) => page.getByRole('button', { name: '设置' }).click() },
];

test('Tab and Shift+Tab stay inside the open dialog; the rest of the page is inert', async () => {
  const nodes = sampleNodes();
  const fb = new FakeBackend({ nodes, subs: sampleSubs(nodes) });
  const { page, close } = await fakePage(fb);
  const focusInDialog = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      const box = el && el.closest('.dialog-box');
      return box && box.closest('.dialog-overlay').hidden === false ? el.textContent || el.id || el.tagName : null;
    });
  try {
    for (const d of DIALOGS) {
      await d.open(page);
      assert.equal(await visibleDialog(page).locator('.dialog-title').textContent(), d.title, d.what);
      const seen = new Set();
      for (const key of ['Tab', 'Shift+Tab']) {
        for (let i = 0; i < 40; i++) {
          await page.keyboard.press(key);
          const at = await focusInDialog();
          assert.ok(at, `${d.what}: ${key} ${i + 1} left the dialog`);
          seen.add(at);
        }
      }
      assert.ok(seen.size >= 3, `${d.what}: Tab moves through the dialog`);
      // Nothing behind the overlay takes the focus or a key.
      const behind = await page.evaluate(() => {
        const app = document.querySelector('.app');
        app.querySelector('.app-header button').focus();
        return { inert: app.inert, focused: app.contains(document.activeElement) };
      });
      assert.deepEqual(behind, { inert: true, focused: false }, d.what);
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.dialog-overlay:visible').count(), 0, d.what);
      assert.equal(await page.evaluate(() => document.querySelector('.app').inert), false, d.what);
    }
    // Enter behind a closed dialog acts again.
    await page.getByRole('button', { name: '设置' }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await visibleDialog(page).locator('.dialog-title').textContent(), '设置');
    assert.equal(fb.count('conn_start'), 0);
  } finally {
    await close();
  }
});

test('a save answer that arrives after the dialog was closed and opened again leaves the new opening alone', async () => {
  const cases = [
    {
      what: 'node editor, add',
      cmd: 'node_add',
      open: (page) => page.getByRole('button', { name: '+ 添加节点' }).click(),
      fill: async (page) => {
        await page.locator('#node-name').fill('新节点');
        await page.locator('#node-address').fill('a.example');
      },
      confirm: '添加',
      refusal: '写入 nodes.json 失败',
    },
    {
      what: 'node editor, edit',
      cmd: 'node_update',
      open: (page) => row(page, '东京').locator('td').first().click(),
      fill: async (page) => page.locator('#node-name').fill('东京 改'),
      confirm: '保存',
      refusal: '节点不存在',
    },
    {
      what: 'chain dialog',
      cmd: 'node_chain_set',
      open: (page) => row(page, '东京').getByRole('button', { name: '链式' }).click(),
      fill: async (page) => visibleDialog(page).locator('.choice').first().click(),
      confirm: '保存',
      refusal: '上游节点不存在，可能已经被删掉了',
    },
    {
      what: 'settings dialog',
      cmd: 'settings_save',
      open: (page) => page.getByRole('button', { name: '设置' }).click(),
      fill: async (page) => page.locator('#set-socks').fill('20818'),
      confirm: '保存',
      refusal: '写入开机自启失败: 拒绝访问',
    },
  ];
  for (const c of cases) {
    for (const outcome of ['success', 'refusal']) {
      const label = `${c.what}, ${outcome}`;
      const fb = new FakeBackend({ nodes: sampleNodes() });
      const { page, close } = await fakePage(fb);
      try {
        await c.open(page);
        await c.fill(page);
        fb.hold(c.cmd);
        if (outcome === 'refusal') fb.fail[c.cmd] = c.refusal;
        await visibleDialog(page).getByRole('button', { name: c.confirm, exact: true }).click();
        await until(() => fb.count(c.cmd) === 1, `${label}: sent`);
        await page.keyboard.press('Escape');
        assert.equal(await page.locator('.dialog-overlay:visible').count(), 0, label);
        // The second opening, with something typed into it.
        await c.open(page);
        const radio = visibleDialog(page).locator('input[type=radio]').last();
        const marker = page.locator('.dialog-overlay:visible input[type=text], .dialog-overlay:visible input[type=number]').first();
        const chain = c.cmd === 'node_chain_set';
        if (chain) await radio.check();
        else await marker.fill('8');
        fb.release(c.cmd);
        // The answer has been handled once a full poll has gone by after it.
        const polls = fb.count('log_recent');
        await until(() => fb.count('log_recent') >= polls + 2, `${label}: answered`);
        assert.equal(await page.locator('.dialog-overlay:visible').count(), 1, `${label}: the new opening stays`);
        assert.equal(chain ? await radio.isChecked() : await marker.inputValue(), chain ? true : '8', `${label}: its form is kept`);
        assert.equal(await page.locator('.dialog-overlay:visible .dialog-error:visible').count(), 0, `${label}: no error of the old call`);
      } finally {
        fb.release(c.cmd);
        await close();
      }
    }
  }
});

test("the system's start-with-login answer for an earlier opening leaves the new opening's switch alone", async () => {
  const fb = new FakeBackend({ nodes: sampleNodes() });
  const { page, close } = await fakePage(fb);
  const autostart = page.locator('#set-autostart');
  try {
    fb.hold('autostart_get');
    await page.getByRole('button', { name: '设置' }).click();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '设置' }).click();
    await until(() => fb.count('autostart_get') === 2, 'both openings asked');
    fb.autostart = true;
    fb.releaseLatest('autostart_get');
    await until(async () => (await autostart.getAttribute('aria-checked')) === 'true', 'the new opening shows the system value');
    await autostart.click();
    assert.equal(await autostart.getAttribute('aria-checked'), 'false');
    // The first opening's answer comes last; its silent update check follows it.
    fb.releaseLatest('autostart_get');
    await until(() => fb.count('update_check') === 2, 'first answer handled');
    assert.equal(await autostart.getAttribute('aria-checked'), 'false');
  } finally {
    fb.release('autostart_get');
    await close();
  }
});

test("a refusal to open the website that arrives after the settings were closed and opened again shows nowhere", async () => {
  const fb = new FakeBackend({ nodes: sampleNodes() });
  const { page, close } = await fakePage(fb);
  const site = 'plugin:opener|open_url';
  try {
    await page.getByRole('button', { name: '设置' }).click();
    fb.hold(site);
    fb.fail[site] = 'Not allowed to open url x';
    await visibleDialog(page).locator('.link-btn').click();
    await until(() => fb.count(site) === 1, 'sent');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '设置' }).click();
    fb.release(site);
    const polls = fb.count('log_recent');
    await until(() => fb.count('log_recent') >= polls + 2, 'answered');
    assert.equal(await page.locator('.dialog-overlay:visible .dialog-error:visible').count(), 0);
  } finally {
    fb.release(site);
    await close();
  }
});

test('the Enter that ends an IME composition in the subscription address imports nothing', async () => {
  const fb = new FakeBackend({ nodes: sampleNodes() });
  const { page, close } = await fakePage(fb);
  try {
    await page.getByRole('button', { name: '订阅管理' }).click();
    const url = page.locator('#sub-url');
    await url.fill('vless://u@h.example:443#机场');
    // What an IME sends for the Enter that commits its text: a keydown still
    // marked as composing (key code 229), the composition's end, then a keyup
    // that is no longer marked.
    await url.evaluate((el) => {
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Process', keyCode: 229, isComposing: true, bubbles: true }));
      el.dispatchEvent(new CompositionEvent('compositionend', { data: '机场', bubbles: true }));
      el.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true }));
      el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, isComposing: true, bubbles: true }));
      el.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true }));
    });
    const polls = fb.count('log_recent');
    await until(() => fb.count('log_recent') >= polls + 2, 'a poll round after the keys');
    assert.equal(fb.count('node_import_text'), 0);
    assert.equal(await url.inputValue(), 'vless://u@h.example:443#机场');
    // A plain Enter imports once.
    await url.press('Enter');
    await until(async () => (await url.inputValue()) === '', 'imported');
    assert.equal(fb.count('node_import_text'), 1);
    assert.equal(await errorLine(page).isVisible(), false);
  } finally {
    await close();
  }
});
