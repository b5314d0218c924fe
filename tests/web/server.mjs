// The built server with a fresh data folder for browser tests, and the
// headless Chromium that drives it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const bin = process.env.VORDA_BIN || path.join(repo, 'build', 'vorda');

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

// The server process, listening on 127.0.0.1 only.
export async function startServer(adminPassword) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'vorda-web-'));
  const port = await freePort();
  const proc = spawn(bin, ['-server', '-nobrowser', '-data', dataDir, '-port', String(port)], {
    // VORDA_SAVE_CHECK: every save is checked against a whole encoding.
    env: {
      ...process.env,
      VORDA_ADMIN_PASSWORD: adminPassword,
      TZ: 'Asia/Ho_Chi_Minh',
      VORDA_LISTEN_ADDR: '127.0.0.1',
      VORDA_SAVE_CHECK: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  proc.stdout.on('data', d => { output += d; });
  proc.stderr.on('data', d => { output += d; });
  const exited = new Promise(resolve => proc.once('exit', resolve));
  // Never left running when this process ends early.
  const orphan = () => proc.kill('SIGKILL');
  process.once('exit', orphan);
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    if (proc.exitCode !== null) throw new Error(`server ended with ${proc.exitCode}:\n${output}`);
    try {
      if ((await fetch(base + '/login.html')).ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      proc.kill('SIGKILL');
      throw new Error(`server did not answer:\n${output}`);
    }
    await new Promise(r => setTimeout(r, 50));
  }
  return {
    base,
    // A JSON call to the API; a refusal fails with the status and the reply.
    async call(method, url, body, token) {
      const res = await fetch(base + url, {
        method,
        headers: { 'Content-Type': 'application/json', ...(token ? { 'X-Token': token } : {}) },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const data = await res.json();
      if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(data)}`);
      return data;
    },
    async stop() {
      if (proc.exitCode === null) {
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
// error on the page fails the test.
export async function withPage(browser, f) {
  const context = await browser.newContext({ locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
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
