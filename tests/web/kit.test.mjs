// The kit's own calls to a test server, on a machine too busy to run the
// tests' process in time.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { test } from 'node:test';
import { socketsOf, startServer } from './server.mjs';

// Holds this thread until condition() holds or limit ms have passed: nothing
// else of this process runs meanwhile, as when a loaded machine gives it no
// time. Whether it held.
function holdUntil(condition, limit) {
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (const end = Date.now() + limit; !condition();) {
    if (Date.now() > end) return false;
    Atomics.wait(pause, 0, 0, 20);
  }
  return true;
}

test('a call on a kept connection that the server ended at its idle limit goes again on a fresh one', async () => {
  const password = 'pw-' + randomBytes(6).toString('hex');
  const server = await startServer(password);
  try {
    await server.call('GET', '/api/whoami');
    // The server ends the idle connection; this process, held, sees it only
    // once the next call has gone out on it.
    const ended = () => socketsOf(process.pid).some(s => s.remotePort === server.port && s.state === '08');
    assert.ok(holdUntil(ended, 20000), 'the server kept an idle connection open past its limit');
    const login = await server.call('POST', '/api/login', { username: 'admin', password });
    assert.match(login.token, /^[0-9a-f]{48}$/);
  } finally {
    await server.stop();
  }
});
