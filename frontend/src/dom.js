// Small DOM helpers. Every text reaches the page through textContent or an
// attribute value, never through markup parsing. The setters remember what
// they last wrote so that an unchanged value costs no DOM access.

export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const key of Object.keys(props)) {
      const v = props[key];
      if (v === undefined || v === null || v === false) continue;
      if (key === 'class') el.className = v;
      else if (key === 'text') el.textContent = v;
      else if (key.startsWith('on') && typeof v === 'function') el.addEventListener(key.slice(2), v);
      else if (v === true) el.setAttribute(key, '');
      else el.setAttribute(key, String(v));
    }
  }
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c);
  }
  return el;
}

export function setText(el, text) {
  if (el._text !== text) {
    el._text = text;
    el.textContent = text;
  }
}

export function setTitle(el, title) {
  if (el._title !== title) {
    el._title = title;
    if (title) el.title = title;
    else el.removeAttribute('title');
  }
}

export function setShown(el, shown) {
  const hidden = !shown;
  if (el.hidden !== hidden) el.hidden = hidden;
}

export function setDisabled(el, disabled) {
  if (el.disabled !== disabled) el.disabled = disabled;
}

export function setClass(el, className) {
  if (el._class !== className) {
    el._class = className;
    el.className = className;
  }
}


// A button of the component kit: variant default | destructive | outline |
// secondary | ghost; size sm | row | xs.
export function button(label, variant = 'default', size = 'sm', props = {}) {
  return h('button', { type: 'button', class: `btn btn-${variant} btn-${size}`, ...props }, label);
}

export function buttonClass(variant, size) {
  return `btn btn-${variant} btn-${size}`;
}
