// Front-end benchmark in headless chromium (not a test): the first render of
// 10,000 nodes, a poll tick in which nothing changed, and the JS heap with
// 10,000 nodes. Figures come from the browser's own performance counters.
//
// The bridge is answered inside the page (the answer is a JSON text parsed
// there, as a web view's bridge hands the page a parsed value), so the
// figures hold the page's own work and not the test tooling's transport.
//
//   node bench/frontend/render_bench.mjs   (VANTREL_DIST: the built dist folder)
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { browser, closeBrowser, distDir, ORIGIN } from '../../tests/browser/harness.mjs';

const COUNT = Number(process.env.VANTREL_BENCH_NODES ?? 10000);
const RUNS = Number(process.env.VANTREL_BENCH_RUNS ?? 5);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

// Runs in the page: a back-end that answers from memory.
function pageBackend(count) {
  const node = (i) => ({
    id: `id-${i}`, name: `节点 ${String(i).padStart(5, '0')} 香港 HK`,
    protocol: ['vless', 'vmess', 'trojan', 'shadowsocks', 'socks5'][i % 5], address: `n${i}.example.com`,
    port: 443 + (i % 100), uuid: null, username: null, password: null, cipher: null, security: null, flow: null,
    network: 'tcp', tls: true, reality: false, public_key: null, short_id: null, fingerprint: null, spider_x: null,
    sni: null, host: null, path: null, alpn: [], latency_ms: i % 7 === 0 ? null : i % 400,
    sub_id: i % 3 === 0 ? 's1' : null, remark: null, via: null,
  });
  const state = { nodes: '[]', calls: 0 };
  window.__bench = {
    fill() {
      state.nodes = JSON.stringify(Array.from({ length: count }, (_, i) => node(i)));
    },
    state,
  };
  const status = JSON.stringify({ state: 'Idle', node_id: null, node_name: null, socks_port: 10818, http_port: 10819, uptime_secs: 0, error: null });
  const answers = {
    node_list: () => state.nodes,
    sub_list: () => JSON.stringify([{ id: 's1', url: 'https://s.example.com', name: '机场', last_update: 0, node_ids: [] }]),
    settings_get: () => JSON.stringify({ socks_port: 10818, http_port: 10819, bypass_mainland: true, autostart: false, lang: 'zh-CN' }),
    conn_status: () => status,
    log_recent: () => JSON.stringify(['第二行', '第一行']),
    app_version: () => '"0.1.29"',
    node_import_clipboard: () => JSON.stringify({ count, skipped: 0, names: [], source: 'clipboard' }),
  };
  // The page's bridge calls are answered here in the page, so the figures
  // hold the page's own work only.
  const pageFetch = window.fetch.bind(window);
  window.fetch = (url, init) => {
    if (url !== '/bridge') return pageFetch(url, init);
    state.calls++;
    const msg = JSON.parse(init.body);
    const f = answers[msg.cmd];
    const envelope = f ? { ok: true, value: JSON.parse(f()) } : { ok: false, error: `Command ${msg.cmd} not found` };
    return Promise.resolve(new Response(JSON.stringify(envelope)));
  };
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (a, b, key) => (b[key] - a[key]) * 1000;

async function once() {
  const b = await browser();
  const context = await b.newContext({ viewport: { width: 900, height: 680 } });
  await context.route(`${ORIGIN}/**`, async (route) => {
    let p = new URL(route.request().url()).pathname;
    if (p === '/') p = '/index.html';
    let file = path.join(distDir, p);
    if (!existsSync(file)) file = path.join(distDir, 'index.html');
    await route.fulfill({ status: 200, body: await readFile(file), contentType: TYPES[path.extname(file)] });
  });
  const page = await context.newPage();
  try {
    await page.addInitScript(pageBackend, COUNT);
    await page.clock.install({ time: new Date('2025-03-05T09:00:00') });
    await page.clock.pauseAt(new Date('2025-03-05T09:00:00'));
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.goto(`${ORIGIN}/index.html`);
    await page.waitForFunction(() => window.__bench.state.calls >= 8);
    await page.clock.runFor(3000);
    await page.evaluate(() => window.__bench.fill());

    // First render: the full refresh after an import brings the nodes.
    const before = await metrics(cdp);
    await page.evaluate(async () => {
      // The answers are promises of the page, so the whole refresh ends
      // within a few turns of the event loop (the clock is paused).
      const turn = () => new Promise((r) => {
        const c = new MessageChannel();
        c.port1.onmessage = r;
        c.port2.postMessage(0);
      });
      document.querySelector('.toolbar .btn').click();
      for (let i = 0; i < 100 && document.querySelectorAll('tbody tr.node-row').length === 0; i++) await turn();
      document.body.getBoundingClientRect();
    });
    const after = await metrics(cdp);

    // A tick in which nothing changed (the clock fires the next one).
    await page.clock.runFor(1000);
    const t0 = await metrics(cdp);
    await page.clock.runFor(1000);
    await page.evaluate(() => document.body.getBoundingClientRect());
    const t1 = await metrics(cdp);

    await cdp.send('HeapProfiler.collectGarbage');
    const end = await metrics(cdp);
    const height = await page.evaluate(() => document.querySelector('tbody').getBoundingClientRect().height);
    if (Math.round(height) !== COUNT * 37) throw new Error(`table not drawn: ${height}`);
    return {
      script: ms(before, after, 'ScriptDuration'),
      layout: ms(before, after, 'LayoutDuration'),
      style: ms(before, after, 'RecalcStyleDuration'),
      task: ms(before, after, 'TaskDuration'),
      tickScript: ms(t0, t1, 'ScriptDuration'),
      tickLayouts: t1.LayoutCount - t0.LayoutCount,
      heap: end.JSHeapUsedSize / (1024 * 1024),
      dom: end.Nodes,
    };
  } finally {
    await context.close();
  }
}

const results = [];
for (let i = 0; i < RUNS; i++) results.push(await once());
await closeBrowser();
const pick = (f) => median(results.map(f)).toFixed(1);
console.log(`nodes: ${COUNT}, runs: ${RUNS} (medians)`);
console.log(`first render: script ${pick((r) => r.script)} ms, layout ${pick((r) => r.layout)} ms, style ${pick((r) => r.style)} ms; script+layout ${pick((r) => r.script + r.layout)} ms; all main-thread work ${pick((r) => r.task)} ms`);
console.log(`no-change tick: script ${pick((r) => r.tickScript)} ms, layouts ${pick((r) => r.tickLayouts)}`);
console.log(`JS heap after GC: ${pick((r) => r.heap)} MB; DOM nodes: ${pick((r) => r.dom)}`);
