// The one way to the back-end: the desktop shell's script message handler
// `vantrel`, which answers with the JSON text of an envelope {ok, value} or
// {ok, error}. Every call resolves with the command's value or rejects with
// the bare error text, so callers can show a rejection as it is.

export function invoke(cmd, args = {}) {
  let sent;
  try {
    // Plain JSON only: a key whose value is undefined is left out, as the
    // JSON text of the call would leave it out.
    const plain = JSON.parse(JSON.stringify(args ?? {}));
    sent = window.webkit.messageHandlers.vantrel.postMessage({ cmd, args: plain });
  } catch (err) {
    return Promise.reject(String(err && err.message ? err.message : err));
  }
  return Promise.resolve(sent).then(
    (answer) => {
      // The shell answers with the envelope's JSON text.
      let envelope = answer;
      if (typeof answer === 'string') {
        try {
          envelope = JSON.parse(answer);
        } catch {
          return Promise.reject('invalid answer');
        }
      }
      if (envelope && envelope.ok === true) return envelope.value;
      if (envelope && envelope.ok === false) return Promise.reject(String(envelope.error));
      return Promise.reject(String(envelope));
    },
    (err) => Promise.reject(String(err && err.message ? err.message : err)),
  );
}
