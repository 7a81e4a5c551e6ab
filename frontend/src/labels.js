// The fixed label tables of the page.

export const PROTOCOLS = [
  ['vmess', 'VMess'],
  ['vless', 'VLESS'],
  ['trojan', 'Trojan'],
  ['shadowsocks', 'SS'],
  ['socks5', 'SOCKS5'],
];

export const NETWORKS = [
  ['tcp', 'TCP'],
  ['ws', 'WebSocket'],
  ['grpc', 'gRPC'],
];

const protocolMap = new Map(PROTOCOLS);
const networkMap = new Map(NETWORKS);

export function protocolLabel(p) {
  const l = protocolMap.get(p);
  return l === undefined ? String(p ?? '') : l;
}

export function networkLabel(n) {
  const l = networkMap.get(n);
  return l === undefined ? String(n ?? '') : l;
}

// Status pill: label and colour class of a connection state.
export function statePill(state) {
  switch (state) {
    case 'Starting':
      return ['连接中…', 'pill-amber'];
    case 'Running':
      return ['已连接', 'pill-green'];
    case 'Stopping':
      return ['断开中…', 'pill-amber'];
    default:
      return ['未连接', 'pill-red'];
  }
}

export function latencyView(ms) {
  if (ms === null || ms === undefined) return ['—', 'lat-none'];
  if (ms < 100) return [`${ms} ms`, 'lat-fast'];
  if (ms < 300) return [`${ms} ms`, 'lat-mid'];
  return [`${ms} ms`, 'lat-slow'];
}

export function tlsText(node) {
  if (node.reality) return 'Reality';
  if (node.tls) return '✓';
  return '—';
}

// Names of the via chain of a node, entry first, the node itself last. The
// walk stops at an empty via, a node not in the list or a node seen before.
export function chainNames(byId, node) {
  const names = [];
  const seen = new Set();
  let cur = node;
  while (cur && !seen.has(cur.id)) {
    seen.add(cur.id);
    names.push(cur.name);
    if (!cur.via) break;
    cur = byId.get(cur.via);
  }
  return names.reverse();
}

// Chain path of a node id (the dialog's rule): entry first.
export function chainPathOf(byId, id) {
  const names = [];
  const seen = new Set();
  let cur = id;
  while (cur && !seen.has(cur)) {
    seen.add(cur);
    const n = byId.get(cur);
    if (!n) break;
    names.push(n.name);
    cur = n.via;
  }
  return names.reverse();
}

// True when choosing `candidate` as the upstream of `edited` cannot close a loop.
export function isChainCandidate(byId, candidate, edited) {
  if (candidate.id === edited.id) return false;
  const seen = new Set();
  let cur = candidate.id;
  for (;;) {
    if (seen.has(cur)) return false;
    seen.add(cur);
    const n = byId.get(cur);
    if (!n) return true;
    if (n.via === edited.id) return false;
    if (!n.via) return true;
    cur = n.via;
  }
}

export function formatUpdateTime(secs) {
  if (!secs) return '未更新';
  const d = new Date(secs * 1000);
  const p = (v) => String(v).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

export function importSummary(prefix, result) {
  let text = `${prefix} ${result.count} 个节点`;
  if (Array.isArray(result.names) && result.names.length > 0) text += `：${result.names.join('、')}`;
  if (result.skipped) text += `（跳过 ${result.skipped} 个重复节点）`;
  return text;
}

export function nodesById(nodes) {
  const m = new Map();
  for (const n of nodes) if (!m.has(n.id)) m.set(n.id, n);
  return m;
}
