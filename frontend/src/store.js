// Shared state of the page and the procedures that every view calls: the
// refreshes, the exit-IP and geo probes, the connect and disconnect flows,
// start-up and the poll loop. Views subscribe with onRender(); any change is
// announced with changed(), which batches one render per microtask.

import { invoke } from './bridge.js';

export const LOG_HEIGHT_KEY = 'vantrel.logHeight';
export const LOG_MIN = 64;
export const LOG_MAX = 720;

export const state = {
  nodes: [],
  subs: [],
  settings: null,
  status: null,
  logLines: [],
  connBusy: false,
  error: '',
  info: '',
  geo: new Map(),
  geoVersion: 0,
  exitIp: {
    direct: '',
    directLabel: '',
    proxied: '',
    proxiedLabel: '',
    busy: false,
    error: '',
    last: 0,
  },
  test: { id: null, all: false, done: 0, total: 0 },
  logHeight: 128,
  version: '',
  tip: false,
};

const renderers = [];
let scheduled = false;

export function onRender(fn) {
  renderers.push(fn);
}

export function changed() {
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(flush);
}

export function flush() {
  scheduled = false;
  for (const fn of renderers) fn();
}

export function isConnected() {
  return !!state.status && state.status.state === 'Running';
}

export function setError(text) {
  state.error = text;
  changed();
}


export function clampLogHeight(v) {
  return Math.min(LOG_MAX, Math.max(LOG_MIN, v));
}

export function readLogHeight(storage) {
  let raw = null;
  try {
    raw = storage ? storage.getItem(LOG_HEIGHT_KEY) : null;
  } catch {
    raw = null;
  }
  const n = raw === null ? NaN : Number(raw);
  const v = Number.isNaN(n) || n === 0 ? 128 : n;
  return clampLogHeight(v);
}

// Replaces the node with the answer's id, when it is still in the list.
export function replaceNode(answer) {
  if (!answer || typeof answer !== 'object') return;
  const i = state.nodes.findIndex((n) => n.id === answer.id);
  if (i < 0) return;
  const next = state.nodes.slice();
  next[i] = answer;
  state.nodes = next;
  changed();
}

// An answer equal to the status on view keeps it, so that a tick that finds
// nothing new draws nothing.
// Drawers of the running time alone. While connected the status moves every
// second only by its `uptime_secs`; such a status redraws just the clock.
const uptimeRenderers = [];

export function onUptime(fn) {
  uptimeRenderers.push(fn);
}

export async function statusRefresh() {
  const next = await invoke('conn_status');
  if (sameRecord(state.status, next)) return;
  const clockOnly = !!state.status && !!next &&
    sameRecord({ ...state.status, uptime_secs: 0 }, { ...next, uptime_secs: 0 });
  state.status = next;
  if (clockOnly) {
    for (const fn of uptimeRenderers) fn();
    return;
  }
  changed();
}

// Two flat records with the same keys in the same order and equal values.
function sameRecord(a, b) {
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    if (ka[i] !== kb[i] || a[ka[i]] !== b[kb[i]]) return false;
  }
  return true;
}

// Counts the clears: a log read sent before the latest clear answers with
// lines the user has just cleared away.
let logClears = 0;

export function clearLogLines() {
  logClears++;
  state.logLines = [];
}

export async function logRefresh() {
  const clears = logClears;
  const lines = await invoke('log_recent', { limit: 100 });
  if (clears !== logClears) return;
  const list = Array.isArray(lines) ? lines : [];
  const old = state.logLines;
  let same = old.length === list.length;
  for (let i = 0; same && i < list.length; i++) same = old[i] === list[i];
  if (!same) {
    state.logLines = list;
    changed();
  }
}

export async function fullRefresh() {
  const nodes = await invoke('node_list');
  state.nodes = Array.isArray(nodes) ? nodes : [];
  changed();
  const subs = await invoke('sub_list');
  state.subs = Array.isArray(subs) ? subs : [];
  changed();
  state.settings = await invoke('settings_get');
  changed();
  await statusRefresh();
  await logRefresh();
  geoRefresh();
}

export async function geoRefresh() {
  const seen = new Set();
  const addresses = [];
  for (const n of state.nodes) {
    const a = n.address;
    if (!a || state.geo.has(a) || seen.has(a)) continue;
    seen.add(a);
    addresses.push(a);
  }
  if (addresses.length === 0) return;
  let answer;
  try {
    answer = await invoke('geo_resolve', { addresses });
  } catch {
    return;
  }
  if (!Array.isArray(answer)) return;
  let added = false;
  for (const e of answer) {
    if (e && typeof e.label === 'string' && e.label !== '' && typeof e.address === 'string') {
      state.geo.set(e.address, e.label);
      added = true;
    }
  }
  if (added) {
    state.geoVersion++;
    changed();
  }
}

export async function exitIpRefresh(force = false) {
  const ip = state.exitIp;
  if (ip.busy) return;
  ip.busy = true;
  ip.error = '';
  changed();
  const knewDirect = ip.direct !== '';
  try {
    if (force || !knewDirect) {
      try {
        const r = await invoke('ip_probe', { proxy: null });
        if (r && r.ip) {
          ip.direct = String(r.ip);
          ip.directLabel = r.label ? String(r.label) : '';
        }
      } catch {
        // a failed probe changes nothing
      }
      changed();
    }
    if (isConnected()) {
      const port = state.status.http_port ?? state.settings?.http_port ?? 10819;
      try {
        const r = await invoke('ip_probe', { proxy: `http://127.0.0.1:${port}` });
        if (r && r.ip) {
          ip.proxied = String(r.ip);
          ip.proxiedLabel = r.label ? String(r.label) : '';
        }
      } catch {
        // the previous proxied values stay on view
      }
    } else {
      ip.proxied = '';
      ip.proxiedLabel = '';
    }
    ip.last = Date.now();
  } finally {
    ip.busy = false;
    if (ip.direct === '' && !knewDirect) ip.error = 'IP 获取失败';
    changed();
  }
}

export async function connectFlow(nodeId) {
  state.connBusy = true;
  state.error = '';
  changed();
  let stopped = false;
  let started = false;
  try {
    if (state.status && state.status.state !== 'Idle') {
      state.status = await invoke('conn_stop');
      stopped = true;
      changed();
    }
    state.status = await invoke('conn_start', { nodeId });
    started = true;
    changed();
    await invoke('set_tray_connected', { connected: true });
  } catch (err) {
    state.error = String(err);
    changed();
    // The stop took the connection down and the start was refused: the tray
    // icon must not go on saying connected.
    if (stopped && !started) {
      try {
        await invoke('set_tray_connected', { connected: false });
      } catch {
        // the refusal of the start is the text on view
      }
    }
  }
  await connectionSettled(true);
}

export async function disconnectFlow() {
  state.connBusy = true;
  changed();
  try {
    state.status = await invoke('conn_stop');
    changed();
    await invoke('set_tray_connected', { connected: false });
  } catch (err) {
    state.error = String(err);
  }
  await connectionSettled(false);
}

// After a connect or a disconnect, failed or not: the buttons free again, the
// log and the exit IPs refreshed.
async function connectionSettled(connected) {
  state.connBusy = false;
  changed();
  try {
    await logRefresh();
  } catch {
    // background refresh
  }
  exitIpRefresh(connected);
}

// --- splash, start-up and the poll loop ------------------------------------

export function splashHide() {
  const el = document.getElementById('boot-splash');
  if (!el) return;
  el.classList.add('boot-hide');
  setTimeout(() => el.remove(), 260);
}

let pollTimer = null;
let polling = false;

async function pollTick() {
  pollTimer = null;
  try {
    if (document.visibilityState !== 'hidden') {
      const before = state.status ? state.status.state : null;
      await statusRefresh();
      await logRefresh();
      const after = state.status ? state.status.state : null;
      if (before !== after) exitIpRefresh(true);
      else if (after === 'Running' && Date.now() - state.exitIp.last > 180000) exitIpRefresh(false);
    }
  } catch {
    // A failed tick is silent; the next one is scheduled all the same.
  }
  pollTimer = setTimeout(pollTick, document.visibilityState === 'hidden' ? 3000 : 1000);
}

export function startPolling() {
  if (polling) return;
  polling = true;
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && pollTimer !== null) {
      clearTimeout(pollTimer);
      pollTimer = null;
      pollTick();
    }
  });
  pollTick();
}

// Called when the view is mounted. The splash's 600 ms floor and 2 s cap
// count from the mount, or from `seen` (performance.now() of the page's
// first frame) for a page that was loaded out of sight: its splash is on
// screen for the floor all the same.
export async function startMain(seen) {
  const mounted = seen ?? performance.now();
  setTimeout(splashHide, Math.max(0, 2000 - (performance.now() - mounted)));
  try {
    await fullRefresh();
  } catch (err) {
    // Start-up goes on: the text is shown and the poll loop still starts.
    setError(String(err));
  }
  try {
    const v = await invoke('app_version');
    state.version = typeof v === 'string' ? v : String(v ?? '');
  } catch {
    state.version = '';
  }
  changed();
  setTimeout(splashHide, Math.max(0, 600 - (performance.now() - mounted)));
  exitIpRefresh(false);
  startPolling();
}
