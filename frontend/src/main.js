// Entry of the script bundle: decides once from the query which view the
// page shows, the main window or the tray tip card.

import { state, startMain, readLogHeight, flush } from './store.js';
import { mountMain } from './main-view.js';
import { mountTip } from './tip.js';

function boot() {
  const root = document.getElementById('app');
  state.tip = new URLSearchParams(location.search).get('tip') === '1';
  if (state.tip) {
    mountTip(root);
    return;
  }
  let storage = null;
  try {
    storage = window.localStorage;
  } catch {
    // no storage: the default height
  }
  state.logHeight = readLogHeight(storage);
  mountMain(root);
  flush();
  startMain();
}

boot();
