// The main window's own flows: imports, latency tests, rename, delete and the
// bypass switch.

import { invoke } from './bridge.js';
import { importSummary } from './labels.js';
import { state, changed, fullRefresh, replaceNode, isConnected, clearLogLines } from './store.js';

export async function clipboardImport() {
  state.error = '';
  state.info = '';
  changed();
  try {
    const r = await invoke('node_import_clipboard');
    state.info = importSummary('已从剪贴板导入', r);
    changed();
    await fullRefresh();
  } catch (err) {
    state.error = String(err);
    changed();
  }
}

// Standard Base64 with padding of a byte array, in chunks so that large
// images do not overflow the argument list.
export function base64Of(bytes) {
  let bin = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    bin += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
  }
  return btoa(bin);
}

export async function qrFileImport(input) {
  const file = input.files && input.files[0];
  if (!file) return;
  state.error = '';
  state.info = '';
  changed();
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const r = await invoke('node_import_qr', { imageBase64: base64Of(bytes) });
    state.info = importSummary('已从二维码导入', r);
    changed();
    await fullRefresh();
  } catch (err) {
    state.error = String(err);
    changed();
  } finally {
    input.value = '';
  }
}

export async function singleTest(id) {
  state.test.id = id;
  changed();
  try {
    replaceNode(await invoke('latency_test', { nodeId: id }));
  } catch (err) {
    state.error = String(err);
  } finally {
    if (state.test.id === id) state.test.id = null;
    changed();
  }
}

export async function testAll() {
  if (state.nodes.length === 0 || state.test.all) return;
  const copy = state.nodes.slice();
  state.test.all = true;
  state.test.done = 0;
  state.test.total = copy.length;
  changed();
  for (let i = 0; i < copy.length; i += 8) {
    const slice = copy.slice(i, i + 8);
    await Promise.all(
      slice.map((n) =>
        invoke('latency_test', { nodeId: n.id }).then(
          (answer) => {
            replaceNode(answer);
            state.test.done++;
            changed();
          },
          () => {
            state.test.done++;
            changed();
          },
        ),
      ),
    );
  }
  state.test.all = false;
  changed();
}

export const rename = { id: null, text: '' };

export function startRename(node) {
  if (state.connBusy || rename.id !== null) return;
  rename.id = node.id;
  rename.text = node.name;
  changed();
}

// A rename whose node has left the list (a refresh dropped it) ends with its
// text discarded; nothing is sent, and the next rename can start.
export function endVanishedRename(nodes) {
  if (rename.id !== null && !nodes.some((n) => n.id === rename.id)) {
    rename.id = null;
    rename.text = '';
  }
}

export function cancelRename() {
  if (rename.id === null) return;
  rename.id = null;
  changed();
}

export async function commitRename(id) {
  if (rename.id !== id) return;
  const text = rename.text.trim();
  rename.id = null;
  changed();
  const node = state.nodes.find((n) => n.id === id);
  if (!text || (node && text === node.name)) return;
  try {
    replaceNode(await invoke('node_rename', { id, name: text }));
  } catch (err) {
    state.error = `改名失败: ${err}`;
    changed();
  }
}

export async function deleteNode(id) {
  state.error = '';
  changed();
  if (isConnected() && state.status.node_id === id) {
    state.error = '请先断开当前连接的节点再删除';
    changed();
    return;
  }
  try {
    await invoke('node_delete', { id });
    await fullRefresh();
  } catch (err) {
    state.error = `删除失败: ${err}`;
    changed();
  }
}

export function toggleBypass() {
  if (!state.settings) return;
  state.settings.bypass_mainland = !state.settings.bypass_mainland;
  changed();
  const settings = state.settings;
  const wanted = settings.bypass_mainland;
  // A refused save puts the switch back and says why, instead of showing a
  // value that the back-end does not hold.
  invoke('settings_save', { settings }).catch((err) => {
    if (state.settings === settings && settings.bypass_mainland === wanted) {
      settings.bypass_mainland = !wanted;
    }
    state.error = String(err);
    changed();
  });
}

export function clearLog() {
  invoke('log_clear').catch(() => {});
  clearLogLines();
  changed();
}
