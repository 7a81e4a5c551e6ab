// Front-end benchmark in headless chromium (not a test): the first render of
// 10,000 nodes, a poll tick in which nothing changed, and the JS heap with
// 10,000 nodes. Figures come from the browser's own performance counters.
//
//   node bench/frontend/render_bench.mjs   (VANTREL_DIST: the built dist folder)
import { openPage, closeBrowser, until } from '../../tests/browser/harness.mjs';
import { FakeBackend, makeNode } from '../../tests/browser/fake-backend.mjs';
import { settle, pollOnce } from '../../tests/browser/fixtures.mjs';

const COUNT = Number(process.env.VANTREL_BENCH_NODES ?? 10000);
const RUNS = Number(process.env.VANTREL_BENCH_RUNS ?? 5);

function nodes(n) {
  const subs = ['s1', null, null];
  return Array.from({ length: n }, (_, i) =>
    makeNode({
      name: `节点 ${String(i).padStart(5, '0')} 香港 HK`,
      protocol: ['vless', 'vmess', 'trojan', 'shadowsocks', 'socks5'][i % 5],
      address: `n${i}.example.com`,
      port: 443 + (i % 100),
      latency_ms: i % 7 === 0 ? null : i % 400,
      sub_id: subs[i % 3],
      via: null,
    }),
  );
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function once() {
  const list = nodes(COUNT);
  const fb = new FakeBackend({ nodes: [], subs: [{ id: 's1', url: 'https://s.example.com', name: '机场', last_update: 0, node_ids: [] }] });
  fb.missing = new Set(['geo_resolve', 'ip_probe']);
  const { page, context, close } = await openPage(fb, { clock: true });
  try {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    await until(() => fb.count('app_version') === 1 && fb.count('conn_status') >= 2, 'start-up');
    await settle(page);
    await page.clock.runFor(1000);
    await settle(page);

    // First render: the full refresh after an import brings 10,000 nodes.
    fb.clipboard = 'x://';
    fb.importNodes = () => ({ count: COUNT, skipped: 0, names: [], source: 'clipboard' });
    fb.parseLinks = () => [];
    const before = await metrics(cdp);
    fb.nodes = list;
    await page.locator('.toolbar .btn').first().click();
    await page.waitForFunction((n) => document.querySelector('tbody').getBoundingClientRect().height >= n * 37 - 1, COUNT, { polling: 50 });
    await page.evaluate(() => document.body.getBoundingClientRect().height);
    const after = await metrics(cdp);
    const render = {
      script: (after.ScriptDuration - before.ScriptDuration) * 1000,
      layout: (after.LayoutDuration - before.LayoutDuration) * 1000,
      style: (after.RecalcStyleDuration - before.RecalcStyleDuration) * 1000,
    };

    // A tick in which nothing changed.
    await pollOnce(page, fb);
    await page.evaluate(() => document.body.getBoundingClientRect().height);
    const t0 = await metrics(cdp);
    await pollOnce(page, fb);
    await page.evaluate(() => document.body.getBoundingClientRect().height);
    const t1 = await metrics(cdp);
    const tick = {
      script: (t1.ScriptDuration - t0.ScriptDuration) * 1000,
      layouts: t1.LayoutCount - t0.LayoutCount,
      styles: t1.RecalcStyleCount - t0.RecalcStyleCount,
    };

    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await metrics(cdp)).JSHeapUsedSize / (1024 * 1024);
    const dom = (await metrics(cdp)).Nodes;
    return { render, tick, heap, dom };
  } finally {
    await close();
  }
}

const results = [];
for (let i = 0; i < RUNS; i++) results.push(await once());
await closeBrowser();
const pick = (f) => median(results.map(f)).toFixed(1);
console.log(`nodes: ${COUNT}, runs: ${RUNS} (medians)`);
console.log(`first render: script ${pick((r) => r.render.script)} ms, layout ${pick((r) => r.render.layout)} ms, style ${pick((r) => r.render.style)} ms, script+layout ${pick((r) => r.render.script + r.render.layout)} ms`);
console.log(`no-change tick: script ${pick((r) => r.tick.script)} ms, layouts ${pick((r) => r.tick.layouts)}, style recalcs ${pick((r) => r.tick.styles)}`);
console.log(`JS heap after GC: ${pick((r) => r.heap)} MB; DOM nodes: ${pick((r) => r.dom)}`);
