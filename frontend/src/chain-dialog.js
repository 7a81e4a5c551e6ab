// The chain dialog: choose the upstream that a node dials through. Only
// upstreams that cannot close a loop are offered.

import { invoke } from './bridge.js';
import { h, setText, setShown, button } from './dom.js';
import { chainPathOf, isChainCandidate, nodesById } from './labels.js';
import { createDialog, confirmGuard, errorBox, footer } from './dialog.js';
import { state, replaceNode } from './store.js';

export function createChainDialog() {
  let edited = null;
  let selection = null;
  const dlg = createDialog({ width: 512, label: '链式代理' });

  const nameA = h('span');
  const nameB = h('span');
  const nameC = h('span');
  const desc = h(
    'p',
    { class: 'dialog-desc' },
    '「',
    nameA,
    '」是这条链路的 ',
    h('b', null, '落地（出口）'),
    '。选一个上游当入口后，流量先经过它再到 ',
    nameB,
    '，网站看到的 IP 就是 ',
    nameC,
    ' 的 IP。想反过来走别人出去，就去那个节点上设这条。',
  );
  const list = h('div', { class: 'choice-list', role: 'radiogroup' });
  const pathText = h('span', { class: 'chain-path' });
  const err = errorBox();
  const cancelBtn = button('取消', 'outline', 'md');
  const saveBtn = button('保存', 'default', 'md');
  cancelBtn.addEventListener('click', () => dlg.close());
  const guard = confirmGuard(dlg);
  saveBtn.addEventListener('click', (e) => guard(save, e));

  dlg.body.append(
    h('div', { class: 'dialog-header' }, h('h2', { class: 'dialog-title' }, '链式代理'), desc),
    list,
    h('div', { class: 'chain-line' }, h('span', { class: 'muted' }, '链路（左＝入口，右＝出口）'), pathText),
    h('p', { class: 'hint' }, '每多一跳就多一次握手，套得越深延迟越高，两三跳之外通常明显变慢。'),
    err,
    footer(cancelBtn, saveBtn),
  );

  let lastNodes = null;
  let lastEdited = null;
  const radios = [];

  function choice(value, label, sub) {
    const radio = h('input', { type: 'radio', name: 'chain-upstream' });
    radio._value = value;
    radio.addEventListener('change', () => {
      if (radio.checked) {
        selection = value;
        refreshPath();
      }
    });
    radios.push(radio);
    return h('label', { class: 'choice' }, radio, h('span', null, label), sub ? h('span', { class: 'choice-sub' }, sub) : null);
  }

  let listKey = null;

  // Rebuilds the radio list only when what it shows changed, so that a
  // latency answer or a poll does not take the focus or the scroll away.
  function rebuildList() {
    const byId = nodesById(state.nodes);
    const candidates = state.nodes
      .filter((n) => isChainCandidate(byId, n, edited))
      .map((c) => [c.id, String(c.name ?? ''), c.via ? `（自身链路 ${chainPathOf(byId, c.id).join(' → ')}）` : null]);
    const key = JSON.stringify([edited.id, candidates]);
    if (key === listKey) {
      syncRadios();
      return;
    }
    listKey = key;
    radios.length = 0;
    const items = [choice(null, '不使用（直连）')];
    if (candidates.length === 0) {
      items.push(h('div', { class: 'choice-empty' }, '没有可选的上游节点（至少要再加一个别的节点）'));
    }
    for (const [id, name, own] of candidates) items.push(choice(id, name, own));
    const top = list.scrollTop;
    list.replaceChildren(...items);
    list.scrollTop = top;
    syncRadios();
  }

  function syncRadios() {
    for (const r of radios) {
      const on = r._value === selection;
      if (r.checked !== on) r.checked = on;
    }
  }

  function refreshPath() {
    if (!edited) {
      setText(pathText, '');
      return;
    }
    if (selection === null) {
      setText(pathText, '直连（不经过其他节点）');
      return;
    }
    const byId = nodesById(state.nodes);
    const names = byId.has(selection) ? chainPathOf(byId, selection) : [];
    names.push(String(edited.name ?? ''));
    setText(pathText, names.join(' → '));
  }

  function update() {
    if (!dlg.isOpen) return;
    if (state.nodes === lastNodes && edited === lastEdited) return;
    lastNodes = state.nodes;
    lastEdited = edited;
    rebuildList();
    refreshPath();
  }

  function open(node) {
    edited = node;
    selection = node.via ? node.via : null;
    const name = String(node.name ?? '');
    setText(nameA, name);
    setText(nameB, name);
    setText(nameC, name);
    setText(err, '');
    setShown(err, false);
    lastNodes = null;
    listKey = null;
    dlg.open();
    update();
    list.scrollTop = 0;
  }

  async function save() {
    setText(err, '');
    setShown(err, false);
    // The answer closes, or reports into, only the opening that sent it.
    const session = dlg.session;
    try {
      const answer = await invoke('node_chain_set', { id: edited.id, via: selection });
      replaceNode(answer);
      if (dlg.isSession(session)) dlg.close();
    } catch (e) {
      if (!dlg.isSession(session)) return;
      setText(err, String(e));
      setShown(err, true);
    }
  }

  return { el: dlg.el, open, update, dialog: dlg };
}
