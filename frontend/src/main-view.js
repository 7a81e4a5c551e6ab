// The main window: header with status and connect button, node list with its
// toolbar, the log panel with its drag handle, and the footer. Built once;
// every render patches only what changed.

import { h, setText, setTitle, setShown, setDisabled, setClass, button, buttonClass } from './dom.js';
import { statePill } from './labels.js';
import {
  state,
  changed,
  onRender,
  onUptime,
  isConnected,
  connectFlow,
  disconnectFlow,
  exitIpRefresh,
  clampLogHeight,
  LOG_HEIGHT_KEY,
} from './store.js';
import {
  clipboardImport,
  qrFileImport,
  singleTest,
  testAll,
  startRename,
  deleteNode,
  toggleBypass,
  clearLog,
} from './flows.js';
import { createLogView } from './log-view.js';
import { createNodeTable } from './node-table.js';
import { createNodeEditor } from './node-editor.js';
import { createChainDialog } from './chain-dialog.js';
import { createSubsDialog } from './subs-dialog.js';
import { createSettingsDialog } from './settings-dialog.js';

export function mountMain(root) {
  const editor = createNodeEditor();
  const chain = createChainDialog();
  const subs = createSubsDialog();
  const settings = createSettingsDialog();

  // Header
  const pillLabel = h('span');
  const pill = h('span', { class: 'pill pill-red' }, h('span', { class: 'pill-dot' }), pillLabel);
  const nodeName = h('span', { class: 'small muted header-node' });
  const settingsBtn = button('设置', 'ghost', 'sm');
  const connBtn = button('连接', 'default', 'sm');
  settingsBtn.addEventListener('click', () => settings.open());
  connBtn.addEventListener('click', () => {
    if (isConnected()) disconnectFlow();
    else connectFlow((state.status && state.status.node_id) || (state.nodes[0] && state.nodes[0].id));
  });
  const header = h(
    'header',
    { class: 'app-header' },
    h(
      'div',
      { class: 'header-left' },
      h('img', { src: '/logo-black.png', alt: 'Vantrel', class: 'header-logo' }),
      h('span', { class: 'brand' }, 'Vantrel'),
      pill,
      nodeName,
    ),
    h('div', { class: 'header-right' }, settingsBtn, connBtn),
  );

  // Toolbar
  const fileInput = h('input', { type: 'file', accept: 'image/*', class: 'hidden-file', tabindex: '-1' });
  fileInput.hidden = true;
  fileInput.addEventListener('change', () => qrFileImport(fileInput));
  const clipBtn = button('从剪贴板导入', 'outline', 'sm');
  const qrBtn = button('二维码导入', 'outline', 'sm');
  const subsBtn = button('订阅管理', 'outline', 'sm');
  const testAllBtn = button('全部测速', 'outline', 'sm');
  const addBtn = button('+ 添加节点', 'default', 'sm');
  clipBtn.addEventListener('click', () => clipboardImport());
  qrBtn.addEventListener('click', () => fileInput.click());
  subsBtn.addEventListener('click', () => subs.open());
  testAllBtn.addEventListener('click', () => testAll());
  addBtn.addEventListener('click', () => {
    if (!state.connBusy) editor.open(null);
  });

  const infoLine = h('div', { class: 'info-line' });
  const errorLine = h('div', { class: 'error-line', role: 'alert' });

  const table = createNodeTable({
    editNode(node) {
      if (!state.connBusy) editor.open(node);
    },
    rowAction(act, node) {
      if (act === 'test') singleTest(node.id);
      else if (act === 'chain') chain.open(node);
      else if (act === 'connect') connectFlow(node.id);
      else if (act === 'delete') deleteNode(node.id);
      else if (act === 'rename') startRename(node);
    },
  });

  const mainArea = h(
    'main',
    { class: 'app-main' },
    h(
      'div',
      { class: 'title-row' },
      h('h1', { class: 'list-title' }, '节点列表'),
      h('div', { class: 'toolbar' }, clipBtn, qrBtn, subsBtn, testAllBtn, addBtn, fileInput),
    ),
    infoLine,
    table.el,
    errorLine,
  );

  table.attach(mainArea);

  // Log panel
  const handle = h('div', { class: 'log-handle', title: '拖动可调整日志区高度' }, h('span', { class: 'log-grip' }));
  const expandBtn = button('展开', 'ghost', 'xs');
  const clearBtn = button('清空', 'ghost', 'sm');
  expandBtn.addEventListener('click', () => {
    state.logHeight = 260;
    changed();
  });
  clearBtn.addEventListener('click', () => clearLog());
  const logBlock = h('pre', { class: 'log-block' });
  const logView = createLogView(logBlock);
  const logPanel = h(
    'section',
    { class: 'log-panel' },
    h('div', { class: 'log-head' }, h('div', { class: 'log-head-left' }, h('span', { class: 'log-caption' }, '日志'), expandBtn), clearBtn),
    logBlock,
  );

  handle.addEventListener('mousedown', (e) => {
    e.preventDefault();
    const startY = e.clientY;
    const startH = state.logHeight;
    document.body.style.userSelect = 'none';
    const move = (ev) => {
      state.logHeight = clampLogHeight(startH + (startY - ev.clientY));
      changed();
    };
    const up = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      document.body.style.userSelect = '';
      try {
        localStorage.setItem(LOG_HEIGHT_KEY, String(state.logHeight));
      } catch {
        // storage refused: the height lives until the page closes
      }
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  });

  // Footer
  const bypassTrack = h('span', { class: 'mini-switch' }, h('span', { class: 'mini-knob' }));
  const bypassText = h('span');
  const bypassItem = h('button', { type: 'button', class: 'footer-item bypass', title: '绕过大陆：国内直连、境外走代理' }, bypassTrack, bypassText);
  bypassItem.addEventListener('click', () => toggleBypass());
  const uptime = h('span', { class: 'uptime' });
  const directIp = h('span', { class: 'ip-text' });
  const directLabel = h('span', { class: 'badge badge-muted' });
  const directItem = h('button', { type: 'button', class: 'footer-item ip-item' }, h('span', { class: 'ip-caption' }, '直连'), directIp, directLabel);
  const proxiedIp = h('span', { class: 'ip-text' });
  const proxiedLabel = h('span', { class: 'badge badge-sub' });
  const proxiedItem = h('button', { type: 'button', class: 'footer-item ip-item' }, h('span', { class: 'ip-caption' }, '代理'), proxiedIp, proxiedLabel);
  directItem.addEventListener('click', () => exitIpRefresh(true));
  proxiedItem.addEventListener('click', () => exitIpRefresh(true));
  const ipError = h('span', { class: 'ip-error' });
  // An address cut to fit the window has its full text as its own tooltip;
  // a whole one leaves the item's tooltip in charge.
  const titleIfCut = (el) => setTitle(el, el.scrollWidth > el.clientWidth ? el.textContent : '');
  const cutWatch = new ResizeObserver((entries) => {
    for (const entry of entries) titleIfCut(entry.target);
  });
  cutWatch.observe(directIp);
  cutWatch.observe(proxiedIp);
  const footerEl = h(
    'footer',
    { class: 'app-footer' },
    h('div', { class: 'footer-left' }, bypassItem),
    h('div', { class: 'footer-right' }, uptime, directItem, proxiedItem, ipError),
  );

  root.append(
    h('div', { class: 'app' }, header, mainArea, handle, logPanel, footerEl),
    editor.el,
    chain.el,
    subs.el,
    settings.el,
  );

  let lastLog = null;
  let lastHeight = null;

  function render() {
    const s = state;
    const connected = isConnected();
    const [label, pillClass] = statePill(s.status ? s.status.state : null);
    setText(pillLabel, label);
    setClass(pill, `pill ${pillClass}`);
    setShown(nodeName, connected);
    setText(nodeName, connected ? String(s.status.node_name ?? '') : '');
    setText(connBtn, connected ? '断开' : '连接');
    setClass(connBtn, buttonClass(connected ? 'destructive' : 'default', 'sm'));
    setDisabled(connBtn, s.connBusy);

    setText(testAllBtn, s.test.all ? `测速中 ${s.test.done}/${s.test.total}` : '全部测速');
    setDisabled(testAllBtn, s.test.all || s.nodes.length === 0);

    setText(infoLine, s.info);
    setShown(infoLine, s.info !== '');
    setText(errorLine, s.error);
    setShown(errorLine, s.error !== '');

    table.update();

    if (s.logLines !== lastLog) {
      lastLog = s.logLines;
      logView.show(s.logLines);
    }
    if (s.logHeight !== lastHeight) {
      lastHeight = s.logHeight;
      logBlock.style.height = `${s.logHeight}px`;
    }
    setShown(expandBtn, s.logHeight <= 65);

    const bypassOn = !!(s.settings && s.settings.bypass_mainland);
    setClass(bypassTrack, bypassOn ? 'mini-switch on' : 'mini-switch');
    setText(bypassText, `绕过大陆${bypassOn ? '（开）' : '（关）'}`);

    drawUptime();

    const ip = s.exitIp;
    setTitle(directItem, `直连落地 IP${ip.directLabel ? `：${ip.directLabel}` : ''}（点击刷新）`);
    const directText = ip.direct || (ip.busy ? '获取中…' : '—');
    const proxiedText = connected ? ip.proxied || (ip.busy ? '获取中…' : '—') : '—';
    const ipTextsChanged = directIp._text !== directText || proxiedIp._text !== proxiedText;
    setText(directIp, directText);
    setText(directLabel, ip.directLabel);
    setShown(directLabel, ip.directLabel !== '');
    if (connected) {
      setTitle(proxiedItem, `代理落地 IP${ip.proxiedLabel ? `：${ip.proxiedLabel}` : ''}（点击刷新）`);
      setClass(proxiedIp, 'ip-text ip-proxied');
    } else {
      setTitle(proxiedItem, '未连接代理');
      setClass(proxiedIp, 'ip-text ip-off');
    }
    setText(proxiedIp, proxiedText);
    setText(proxiedLabel, ip.proxiedLabel);
    setShown(proxiedLabel, connected && ip.proxiedLabel !== '');
    setText(ipError, ip.error);
    setShown(ipError, ip.error !== '');
    // Read once the footer holds all of its new texts.
    if (ipTextsChanged) {
      titleIfCut(directIp);
      titleIfCut(proxiedIp);
    }

    chain.update();
    subs.update();
    settings.update();
  }

  function drawUptime() {
    const connected = isConnected();
    setShown(uptime, connected);
    setText(uptime, connected ? `已运行 ${state.status.uptime_secs ?? 0}s` : '');
  }

  onRender(render);
  onUptime(drawUptime);
  render();
}
