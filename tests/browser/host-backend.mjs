// The browser tests' link to the test host: the real command dispatcher in a
// child process, one JSON call per line each way.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { repoRoot } from './harness.mjs';

export const hostProgram = process.env.VANTREL_TEST_HOST ?? path.join(repoRoot, 'build/ci/tests/support/vantrel_browser_host');

export class HostBackend {
  static async start({ upstream = false } = {}) {
    if (!existsSync(hostProgram)) throw new Error(`test host not built: ${hostProgram}`);
    const host = new HostBackend(spawn(hostProgram, upstream ? ['--upstream'] : [], { stdio: ['pipe', 'pipe', 'inherit'] }));
    host.ready = await host.first;
    if (!host.ready.ready) throw new Error(`test host failed: ${host.ready.error}`);
    return host;
  }

  constructor(child) {
    this.child = child;
    this.calls = [];
    this.pending = new Map();
    this.nextId = 1;
    this.first = new Promise((resolve, reject) => {
      this.onReady = resolve;
      child.once('exit', (code) => reject(new Error(`test host exited with ${code}`)));
    });
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const msg = JSON.parse(line);
      if (msg.ready !== undefined) {
        this.onReady(msg);
        return;
      }
      const done = this.pending.get(msg.id);
      if (!done) return;
      this.pending.delete(msg.id);
      done(msg.ok ? { ok: true, value: msg.value } : { ok: false, error: msg.error });
    });
  }

  send(message) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.child.stdin.write(`${JSON.stringify({ id, ...message })}\n`);
    });
  }

  call(cmd, args, label = 'main') {
    this.calls.push({ cmd, args });
    return this.send({ cmd, args: args ?? {}, label });
  }

  count(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }

  setClipboard(text) {
    return this.send({ host: 'clipboard', text });
  }

  // True when the dispatcher has a row for `cmd`.
  async knows(cmd, args = {}) {
    const r = await this.send({ cmd, args, label: 'main' });
    return !(r.ok === false && r.error === `Command ${cmd} not found`);
  }

  async close() {
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end();
    await exited;
  }
}
