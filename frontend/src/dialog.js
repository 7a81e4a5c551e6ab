// The modal dialog of the component kit: an overlay of 70 % black, a centred
// box with a close button at its top right; Escape or a press outside the box
// closes it. The box is built once and only shown or hidden.
//
// While a dialog is open it is modal for the keyboard too: everything beside
// its overlay is inert, and Tab and Shift+Tab cycle through the box.

import { h, setShown } from './dom.js';

const openStack = [];
let inertSet = [];

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';

function focusables(box) {
  return Array.from(box.querySelectorAll(FOCUSABLE)).filter(
    (el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0,
  );
}

// Makes the siblings of the top dialog's overlay inert, and nothing else.
function applyInert() {
  for (const el of inertSet) el.inert = false;
  inertSet = [];
  const top = openStack[openStack.length - 1];
  if (!top || !top.el.parentNode) return;
  for (const el of top.el.parentNode.children) {
    if (el !== top.el && !el.inert) {
      el.inert = true;
      inertSet.push(el);
    }
  }
}

document.addEventListener('keydown', (e) => {
  if (openStack.length === 0) return;
  const top = openStack[openStack.length - 1];
  if (e.key === 'Escape' && !e.isComposing) {
    e.preventDefault();
    top.close();
  } else if (e.key === 'Tab') {
    const list = focusables(top.box);
    if (list.length === 0) {
      e.preventDefault();
      top.box.focus({ preventScroll: true });
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const at = document.activeElement;
    const inside = top.box.contains(at) && at !== top.box;
    if (e.shiftKey && (!inside || at === first)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (!inside || at === last)) {
      e.preventDefault();
      first.focus();
    }
  }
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
    // Counts the openings; an answer that arrives after its own opening was
    // closed must not act on a later one.
    session: 0,
    open() {
      if (dlg.isOpen) return;
      dlg.isOpen = true;
      dlg.session++;
      openStack.push(dlg);
      setShown(overlay, true);
      applyInert();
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
      applyInert();
      if (returnFocus && returnFocus.isConnected) {
        returnFocus.focus({ preventScroll: true });
      }
      returnFocus = null;
      if (onClose) onClose();
    },
    // True while the opening numbered `session` is still the one on screen.
    isSession(session) {
      return dlg.isOpen && dlg.session === session;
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

// The second click of a double click (its `detail` counts the clicks): a
// confirm acts on the first alone, also when the first's call has already
// ended and cleared what the second would act on.
export function repeatClick(event) {
  return !!event && event.detail > 1;
}

// Guards a dialog's confirm button: while the call that one press started
// runs, further presses in the same opening are ignored (a double click sends
// once). A later opening is not held up by an earlier one's call.
export function confirmGuard(dlg) {
  let running = null;
  return async (fn, event) => {
    if (repeatClick(event)) return;
    const session = dlg.session;
    if (running === session) return;
    running = session;
    try {
      await fn();
    } finally {
      if (running === session) running = null;
    }
  };
}

export function errorBox() {
  const el = h('div', { class: 'dialog-error', role: 'alert' });
  el.hidden = true;
  return el;
}

export function footer(...buttons) {
  return h('div', { class: 'dialog-footer' }, ...buttons);
}
