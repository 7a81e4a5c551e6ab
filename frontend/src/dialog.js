// The modal dialog of the component kit: an overlay of 70 % black, a centred
// box with a close button at its top right; Escape or a press outside the box
// closes it. The box is built once and only shown or hidden.

import { h, setShown } from './dom.js';

const openStack = [];

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || e.isComposing || openStack.length === 0) return;
  e.preventDefault();
  openStack[openStack.length - 1].close();
});

export function createDialog({ width, tall = false, label, onClose }) {
  const closeBtn = h('button', { type: 'button', class: 'dialog-close', 'aria-label': '关闭' }, '✕');
  const body = h('div', { class: 'dialog-body' });
  const box = h('div', { class: `dialog-box${tall ? ' dialog-tall' : ''}`, role: 'dialog', 'aria-modal': 'true', 'aria-label': label }, closeBtn, body);
  box.style.maxWidth = `${width}px`;
  box.tabIndex = -1;
  const overlay = h('div', { class: 'dialog-overlay' }, box);
  let returnFocus = null;
  overlay.hidden = true;

  const dlg = {
    el: overlay,
    body,
    box,
    isOpen: false,
    open() {
      if (dlg.isOpen) return;
      dlg.isOpen = true;
      openStack.push(dlg);
      setShown(overlay, true);
      // Keys go to the dialog, not to the button behind the overlay.
      returnFocus = document.activeElement;
      box.focus({ preventScroll: true });
    },
    close() {
      if (!dlg.isOpen) return;
      dlg.isOpen = false;
      const i = openStack.indexOf(dlg);
      if (i >= 0) openStack.splice(i, 1);
      setShown(overlay, false);
      if (returnFocus && returnFocus.isConnected) {
        returnFocus.focus({ preventScroll: true });
      }
      returnFocus = null;
      if (onClose) onClose();
    },
  };
  closeBtn.addEventListener('click', () => dlg.close());
  let downOutside = false;
  overlay.addEventListener('mousedown', (e) => {
    // The second press of a double click on the button that opened the
    // dialog lands on the overlay: it does not close what it just opened.
    downOutside = e.target === overlay && e.detail <= 1;
  });
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay && downOutside) dlg.close();
    downOutside = false;
  });
  return dlg;
}


export function errorBox() {
  const el = h('div', { class: 'dialog-error', role: 'alert' });
  el.hidden = true;
  return el;
}

export function footer(...buttons) {
  return h('div', { class: 'dialog-footer' }, ...buttons);
}
