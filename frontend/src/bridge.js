// The one way to the back-end: a POST of the call's JSON text {cmd, args} to
// the shell's own address /bridge, answered with the JSON text of an
// envelope {ok, value} or {ok, error}. Every call resolves with the
// command's value or rejects with the bare error text, so callers can show a
// rejection as it is.

const BRIDGE = '/bridge';

export function invoke(cmd, args = {}) {
  let body;
  try {
    // Plain JSON only: a key whose value is undefined is left out.
    body = JSON.stringify({ cmd, args: args ?? {} });
  } catch (err) {
    return Promise.reject(String(err && err.message ? err.message : err));
  }
  return fetch(BRIDGE, { method: 'POST', body, cache: 'no-store' })
    .then((response) => response.text())
    .then(
      (text) => {
        let envelope;
        try {
          envelope = JSON.parse(text);
        } catch {
          return Promise.reject('invalid answer');
        }
        if (envelope && envelope.ok === true) return envelope.value;
        if (envelope && envelope.ok === false) return Promise.reject(String(envelope.error));
        return Promise.reject(String(envelope));
      },
      (err) => Promise.reject(String(err && err.message ? err.message : err)),
    );
}
