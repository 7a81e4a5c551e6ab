// Common fixtures: a page on a fake back-end, a sample node list, helpers to
// read the page.
import { FakeBackend, makeNode } from './fake-backend.mjs';
import { openPage, until } from './harness.mjs';

export { makeNode, FakeBackend, until };

export function sampleNodes() {
  const a = makeNode({ name: '香港 HK-01', address: 'hk1.example.com', latency_ms: 42 });
  const b = makeNode({ name: '东京 JP-02', protocol: 'vmess', address: '198.51.100.20', port: 8443, network: 'ws', latency_ms: 180, via: a.id });
  const c = makeNode({ name: '新加坡 SG-03', protocol: 'trojan', address: 'sg.example.net', latency_ms: 420, sub_id: 's1', password: 'pw' });
  const d = makeNode({ name: '洛杉矶 US-04', protocol: 'shadowsocks', address: '2001:db8::1234', port: 8388, tls: false, cipher: 'aes-256-gcm', password: 'x' });
  return [a, b, c, d];
}

export function sampleSubs(nodes) {
  return [{ id: 's1', url: 'https://sub.example.com/a', name: '机场A', last_update: 1741136820, node_ids: [nodes[2].id] }];
}

// A page on a fake back-end; waits until start-up has drawn the list and the
// splash is gone (unless the clock is installed, when the test drives time).
export async function fakePage(fbOpts = {}, pageOpts = {}) {
  const fb = fbOpts instanceof FakeBackend ? fbOpts : new FakeBackend(fbOpts);
  const p = await openPage(fb, pageOpts);
  if (!pageOpts.clock && !pageOpts.hidden && !(pageOpts.query || '').includes('tip=1') && !pageOpts.noWait) {
    await p.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 20000 });
    await until(() => fb.count('log_recent') > 0, 'start-up refresh');
  }
  return { fb, ...p };
}

export const rows = (page) => page.locator('tbody tr.node-row');
export const row = (page, name) => page.locator('tbody tr.node-row', { has: page.locator('.node-name', { hasText: name }) });
export const errorLine = (page) => page.locator('.error-line');
export const infoLine = (page) => page.locator('.info-line');

export async function textOf(locator) {
  return (await locator.textContent()) ?? '';
}

export function callNames(fb, from = 0) {
  return fb.calls.slice(from).map((c) => c.cmd);
}

// With Playwright's clock installed: lets the page finish what the bridge's
// answers started, so that the next timer is scheduled.
export async function settle(page) {
  for (let i = 0; i < 3; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}

// Moves the fake clock by `ms`, then on in small steps until `done()`. The
// poll's next timer is set only once the page has the previous tick's
// answers, which reach it a little after the back-end has seen the calls
// (they travel as responses to the page's requests), so one move of the
// clock may come before that timer is set.
export async function runUntil(page, ms, done, what) {
  await page.clock.runFor(ms);
  const end = Date.now() + 20000;
  while (!(await done())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await page.clock.runFor(50);
  }
}

// Moves the fake clock by one poll period and waits for that tick's calls.
export async function pollOnce(page, fb, ms = 1000) {
  const before = fb.count('log_recent');
  const statusBefore = fb.count('conn_status');
  await runUntil(page, ms, () => fb.count('conn_status') > statusBefore || fb.fail.conn_status !== undefined, 'tick');
  if (fb.fail.conn_status === undefined) await until(() => fb.count('log_recent') > before, 'tick log');
  await settle(page);
}

export async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// Start-up on a paused clock: the refresh, version and first tick are done.
export async function clockStart(fb, pageOpts = {}) {
  const p = await fakePage(fb, { clock: true, ...pageOpts });
  await until(() => fb.count('conn_status') >= 2 && fb.count('log_recent') >= 2, 'first tick');
  await settle(p.page);
  await p.page.clock.runFor(1000);
  await settle(p.page);
  return p;
}
