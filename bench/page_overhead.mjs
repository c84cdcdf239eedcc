// What the page instrumentation costs a page, measured in Chromium: the mean
// time of fetch (to a loopback resource), console.error and history.pushState,
// with and without the script, against a stub bridge that only counts calls.
// Run: node bench/page_overhead.mjs   (after tests/js/run has installed
// tests/js/node_modules)
//
// Chromium runs here without a DevTools client: under Playwright every
// console message, request and same-document navigation is also sent over
// the protocol, which costs far more than the script and drowns its cost.
// The page loads the stub bridge, then the marker and the script, as inline
// scripts ahead of its own, and posts its figures back to the server.
import http from 'node:http';
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

const { CHROMIUM_ARGS, MARKER, INSTRUMENTATION } = await import(
  new URL('../tests/js/lib/browser.mjs', import.meta.url)
);

const ROUNDS = 5;
const COUNTS = { fetch: 1000, consoleError: 20000, pushState: 20000 };
const OPERATIONS = ['fetch', 'consoleError', 'pushState'];

const STUB_BRIDGE = 'window.__BRIDGE__ = { count: 0, invoke: function () { this.count++; return Promise.resolve(null); } };';

// Runs in the page: mean microseconds per call of each operation.
async function measure(counts) {
  const timed = async (n, once) => {
    for (let i = 0; i < Math.min(200, n); i++) await once(i); // warm-up
    const start = performance.now();
    for (let i = 0; i < n; i++) await once(i);
    return ((performance.now() - start) * 1000) / n;
  };
  const timedSync = (n, once) => {
    for (let i = 0; i < Math.min(500, n); i++) once(i);
    const start = performance.now();
    for (let i = 0; i < n; i++) once(i);
    return ((performance.now() - start) * 1000) / n;
  };
  return {
    fetch: await timed(counts.fetch, async () => {
      const response = await fetch('/ping');
      await response.text();
    }),
    consoleError: timedSync(counts.consoleError, (i) => console.error('banc', i)),
    pushState: timedSync(counts.pushState, (i) => history.pushState(null, '', '?etat=' + i)),
    reports: window.__BRIDGE__.count,
  };
}

function pageFor(mode) {
  const injected = mode === 'with' ? `<script>${MARKER}${INSTRUMENTATION}</script>` : '';
  return `<!doctype html><html><head><meta charset="utf-8"><title>banc</title>
<script>${STUB_BRIDGE}</script>${injected}
<script>
addEventListener("load", () => setTimeout(async () => {
  let body;
  try { body = JSON.stringify(await (${measure})(${JSON.stringify(COUNTS)})); }
  catch (e) { body = JSON.stringify({ error: String(e) }); }
  await fetch("/result", { method: "POST", body });
}, 100));
</script></head><body><p>banc</p></body></html>`;
}

let pending = null; // { mode, resolve }
const server = http.createServer((req, res) => {
  const { pathname } = new URL(req.url, 'http://localhost');
  if (pathname === '/ping') {
    res.writeHead(200, { 'content-type': 'text/plain', 'cache-control': 'no-store' });
    res.end('ok');
  } else if (pathname === '/result') {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      res.writeHead(204);
      res.end();
      pending?.resolve(JSON.parse(body));
    });
  } else if (pathname === '/with' || pathname === '/without') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(pageFor(pathname.slice(1)));
  } else {
    res.writeHead(204);
    res.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

async function runOnce(mode) {
  const profile = await mkdtemp(path.join(tmpdir(), 'mirva-banc-'));
  const result = new Promise((resolve) => (pending = { resolve }));
  // Its own process group, so that ending it ends its helpers too.
  const chromium = spawn(
    '/usr/bin/chromium',
    [
      '--headless',
      ...CHROMIUM_ARGS,
      // Without it Chromium ignores pushState past a few hundred calls.
      '--disable-ipc-flooding-protection',
      `--user-data-dir=${profile}`,
      `${base}/${mode}`,
    ],
    { detached: true, stdio: 'ignore' }
  );
  const exited = new Promise((resolve) => chromium.on('exit', resolve));
  const timer = setTimeout(() => pending?.resolve({ error: 'no result within 120 s' }), 120_000);
  try {
    return await result;
  } finally {
    clearTimeout(timer);
    pending = null;
    try {
      process.kill(-chromium.pid, 'SIGTERM');
    } catch {}
    await exited;
    await rm(profile, { recursive: true, force: true });
  }
}

const results = { without: [], with: [] };
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const mode of round % 2 ? ['with', 'without'] : ['without', 'with']) {
      const r = await runOnce(mode);
      if (r.error) throw new Error(`${mode}: ${r.error}`);
      if (mode === 'with' && r.reports < COUNTS.consoleError + COUNTS.pushState) {
        throw new Error(`the script reported only ${r.reports} calls: is it installed?`);
      }
      results[mode].push(r);
    }
  }
} finally {
  server.close();
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

console.log(`Chromium, median of ${ROUNDS} rounds, µs per call`);
console.log('operation         calls   without      with  difference');
for (const op of OPERATIONS) {
  const without = median(results.without.map((r) => r[op]));
  const withScript = median(results.with.map((r) => r[op]));
  console.log(
    op.padEnd(14) +
      String(COUNTS[op]).padStart(8) +
      without.toFixed(2).padStart(10) +
      withScript.toFixed(2).padStart(10) +
      (withScript - without).toFixed(2).padStart(12)
  );
}
