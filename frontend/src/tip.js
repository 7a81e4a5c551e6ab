// The tray tip page: one static card saying that the program went to the
// tray. It tells the shell once it is ready to paint and opens the main
// window on a click.

import { invoke } from './bridge.js';
import { h } from './dom.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

function svgElement(tag, attributes) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) el.setAttribute(name, value);
  return el;
}

function chevron() {
  const svg = svgElement('svg', {
    class: 'tip-arrow',
    viewBox: '0 0 8 12',
    width: '8',
    height: '12',
    'aria-hidden': 'true',
  });
  svg.append(
    svgElement('path', {
      d: 'M1.2 1.2 L6.6 6 L1.2 10.8',
      fill: 'none',
      stroke: '#c3c7bd',
      'stroke-width': '1.4',
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
    }),
  );
  return svg;
}

// The card laid out with its fonts in: the shell shows the window on this
// report and the first paint follows at once. No animation frame is waited
// for: the window is built hidden and a hidden page gets none.
async function readyStep(card) {
  card.getBoundingClientRect();
  try {
    await document.fonts.ready;
  } catch {
    // painting goes on without the fonts
  }
  card.getBoundingClientRect();
  try {
    await invoke('tip_ready');
  } catch {
    // the tip is then closed unseen
  }
}

export async function mountTip(root) {
  const card = h(
    'div',
    { class: 'tip' },
    h('img', { class: 'tip-logo', src: '/logo-black.png', alt: 'Vantrel' }),
    h(
      'div',
      { class: 'tip-body' },
      h('div', { class: 'tip-title' }, 'Vantrel 已最小化到托盘'),
      h('div', { class: 'tip-sub' }, h('span', { class: 'tip-dot' }), h('span', { class: 'tip-sub-text' }, '后台运行中 · 右键托盘可打开或退出')),
    ),
    chevron(),
  );
  card.addEventListener('click', () => {
    invoke('tray_tip_open_main').catch(() => {});
  });
  root.append(card);

  if (document.readyState === 'complete') {
    await readyStep(card);
  } else {
    window.addEventListener('load', () => readyStep(card), { once: true });
  }
  setTimeout(() => {
    invoke('plugin:window|close', { label: 'tip' }).catch(() => {});
  }, 3000);
}
