// The subscriptions dialog: add a subscription or import pasted share links,
// update and delete subscriptions. Results and errors go to the main window's
// info and error lines; a failure is shown in the open dialog as well, since
// its overlay hides the main window's lines.

import { invoke } from './bridge.js';
import { h, setText, setTitle, setShown, setDisabled, button } from './dom.js';
import { formatUpdateTime, importSummary } from './labels.js';
import { createDialog, errorBox, footer, repeatClick } from './dialog.js';
import { state, changed, fullRefresh } from './store.js';

export function createSubsDialog() {
  const dlg = createDialog({ width: 512, label: '订阅管理' });
  // A text area drawn as a one-line field: a pasted text of several share
  // links keeps its line breaks (a text input would turn them into blanks and
  // the links into one), and the field grows to show the lines it holds.
  // Enter imports; it never breaks the line.
  const urlInput = h('textarea', {
    class: 'input grow sub-url',
    id: 'sub-url',
    rows: '1',
    wrap: 'off',
    placeholder: '订阅链接（http(s) 订阅 或 vless:// vmess:// …）',
    autocomplete: 'off',
    spellcheck: 'false',
  });
  const URL_ROWS_MAX = 4;
  function fitUrlRows() {
    const lines = urlInput.value.split('\n').length;
    const rows = String(Math.min(URL_ROWS_MAX, Math.max(1, lines)));
    if (urlInput.getAttribute('rows') !== rows) urlInput.setAttribute('rows', rows);
  }
  function clearInputs() {
    urlInput.value = '';
    remarkInput.value = '';
    fitUrlRows();
  }
  urlInput.addEventListener('input', fitUrlRows);
  const remarkInput = h('input', { type: 'text', class: 'input remark', id: 'sub-remark', placeholder: '备注', autocomplete: 'off' });
  const importBtn = button('导入', 'default', 'sm');
  const err = errorBox();
  const empty = h('div', { class: 'sub-empty' }, '暂无订阅，粘贴订阅链接后点「导入」。');
  const list = h('div', { class: 'sub-list' });
  const closeBtn = button('关闭', 'outline', 'md');
  closeBtn.addEventListener('click', () => dlg.close());
  importBtn.addEventListener('click', (e) => {
    if (!repeatClick(e)) doImport();
  });
  // Import on the release of an Enter that was pressed here outside an IME
  // composition. The keyup of the Enter that ends a composition comes after
  // compositionend and no longer says so; its keydown does.
  let enterDown = false;
  urlInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.keyCode === 229) enterDown = e.key === 'Enter' && !e.isComposing && e.keyCode !== 229;
    if (enterDown && e.key === 'Enter') e.preventDefault();
  });
  urlInput.addEventListener('keyup', (e) => {
    if (e.key !== 'Enter') return;
    const fromHere = enterDown;
    enterDown = false;
    if (fromHere && !e.isComposing && !importBtn.disabled) doImport();
  });

  dlg.body.append(
    h(
      'div',
      { class: 'dialog-header' },
      h('h2', { class: 'dialog-title' }, '订阅管理'),
      h('p', { class: 'dialog-desc' }, '粘贴订阅链接导入节点，或对已有订阅执行更新/删除。'),
    ),
    h('div', { class: 'sub-input-row' }, urlInput, remarkInput, importBtn),
    err,
    empty,
    list,
    footer(closeBtn),
  );

  const rows = new Map();
  let lastSubs = null;
  let lastBusy = null;
  let rowsBusy = null;

  function makeRow(sub) {
    const r = {};
    r.name = h('span', { class: 'sub-name' });
    r.count = h('span', { class: 'badge badge-muted' });
    r.time = h('div', { class: 'sub-time' });
    r.update = button('更新', 'outline', 'sm');
    r.del = button('删除', 'default', 'sm');
    r.update.addEventListener('click', () => updateSub(r.sub));
    r.del.addEventListener('click', () => deleteSub(r.sub));
    r.el = h(
      'div',
      { class: 'sub-row' },
      h('div', { class: 'sub-main' }, h('div', { class: 'sub-title' }, r.name, r.count), r.time),
      h('div', { class: 'sub-actions' }, r.update, r.del),
    );
    r.sub = sub;
    return r;
  }

  function update() {
    const busy = state.connBusy;
    if (lastBusy !== busy) {
      lastBusy = busy;
      setDisabled(importBtn, busy);
    }
    if (state.subs === lastSubs && rowsBusy === busy) return;
    rowsBusy = busy;
    lastSubs = state.subs;
    setShown(empty, state.subs.length === 0);
    setShown(list, state.subs.length > 0);
    const keep = new Set();
    const ordered = [];
    for (const sub of state.subs) {
      let r = rows.get(sub.id);
      if (!r) {
        r = makeRow(sub);
        rows.set(sub.id, r);
      }
      r.sub = sub;
      keep.add(sub.id);
      setText(r.name, sub.name ? String(sub.name) : '未命名订阅');
      setTitle(r.name, String(sub.url ?? ''));
      setText(r.count, `${Array.isArray(sub.node_ids) ? sub.node_ids.length : 0} 节点`);
      setText(r.time, `上次更新: ${formatUpdateTime(sub.last_update)}`);
      setDisabled(r.update, busy);
      setDisabled(r.del, busy);
      ordered.push(r.el);
    }
    for (const [id, r] of rows) {
      if (!keep.has(id)) {
        r.el.remove();
        rows.delete(id);
      }
    }
    let same = list.childNodes.length === ordered.length;
    for (let i = 0; same && i < ordered.length; i++) same = list.childNodes[i] === ordered[i];
    if (!same) {
      const top = list.scrollTop;
      list.replaceChildren(...ordered);
      list.scrollTop = top;
    }
  }

  function showError(text) {
    setText(err, text);
    setShown(err, text !== '');
  }

  // The start of an action: both error displays cleared; answers the opening
  // whose dialog may show the action's failure.
  function begin() {
    state.error = '';
    changed();
    showError('');
    return dlg.session;
  }

  // A failure goes to the main window's error line and, while the opening
  // that started the action is on screen, into the dialog.
  function fail(text, session) {
    state.error = text;
    changed();
    if (dlg.isSession(session)) showError(text);
  }

  // One import at a time: a second press (a double click, Enter) while one
  // runs would send its text again. Closing the dialog keeps the import
  // running, so the guard outlives the opening.
  let importing = false;

  async function doImport() {
    if (importing) return;
    const session = begin();
    const text = urlInput.value.trim();
    if (text === '') {
      fail('请输入订阅链接', session);
      return;
    }
    importing = true;
    try {
      if (!/^https?:\/\//i.test(text)) {
        const r = await invoke('node_import_text', { text });
        state.info = importSummary('已导入', r);
        clearInputs();
        changed();
        await fullRefresh();
        return;
      }
      const remark = remarkInput.value.trim();
      const sub = await invoke('sub_add', { url: text, name: remark === '' ? null : remark });
      try {
        await invoke('sub_update', { id: sub.id });
      } catch (e) {
        fail(String(e), session);
        // The subscription is stored without nodes; its row is listed so
        // that it can be updated or deleted.
        try {
          await fullRefresh();
        } catch {
          // the update's failure is the text on view
        }
        return;
      }
      await fullRefresh();
      clearInputs();
    } catch (e) {
      fail(String(e), session);
    } finally {
      importing = false;
    }
  }

  async function updateSub(sub) {
    const session = begin();
    try {
      await invoke('sub_update', { id: sub.id });
      await fullRefresh();
    } catch (e) {
      fail(String(e), session);
    }
  }

  async function deleteSub(sub) {
    const session = begin();
    try {
      const st = state.status;
      if (st && st.state !== 'Idle' && st.node_id) {
        const running = state.nodes.find((n) => n.id === st.node_id);
        if (running && running.sub_id === sub.id) {
          state.status = await invoke('conn_stop');
          changed();
          await invoke('set_tray_connected', { connected: false });
        }
      }
      await invoke('sub_delete', { id: sub.id });
      await fullRefresh();
    } catch (e) {
      fail(`删除订阅失败: ${e}`, session);
    }
  }

  function open() {
    showError('');
    dlg.open();
    update();
  }

  return { el: dlg.el, open, update, dialog: dlg };
}
