// The log panel's block: the log lines newest first, one line box each, or
// "（暂无日志）" when there are none. While the engine logs, a tick brings a
// few new lines at the top and pushes as many off the end of the hundred;
// each line is a block of its own, so the page lays out just the lines that
// came (laying the whole block out again every second cost more than the
// rest of the page). Lines already shown stay in the document untouched.

import { h } from './dom.js';

const EMPTY_LOG_TEXT = '（暂无日志）';

export function createLogView(block) {
  // The texts of the line elements, in order; null while the empty text shows.
  let shown = null;

  // How many lines at the top of `lines` are new: the smallest count after
  // which the rest of `lines` is the start of what is shown.
  function freshCount(lines, old) {
    for (let fresh = 0; fresh < lines.length; fresh++) {
      const kept = lines.length - fresh;
      if (kept > old.length) continue;
      let same = true;
      for (let i = 0; same && i < kept; i++) same = lines[fresh + i] === old[i];
      if (same) return fresh;
    }
    return lines.length;
  }

  function show(lines) {
    if (lines.length === 0) {
      if (shown !== null || block.textContent !== EMPTY_LOG_TEXT) block.textContent = EMPTY_LOG_TEXT;
      shown = null;
      return;
    }
    if (shown === null) {
      block.textContent = '';
      shown = [];
    }
    const fresh = freshCount(lines, shown);
    const kept = lines.length - fresh;
    for (let i = shown.length; i > kept; i--) block.lastChild.remove();
    const before = block.firstChild;
    for (let i = 0; i < fresh; i++) block.insertBefore(h('span', { class: 'log-line' }, lines[i]), before);
    shown = lines.slice();
  }

  return { show };
}
