import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, until } from './harness.mjs';
import { makeNode, FakeBackend, settle, pollOnce, clockStart, row } from './fixtures.mjs';

after(closeBrowser);

function manyNodes(n) {
  return Array.from({ length: n }, (_, i) => makeNode({ name: `节点${String(i).padStart(3, '0')}`, address: `10.1.${i >> 8}.${i & 255}` }));
}

test('no-change ticks leave the table, focus, caret and scroll positions alone', async () => {
  const nodes = manyNodes(60);
  const fb = new FakeBackend({ nodes, log: Array.from({ length: 100 }, (_, i) => `日志 ${i}`) });
  fb.status = { state: 'Running', node_id: nodes[0].id, node_name: nodes[0].name, socks_port: 10818, http_port: 10819, uptime_secs: 1, error: null };
  fb.ticking = true;
  const { page, close } = await clockStart(fb, { viewport: { width: 720, height: 520 } });
  try {
    await page.evaluate(
      () =>
        new Promise((scrolled) => {
          const main = document.querySelector('.app-main');
          main.addEventListener('scroll', () => scrolled(), { once: true });
          main.scrollTop = 300;
          document.querySelector('.log-block').scrollTop = 200;
        }),
    );
    // The scroll's own frame may bring rows into the window; then nothing moves.
    await page.clock.runFor(100);
    await settle(page);
    await pollOnce(page, fb);
    await page.evaluate(() => {
      window.__mutations = 0;
      new MutationObserver((list) => {
        window.__mutations += list.length;
      }).observe(document.querySelector('tbody'), { subtree: true, childList: true, attributes: true, characterData: true });
      document.querySelectorAll('tbody tr.node-row').forEach((tr) => {
        tr.__kept = true;
      });
      document.querySelector('.app-main').scrollTop = 300;
      document.querySelector('.log-block').scrollTop = 200;
    });
    const uptime0 = await page.locator('.uptime').textContent();
    await pollOnce(page, fb);
    await pollOnce(page, fb);
    const after = await page.evaluate(() => ({
      mutations: window.__mutations,
      kept: [...document.querySelectorAll('tbody tr.node-row')].every((tr) => tr.__kept),
      mainTop: document.querySelector('.app-main').scrollTop,
      logTop: document.querySelector('.log-block').scrollTop,
    }));
    assert.deepEqual(after, { mutations: 0, kept: true, mainTop: 300, logTop: 200 });
    assert.notEqual(await page.locator('.uptime').textContent(), uptime0, 'the uptime still counts');

    await page.evaluate(() => {
      document.querySelector('.app-main').scrollTop = 0;
    });
    await pollOnce(page, fb);
    // A dialog input keeps its focus, text and caret across ticks.
    await row(page, '节点005').locator('td').first().click();
    const name = page.locator('#node-name');
    await name.click();
    await page.keyboard.press('End');
    await page.keyboard.type('改');
    await name.evaluate((el) => el.setSelectionRange(2, 4));
    await page.locator('#node-protocol').selectOption('trojan');
    await page.locator('.dialog-box').first().evaluate((el) => {
      el.scrollTop = 0;
    });
    await name.focus();
    await name.evaluate((el) => el.setSelectionRange(2, 4));
    await pollOnce(page, fb);
    await pollOnce(page, fb);
    const kept = await name.evaluate((el) => [el === document.activeElement, el.value, el.selectionStart, el.selectionEnd]);
    assert.deepEqual(kept, [true, '节点005改', 2, 4]);
    assert.equal(await page.locator('#node-protocol').inputValue(), 'trojan');

    // An IME composition in progress survives the ticks.
    const cdp = await page.context().newCDPSession(page);
    await name.evaluate((el) => {
      el.value = '';
    });
    await cdp.send('Input.imeSetComposition', { text: 'zhong', selectionStart: 5, selectionEnd: 5 });
    await pollOnce(page, fb);
    await pollOnce(page, fb);
    await cdp.send('Input.insertText', { text: '中' });
    assert.equal(await name.inputValue(), '中');
    await page.keyboard.press('Escape');

    // The rename input keeps its text and focus across ticks.
    await row(page, '节点007').hover();
    await row(page, '节点007').getByRole('button', { name: '改名' }).click();
    await page.keyboard.type('新');
    await pollOnce(page, fb);
    await pollOnce(page, fb);
    const input = page.locator('[data-rename-input]');
    assert.deepEqual(await input.evaluate((el) => [el === document.activeElement, el.value]), [true, '新']);
    await page.keyboard.press('Escape');
  } finally {
    await close();
  }
});

test('a tick that finds the status and the log as they were, or only the running time moved, does no work on the page', async () => {
  const nodes = manyNodes(200);
  const fb = new FakeBackend({ nodes, log: ['[启动] 数据目录 /tmp/x', '[启动] 已载入 200 个节点'] });
  const { page, close } = await clockStart(fb);
  try {
    await pollOnce(page, fb);
    // Every mutation of the document and every layout read from here on.
    await page.evaluate(() => {
      window.__work = { mutations: 0, layoutReads: 0 };
      new MutationObserver((list) => {
        window.__work.mutations += list.length;
      }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
      for (const name of ['getBoundingClientRect', 'getClientRects']) {
        const original = Element.prototype[name];
        Element.prototype[name] = function (...args) {
          window.__work.layoutReads++;
          return original.apply(this, args);
        };
      }
    });
    const c0 = fb.count('conn_status');
    for (let i = 0; i < 3; i++) await pollOnce(page, fb);
    assert.equal(fb.count('conn_status'), c0 + 3);
    assert.deepEqual(await page.evaluate(() => window.__work), { mutations: 0, layoutReads: 0 });

    // Connected, the status moves every second by its running time only:
    // the clock is all that is drawn.
    fb.status = { ...fb.status, state: 'Running', node_id: nodes[0].id, node_name: nodes[0].name, uptime_secs: 5 };
    fb.ticking = true;
    await pollOnce(page, fb);
    assert.equal(await page.locator('.uptime').textContent(), '已运行 6s');
    await page.evaluate(() => {
      window.__work = { mutations: 0, layoutReads: 0 };
      window.__clockOnly = true;
    });
    await page.evaluate(() => {
      new MutationObserver((list) => {
        for (const m of list) {
          const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
          if (!el || !el.closest('.uptime')) window.__clockOnly = false;
        }
      }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    for (let i = 0; i < 3; i++) await pollOnce(page, fb);
    assert.equal(await page.locator('.uptime').textContent(), '已运行 9s');
    assert.deepEqual(await page.evaluate(() => ({ clockOnly: window.__clockOnly, layoutReads: window.__work.layoutReads })), { clockOnly: true, layoutReads: 0 });
    fb.ticking = false;

    // A status that differs is drawn at the next tick, a new log line too.
    fb.status = { ...fb.status, state: 'Starting' };
    fb.log.unshift('[连接] 正在连接');
    await pollOnce(page, fb);
    assert.equal(await page.locator('.pill').textContent(), '连接中…');
    assert.match(await page.locator('.log-block').innerText(), /^\[连接\] 正在连接\n/);
  } finally {
    await close();
  }
});

test('a long list keeps only the rows near the view in the document', async () => {
  const nodes = manyNodes(1000);
  const fb = new FakeBackend({ nodes });
  const { page, close } = await clockStart(fb);
  try {
    const count = () => page.locator('tbody tr.node-row').count();
    assert.ok((await count()) < 100);
    assert.equal(await page.locator('tbody').evaluate((el) => Math.round(el.getBoundingClientRect().height)), 1000 * 37);
    // The scroll's own frame redraws the window (a tick draws nothing new).
    await page.locator('.app-main').evaluate(
      (el) =>
        new Promise((scrolled) => {
          el.addEventListener('scroll', () => scrolled(), { once: true });
          el.scrollTop = 37 * 600;
        }),
    );
    await page.clock.runFor(100);
    await settle(page);
    assert.equal(await row(page, '节点600').isVisible(), true);
    assert.equal(await row(page, '节点000').count(), 0);
    assert.ok((await count()) < 100);
    // A click on a windowed row edits that node.
    await row(page, '节点601').locator('td').first().click();
    assert.equal(await page.locator('#node-name').inputValue(), '节点601');
  } finally {
    await close();
  }
});

test('the log block shows the lines newest first as they come and keeps the lines it shows already', async () => {
  const lines = (prefix, n) => Array.from({ length: n }, (_, i) => `${prefix} ${n - i}`);
  const fb = new FakeBackend({ log: lines('旧', 100) });
  const { page, close } = await clockStart(fb);
  // Each step: the log the back-end answers next, and how many of the lines
  // shown before stay in the document (the rest of them are gone).
  const steps = [
    { name: 'two new lines push two off the end', log: (log) => ['新 2', '新 1', ...log].slice(0, 100), kept: 98 },
    { name: 'a new line like the newest one', log: (log) => [log[0], ...log].slice(0, 100), kept: 99 },
    { name: 'nothing new', log: (log) => log, kept: 100 },
    { name: 'more new lines than the block holds', log: () => lines('又', 150).slice(0, 100), kept: 0 },
    { name: 'fewer lines, none new', log: (log) => log.slice(0, 3), kept: 3 },
    { name: 'cleared', log: () => [], kept: 0 },
    { name: 'lines again', log: () => ['再 1'], kept: 0 },
    { name: 'a line with a break in it', log: (log) => ['甲\n乙', ...log], kept: 1 },
  ];
  try {
    for (const step of steps) {
      fb.log = step.log(fb.log);
      await page.evaluate(() => {
        document.querySelectorAll('.log-block .log-line').forEach((el) => {
          el.__before = true;
        });
      });
      await pollOnce(page, fb);
      const shown = await page.locator('.log-block').evaluate((el) => ({
        text: el.innerText,
        // y for a line element shown before the tick, n for a new one.
        lines: [...el.querySelectorAll('.log-line')].map((line) => (line.__before ? 'y' : 'n')).join(''),
      }));
      const expected = {
        text: fb.log.length ? fb.log.join('\n') : '（暂无日志）',
        lines: 'n'.repeat(fb.log.length - step.kept) + 'y'.repeat(step.kept),
      };
      assert.deepEqual(shown, expected, step.name);
    }
  } finally {
    await close();
  }
});
