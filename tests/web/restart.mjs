// The built server on a data folder and a port of the test's own, which the
// test stops (as the shop's PC does: SIGTERM) and starts again on the same
// folder and port, so that a page open on it finds it again.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildDir, freePort, request } from './server.mjs';

const bin = process.env.VORDA_BIN || path.join(buildDir, 'vorda');

export async function restartableServer(adminPassword) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'vorda-restart-'));
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  let proc = null;
  let exited = null;
  let output = '';
  const kill = () => proc && proc.kill('SIGKILL');
  process.once('exit', kill);

  const server = {
    base,
    port,
    dataDir,
    // Starts the server and waits until it answers (30 s at most).
    async start() {
      output = '';
      proc = spawn(bin, ['-server', '-nobrowser', '-data', dataDir, '-port', String(port)], {
        env: { ...process.env, VORDA_ADMIN_PASSWORD: adminPassword, TZ: 'Asia/Ho_Chi_Minh',
          VORDA_LISTEN_ADDR: '127.0.0.1', VORDA_SAVE_CHECK: '1' },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      proc.stdout.on('data', d => { output += d; });
      proc.stderr.on('data', d => { output += d; });
      const child = proc;
      exited = new Promise(resolve => child.once("exit", resolve));
      const deadline = Date.now() + 30000;
      for (;;) {
        if (child.exitCode !== null || child.signalCode !== null) {
          throw new Error(`server ended with ${child.exitCode ?? child.signalCode}:\n${output}`);
        }
        try {
          if ((await request(base + '/login.html')).ok) return;
        } catch {
          // not listening yet
        }
        if (Date.now() > deadline) throw new Error(`server did not answer:\n${output}`);
        await new Promise(r => setTimeout(r, 50));
      }
    },
    // Stops it as the console's stop does and waits until it has ended.
    async stop() {
      if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
      proc.kill('SIGTERM');
      const timer = setTimeout(kill, 15000);
      const code = await exited;
      clearTimeout(timer);
      if (code !== 0) throw new Error(`server ended with ${code}:\n${output}`);
    },
    async call(method, url, body, token) {
      const res = await request(base + url, {
        method,
        headers: { 'Content-Type': 'application/json', ...(token ? { 'X-Token': token } : {}) },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const data = await res.json();
      if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${JSON.stringify(data)}`);
      return data;
    },
    // Stops it if it runs and removes its folder.
    async close() {
      await server.stop().catch(() => kill());
      process.removeListener('exit', kill);
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
  return server;
}
