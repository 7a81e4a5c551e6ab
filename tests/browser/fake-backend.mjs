// A test-only stand-in for the back-end's command table, answering in the
// bridge's envelope. Used until (and beside) the host with the real
// dispatcher; tests script failures and held answers through it.
import { randomUUID } from 'node:crypto';

export function makeNode(over = {}) {
  return {
    id: randomUUID(),
    name: 'node',
    protocol: 'vless',
    address: '203.0.113.10',
    port: 443,
    uuid: randomUUID(),
    username: null,
    password: null,
    cipher: null,
    security: null,
    flow: null,
    network: 'tcp',
    tls: true,
    reality: false,
    public_key: null,
    short_id: null,
    fingerprint: null,
    spider_x: null,
    sni: null,
    host: null,
    path: null,
    alpn: [],
    latency_ms: null,
    sub_id: null,
    remark: null,
    via: null,
    ...over,
  };
}

const invalid = (key, cmd, why) => `invalid args \`${key}\` for command \`${cmd}\`: ${why}`;

export class FakeBackend {
  constructor({ nodes = [], subs = [], settings, status, log = [], missing = [] } = {}) {
    this.nodes = nodes;
    this.subs = subs;
    this.settings = settings ?? { socks_port: 10818, http_port: 10819, bypass_mainland: true, autostart: false, lang: 'zh-CN' };
    this.status = status ?? { state: 'Idle', node_id: null, node_name: null, socks_port: 10818, http_port: 10819, uptime_secs: 0, error: null };
    this.log = log;
    this.calls = [];
    this.fail = {};
    this.held = new Map();
    this.missing = new Set(missing);
    this.clipboard = '';
    this.qrTexts = new Map();
    this.autostart = false;
    this.latency = new Map();
    this.geo = new Map();
    this.ip = { direct: { ip: '198.51.100.7', label: '上海' }, proxied: { ip: '192.0.2.44', label: '东京' } };
    this.update = { current: '0.1.29', latest: '0.1.29', has_update: false, notes: '', published: '', portable: false, url: 'https://example.invalid/p.zip', sha256: 'ab', size: 10 };
    this.subBodies = new Map();
  }

  // The next calls of `cmd` wait until release(cmd) is called.
  hold(cmd) {
    if (!this.held.has(cmd)) this.held.set(cmd, []);
  }

  release(cmd) {
    const waiting = this.held.get(cmd) || [];
    this.held.delete(cmd);
    for (const go of waiting) go();
  }

  // Lets the latest held call of `cmd` go on; the earlier ones stay held.
  releaseLatest(cmd) {
    const waiting = this.held.get(cmd);
    if (waiting && waiting.length) waiting.pop()();
  }

  count(cmd) {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }

  async call(cmd, args) {
    this.calls.push({ cmd, args });
    const q = this.held.get(cmd);
    if (q) await new Promise((resolve) => q.push(resolve));
    if (this.missing.has(cmd)) return { ok: false, error: `Command ${cmd} not found` };
    if (this.fail[cmd] !== undefined) {
      const f = this.fail[cmd];
      return { ok: false, error: typeof f === 'function' ? f(args) : f };
    }
    try {
      return { ok: true, value: await this.run(cmd, args ?? {}) };
    } catch (e) {
      return { ok: false, error: typeof e === 'string' ? e : String(e.message ?? e) };
    }
  }

  logLine(text) {
    this.log.unshift(text);
  }

  save() {}

  importNodes(list) {
    const known = new Set(this.nodes.map((n) => `${n.protocol}|${n.address}|${n.port}|${n.name}`));
    let count = 0;
    let skipped = 0;
    for (const n of list) {
      const k = `${n.protocol}|${n.address}|${n.port}|${n.name}`;
      if (known.has(k)) {
        skipped++;
        continue;
      }
      known.add(k);
      this.nodes.push(n);
      count++;
    }
    if (count === 0 && skipped > 0) throw `${skipped} 个节点都已存在，无需重复导入`;
    return { count, skipped, names: list.slice(0, 5).map((n) => n.name), source: 'text' };
  }

  // Line by line, as the back-end reads share-link text: each line is one
  // link, whose name runs to the end of its line.
  parseLinks(text) {
    const out = [];
    for (const line of text.split(/\r?\n/)) {
      const m = /^(vless|trojan|socks5):\/\/[^@]*@([^:/?#]+):(\d+)[^#]*(?:#(.*))?$/.exec(line.trim());
      if (!m) continue;
      const protocol = m[1];
      out.push(makeNode({ protocol, address: m[2], port: Number(m[3]), name: m[4] ? decodeURIComponent(m[4]) : `${m[2]}:${m[3]}` }));
    }
    if (out.length === 0) throw '内容里没有可识别的节点：需要 vless:// / vmess:// / trojan:// / ss:// / socks5:// 分享链接，或订阅内容';
    return out;
  }

  run(cmd, a) {
    const need = (key, type) => {
      if (!(key in a)) throw invalid(key, cmd, `missing field \`${key}\``);
      if (type && typeof a[key] !== type) throw invalid(key, cmd, `invalid type`);
      return a[key];
    };
    const find = (id) => this.nodes.find((n) => n.id === id);
    switch (cmd) {
      case 'node_list':
        return structuredClone(this.nodes);
      case 'sub_list':
        return structuredClone(this.subs);
      case 'settings_get':
        return structuredClone(this.settings);
      case 'app_version':
        return '0.1.29';
      case 'conn_status': {
        if (this.status.state === 'Running' && this.ticking) this.status.uptime_secs++;
        return structuredClone(this.status);
      }
      case 'log_recent':
        return this.log.slice(0, a.limit ?? 100);
      case 'log_clear':
        this.log = [];
        return null;
      case 'conn_start': {
        const id = need('nodeId', 'string');
        if (this.status.state === 'Running') return structuredClone(this.status);
        const n = find(id);
        if (!n) throw '节点不存在';
        this.status = { ...this.status, state: 'Running', node_id: n.id, node_name: n.name, uptime_secs: 0, error: null };
        this.logLine(`已连接 ${n.name}`);
        return structuredClone(this.status);
      }
      case 'conn_stop':
        this.status = { ...this.status, state: 'Idle', node_id: null, node_name: null, uptime_secs: 0 };
        this.logLine('已断开');
        return structuredClone(this.status);
      case 'set_tray_connected':
        need('connected', 'boolean');
        this.tray = a.connected;
        return null;
      case 'node_add': {
        const n = structuredClone(need('node', 'object'));
        if (!n.id) n.id = randomUUID();
        this.nodes.push(n);
        return n;
      }
      case 'node_update': {
        const n = structuredClone(need('node', 'object'));
        const i = this.nodes.findIndex((x) => x.id === n.id);
        if (i < 0) throw '节点不存在';
        n.name = String(n.name).trim();
        n.address = String(n.address).trim();
        n.sub_id = this.nodes[i].sub_id;
        n.via = this.nodes[i].via;
        this.nodes[i] = n;
        return structuredClone(n);
      }
      case 'node_rename': {
        const id = need('id', 'string');
        const name = need('name', 'string').trim();
        if (!name) throw '节点名称不能为空';
        const n = find(id);
        if (!n) throw '节点不存在';
        n.name = name;
        return structuredClone(n);
      }
      case 'node_delete': {
        const id = need('id', 'string');
        const before = this.nodes.length;
        this.nodes = this.nodes.filter((n) => n.id !== id);
        for (const n of this.nodes) if (n.via === id) n.via = null;
        for (const s of this.subs) s.node_ids = s.node_ids.filter((x) => x !== id);
        this.subs = this.subs.filter((s) => s.node_ids.length > 0);
        return this.nodes.length !== before;
      }
      case 'node_chain_set': {
        const id = need('id', 'string');
        const via = a.via ?? null;
        const n = find(id);
        if (!n) throw '节点不存在';
        if (via) {
          if (via === id) throw '链式代理的上游必须是另一个节点';
          if (!find(via)) throw '上游节点不存在，可能已经被删掉了';
          const seen = new Set();
          let cur = via;
          while (cur) {
            if (cur === id || seen.has(cur)) throw '这个设置会让链路绕成环，换一个上游试试';
            seen.add(cur);
            const x = find(cur);
            if (!x) break;
            cur = x.via;
          }
        }
        n.via = via || null;
        return structuredClone(n);
      }
      case 'node_import_text': {
        const text = need('text', 'string').trim();
        if (!text) throw '内容为空';
        return this.importNodes(this.parseLinks(text));
      }
      case 'node_import_clipboard':
        if (!this.clipboard.includes('://')) throw '剪贴板里没有可导入的分享链接或二维码图片';
        return { ...this.importNodes(this.parseLinks(this.clipboard)), source: 'clipboard' };
      case 'node_import_qr': {
        const b64 = need('imageBase64', 'string');
        const text = this.qrTexts.get(b64);
        if (text === undefined) throw '图中未检测到二维码';
        return { ...this.importNodes(this.parseLinks(text)), source: 'qr' };
      }
      case 'sub_add': {
        const s = { id: randomUUID(), url: need('url', 'string'), name: a.name ?? null, last_update: 0, node_ids: [] };
        this.subs.push(s);
        return structuredClone(s);
      }
      case 'sub_update': {
        const id = need('id', 'string');
        const s = this.subs.find((x) => x.id === id);
        if (!s) throw '订阅不存在';
        const body = this.subBodies.get(s.url);
        if (body === undefined) throw '订阅网络请求失败: HTTP 404';
        const list = this.parseLinks(body).map((n) => ({ ...n, sub_id: s.id }));
        this.nodes = this.nodes.filter((n) => n.sub_id !== s.id).concat(list);
        s.node_ids = list.map((n) => n.id);
        s.last_update = Math.floor(Date.now() / 1000);
        return list.length;
      }
      case 'sub_delete': {
        const id = need('id', 'string');
        const before = this.subs.length;
        this.subs = this.subs.filter((s) => s.id !== id);
        this.nodes = this.nodes.filter((n) => n.sub_id !== id);
        return before !== this.subs.length;
      }
      case 'settings_save': {
        const s = need('settings', 'object');
        for (const k of ['socks_port', 'http_port']) {
          if (!Number.isInteger(s[k]) || s[k] < 0 || s[k] > 65535) throw invalid('settings', cmd, `bad ${k}`);
        }
        if (s.socks_port < 1024) throw 'SOCKS 端口需为 1024–65535 之间的整数';
        if (s.http_port < 1024) throw 'HTTP 端口需为 1024–65535 之间的整数';
        if (s.socks_port === s.http_port) throw 'SOCKS 与 HTTP 端口不能相同';
        this.settings = { bypass_mainland: true, autostart: false, lang: 'zh-CN', ...s };
        this.autostart = !!this.settings.autostart;
        return structuredClone(this.settings);
      }
      case 'autostart_get':
        return this.autostart;
      case 'latency_test': {
        const id = need('nodeId', 'string');
        const n = find(id);
        if (!n) throw '节点不存在';
        const ms = this.latency.get(id);
        if (ms === undefined || ms === null) throw '超时';
        n.latency_ms = ms;
        return structuredClone(n);
      }
      case 'ip_probe': {
        const r = a.proxy ? this.ip.proxied : this.ip.direct;
        if (!r) throw '获取出口 IP 失败';
        return { ip: r.ip, country: '', city: '', code: '', label: r.label, ms: 5 };
      }
      case 'geo_resolve':
        return need('addresses').filter((x) => this.geo.has(x)).map((x) => ({ address: x, country: '', city: '', code: '', label: this.geo.get(x) }));
      case 'update_check':
        return structuredClone(this.update);
      case 'update_install':
        need('url', 'string');
        return null;
      case 'tip_ready':
      case 'main_ready':
      case 'tray_tip_open_main':
        return null;
      default:
        if (cmd.startsWith('plugin:')) {
          if (cmd === 'plugin:opener|open_url' && /^https?:\/\//.test(a.url ?? '')) return null;
          throw `Command ${cmd} not allowed by ACL`;
        }
        throw `Command ${cmd} not found`;
    }
  }
}
