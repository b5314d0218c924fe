// Runs the real front-end scripts in a fresh context with the few browser
// objects they touch at load time, so that their functions can be called
// from Node.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = fileURLToPath(new URL('../../web/', import.meta.url));

class MemoryStorage {
  #items = new Map();
  getItem(k) { return this.#items.has(k) ? this.#items.get(k) : null; }
  setItem(k, v) { this.#items.set(k, String(v)); }
  removeItem(k) { this.#items.delete(k); }
}

// now: the fixed "current" time of the context (a time text with offset);
// globals: further objects the scripts find at load time (a page's document
// for the back-office scripts, which start only when it holds the frame);
// search, hash and pathname: the page's address; userAgent: the host's.
// The address rewrites of history.replaceState are kept in ctx.replaced.
export function loadScripts(files, { now, search = '', hash = '', pathname = '/', userAgent = 'node', globals = {} } = {}) {
  const replaced = [];
  const ctx = vm.createContext({
    ...globals,
    console,
    URL,
    URLSearchParams,
    setTimeout,
    clearTimeout,
    AbortController,
    btoa,
    atob,
    localStorage: new MemoryStorage(),
    sessionStorage: new MemoryStorage(),
    location: { search, hash, pathname, href: '' },
    history: { state: null, length: 1, replaceState: (state, title, url) => replaced.push(url) },
    navigator: { userAgent },
    replaced,
  });
  ctx.window = ctx;
  if (now) {
    ctx.FIXED_NOW = Date.parse(now);
    vm.runInContext(`{
      const RealDate = Date;
      globalThis.Date = class extends RealDate {
        constructor(...a) { if (a.length) super(...a); else super(FIXED_NOW); }
        static now() { return FIXED_NOW; }
      };
    }`, ctx);
  }
  for (const f of files) vm.runInContext(readFileSync(root + f, 'utf8'), ctx, { filename: f });
  return ctx;
}

export const run = (ctx, code) => vm.runInContext(code, ctx);
