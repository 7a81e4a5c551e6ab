// Shared set-up of the browser tests: the system chromium, the built dist
// files served through request interception on one fixed origin, and the
// page's bridge calls (POSTs to /bridge) handed to a Node-side back-end.
import { readFile, mkdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const distDir = path.resolve(process.env.VANTREL_DIST ?? path.join(repoRoot, 'build/ci/frontend/dist'));
export const shotDir = process.env.VANTREL_SCREENSHOTS ?? path.join(path.dirname(path.dirname(distDir)), 'screenshots');
export const ORIGIN = 'http://vantrel.localhost';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

let browserPromise = null;
export function browser() {
  if (!browserPromise) {
    browserPromise = chromium.launch({
      executablePath: process.env.VANTREL_CHROMIUM ?? '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--font-render-hinting=none'],
    });
  }
  return browserPromise;
}

export async function closeBrowser() {
  if (browserPromise) {
    const b = await browserPromise;
    browserPromise = null;
    await b.close();
  }
}

// The page's policy names the program's own bridge address; served from the
// test origin, the same policy names this origin's.
const servedPolicy = (html) => html.replace(/connect-src vantrel:\/\/localhost\/bridge/, `connect-src ${ORIGIN}/bridge`);

async function serve(route) {
  const url = new URL(route.request().url());
  let p = decodeURIComponent(url.pathname);
  if (p === '/' || p === '') p = '/index.html';
  let file = path.join(distDir, p);
  if (!file.startsWith(distDir) || !existsSync(file)) file = path.join(distDir, 'index.html');
  let body = await readFile(file);
  if (file.endsWith('.html')) body = servedPolicy(body.toString('utf8'));
  await route.fulfill({ status: 200, body, contentType: TYPES[path.extname(file)] ?? 'application/octet-stream' });
}

// Answers the page's POSTs to /bridge as the shell does: the envelope's JSON
// text for a {cmd, args} body.
function bridge(backend, label) {
  return async (route) => {
    const request = route.request();
    if (request.method() !== 'POST') return route.fulfill({ status: 404, body: 'not found' });
    let msg;
    try {
      msg = JSON.parse(request.postData() ?? '');
    } catch {
      msg = null;
    }
    const envelope = msg && typeof msg.cmd === 'string'
      ? await backend.call(msg.cmd, msg.args ?? {}, label)
      : { ok: false, error: 'invalid bridge message: expected {cmd: string, args: object}' };
    await route.fulfill({ status: 200, body: JSON.stringify(envelope), contentType: 'application/json' });
  };
}

// Opens the page against `backend` (an object with call(cmd, args, label)).
// Options: viewport, query ('?tip=1'), clock (install Playwright's clock
// before load), storage (local-storage entries), label (window label),
// noFrames (animation frames never fire), hidden (loaded out of sight).
export async function openPage(backend, opts = {}) {
  if (!existsSync(path.join(distDir, 'index.html'))) throw new Error(`no built front-end in ${distDir}`);
  const b = await browser();
  const context = await b.newContext({ viewport: opts.viewport ?? { width: 900, height: 680 }, locale: 'zh-CN', reducedMotion: 'reduce' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('dialog', (d) => {
    errors.push(`dialog: ${d.message()}`);
    d.dismiss().catch(() => {});
  });
  const label = opts.label ?? (opts.query && opts.query.includes('tip=1') ? 'tip' : 'main');
  await context.route(`${ORIGIN}/**`, serve);
  // Registered last, so it is asked first.
  await context.route(`${ORIGIN}/bridge`, bridge(backend, label));
  await page.addInitScript((storage) => {
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`));
    if (storage) for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
  }, opts.storage ?? null);
  // A script of the test's own that runs before the page's (noFrames: no
  // animation frame ever comes, as in a window that is not shown yet).
  if (opts.noFrames) await page.addInitScript(() => { window.requestAnimationFrame = () => 0; });
  // hidden: the page loads out of sight, as in a window not shown yet
  // (setHidden shows it).
  if (opts.hidden) {
    await page.addInitScript(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    });
  }
  if (opts.clock) {
    const t0 = opts.clockTime ?? new Date('2025-03-05T09:00:00');
    // The installed clock runs until the pause; starting it a minute early
    // keeps pauseAt a step forward however long the machine takes between.
    await page.clock.install({ time: new Date(t0.getTime() - 60000) });
    await page.clock.pauseAt(t0);
  }
  await page.goto(`${ORIGIN}/index.html${opts.query ?? ''}`);
  return { page, context, errors, close: () => context.close() };
}

export async function shot(page, name) {
  await mkdir(shotDir, { recursive: true });
  await page.screenshot({ path: path.join(shotDir, `${name}.png`) });
}

// Waits until `fn` returns a truthy value; bounded, for conditions that
// depend on asynchronous bridge answers.
export async function until(fn, what = 'condition', timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
