// The built server with a fresh data folder for browser tests, and the
// headless Chromium that drives it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const bin = process.env.VORDA_BIN || path.join(repo, 'build', 'vorda');
// The build folder, where the test programs built beside the server are.
export const buildDir = path.dirname(path.resolve(bin));

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The TCP sockets process pid holds, from /proc: { localPort, remotePort,
// state } each, the state as /proc writes it ('0A' listening, '08' ended by
// the peer and not closed here yet).
export function socketsOf(pid) {
  const byInode = new Map();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      const port = address => parseInt(address.slice(address.lastIndexOf(':') + 1), 16);
      if (f.length > 9) byInode.set(f[9], { localPort: port(f[1]), remotePort: port(f[2]), state: f[3] });
    }
  }
  const held = [];
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m && byInode.has(m[1])) held.push(byInode.get(m[1]));
      } catch {
        // closed meanwhile
      }
    }
  } catch {
    // the process has ended
  }
  return held;
}

// Whether process pid holds a listening TCP socket on port.
function listensOn(pid, port) {
  return socketsOf(pid).some(s => s.localPort === port && s.state === '0A');
}

// Kept-alive connections to the test servers, as a browser keeps them.
const keptAlive = new http.Agent({ keepAlive: true });

// fetch for the test servers, with fetch's arguments (method, headers, a
// text or bytes as body) and a Response, without redirects. As a browser
// does, a request sent on a kept connection that the server closed before
// a byte of the reply came (its idle limit ran out as the request went, on
// a machine too busy to see the close in time) is sent again on a fresh
// connection; any other failure is the caller's.
export async function request(url, { method = 'GET', headers = {}, body } = {}) {
  const payload = body === undefined || body === null ? undefined : Buffer.from(body);
  const sent = { ...headers };
  if (payload) {
    sent['Content-Length'] = payload.length;
    const typed = Object.keys(sent).some(k => k.toLowerCase() === 'content-type');
    if (typeof body === 'string' && !typed) sent['Content-Type'] = 'text/plain;charset=UTF-8';
  }
  const once = agent => new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers: sent, agent }, res => {
      const chunks = [];
      res.on('data', c => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        const h = new Headers();
        for (let i = 0; i < res.rawHeaders.length; i += 2) h.append(res.rawHeaders[i], res.rawHeaders[i + 1]);
        const empty = method === 'HEAD' || res.statusCode === 204 || res.statusCode === 304;
        resolve(new Response(empty ? null : Buffer.concat(chunks), { status: res.statusCode, headers: h }));
      });
    });
    req.on('error', e => {
      e.beforeReply = req.reusedSocket && !req.res;
      reject(e);
    });
    req.end(payload);
  });
  try {
    return await once(keptAlive);
  } catch (e) {
    if (!e.beforeReply) throw e;
    return once(false);
  }
}

// Waits until the server proc answers on port: true once it does, false
// when it ended (its port taken); fails after 15 seconds.
async function answers(proc, port, output) {
  const deadline = Date.now() + 15000;
  for (;;) {
    if (proc.exitCode !== null || proc.signalCode !== null) {
      if (proc.exitCode === 0 || /đang được dùng/.test(output())) return false;
      throw new Error(`server ended with ${proc.exitCode ?? proc.signalCode}:\n${output()}`);
    }
    try {
      // Any reply: outside server mode the page is a redirect to the setup.
      await request(`http://127.0.0.1:${port}/login.html`);
      if (listensOn(proc.pid, port)) return true;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      proc.kill('SIGKILL');
      throw new Error(`server did not answer:\n${output()}`);
    }
    await new Promise(r => setTimeout(r, 50));
  }
}

// The server process, listening on 127.0.0.1 only; in server mode, or with
// { setup: true } as a machine on which nothing was chosen yet (config: the
// text of its cauhinh.json, when it has one); env adds variables of its
// environment.
export async function startServer(adminPassword, { setup = false, config, env = {} } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'vorda-web-'));
  if (config !== undefined) writeFileSync(path.join(dataDir, 'cauhinh.json'), config);
  // Test files run at once, and a port freePort found free can be handed to
  // another file's server before this one binds it: a server that finds its
  // port taken ends at once, and only a listener of this process counts as
  // ready. Such a start is tried again on another port.
  let port, proc, output, exited, orphan;
  for (let attempt = 1; ; ++attempt) {
    port = await freePort();
    const flags = ['-nobrowser', '-data', dataDir, '-port', String(port)];
    proc = spawn(bin, setup ? flags : ['-server', ...flags], {
      // VORDA_SAVE_CHECK: every save is checked against a whole encoding.
      env: { ...process.env, VORDA_ADMIN_PASSWORD: adminPassword, TZ: 'Asia/Ho_Chi_Minh', VORDA_LISTEN_ADDR: '127.0.0.1',
        VORDA_SAVE_CHECK: '1', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    output = '';
    proc.stdout.on('data', d => { output += d; });
    proc.stderr.on('data', d => { output += d; });
    exited = new Promise(resolve => proc.once('exit', resolve));
    // Never left running when this process ends early.
    const child = proc;
    orphan = () => child.kill('SIGKILL');
    process.once('exit', orphan);
    if (await answers(proc, port, () => output)) break;
    process.removeListener('exit', orphan);
    if (attempt === 5) throw new Error(`server ended with ${proc.exitCode}:\n${output}`);
  }
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    port,
    dataDir,
    // Freezes the server process, as a machine that stops answering does,
    // and lets it go on.
    pause() {
      proc.kill('SIGSTOP');
    },
    resume() {
      proc.kill('SIGCONT');
    },
    // A JSON call to the API; a refusal fails with the status and the reply.
    // A call that reaches no server says how the server ended, if it did.
    async call(method, url, body, token) {
      let res;
      try {
        res = await request(base + url, {
          method,
          headers: { 'Content-Type': 'application/json', ...(token ? { 'X-Token': token } : {}) },
          body: body === undefined ? undefined : JSON.stringify(body),
        });
      } catch (e) {
        const state = proc.exitCode !== null || proc.signalCode !== null
          ? `the server ended (${proc.exitCode ?? proc.signalCode})` : 'the server is still running';
        throw new Error(`${method} ${url}: ${e.message} (${e.code ?? ''}); ${state}:\n${output}`);
      }
      const data = await res.json();
      if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(data)}`);
      return data;
    },
    async stop() {
      if (proc.exitCode === null) {
        // A frozen server must go on to hear the request to stop.
        proc.kill('SIGCONT');
        proc.kill('SIGTERM');
        const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      process.removeListener('exit', orphan);
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Every launch runs on a fresh profile folder of its own. No host name but
// 127.0.0.1 resolves, so a page that links an outside service (the QR
// image, for one) cannot reach it from a test.
export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
}

// A fresh browser profile for f(page): its own storage and cookies; a script
// error on the page fails the test. options go to the browser context (a
// viewport, a device scale, a host app's user agent).
export async function withPage(browser, f, options = {}) {
  const context = await browser.newContext({ locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh', ...options });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  try {
    await f(page);
    assert.deepEqual(errors, [], 'script errors on the page');
  } finally {
    await context.close();
  }
}

// One server and one browser for the tests of a file: started before the
// first test, stopped after the last. `admin` is an administrator's token;
// `call` makes an API call with it unless another token is given. setup,
// when given, runs once they are up, in the same hook: the test runner
// does not wait for one top-level hook before it starts the next. vars:
// further variables of the server's environment.
export function serverForFile(setup, vars = {}) {
  const adminPassword = 'pw-' + randomBytes(6).toString('hex');
  const env = { adminPassword };
  before(async () => {
    env.server = await startServer(adminPassword, { env: vars });
    env.browser = await launchBrowser();
    env.admin = (await env.server.call('POST', '/api/login', { username: 'admin', password: adminPassword })).token;
    if (setup) await setup();
  });
  after(async () => {
    if (env.browser) await env.browser.close();
    if (env.server) await env.server.stop();
  });
  env.call = (method, url, body, token = env.admin) => env.server.call(method, url, body, token);
  return env;
}

// withPage with the session of token already stored, the session's
// reminders counted as shown and receipts not printed.
export function withSession(browser, token, f, options) {
  return withPage(browser, async page => {
    await page.addInitScript(t => {
      localStorage.setItem('qmt_tk', t);
      localStorage.setItem('qmt_pos_print', '0');
      sessionStorage.setItem('qmt_reminded', '1');
    }, token);
    await f(page);
  }, options);
}

// withSession of the file's administrator (env of serverForFile) at a hash
// of the back office, once its menu is drawn.
export function withBackOffice(env, hash, f, options) {
  return withSession(env.browser, env.admin, async page => {
    await page.goto(env.server.base + '/' + hash);
    await page.waitForSelector('#nav .grp');
    await f(page);
  }, options);
}

// The cells' texts of the rows of a list page.
export function listRows(page) {
  return page.$$eval('.lp-body tr[data-id]', rs => rs.map(r => [...r.cells].map(c => c.textContent.trim())));
}

// serverForFile for the tests of the POS page: `cashier` is a staff user
// with perms (username, name and password), and the settings hold the
// shop's bank account, whose notifications carry `webhookKey`, with
// `settings` over them; then setup runs.
export function posServerForFile(perms, settings, setup) {
  const env = serverForFile(async () => {
    await env.call('POST', '/api/users', { ...env.cashier, role: 'staff', perms, active: true });
    const me = await env.call('GET', '/api/me');
    await env.call('PUT', '/api/settings', {
      ...me.settings, bankBin: '970436', bankAccount: '0123456789', bankWebhookKey: env.webhookKey, ...settings,
    });
    await setup();
  });
  env.cashier = { username: 'thungan', name: 'Thu Ngân', password: 'pos-' + randomBytes(4).toString('hex') };
  env.webhookKey = 'khoa-' + randomBytes(6).toString('hex');
  return env;
}

// Logs the user in through the login page's "Bán hàng" button and waits for
// the POS page. The reminders that the login asks the POS to show count as
// already seen, unless { reminders: true }.
export async function loginAtPOS(page, base, user, { reminders = false } = {}) {
  if (!reminders) {
    await page.addInitScript(() => {
      if (location.pathname !== '/pos.html' || !sessionStorage.getItem('qmt_remind')) return;
      sessionStorage.removeItem('qmt_remind');
      sessionStorage.setItem('qmt_reminded', '1');
    });
  }
  await page.goto(base + '/login.html');
  await page.fill('#username', user.username);
  await page.fill('#password', user.password);
  await Promise.all([
    page.waitForURL(u => u.pathname === '/pos.html'),
    page.getByRole('button', { name: 'Bán hàng', exact: true }).click(),
  ]);
  await page.waitForSelector('#posSearch');
}

// A fresh profile logged in as the cashier of env (posServerForFile) at the
// POS page, for f(pos page, context); pages opened in the same profile share
// the session, and a script error on any of them fails the test.
export async function withCashierAtPOS(env, f) {
  const context = await env.browser.newContext({ locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
  const errors = [];
  context.on('page', p => p.on('pageerror', e => errors.push(e.message)));
  try {
    // Receipts go to the print dialog only when asked for here; blank
    // documents (the first one of a page, print frames) have no storage.
    await context.addInitScript(() => {
      if (location.protocol.startsWith('http')) localStorage.setItem('qmt_pos_print', '0');
    });
    const pos = await context.newPage();
    pos.on('pageerror', e => errors.push(e.message));
    await loginAtPOS(pos, env.server.base, env.cashier);
    await f(pos, context);
    assert.deepEqual(errors, [], 'script errors on the pages');
  } finally {
    await context.close();
  }
}

// The smallest PNG there is, one pixel: what a stand-in for the payment-QR
// image service answers.
export const PNG_1PX = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

// Types a code into the POS page's search box and presses Enter, as a
// scanner does.
export async function scan(page, code) {
  await page.fill('#posSearch', code);
  await page.press('#posSearch', 'Enter');
}

// Picks an entry of the POS page's menu.
export async function posMenu(page, entry) {
  await page.locator('#posMenu').click();
  await page.locator('.pos-menu button', { hasText: entry }).click();
}

// The Android shop app's side of the prompt bridge, as an init script with
// answers as its argument: a device command is answered from answers by
// the whole command or its first line (anything else "accepted"); a test
// may change them later in window.__answers. Every message is kept in
// window.__sent.
export function androidApp(answers) {
  window.__sent = [];
  window.__answers = { ...answers };
  window.prompt = (marker, data) => {
    window.__sent.push([marker, data]);
    if (marker !== '__vorda_dev__') return '';
    const has = k => Object.prototype.hasOwnProperty.call(window.__answers, k);
    const word = String(data).split('\n')[0];
    if (has(data)) return window.__answers[data];
    return has(word) ? window.__answers[word] : 'accepted';
  };
}

// A stand-in for a LAN receipt printer on 127.0.0.1: the jobs it took, each
// the bytes of one connection once it ended, and the address to print to.
export async function lanPrinter() {
  const jobs = [];
  const printer = createServer(sock => {
    const parts = [];
    sock.on('data', d => parts.push(d));
    sock.on('end', () => jobs.push(Buffer.concat(parts)));
  });
  await new Promise(r => printer.listen(0, '127.0.0.1', r));
  return { jobs, address: '127.0.0.1:' + printer.address().port, close: () => new Promise(r => printer.close(r)) };
}
