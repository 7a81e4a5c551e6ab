// The node table: one keyed row per node. Rows are built once and patched
// field by field; a render in which none of the table's inputs changed does
// not touch the table at all.

import { h, setText, setTitle, setShown, setDisabled, setClass, buttonClass } from './dom.js';
import { protocolLabel, networkLabel, latencyView, tlsText, chainNames, nodesById } from './labels.js';
import { state, isConnected } from './store.js';
import { rename, commitRename, cancelRename, endVanishedRename } from './flows.js';

export const ROW_HEIGHT = 37;
const OVERSCAN = 24;
const EDIT_TIP = '单击整行编辑';

// Column widths live in the style sheet (the col-* classes), so that narrow
// windows can give them out differently.
const COLUMNS = [
  ['协议', 'col-proto'],
  ['名称', 'col-name'],
  ['地址', 'col-addr'],
  ['端口', 'col-port'],
  ['传输层', 'col-net'],
  ['TLS', 'col-tls'],
  ['延迟', 'col-lat'],
  ['操作', 'col-act'],
];

export function createNodeTable(actions) {
  const colgroup = h('colgroup');
  const headRow = h('tr');
  for (const [label, cls] of COLUMNS) {
    colgroup.append(h('col', { class: cls }));
    headRow.append(h('th', null, label));
  }
  const tbody = h('tbody');
  const table = h('table', { class: 'node-table' }, colgroup, h('thead', null, headRow), tbody);

  const rows = new Map();
  let order = [];
  let lastKey = [];

  tbody.addEventListener('click', (e) => {
    const tr = e.target.closest('tr');
    if (!tr || !tr._row) return;
    const row = tr._row;
    const btn = e.target.closest('button');
    if (btn) {
      // A disabled button takes the click and does nothing; it never edits.
      if (btn.dataset.act && !btn.disabled) actions.rowAction(btn.dataset.act, row.node);
      return;
    }
    if (e.target.closest('button, input, a, select, textarea, [data-no-edit]')) return;
    actions.editNode(row.node);
  });

  function makeRow() {
    const r = {};
    // The edit tooltip sits on the cells that edit, not on the row: the
    // row's buttons inherit nothing.
    r.tr = h('tr', { class: 'node-row' });
    r.tr._row = r;
    r.proto = h('td', { class: 'cell-ellipsis', title: EDIT_TIP });
    r.nameText = h('span', { class: 'node-name' });
    r.renameBtn = h(
      'button',
      { type: 'button', class: 'rename-btn', 'data-no-edit': true, 'data-act': 'rename', title: '只改名称' },
      '改名',
    );
    r.badges = h('span', { class: 'badges' });
    // The rename button lies over the end of the name (the style sheet
    // places it), so that it takes no room from the name or the badges.
    r.nameView = h('div', { class: 'name-view' }, h('span', { class: 'name-box' }, r.nameText, r.renameBtn), r.badges);
    r.nameCell = h('td', { title: EDIT_TIP }, r.nameView);
    r.addrText = h('span', { class: 'addr' });
    r.addrCell = h('td', { title: EDIT_TIP }, h('div', { class: 'addr-view' }, r.addrText));
    r.port = h('td', { title: EDIT_TIP });
    r.net = h('td', { class: 'muted cell-ellipsis', title: EDIT_TIP });
    r.tls = h('td', { title: EDIT_TIP });
    r.lat = h('span');
    r.latCell = h('td', { title: EDIT_TIP }, r.lat);
    r.testBtn = h('button', { type: 'button', class: buttonClass('ghost', 'row'), 'data-act': 'test' }, '测速');
    r.chainBtn = h(
      'button',
      {
        type: 'button',
        class: buttonClass('ghost', 'row'),
        'data-act': 'chain',
        title: '设置这个节点通过哪个节点访问（可无限套娃）',
      },
      '链式',
    );
    r.connBtn = h('button', { type: 'button', class: buttonClass('outline', 'row'), 'data-act': 'connect' });
    r.delBtn = h('button', { type: 'button', class: buttonClass('ghost', 'row'), 'data-act': 'delete' }, '删除');
    r.actCell = h('td', { class: 'actions' }, r.testBtn, r.chainBtn, r.connBtn, r.delBtn);
    r.tr.append(r.proto, r.nameCell, r.addrCell, r.port, r.net, r.tls, r.latCell, r.actCell);
    r.badgeCur = null;
    r.badgeSub = null;
    r.badgeVia = null;
    r.geoBadge = null;
    r.input = null;
    return r;
  }

  function placeBadges(r) {
    const list = [r.badgeCur, r.badgeSub, r.badgeVia].filter(Boolean);
    r.badges.replaceChildren(...list);
  }

  function badge(r, slot, cls) {
    if (!r[slot]) {
      r[slot] = h('span', { class: `badge ${cls}` });
      placeBadges(r);
    }
    return r[slot];
  }

  function patchRow(r, node, ctx) {
    r.node = node;
    setText(r.proto, protocolLabel(node.protocol));
    const name = String(node.name ?? '');
    const addr = String(node.address ?? '');

    const renaming = rename.id === node.id;
    if (renaming && !r.input) {
      const input = h('input', { class: 'rename-input', 'data-rename-input': true, type: 'text' });
      input.value = rename.text;
      input.addEventListener('input', () => {
        rename.text = input.value;
      });
      input.addEventListener('keydown', (e) => {
        if (e.isComposing || e.keyCode === 229) return;
        if (e.key === 'Enter') {
          e.preventDefault();
          commitRename(node.id);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          cancelRename();
        }
      });
      // Only the user leaving the input commits; the page taking the input
      // away (the rename closed, the row dropped) does not.
      input.addEventListener('blur', () => {
        if (!input._dropped) commitRename(node.id);
      });
      r.input = input;
      r.nameCell.append(input);
      setShown(r.nameView, false);
      // The rename input edits only the name: no edit tooltip over it.
      setTitle(r.nameCell, '');
      queueMicrotask(() => {
        input.focus();
        input.select();
      });
    } else if (!renaming && r.input) {
      const input = r.input;
      r.input = null;
      input._dropped = true;
      input.remove();
      setShown(r.nameView, true);
      setTitle(r.nameCell, EDIT_TIP);
    }

    setText(r.nameText, name);
    setTitle(r.nameText, name);

    if (ctx.currentId === node.id) badge(r, 'badgeCur', 'badge-current').textContent = '当前';
    if (r.badgeCur) setShown(r.badgeCur, ctx.currentId === node.id);

    if (node.sub_id) {
      const b = badge(r, 'badgeSub', 'badge-sub');
      setText(b, '订阅');
      const sub = ctx.subsById.get(node.sub_id);
      setTitle(b, sub && sub.name ? String(sub.name) : '订阅节点');
    }
    if (r.badgeSub) setShown(r.badgeSub, !!node.sub_id);

    if (node.via) {
      const b = badge(r, 'badgeVia', 'badge-via');
      const up = ctx.byId.get(node.via);
      setText(b, `经 ${up ? up.name : '（已删除）'}`);
      const chain = chainNames(ctx.byId, node);
      setTitle(b, `完整链路：${chain.join(' → ')}（${chain.length} 跳）`);
    }
    if (r.badgeVia) setShown(r.badgeVia, !!node.via);

    setText(r.addrText, addr);
    setTitle(r.addrText, addr);
    const geo = addr ? state.geo.get(addr) : undefined;
    if (geo) {
      if (!r.geoBadge) {
        r.geoBadge = h('span', { class: 'badge badge-geo' });
        r.addrText.parentNode.append(r.geoBadge);
      }
      setText(r.geoBadge, geo);
      setTitle(r.geoBadge, `${addr} · ${geo}`);
    }
    if (r.geoBadge) setShown(r.geoBadge, !!geo);

    setText(r.port, String(node.port ?? ''));
    setText(r.net, networkLabel(node.network));
    setText(r.tls, tlsText(node));

    if (ctx.testingId === node.id) {
      setText(r.lat, '测试中');
      setClass(r.lat, 'lat-none');
    } else {
      const [text, cls] = latencyView(node.latency_ms);
      setText(r.lat, text);
      setClass(r.lat, cls);
    }

    setDisabled(r.testBtn, ctx.testingId === node.id || ctx.testAll);
    setClass(r.chainBtn, buttonClass(node.via ? 'secondary' : 'ghost', 'row'));
    setDisabled(r.chainBtn, ctx.busy || ctx.count < 2);
    const isCurrent = ctx.currentId === node.id;
    setShown(r.connBtn, !isCurrent);
    setText(r.connBtn, ctx.connected ? '切换' : '连接');
    setTitle(r.connBtn, ctx.connected ? '切换到该节点（会自动断开当前节点）' : '连接该节点');
    setDisabled(r.connBtn, ctx.busy);
    setDisabled(r.delBtn, ctx.busy);
  }

  // Only the rows in and near the scrolled view exist in the document; two
  // spacer rows stand for the others, so a long list costs no more to draw
  // than a screenful. Every row has the same fixed height.
  const topSpacer = h('tr', { class: 'spacer', 'aria-hidden': 'true' }, h('td', { colspan: '8' }));
  const bottomSpacer = h('tr', { class: 'spacer', 'aria-hidden': 'true' }, h('td', { colspan: '8' }));
  const gapSpacer = h('tr', { class: 'spacer', 'aria-hidden': 'true' }, h('td', { colspan: '8' }));
  tbody.append(topSpacer, bottomSpacer);
  let lastGapAt = -1;
  let scroller = null;
  let framePending = false;
  let range = [0, 0];

  function visibleRange(count) {
    if (!scroller || count === 0) return [0, Math.min(count, OVERSCAN * 2)];
    const view = scroller.getBoundingClientRect();
    const top = tbody.getBoundingClientRect().top - view.top + scroller.scrollTop;
    const from = Math.floor((scroller.scrollTop - top) / ROW_HEIGHT) - OVERSCAN;
    const to = Math.ceil((scroller.scrollTop + scroller.clientHeight - top) / ROW_HEIGHT) + OVERSCAN;
    const first = Math.max(0, Math.min(count, from));
    return [first, Math.max(first, Math.min(count, to))];
  }

  function setSpacer(spacer, height) {
    if (spacer._height !== height) {
      spacer._height = height;
      spacer.firstChild.style.height = `${height}px`;
      setShown(spacer, height > 0);
    }
  }

  function attach(el) {
    scroller = el;
    el.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
  }

  function schedule() {
    if (framePending) return;
    framePending = true;
    requestAnimationFrame(() => {
      framePending = false;
      const next = visibleRange(state.nodes.length);
      if (next[0] !== range[0] || next[1] !== range[1]) update();
    });
  }

  function update() {
    const s = state;
    endVanishedRename(s.nodes);
    const [first, last] = visibleRange(s.nodes.length);
    // The row under rename stays in the document wherever the view is
    // scrolled.
    let pin = rename.id === null ? -1 : s.nodes.findIndex((n) => n.id === rename.id);
    if (pin >= first && pin < last) pin = -1;
    const key = [
      s.nodes,
      s.subs,
      s.status ? s.status.node_id : null,
      isConnected(),
      s.connBusy,
      s.test.id,
      s.test.all,
      s.geoVersion,
      rename.id,
      first,
      last,
      pin,
    ];
    let same = key.length === lastKey.length;
    for (let i = 0; same && i < key.length; i++) same = key[i] === lastKey[i];
    if (same) return;
    lastKey = key;
    range = [first, last];

    let byId = null;
    const ctx = {
      // Built only when a row in the window needs it (an upstream badge).
      get byId() {
        if (!byId) byId = nodesById(s.nodes);
        return byId;
      },
      subsById: new Map(s.subs.map((x) => [x.id, x])),
      currentId: s.status ? s.status.node_id : null,
      connected: isConnected(),
      busy: s.connBusy,
      testingId: s.test.id,
      testAll: s.test.all,
      count: s.nodes.length,
    };

    // The list positions drawn, in order: the window, and the pinned row
    // before or after it with a spacer for the rows between.
    const positions = [];
    if (pin >= 0 && pin < first) positions.push(pin);
    for (let i = first; i < last; i++) positions.push(i);
    if (pin >= last) positions.push(pin);

    // Keys of the drawn rows: the id, with a counter for a repeated id.
    const keys = [];
    const seenKeys = new Map();
    const end = positions.length ? positions[positions.length - 1] + 1 : 0;
    let next = 0;
    for (let i = 0; i < end; i++) {
      const id = String(s.nodes[i].id);
      const dup = seenKeys.get(id);
      seenKeys.set(id, dup === undefined ? 0 : dup + 1);
      if (positions[next] === i) {
        keys.push(dup === undefined ? id : `${id}\u0000${dup + 1}`);
        next++;
      }
    }

    let orderSame = order.length === keys.length;
    for (let i = 0; i < keys.length; i++) {
      const k = keys[i];
      const node = s.nodes[positions[i]];
      if (orderSame && order[i] !== k) orderSame = false;
      let r = rows.get(k);
      if (!r) {
        r = makeRow();
        rows.set(k, r);
        orderSame = false;
      }
      if (r.node !== node || r.ctxStamp !== lastKey) patchRow(r, node, ctx);
      r.ctxStamp = lastKey;
    }

    const gapAt = pin < 0 ? -1 : pin < first ? 1 : keys.length - 1;
    const gapRows = pin < 0 ? 0 : pin < first ? first - pin - 1 : pin - last;
    if (!orderSame || gapAt !== lastGapAt) {
      const wanted = new Set(keys);
      for (const [k, r] of rows) {
        if (!wanted.has(k)) {
          if (r.input) r.input._dropped = true;
          r.tr.remove();
          rows.delete(k);
        }
      }
      // Each element is put in place in turn; the row under rename is never
      // taken out of the document, since that would take its input's focus.
      const els = keys.map((k) => rows.get(k).tr);
      if (gapAt >= 0) els.splice(gapAt, 0, gapSpacer);
      else gapSpacer.remove();
      const keep = pin >= 0 ? els[pin < first ? 0 : els.length - 1] : null;
      let child = topSpacer.nextSibling;
      for (const el of els) {
        if (el === keep && el.parentNode === tbody) {
          while (child !== el) {
            const after = child.nextSibling;
            tbody.insertBefore(child, bottomSpacer);
            child = after;
          }
        }
        if (child === el) child = child.nextSibling;
        else tbody.insertBefore(el, child);
      }
      order = keys;
      lastGapAt = gapAt;
    }
    setSpacer(topSpacer, (positions.length ? positions[0] : first) * ROW_HEIGHT);
    setSpacer(gapSpacer, gapRows * ROW_HEIGHT);
    setSpacer(bottomSpacer, (s.nodes.length - Math.max(end, last)) * ROW_HEIGHT);
  }

  return { el: table, update, attach };
}
