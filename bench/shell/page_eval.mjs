// Runs script in the program's main page through WebKit's remote inspector
// (the program started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT) and
// prints each result as one line of JSON. A result that is a promise is
// awaited.
//
//   node --experimental-websocket page_eval.mjs PORT 'expression' ...
//
// Exit status 1 when the page cannot be reached or a script throws.
const [port, ...expressions] = process.argv.slice(2);

async function mainPageSocket() {
  // The target list names each view's page; the main window's is index.html.
  const html = await (await fetch(`http://127.0.0.1:${port}/`)).text();
  const rows = [...html.matchAll(/targeturl">([^<]*)<[\s\S]*?(socket\/\d+\/\d+\/WebPage)/g)];
  const row = rows.find((r) => r[1].includes('/index.html'));
  if (!row) throw new Error('no main page among the inspector targets');
  return `ws://127.0.0.1:${port}/${row[2]}`;
}

const ws = new WebSocket(await mainPageSocket());
let nextId = 1;
let target = null;
const waiting = new Map();
let targetSeen;
const targetKnown = new Promise((resolve) => {
  targetSeen = resolve;
});

ws.onmessage = (event) => {
  const message = JSON.parse(event.data);
  if (message.method === 'Target.targetCreated') {
    target = message.params.targetInfo.targetId;
    targetSeen();
    return;
  }
  // The page's answers come wrapped in the target's envelope.
  const inner =
    message.method === 'Target.dispatchMessageFromTarget' ? JSON.parse(message.params.message) : message;
  const done = inner.id !== undefined ? waiting.get(inner.id) : undefined;
  if (done) {
    waiting.delete(inner.id);
    done(inner);
  }
};
await new Promise((resolve, reject) => {
  ws.onopen = resolve;
  ws.onerror = () => reject(new Error('inspector socket failed'));
});
await Promise.race([targetKnown, new Promise((resolve) => setTimeout(resolve, 5000))]);
if (!target) throw new Error('the page target never announced itself');

function send(method, params) {
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    const message = JSON.stringify({ id, method, params });
    ws.send(JSON.stringify({ id: nextId++, method: 'Target.sendMessageToTarget', params: { targetId: target, message } }));
  });
}

let failed = false;
for (const expression of expressions) {
  let answer = await send('Runtime.evaluate', { expression, returnByValue: false });
  let value = answer.result?.result;
  if (!answer.error && !answer.result?.wasThrown && value?.className === 'Promise') {
    answer = await send('Runtime.awaitPromise', { promiseObjectId: value.objectId, returnByValue: true });
    value = answer.result?.result;
  } else if (!answer.error && !answer.result?.wasThrown && value?.objectId) {
    answer = await send('Runtime.callFunctionOn', {
      objectId: value.objectId,
      functionDeclaration: 'function() { return this; }',
      returnByValue: true,
    });
    value = answer.result?.result;
  }
  if (answer.error || answer.result?.wasThrown) failed = true;
  console.log(JSON.stringify(answer.error ?? value?.value ?? value?.description ?? null));
}
ws.close();
process.exit(failed ? 1 : 0);
