// Entry of the script bundle: decides once from the query which view the
// page shows, the main window or the tray tip card.

import { state, startMain, readLogHeight, flush } from './store.js';
import { invoke } from './bridge.js';
import { mountMain } from './main-view.js';
import { mountTip } from './tip.js';

// The splash of the entry page laid out, its logo in: the shell shows the
// window on this report and the first frame follows at once. Nothing is
// waited for that a page in a window not shown yet never gets (animation
// frames).
async function reportSplashReady() {
  const splash = document.getElementById('boot-splash');
  const logo = splash ? splash.querySelector('img') : null;
  if (logo && !logo.complete) {
    await new Promise((resolve) => {
      logo.addEventListener('load', resolve, { once: true });
      logo.addEventListener('error', resolve, { once: true });
    });
  }
  try {
    await document.fonts.ready;
  } catch {
    // painting goes on without the fonts
  }
  if (splash) splash.getBoundingClientRect();
  try {
    await invoke('main_ready');
  } catch {
    // the shell shows the window after its own bound
  }
}

// `seen`: when the page was first on screen (performance.now()), if it was
// not on screen at once.
function start(root, seen) {
  let storage = null;
  try {
    storage = window.localStorage;
  } catch {
    // no storage: the default height
  }
  state.logHeight = readLogHeight(storage);
  mountMain(root);
  flush();
  startMain(seen);
}

function boot() {
  const root = document.getElementById('app');
  state.tip = new URLSearchParams(location.search).get('tip') === '1';
  if (state.tip) {
    mountTip(root);
    return;
  }
  if (document.visibilityState !== 'hidden') {
    start(root);
    return;
  }
  // The shell builds the main window hidden and shows it once the splash is
  // ready. The view is mounted and started once the splash's first frame is
  // on screen: the splash's time counts from there, and that frame waits for
  // no layout of the view underneath.
  const shown = () => {
    if (document.visibilityState === 'hidden') return;
    document.removeEventListener('visibilitychange', shown);
    requestAnimationFrame((frame) => setTimeout(() => start(root, frame), 0));
  };
  document.addEventListener('visibilitychange', shown);
  reportSplashReady();
}

boot();
