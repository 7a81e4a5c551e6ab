// The node editor dialog: add a node by hand or change every connection
// parameter of an existing one. It works on its own form and changes the
// page's node list only from the back-end's answer.

import { invoke } from './bridge.js';
import { h, setText, setShown, button } from './dom.js';
import { PROTOCOLS, NETWORKS } from './labels.js';
import { createDialog, confirmGuard, errorBox, footer } from './dialog.js';
import {
  state,
  changed,
  fullRefresh,
  replaceNode,
  isConnected,
  geoRefresh,
  exitIpRefresh,
} from './store.js';

const TEXT_FIELDS = [
  'uuid',
  'username',
  'password',
  'cipher',
  'security',
  'flow',
  'sni',
  'host',
  'path',
  'fingerprint',
  'public_key',
  'short_id',
  'spider_x',
];

// A random version-4 UUID, lower-case and hyphenated. Built from
// getRandomValues, which every page context offers.
export function uuidV4() {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function splitAlpn(text) {
  return String(text)
    .split(/[,，\s]+/u)
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

function trimmedOrNull(v) {
  const t = String(v ?? '').trim();
  return t === '' ? null : t;
}

// The number field's value: a number when its content parses as one, the raw
// content otherwise (an empty field gives the empty string).
export function numberFieldValue(input) {
  const raw = input.value;
  if (raw.trim() === '') return input.validity && input.validity.badInput ? raw : '';
  const n = Number(raw);
  return Number.isNaN(n) ? raw : n;
}

export function createNodeEditor() {
  let edited = null;
  const dlg = createDialog({ width: 672, tall: true, label: '节点' });

  const title = h('h2', { class: 'dialog-title' });
  const desc = h('p', { class: 'dialog-desc' });
  const inputs = {};
  const fieldCells = {};

  function textField(key, label, placeholder, wide = false) {
    const input = h('input', { type: 'text', class: 'input', id: `node-${key}`, placeholder, autocomplete: 'off', spellcheck: 'false' });
    inputs[key] = input;
    const cell = h('label', { class: `field${wide ? ' field-wide' : ''}`, for: `node-${key}` }, h('span', { class: 'field-label' }, label), input);
    fieldCells[key] = cell;
    return cell;
  }

  function selectField(key, label, options) {
    const select = h('select', { class: 'input', id: `node-${key}` });
    for (const [value, text] of options) select.append(h('option', { value }, text));
    inputs[key] = select;
    const cell = h('label', { class: 'field', for: `node-${key}` }, h('span', { class: 'field-label' }, label), select);
    fieldCells[key] = cell;
    return cell;
  }

  const portInput = h('input', { type: 'number', class: 'input', id: 'node-port', min: '1', max: '65535' });
  inputs.port = portInput;
  const portCell = h('label', { class: 'field', for: 'node-port' }, h('span', { class: 'field-label' }, '端口'), portInput);

  const tlsBox = h('input', { type: 'checkbox', id: 'node-tls' });
  const realityBox = h('input', { type: 'checkbox', id: 'node-reality' });
  const realityLabel = h('label', { class: 'check', for: 'node-reality' }, realityBox, 'REALITY');
  const checksCell = h(
    'div',
    { class: 'field field-checks' },
    h('label', { class: 'check', for: 'node-tls' }, tlsBox, 'TLS'),
    realityLabel,
  );

  const sectionTransport = h('div', { class: 'section-heading field-wide' }, '传输与伪装');
  const sectionReality = h('div', { class: 'section-heading field-wide' }, 'REALITY');

  const grid = h(
    'div',
    { class: 'form-grid' },
    textField('name', '名称', '如：HK-01'),
    selectField('protocol', '协议', PROTOCOLS),
    textField('address', '服务器地址', '1.2.3.4 或 host.com'),
    portCell,
    selectField('network', '传输层', NETWORKS),
    checksCell,
    textField('uuid', 'UUID', 'xxxxxxxx-xxxx-…', true),
    textField('username', '用户名', '免认证的 SOCKS5 留空', true),
    textField('password', '密码', '凭据密码', true),
    textField('cipher', '加密方式', '如 aes-256-gcm'),
    textField('security', '加密（security）', 'auto / aes-128-gcm …'),
    textField('flow', 'flow', 'xtls-rprx-vision（可空）'),
    sectionTransport,
    textField('sni', 'SNI / serverName', '留空则用服务器地址'),
    textField('host', 'Host', 'WebSocket 的 Host 头'),
    textField('path', 'Path / serviceName', 'WebSocket 路径或 gRPC 服务名'),
    textField('alpn', 'ALPN', 'http/1.1, h2（逗号分隔）'),
    textField('fingerprint', '指纹 fp', 'chrome / firefox …'),
    sectionReality,
    textField('public_key', '公钥 pbk', 'REALITY public key', true),
    textField('short_id', '短 ID sid', '如 0123456789abcdef'),
    textField('spider_x', 'spiderX spx', '如 /'),
  );

  const err = errorBox();
  const confirmBtn = button('', 'default', 'md');
  const cancelBtn = button('取消', 'outline', 'md');
  cancelBtn.addEventListener('click', () => dlg.close());
  const guard = confirmGuard(dlg);
  confirmBtn.addEventListener('click', (e) => guard(save, e));

  dlg.body.append(h('div', { class: 'dialog-header' }, title, desc), grid, err, footer(cancelBtn, confirmBtn));

  function showError(text) {
    setText(err, text);
    setShown(err, text !== '');
  }

  function applyVisibility() {
    const p = inputs.protocol.value;
    const reality = p === 'vless' && realityBox.checked;
    setShown(fieldCells.network, p !== 'socks5');
    setShown(realityLabel, p === 'vless');
    setShown(fieldCells.uuid, p === 'vmess' || p === 'vless');
    setShown(fieldCells.username, p === 'socks5');
    setShown(fieldCells.password, p === 'trojan' || p === 'shadowsocks' || p === 'socks5');
    setShown(fieldCells.cipher, p === 'shadowsocks');
    setShown(fieldCells.security, p === 'vmess');
    setShown(fieldCells.flow, p === 'vless');
    setShown(sectionReality, reality);
    setShown(fieldCells.public_key, reality);
    setShown(fieldCells.short_id, reality);
    setShown(fieldCells.spider_x, reality);
  }
  inputs.protocol.addEventListener('change', applyVisibility);
  realityBox.addEventListener('change', applyVisibility);

  function fill(node) {
    const f = node || {};
    inputs.name.value = node ? String(f.name ?? '') : '';
    inputs.protocol.value = node ? f.protocol : 'vless';
    inputs.address.value = node ? String(f.address ?? '') : '';
    portInput.value = node ? String(f.port ?? '') : '443';
    inputs.network.value = node ? f.network : 'tcp';
    tlsBox.checked = node ? !!f.tls : true;
    realityBox.checked = node ? !!f.reality : false;
    for (const k of TEXT_FIELDS) inputs[k].value = node && f[k] != null ? String(f[k]) : '';
    inputs.alpn.value = node && Array.isArray(f.alpn) ? f.alpn.join(', ') : '';
  }

  function open(node) {
    if (state.connBusy) return;
    edited = node || null;
    setText(title, edited ? '编辑节点' : '添加节点');
    setText(
      desc,
      edited
        ? '连接参数的每一项都可以改，保存后写回 nodes.json；改的是当前正在用的节点时，断开重连才生效。'
        : '与编辑节点用同一套字段，UUID 留空会自动生成一个。',
    );
    setText(confirmBtn, edited ? '保存' : '添加');
    fill(edited);
    applyVisibility();
    showError('');
    dlg.open();
    dlg.box.scrollTop = 0;
  }

  // The whole node to send, or an error text.
  function buildNode() {
    const name = inputs.name.value.trim();
    const address = inputs.address.value.trim();
    const port = numberFieldValue(portInput);
    if (name === '') return { error: '名称不能为空' };
    if (address === '') return { error: '服务器地址不能为空' };
    if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) {
      return { error: '端口需为 1–65535 之间的整数' };
    }
    const protocol = inputs.protocol.value;
    const t = (k) => trimmedOrNull(inputs[k].value);
    const reality = protocol === 'vless' && realityBox.checked;
    let uuid = null;
    if (protocol === 'vmess' || protocol === 'vless') uuid = t('uuid') ?? uuidV4();
    const base = edited
      ? { ...edited }
      : { id: '', latency_ms: null, sub_id: null, remark: null, via: null };
    const node = {
      id: base.id,
      name,
      protocol,
      address,
      port,
      uuid,
      username: protocol === 'socks5' ? t('username') : null,
      password: protocol === 'trojan' || protocol === 'shadowsocks' || protocol === 'socks5' ? t('password') : null,
      cipher: protocol === 'shadowsocks' ? t('cipher') : null,
      security: protocol === 'vmess' ? t('security') : null,
      flow: protocol === 'vless' ? t('flow') : null,
      network: protocol === 'socks5' ? 'tcp' : inputs.network.value,
      tls: tlsBox.checked,
      reality,
      public_key: reality ? t('public_key') : null,
      short_id: reality ? t('short_id') : null,
      fingerprint: t('fingerprint'),
      spider_x: reality ? t('spider_x') : null,
      sni: t('sni'),
      host: t('host'),
      path: t('path'),
      alpn: splitAlpn(inputs.alpn.value),
      latency_ms: base.latency_ms ?? null,
      sub_id: base.sub_id ?? null,
      remark: base.remark ?? null,
      via: base.via ?? null,
    };
    return { node };
  }

  async function save() {
    showError('');
    const built = buildNode();
    if (built.error) {
      showError(built.error);
      return;
    }
    const node = built.node;
    // The answer closes, or reports into, only the opening that sent it.
    const session = dlg.session;
    if (!edited) {
      try {
        await invoke('node_add', { node });
      } catch (e) {
        if (dlg.isSession(session)) showError(String(e));
        return;
      }
      if (dlg.isSession(session)) dlg.close();
      try {
        await fullRefresh();
      } catch (e) {
        state.error = String(e);
        changed();
      }
      return;
    }
    let answer;
    try {
      answer = await invoke('node_update', { node });
    } catch (e) {
      if (dlg.isSession(session)) showError(String(e));
      return;
    }
    replaceNode(answer);
    if (dlg.isSession(session)) dlg.close();
    if (isConnected() && state.status.node_id === node.id) {
      state.error = '当前连接的节点已修改，断开后重新连接才会生效';
      changed();
    }
    geoRefresh();
    exitIpRefresh(true);
  }

  return { el: dlg.el, open, dialog: dlg };
}
