import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, until, shot } from './harness.mjs';
import { fakePage, FakeBackend, settle } from './fixtures.mjs';

after(closeBrowser);

test('the tip page shows its card without splash, reports ready and never calls the main view', async () => {
  const fb = new FakeBackend({ nodes: [] });
  const { page, close } = await fakePage(fb, { query: '?tip=1', clock: true, viewport: { width: 300, height: 72 } });
  try {
    assert.equal(await page.locator('#boot-splash').count(), 0);
    assert.equal(await page.locator('.tip-title').textContent(), 'Vantrel 已最小化到托盘');
    assert.equal(await page.locator('.tip-sub-text').textContent(), '后台运行中 · 右键托盘可打开或退出');
    assert.equal(await page.locator('.tip-logo').getAttribute('alt'), 'Vantrel');
    assert.equal(await page.locator('.tip-arrow').getAttribute('aria-hidden'), 'true');
    await page.clock.runFor(100);
    await until(() => fb.count('tip_ready') === 1, 'tip_ready');
    await settle(page);
    // A click before or after ready opens the main window.
    await page.locator('.tip').click();
    await until(() => fb.count('tray_tip_open_main') === 1, 'open main');
    await page.clock.runFor(2800);
    await settle(page);
    assert.equal(fb.count('plugin:window|close'), 0);
    await page.clock.runFor(300);
    await until(() => fb.count('plugin:window|close') === 1, 'close request');
    assert.deepEqual(fb.calls.find((c) => c.cmd === 'plugin:window|close').args, { label: 'tip' });
    await shot(page, 'tip-300x72');
    const called = new Set(fb.calls.map((c) => c.cmd));
    assert.deepEqual([...called].sort(), ['plugin:window|close', 'tip_ready', 'tray_tip_open_main']);
  } finally {
    await close();
  }
});

test('a rejected tip_ready or open-main is ignored; the title is never wrapped', async () => {
  const fb = new FakeBackend({ nodes: [] });
  fb.fail.tip_ready = 'no window';
  fb.fail.tray_tip_open_main = 'no main';
  const { page, errors, close } = await fakePage(fb, { query: '?tip=1', viewport: { width: 120, height: 72 } });
  try {
    await until(() => fb.count('tip_ready') === 1, 'tip_ready');
    await page.locator('.tip').click();
    await until(() => fb.count('tray_tip_open_main') === 1, 'click');
    const lines = await page.locator('.tip-title').evaluate((el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)));
    assert.equal(lines, 1);
    assert.deepEqual(errors.filter((e) => !e.includes('Failed to load resource')), []);
  } finally {
    await close();
  }
});

test('the tip reports ready without animation frames, as its window is built hidden', async () => {
  const fb = new FakeBackend({ nodes: [] });
  const { page, close } = await fakePage(fb, { query: '?tip=1', noFrames: true, viewport: { width: 300, height: 72 } });
  try {
    await until(() => fb.count('tip_ready') === 1, 'tip_ready');
    assert.equal(await page.locator('.tip-title').textContent(), 'Vantrel 已最小化到托盘');
  } finally {
    await close();
  }
});

test('any other value of tip starts the main view', async () => {
  const fb = new FakeBackend({ nodes: [] });
  const { page, close } = await fakePage(fb, { query: '?tip=2' });
  try {
    assert.equal(await page.locator('.app-header').count(), 1);
    assert.equal(fb.count('tip_ready'), 0);
  } finally {
    await close();
  }
});
