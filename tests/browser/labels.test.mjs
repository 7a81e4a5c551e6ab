// Labels shown whole and apart at the window sizes a user has: the badges
// beside long names, the hidden rename button, the protocol and transport
// columns, the footer with long exit addresses, and the row under rename.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeBrowser, until, shot } from './harness.mjs';
import { fakePage, row, rows, makeNode, FakeBackend } from './fixtures.mjs';

after(closeBrowser);

const LONG_SUB = '香港 IEPL 专线 01 | 倍率 1.5x | 解锁流媒体';
const DIRECT6 = '2001:db8:1234:5678:9abc:def0:1234:5678';
const PROXIED6 = '2001:db8:ffff:eeee:dddd:cccc:bbbb:aaaa';
const WIDTHS = [1280, 900, 720];

function running(node) {
  return { state: 'Running', node_id: node.id, node_name: node.name, socks_port: 10818, http_port: 10819, uptime_secs: 5, error: null };
}

// One row of every protocol and transport, long names beside badges.
function labelNodes() {
  const exit = makeNode({ name: '香港 HK-01', protocol: 'trojan', network: 'grpc', address: 'hk1.example.net' });
  return [
    makeNode({ name: LONG_SUB, protocol: 'shadowsocks', network: 'ws', sub_id: 's1', address: 'hk-iepl-01.example.com', tls: false }),
    makeNode({ name: `${LONG_SUB} B`, protocol: 'vmess', network: 'ws', sub_id: 's1', address: 'hk-iepl-02.example.com' }),
    makeNode({ name: '链式出口', protocol: 'socks5', network: 'ws', sub_id: 's1', via: exit.id, address: '203.0.113.5', tls: false }),
    exit,
    makeNode({ name: 'VLESS Reality 节点', protocol: 'vless', network: 'tcp', reality: true, address: 'de.example.org' }),
    makeNode({ name: 'A', protocol: 'vless', network: 'ws', sub_id: 's1', address: '198.51.100.9' }),
    // Enough rows that the list scrolls: its scroll bar takes from the table.
    ...Array.from({ length: 12 }, (_, i) => makeNode({ name: `备用 ${i}`, address: `10.3.0.${i}` })),
  ];
}

const SUBS = [{ id: 's1', url: 'https://sub.example.com/a', name: '机场A', last_update: 1741136820, node_ids: [] }];

// Boxes of the name cell's parts and of the label cells, per row.
function readRows(page) {
  return page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, width: r.width };
    };
    const shown = (el) => el && el.getClientRects().length > 0;
    return [...document.querySelectorAll('tbody tr.node-row')].map((tr) => {
      const cell = tr.cells[1];
      const style = getComputedStyle(cell);
      const inner = {
        left: cell.getBoundingClientRect().left + parseFloat(style.paddingLeft),
        right: cell.getBoundingClientRect().right - parseFloat(style.paddingRight),
      };
      const name = tr.querySelector('.node-name');
      const label = (td) => (shown(td) ? { text: td.textContent, whole: td.scrollWidth <= td.clientWidth } : null);
      return {
        name: name.textContent,
        height: tr.getBoundingClientRect().height,
        inner,
        nameBox: box(name),
        nameWhole: name.scrollWidth <= name.clientWidth,
        nameView: box(tr.querySelector('.name-view')),
        badges: [...tr.querySelectorAll('.badges .badge')].filter(shown).map((b) => ({
          text: b.textContent,
          via: b.classList.contains('badge-via'),
          whole: b.scrollWidth <= b.clientWidth,
          ...box(b),
        })),
        proto: label(tr.cells[0]),
        net: label(tr.cells[4]),
      };
    });
  });
}

for (const width of WIDTHS) {
  test(`names give way to whole badges, the hidden rename takes no room, labels whole at ${width} px`, async () => {
    const nodes = labelNodes();
    const fb = new FakeBackend({ nodes, subs: SUBS, status: running(nodes[0]) });
    const { page, close } = await fakePage(fb, { viewport: { width, height: 680 } });
    try {
      const m = await readRows(page);
      assert.equal(m.length, nodes.length);
      for (const r of m) {
        assert.ok(Math.abs(r.height - 37) <= 0.5, `${r.name}: row ${r.height} px`);
        // Every badge whole, inside the cell, after the name and apart from
        // it. Only the upstream badge may be cut, once the name is down to
        // its first few characters, and not from 900 px on.
        let left = r.nameBox.right;
        for (const b of r.badges) {
          if (b.via && width < 900 && !b.whole) assert.ok(r.nameBox.width <= 50, `${r.name}: upstream badge cut beside a name of ${r.nameBox.width} px`);
          else assert.equal(b.whole, true, `${r.name}: badge ${b.text} cut`);
          assert.ok(b.left >= left - 0.5, `${r.name}: badge ${b.text} over what comes before it`);
          assert.ok(b.right <= r.inner.right + 0.5, `${r.name}: badge ${b.text} past the cell (${b.right} > ${r.inner.right})`);
          left = b.right;
        }
        // The badges follow the name directly (one gap; a name narrower than
        // the rename button keeps the button's width): the invisible rename
        // button takes no room between them. A cut name takes all the room
        // the badges leave.
        if (r.badges.length && r.nameBox.width >= 30) {
          assert.ok(r.badges[0].left - r.nameBox.right <= 4.5, `${r.name}: ${r.badges[0].left - r.nameBox.right} px between name and badges`);
        }
        if (!r.nameWhole) {
          const end = r.badges.length ? r.badges[0].left - 4 : r.inner.right;
          assert.ok(Math.abs(r.nameBox.right - end) <= 1, `${r.name}: ${end - r.nameBox.right} px left unused`);
        }
        assert.equal(r.proto.whole, true, `${r.name}: protocol ${r.proto.text} cut`);
        if (width >= 900) assert.equal(r.net.whole, true, `${r.name}: transport ${r.net.text} cut`);
      }
      const byName = Object.fromEntries(m.map((r) => [r.name, r]));
      assert.deepEqual(byName[LONG_SUB].badges.map((b) => b.text), ['当前', '订阅']);
      assert.deepEqual(byName['链式出口'].badges.map((b) => b.text), ['订阅', '经 香港 HK-01']);
      if (width >= 900) assert.equal(byName['链式出口'].nameWhole, true, '链式出口 whole');
      // Names keep their first characters beside any badges; a subscription
      // name beside its one badge keeps more than a few.
      for (const r of m) assert.ok(r.nameWhole || r.nameBox.width >= 40, `${r.name}: name ${r.nameBox.width} px`);
      assert.ok(byName[`${LONG_SUB} B`].nameBox.width >= 100, `subscription name ${byName[`${LONG_SUB} B`].nameBox.width} px`);
      await shot(page, `labels-rows-${width}`);
    } finally {
      await close();
    }
  });
}

test('the rename button shows over the end of the name, away from the badges, and opens the rename', async () => {
  for (const width of [900, 720]) {
    const nodes = labelNodes();
    const fb = new FakeBackend({ nodes, subs: SUBS, status: running(nodes[0]) });
    const { page, close } = await fakePage(fb, { viewport: { width, height: 680 } });
    try {
      for (const name of [LONG_SUB, '链式出口', 'A']) {
        const r = row(page, name).first();
        await r.hover();
        const m = await r.evaluate((tr) => {
          const btn = tr.querySelector('.rename-btn');
          const b = btn.getBoundingClientRect();
          const box = tr.querySelector('.name-box').getBoundingClientRect();
          const badges = [...tr.querySelectorAll('.badges .badge')].filter((x) => x.getClientRects().length).map((x) => x.getBoundingClientRect().left);
          const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
          return { visible: getComputedStyle(btn).visibility, left: b.left, right: b.right, boxLeft: box.left, boxRight: box.right, badges, hit: hit === btn };
        });
        assert.equal(m.visible, 'visible', `${width} ${name}`);
        assert.equal(m.hit, true, `${width} ${name}: the button is under the pointer`);
        assert.ok(m.left >= m.boxLeft - 0.5 && m.right <= m.boxRight + 0.5, `${width} ${name}: button ${m.left}-${m.right} over the name ${m.boxLeft}-${m.boxRight}`);
        for (const left of m.badges) assert.ok(m.right <= left + 0.5, `${width} ${name}: button over a badge`);
      }
      await row(page, '链式出口').hover();
      await shot(page, `labels-rename-hover-${width}`);
      await row(page, '链式出口').getByRole('button', { name: '改名' }).click();
      await until(async () => page.locator('[data-rename-input]').evaluate((el) => el === document.activeElement), 'rename input focused');
      assert.equal(await page.locator('[data-rename-input]').inputValue(), '链式出口');
      await page.keyboard.press('Escape');
    } finally {
      await close();
    }
  }
});

test('a row under rename keeps its height and the rows below stay in place', async () => {
  for (const width of [900, 720]) {
    const nodes = labelNodes();
    const fb = new FakeBackend({ nodes, subs: SUBS });
    const { page, close } = await fakePage(fb, { viewport: { width, height: 680 } });
    try {
      const tops = () => rows(page).evaluateAll((trs) => trs.map((tr) => [tr.getBoundingClientRect().top, tr.getBoundingClientRect().height]));
      const before = await tops();
      await row(page, '链式出口').hover();
      await row(page, '链式出口').getByRole('button', { name: '改名' }).click();
      await until(async () => (await page.locator('[data-rename-input]').count()) === 1, 'rename open');
      const during = await tops();
      const input = await page.locator('[data-rename-input]').evaluate((el) => {
        const r = el.getBoundingClientRect();
        const c = el.closest('td').getBoundingClientRect();
        return { height: r.height, top: r.top, bottom: r.bottom, cellTop: c.top, cellBottom: c.bottom };
      });
      assert.ok(input.height >= 24, `input ${input.height} px high`);
      assert.ok(input.top >= input.cellTop && input.bottom <= input.cellBottom, 'input inside its cell');
      for (let i = 0; i < before.length; i++) {
        assert.ok(Math.abs(during[i][1] - 37) <= 0.5, `${width}: row ${i} ${during[i][1]} px high`);
        assert.ok(Math.abs(during[i][0] - before[i][0]) <= 0.5, `${width}: row ${i} moved by ${during[i][0] - before[i][0]} px`);
      }
      await page.keyboard.press('Escape');
    } finally {
      await close();
    }
  }
});

// The footer's items at the minimum width: what each case shows, and which
// addresses must be cut (their full text then in the tooltip).
const FOOTER_CASES = [
  {
    what: 'connected, two long addresses',
    connected: true,
    ip: { direct: { ip: DIRECT6, label: '上海' }, proxied: { ip: PROXIED6, label: '东京' } },
    texts: [DIRECT6, PROXIED6],
  },
  {
    what: 'connected, the direct probe failed',
    connected: true,
    ip: { direct: null, proxied: { ip: PROXIED6, label: '美国 加利福尼亚州 洛杉矶' } },
    texts: ['—', PROXIED6],
    error: 'IP 获取失败',
  },
  {
    what: 'not connected, a long direct address',
    connected: false,
    ip: { direct: { ip: DIRECT6, label: '上海' }, proxied: null },
    texts: [DIRECT6, '—'],
  },
];

for (const width of [720, 900]) {
  test(`footer items stay inside the window and apart at ${width} px`, async () => {
    for (const c of FOOTER_CASES) {
      const nodes = labelNodes();
      const fb = new FakeBackend({ nodes, subs: SUBS, status: c.connected ? running(nodes[0]) : undefined });
      fb.ip = c.ip;
      const { page, close } = await fakePage(fb, { viewport: { width, height: 520 } });
      try {
        await until(async () => (await page.locator('.ip-text').allTextContents()).join('|') === c.texts.join('|'), `${c.what}: addresses shown`);
        if (c.error) await until(async () => page.locator('.ip-error').isVisible(), `${c.what}: error shown`);
        const m = await page.evaluate(() => {
          const parts = [];
          const footer = document.querySelector('.app-footer');
          const add = (el) => {
            if (!el.getClientRects().length) return;
            const r = el.getBoundingClientRect();
            parts.push({
              text: el.textContent,
              cls: el.className,
              left: r.left,
              right: r.right,
              whole: el.scrollWidth <= el.clientWidth,
              title: el.getAttribute('title'),
            });
          };
          add(document.querySelector('.footer-item.bypass'));
          for (const el of footer.querySelectorAll('.uptime, .ip-caption, .ip-text, .ip-item .badge, .ip-error')) add(el);
          return { parts, win: document.documentElement.clientWidth, overflow: footer.scrollWidth - footer.clientWidth };
        });
        assert.ok(m.overflow <= 0, `${c.what}: footer overflows by ${m.overflow} px`);
        for (const p of m.parts) {
          assert.ok(p.left >= 0 && p.right <= m.win + 0.5, `${c.what}: "${p.text}" at ${p.left}-${p.right} outside the window`);
        }
        const sorted = [...m.parts].sort((a, b) => a.left - b.left);
        for (let i = 1; i < sorted.length; i++) {
          assert.ok(sorted[i].left >= sorted[i - 1].right - 0.5, `${c.what}: "${sorted[i].text}" over "${sorted[i - 1].text}"`);
        }
        for (const p of m.parts) {
          if (p.cls.includes('ip-text')) {
            // A cut address has its full text as its tooltip; a whole one none.
            assert.equal(p.title, p.whole ? null : p.text, `${c.what}: tooltip of ${p.text}`);
          } else if (!p.cls.includes('badge')) {
            assert.equal(p.whole, true, `${c.what}: "${p.text}" cut`);
          }
        }
        const texts = m.parts.map((p) => p.text);
        assert.ok(texts.includes('绕过大陆（开）'));
        if (c.connected) assert.ok(texts.includes('已运行 5s'), `${c.what}: uptime shown`);
        if (c.error) assert.ok(texts.includes(c.error), `${c.what}: error shown`);
        if (width === 720 && c.what.startsWith('connected, two')) await shot(page, 'labels-footer-720');
      } finally {
        await close();
      }
    }
  });
}

test('a cut address gets its tooltip when the window narrows and loses it when it widens', async () => {
  const nodes = labelNodes();
  const fb = new FakeBackend({ nodes, subs: SUBS, status: running(nodes[0]) });
  fb.ip = { direct: { ip: DIRECT6, label: '上海' }, proxied: { ip: PROXIED6, label: '东京' } };
  const { page, close } = await fakePage(fb, { viewport: { width: 1280, height: 520 } });
  const titles = () => page.locator('.ip-text').evaluateAll((els) => els.map((el) => el.getAttribute('title')));
  try {
    await until(async () => (await page.locator('.ip-text').allTextContents()).join('|') === `${DIRECT6}|${PROXIED6}`, 'addresses shown');
    assert.deepEqual(await titles(), [null, null]);
    await page.setViewportSize({ width: 720, height: 520 });
    await until(async () => (await titles()).join('|') === `${DIRECT6}|${PROXIED6}`, 'tooltips of the cut addresses');
    await page.setViewportSize({ width: 1280, height: 520 });
    await until(async () => (await titles()).every((t) => t === null), 'tooltips gone');
  } finally {
    await close();
  }
});
