// The settings dialog: the two inbound ports, bypass and start with the
// system, plus the online update box whose state lives as long as the page.

import { invoke } from './bridge.js';
import { h, setText, setShown, setDisabled, setClass, button } from './dom.js';
import { createDialog, confirmGuard, errorBox, footer } from './dialog.js';
import { state, changed, isConnected } from './store.js';
import { numberFieldValue } from './node-editor.js';

export const WEBSITE = 'https://vantrel.quorv.com';

export const onlineUpdate = {
  info: null,
  phase: 'idle',
  status: '',
  tone: 'grey',
};

function validPort(p) {
  return typeof p === 'number' && Number.isInteger(p) && p >= 1024 && p <= 65535;
}

export function checkPorts(socks, http) {
  if (!validPort(socks)) return 'SOCKS 端口需为 1024–65535 之间的整数';
  if (!validPort(http)) return 'HTTP 端口需为 1024–65535 之间的整数';
  if (socks === http) return 'SOCKS 与 HTTP 端口不能相同';
  return '';
}

function switchEl(id) {
  const knob = h('span', { class: 'switch-knob' });
  return h('button', { type: 'button', class: 'switch', role: 'switch', id, 'aria-checked': 'false' }, knob);
}

function setSwitch(el, on) {
  const v = on ? 'true' : 'false';
  if (el.getAttribute('aria-checked') !== v) el.setAttribute('aria-checked', v);
}

export function createSettingsDialog() {
  let form = null;
  const dlg = createDialog({ width: 448, label: '设置' });

  const socksInput = h('input', { type: 'number', class: 'input', id: 'set-socks' });
  const httpInput = h('input', { type: 'number', class: 'input', id: 'set-http' });
  const bypassSwitch = switchEl('set-bypass');
  const autoSwitch = switchEl('set-autostart');
  bypassSwitch.addEventListener('click', () => {
    if (!form) return;
    form.bypass_mainland = !form.bypass_mainland;
    setSwitch(bypassSwitch, form.bypass_mainland);
  });
  autoSwitch.addEventListener('click', () => {
    if (!form) return;
    form.autostart = !form.autostart;
    setSwitch(autoSwitch, form.autostart);
  });
  socksInput.addEventListener('input', () => {
    if (form) form.socks_port = numberFieldValue(socksInput);
  });
  httpInput.addEventListener('input', () => {
    if (form) form.http_port = numberFieldValue(httpInput);
  });

  const err = errorBox();

  const versionLine = h('div', { class: 'small muted' });
  const checkBtn = button('检查更新', 'outline', 'sm');
  const statusLine = h('div', { class: 'update-status' });
  const notes = h('div', { class: 'update-notes' });
  const installBtn = button('', 'default', 'sm');
  checkBtn.addEventListener('click', () => checkUpdate(false));
  installBtn.addEventListener('click', () => install());
  const updateBox = h(
    'div',
    { class: 'update-box' },
    h(
      'div',
      { class: 'update-head' },
      h('div', null, h('div', { class: 'update-title' }, '在线更新'), versionLine),
      checkBtn,
    ),
    statusLine,
    notes,
    h('div', { class: 'update-install' }, installBtn),
  );

  const footVersion = h('span');
  const siteBtn = h('button', { type: 'button', class: 'link-btn' }, `官网${WEBSITE}`);
  siteBtn.addEventListener('click', () => openSite());
  const footLine = h(
    'div',
    { class: 'settings-foot small muted' },
    h('span', { class: 'settings-brand' }, h('img', { src: '/logo-black.png', alt: 'Vantrel', class: 'logo-16' }), footVersion),
    siteBtn,
  );

  const cancelBtn = button('取消', 'outline', 'md');
  const saveBtn = button('保存', 'default', 'md');
  cancelBtn.addEventListener('click', () => dlg.close());
  const guard = confirmGuard(dlg);
  saveBtn.addEventListener('click', (e) => guard(save, e));

  const content = h(
    'div',
    { class: 'settings-content' },
    h(
      'div',
      { class: 'port-row' },
      h('label', { class: 'field', for: 'set-socks' }, h('span', { class: 'field-label' }, 'SOCKS 端口'), socksInput),
      h('label', { class: 'field', for: 'set-http' }, h('span', { class: 'field-label' }, 'HTTP 端口'), httpInput),
    ),
    h(
      'div',
      { class: 'switch-box' },
      h(
        'div',
        { class: 'switch-row' },
        h('div', null, h('div', { class: 'switch-title' }, '绕过大陆'), h('div', { class: 'small muted' }, '国内域名/IP 直连，境外流量走代理')),
        bypassSwitch,
      ),
      h(
        'div',
        { class: 'switch-row' },
        h('div', null, h('div', { class: 'switch-title' }, '开机自启动'), h('div', { class: 'small muted' }, '登录桌面后自动在托盘启动 Vantrel')),
        autoSwitch,
      ),
    ),
    err,
    updateBox,
    footLine,
    footer(cancelBtn, saveBtn),
  );
  content.hidden = true;
  dlg.body.append(h('div', { class: 'dialog-header' }, h('h2', { class: 'dialog-title' }, '设置')), content);

  function showError(text) {
    setText(err, text);
    setShown(err, text !== '');
  }

  function fillForm() {
    setShown(content, !!form);
    if (!form) return;
    socksInput.value = String(form.socks_port ?? '');
    httpInput.value = String(form.http_port ?? '');
    setSwitch(bypassSwitch, !!form.bypass_mainland);
    setSwitch(autoSwitch, !!form.autostart);
  }

  function render() {
    const v = state.version;
    const info = onlineUpdate.info;
    const offer = !!(info && info.has_update);
    setText(versionLine, offer ? `当前 v${v} · 最新 v${info.latest}` : `当前 v${v}`);
    setText(checkBtn, onlineUpdate.phase === 'checking' ? '检查中…' : '检查更新');
    setDisabled(checkBtn, onlineUpdate.phase !== 'idle');
    setText(statusLine, onlineUpdate.status);
    setShown(statusLine, onlineUpdate.status !== '');
    setClass(statusLine, `update-status tone-${onlineUpdate.tone}`);
    const n = offer && info.notes ? String(info.notes) : '';
    setText(notes, n);
    setShown(notes, n !== '');
    setShown(installBtn.parentNode, offer);
    setText(
      installBtn,
      onlineUpdate.phase === 'downloading' ? '下载中…' : info && info.portable ? '下载并替换（自动重启）' : '下载并安装（自动重启）',
    );
    setDisabled(installBtn, onlineUpdate.phase !== 'idle');
    setText(footVersion, `Vantrel v${v}`);
  }

  async function checkUpdate(silent) {
    if (onlineUpdate.phase !== 'idle') return;
    onlineUpdate.phase = 'checking';
    if (!silent) {
      onlineUpdate.status = '正在检查…';
      onlineUpdate.tone = 'grey';
    }
    changed();
    try {
      const info = await invoke('update_check');
      onlineUpdate.info = info;
      if (info && info.has_update) {
        onlineUpdate.status = `发现新版本 v${info.latest}`;
        onlineUpdate.tone = 'primary';
      } else {
        onlineUpdate.status = `已是最新版本 v${info ? info.current : ''}`;
        onlineUpdate.tone = 'grey';
      }
    } catch (e) {
      onlineUpdate.status = String(e);
      onlineUpdate.tone = 'red';
    }
    onlineUpdate.phase = 'idle';
    changed();
  }

  async function install() {
    const info = onlineUpdate.info;
    if (!info || !info.has_update || onlineUpdate.phase !== 'idle') return;
    onlineUpdate.phase = 'downloading';
    onlineUpdate.status = '正在下载…';
    onlineUpdate.tone = 'grey';
    changed();
    try {
      await invoke('update_install', { url: info.url, sha256: info.sha256, size: info.size, portable: info.portable });
      onlineUpdate.status = '下载完成，正在重启完成更新…';
      onlineUpdate.tone = 'primary';
    } catch (e) {
      onlineUpdate.status = String(e);
      onlineUpdate.tone = 'red';
      onlineUpdate.phase = 'idle';
    }
    changed();
  }

  async function openSite() {
    const session = dlg.session;
    try {
      await invoke('plugin:opener|open_url', { url: WEBSITE });
    } catch (e) {
      if (dlg.isSession(session)) showError(`打开官网失败: ${e}`);
    }
  }

  async function save() {
    showError('');
    const msg = checkPorts(form.socks_port, form.http_port);
    if (msg) {
      showError(msg);
      return;
    }
    const before = state.settings;
    // The answer closes, or reports into, only the opening that sent it.
    const session = dlg.session;
    try {
      const answer = await invoke('settings_save', { settings: form });
      state.settings = answer;
      if (dlg.isSession(session)) dlg.close();
      if (before && (answer.socks_port !== before.socks_port || answer.http_port !== before.http_port) && isConnected()) {
        state.error = '端口已修改，需断开并重新连接后生效';
      }
      changed();
    } catch (e) {
      if (dlg.isSession(session)) showError(String(e));
    }
  }

  async function open() {
    if (state.settings) form = { ...state.settings };
    showError('');
    fillForm();
    render();
    dlg.open();
    const session = dlg.session;
    try {
      const on = await invoke('autostart_get');
      // An answer for an earlier opening leaves this one's switch alone.
      if (form && dlg.isSession(session)) {
        form.autostart = !!on;
        setSwitch(autoSwitch, form.autostart);
      }
    } catch {
      // the stored value stays
    }
    checkUpdate(true);
  }

  return { el: dlg.el, open, update: render, dialog: dlg };
}
