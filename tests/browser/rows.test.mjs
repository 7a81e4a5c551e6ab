// The node table's rows: greyed-out buttons, tooltips, the row under rename
// while the list scrolls, and rows that fit the window at the default and the
// minimum size.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, until } from './harness.mjs';
import { fakePage, sampleNodes, sampleSubs, row, rows, makeNode, FakeBackend } from './fixtures.mjs';

after(closeBrowser);

const openDialogs = (page) => page.locator('.dialog-overlay:visible').count();

test('a click on a greyed-out row button does nothing and opens no editor', async () => {
  const cases = [
    {
      what: '测速 while test all runs',
      nodes: () => sampleNodes(),
      start: async (page, fb) => {
        fb.hold('latency_test');
        await page.getByRole('button', { name: '全部测速' }).click();
        await until(() => fb.count('latency_test') === 4, 'test all sent');
      },
      button: (page) => row(page, '东京').getByRole('button', { name: '测速' }),
    },
    {
      what: '测速 while that node is tested',
      nodes: () => sampleNodes(),
      start: async (page, fb) => {
        fb.hold('latency_test');
        await row(page, '东京').getByRole('button', { name: '测速' }).click();
        await until(() => fb.count('latency_test') === 1, 'single test sent');
      },
      button: (page) => row(page, '东京').getByRole('button', { name: '测速' }),
    },
    {
      what: '链式 with one node',
      nodes: () => [makeNode({ name: '唯一节点' })],
      start: async () => {},
      button: (page) => row(page, '唯一节点').getByRole('button', { name: '链式' }),
    },
    {
      what: '删除 while a connect runs',
      nodes: () => sampleNodes(),
      start: async (page, fb) => {
        fb.hold('conn_start');
        await page.locator('.app-header').getByRole('button', { name: '连接' }).click();
        await until(() => fb.count('conn_start') === 1, 'connect sent');
      },
      button: (page) => row(page, '东京').getByRole('button', { name: '删除' }),
    },
  ];
  for (const c of cases) {
    const fb = new FakeBackend({ nodes: c.nodes() });
    const { page, close } = await fakePage(fb);
    try {
      await c.start(page, fb);
      const btn = c.button(page);
      assert.equal(await btn.isDisabled(), true, c.what);
      const before = fb.calls.length;
      await btn.click({ force: true });
      assert.equal(await openDialogs(page), 0, c.what);
      assert.deepEqual(fb.calls.slice(before).filter((x) => !['conn_status', 'log_recent'].includes(x.cmd)), [], c.what);
      // The rest of the row still edits.
      if (c.what === '链式 with one node') {
        await rows(page).first().locator('td').first().click();
        assert.equal(await openDialogs(page), 1, c.what);
      }
    } finally {
      for (const cmd of ['latency_test', 'conn_start']) fb.release(cmd);
      await close();
    }
  }
});

test('the edit tooltip shows on the cells that edit and on no row button', async () => {
  const nodes = sampleNodes();
  const fb = new FakeBackend({ nodes, status: { state: 'Running', node_id: nodes[0].id, node_name: nodes[0].name, socks_port: 10818, http_port: 10819, uptime_secs: 1, error: null } });
  const { page, close } = await fakePage(fb);
  try {
    fb.hold('latency_test');
    await page.getByRole('button', { name: '全部测速' }).click();
    await until(async () => row(page, '东京').getByRole('button', { name: '测速' }).isDisabled(), 'test all runs');
    // The tooltip at a point: the nearest title, from the element the pointer
    // is over up through its ancestors (an empty title counts as none).
    const tips = await page.evaluate(() => {
      const tipAt = (el) => {
        const r = el.getBoundingClientRect();
        for (let n = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); n; n = n.parentElement) {
          if (n.title) return n.title;
        }
        return '';
      };
      const out = { buttons: [], cells: [] };
      for (const tr of document.querySelectorAll('tbody tr.node-row')) {
        for (const b of tr.querySelectorAll('td.actions button')) {
          if (b.getClientRects().length) out.buttons.push([b.textContent, b.disabled, tipAt(b)]);
        }
        for (const i of [0, 3, 6]) out.cells.push(tipAt(tr.cells[i]));
      }
      return out;
    });
    assert.ok(tips.buttons.length >= 14);
    assert.ok(tips.buttons.some(([, disabled]) => disabled));
    for (const [text, , tip] of tips.buttons) assert.notEqual(tip, '单击整行编辑', text);
    const own = Object.fromEntries(tips.buttons.map(([text, , tip]) => [text, tip]));
    assert.equal(own['链式'], '设置这个节点通过哪个节点访问（可无限套娃）');
    assert.equal(own['切换'], '切换到该节点（会自动断开当前节点）');
    assert.equal(own['测速'], '');
    assert.equal(own['删除'], '');
    assert.deepEqual([...new Set(tips.cells)], ['单击整行编辑']);
    // Nor over the rename input, which edits only the name.
    fb.release('latency_test');
    await row(page, '东京').hover();
    await row(page, '东京').getByRole('button', { name: '改名' }).click();
    const inputTip = await page.locator('[data-rename-input]').evaluate((el) => {
      for (let n = el; n; n = n.parentElement) if (n.title) return n.title;
      return '';
    });
    assert.equal(inputTip, '');
  } finally {
    fb.release('latency_test');
    await close();
  }
});

function manyNodes(n) {
  return Array.from({ length: n }, (_, i) => makeNode({ name: `节点${String(i).padStart(3, '0')}`, address: `10.2.${i >> 8}.${i & 255}` }));
}

test('the row under rename stays while the list scrolls; only Enter commits', async () => {
  // The row is opened for rename, then the list is scrolled so that the row
  // is far out of the view, then back.
  const cases = [
    { name: '节点002', away: 37 * 400, back: 0 },
    { name: '节点430', away: 0, back: 37 * 400 },
  ];
  for (const c of cases) {
    const nodes = manyNodes(500);
    const fb = new FakeBackend({ nodes });
    const { page, close } = await fakePage(fb);
    const scrollTo = async (top, visibleName) => {
      await page.locator('.app-main').evaluate((el, y) => {
        el.scrollTop = y;
      }, top);
      await until(async () => row(page, visibleName).isVisible(), `row ${visibleName} drawn`);
    };
    try {
      await scrollTo(c.back, c.name);
      await row(page, c.name).hover();
      await row(page, c.name).getByRole('button', { name: '改名' }).click();
      const input = page.locator('[data-rename-input]');
      await until(async () => input.evaluate((el) => el === document.activeElement), 'input focused');
      await page.keyboard.type('新名字');
      const height = await page.locator('tbody').evaluate((el) => el.getBoundingClientRect().height);

      await scrollTo(c.away, c.away === 0 ? '节点000' : '节点400');
      assert.equal(await page.locator('[data-rename-input]').count(), 1, c.name);
      assert.equal(await input.evaluate((el) => el === document.activeElement && el.value), '新名字', c.name);
      // Collapsed borders may move the total by half a pixel.
      assert.ok(Math.abs((await page.locator('tbody').evaluate((el) => el.getBoundingClientRect().height)) - height) <= 1, c.name);
      // The pinned row keeps its place in the list.
      const index = Number(c.name.slice(2));
      const offset = await page.evaluate(() => {
        const tr = document.querySelector('[data-rename-input]').closest('tr');
        return tr.getBoundingClientRect().top - document.querySelector('tbody').getBoundingClientRect().top;
      });
      assert.ok(Math.abs(offset - index * 37) <= 1, `${c.name} at ${offset}`);
      assert.equal(fb.count('node_rename'), 0, c.name);

      await scrollTo(c.back, c.name);
      assert.equal(await input.evaluate((el) => el === document.activeElement && el.value), '新名字', c.name);
      assert.equal(fb.count('node_rename'), 0, c.name);
      await page.keyboard.press('Enter');
      await until(() => fb.count('node_rename') === 1, 'rename sent');
      assert.deepEqual(fb.calls.find((x) => x.cmd === 'node_rename').args, { id: nodes[index].id, name: '新名字' });
      await until(async () => (await page.locator('[data-rename-input]').count()) === 0, 'rename closed');
    } finally {
      await close();
    }
  }
});

for (const size of [
  { width: 900, height: 680 },
  { width: 720, height: 520 },
]) {
  test(`rows fit the window at ${size.width}x${size.height}`, async () => {
    const nodes = sampleNodes();
    nodes.push(makeNode({ name: '香港九龙尖沙咀站', protocol: 'socks5', address: 'edge-01.hk.example.org', port: 65535, tls: false, latency_ms: 1260, sub_id: 's1' }));
    nodes.push(makeNode({ name: 'Clip SOCKS 2', protocol: 'vless', reality: true, network: 'ws', address: 'de.example.org', port: 1080, via: nodes[0].id }));
    // Enough rows that the list scrolls, with its scroll bar.
    for (let i = 0; i < 20; i++) nodes.push(makeNode({ name: `备用 ${i}`, address: `10.3.0.${i}` }));
    const fb = new FakeBackend({
      nodes,
      subs: sampleSubs(nodes),
      status: { state: 'Running', node_id: nodes[2].id, node_name: nodes[2].name, socks_port: 10818, http_port: 10819, uptime_secs: 1, error: null },
    });
    fb.geo.set('hk1.example.com', '香港');
    fb.geo.set('198.51.100.20', '日本 · 东京');
    const geoRows = ['香港 HK-01', '东京 JP-02'];
    const { page, close } = await fakePage(fb, { viewport: size });
    try {
      await until(async () => (await page.locator('.badge-geo:visible').count()) === 2, 'geo labels');
      const m = await page.evaluate(() => {
        const main = document.querySelector('.app-main');
        const out = {
          docOverflow: document.scrollingElement.scrollWidth - document.scrollingElement.clientWidth,
          mainOverflow: main.scrollWidth - main.clientWidth,
          mainRight: main.getBoundingClientRect().left + main.clientWidth,
          buttons: [],
          rows: {},
        };
        for (const tr of document.querySelectorAll('tbody tr.node-row')) {
          const cell = tr.querySelector('td.actions').getBoundingClientRect();
          for (const b of tr.querySelectorAll('td.actions button')) {
            if (!b.getClientRects().length) continue;
            const r = b.getBoundingClientRect();
            out.buttons.push({ text: b.textContent, left: r.left, right: r.right, cellLeft: cell.left, cellRight: cell.right, clipped: b.scrollWidth > b.clientWidth });
          }
          const name = tr.querySelector('.node-name');
          const addr = tr.querySelector('.addr');
          const via = tr.querySelector('.badge-via');
          out.rows[name.textContent] = {
            nameWhole: name.scrollWidth <= name.clientWidth,
            addrWidth: addr.clientWidth,
            addrWhole: addr.scrollWidth <= addr.clientWidth,
            via: via && via.getClientRects().length ? { whole: via.scrollWidth <= via.clientWidth, width: via.clientWidth } : null,
          };
        }
        return out;
      });
      assert.ok(m.mainOverflow <= 0 && m.docOverflow <= 0, `no horizontal scrolling: ${m.mainOverflow}/${m.docOverflow}`);
      assert.ok(m.buttons.length >= 40);
      for (const b of m.buttons) {
        assert.ok(b.left >= b.cellLeft - 0.5 && b.right <= b.cellRight + 0.5, `${b.text} inside its cell`);
        assert.ok(b.right <= m.mainRight, `${b.text} inside the window`);
        assert.equal(b.clipped, false, b.text);
      }
      // Readable: whole, or at least a dozen characters (nine beside a geo
      // label, which gives way first).
      for (const [name, r] of Object.entries(m.rows)) {
        assert.ok(r.addrWhole || r.addrWidth >= (geoRows.includes(name) ? 64 : 96), `address of ${name} readable: ${r.addrWidth}`);
      }
      // The chain badge shows "经 " and at least the start of the upstream's name.
      for (const name of ['东京 JP-02', 'Clip SOCKS 2']) {
        assert.ok(m.rows[name].via.width >= 45, `chain badge of ${name} readable: ${m.rows[name].via.width}`);
      }
      if (size.width >= 900) {
        assert.equal(m.rows['香港九龙尖沙咀站'].nameWhole, true);
        assert.equal(m.rows['东京 JP-02'].nameWhole, true);
        assert.equal(m.rows['东京 JP-02'].via.whole, true);
      }
    } finally {
      await close();
    }
  });
}
