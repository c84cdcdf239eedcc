// What the page instrumentation costs a page, measured in Chromium: the mean
// time of fetch (to a loopback resource), console.error and history.pushState,
// with and without the script, against a stub bridge that only counts calls.
// Run: node bench/page_overhead.mjs   (after tests/js/run has installed
// tests/js/node_modules)
//
// Chromium runs without a DevTools client: under Playwright every console
// message, request and same-document navigation also goes over the protocol,
// which costs far more than the script and drowns its cost. The page gets the
// stub bridge, then the marker and the script, as inline scripts ahead of its
// own, measures, and posts its figures back to the server.
import http from 'node:http';
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

const { CHROMIUM_ARGS, MARKER, INSTRUMENTATION } = await import(
  new URL('../tests/js/lib/browser.mjs', import.meta.url)
);

const ROUNDS = 5;
// Calls per block; blocks alternate between the two arms.
const PLANS = {
  // The real functions: what a page pays, amid the noise of real work.
  real: { fetch: { blocks: 30, calls: 10 }, consoleError: { blocks: 30, calls: 300 }, pushState: { blocks: 30, calls: 100 } },
  // The script over do-nothing stand-ins: its own cost, without that noise.
  hooks: { fetch: { blocks: 30, calls: 2000 }, consoleError: { blocks: 30, calls: 20000 }, pushState: { blocks: 30, calls: 20000 } },
};
const OPERATIONS = Object.keys(PLANS.real);

// Installed before everything else on the "hooks" page.
const STAND_INS = `console.error = function () {};
history.pushState = function () {};
var standInResponse = { status: 200, text: function () { return "ok"; } };
window.fetch = function () { return Promise.resolve(standInResponse); };`;

// Keeps the functions the page had before the script replaced them: the
// "without" arm calls these, in the same page, interleaved with the "with"
// arm. Other work on the machine then weighs on both arms alike.
const STUB_BRIDGE = `window.__BRIDGE__ = { count: 0, invoke: function () { this.count++; return Promise.resolve(null); } };
window.__native = { fetch: window.fetch, error: console.error, pushState: history.pushState };`;

// Runs in the page: per operation, the median over blocks of the mean
// microseconds per call, for each arm, and the median paired difference.
async function measure(plan) {
  const native = window.__native;
  const arms = {
    fetch: {
      without: () => native.fetch.call(window, '/ping').then((r) => r.text()),
      with: () => fetch('/ping').then((r) => r.text()),
    },
    consoleError: {
      without: (i) => native.error.call(console, 'banc', i),
      with: (i) => console.error('banc', i),
    },
    pushState: {
      without: (i) => native.pushState.call(history, null, '', '?sans=' + i),
      with: (i) => history.pushState(null, '', '?avec=' + i),
    },
  };
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const out = {};
  for (const op of Object.keys(plan)) {
    const { blocks, calls } = plan[op];
    const isAsync = op === 'fetch';
    const block = async (fn) => {
      const start = performance.now();
      if (isAsync) for (let i = 0; i < calls; i++) await fn(i);
      else for (let i = 0; i < calls; i++) fn(i);
      return ((performance.now() - start) * 1000) / calls;
    };
    await block(arms[op].without); // warm-up, both arms
    await block(arms[op].with);
    const without = [];
    const withScript = [];
    for (let b = 0; b < blocks; b++) {
      // Alternate which arm goes first so that neither always follows the other.
      if (b % 2) {
        withScript.push(await block(arms[op].with));
        without.push(await block(arms[op].without));
      } else {
        without.push(await block(arms[op].without));
        withScript.push(await block(arms[op].with));
      }
      // Let the reports' promise jobs run between blocks, not inside one.
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    out[op] = {
      without: median(without),
      with: median(withScript),
      difference: median(withScript.map((w, i) => w - without[i])),
    };
  }
  out.reports = window.__BRIDGE__.count;
  return out;
}

function pageFor(kind) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>banc</title>
<script>window.__post = window.fetch.bind(window);</script>
${kind === 'hooks' ? `<script>${STAND_INS}</script>` : ''}
<script>${STUB_BRIDGE}</script><script>${MARKER}${INSTRUMENTATION}</script>
<script>
addEventListener("load", () => setTimeout(async () => {
  let body;
  try { body = JSON.stringify(await (${measure})(${JSON.stringify(PLANS[kind])})); }
  catch (e) { body = JSON.stringify({ error: String(e) }); }
  await window.__post("/result", { method: "POST", body });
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
  } else if (pathname === '/real' || pathname === '/hooks') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    res.end(pageFor(pathname.slice(1)));
  } else {
    res.writeHead(204);
    res.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

async function runOnce(kind) {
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
      `${base}/${kind}`,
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
    // Chromium can take half a minute to wind down after SIGTERM; its state
    // is of no interest, so the group it leads is killed outright.
    try {
      process.kill(-chromium.pid, 'SIGKILL');
    } catch {}
    await exited;
    await rm(profile, { recursive: true, force: true });
  }
}

const rounds = { real: [], hooks: [] };
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const kind of ['real', 'hooks']) {
      const started = performance.now();
      const r = await runOnce(kind);
      process.stderr.write(`${kind} ${round + 1}: ${((performance.now() - started) / 1000).toFixed(1)} s\n`);
      if (r.error) throw new Error(r.error);
      // One report per wrapped console.error and pushState, warm-up included.
      const plan = PLANS[kind];
      const expected = ['consoleError', 'pushState'].reduce((n, op) => n + (plan[op].blocks + 1) * plan[op].calls, 0);
      if (r.reports < expected) throw new Error(`the script reported ${r.reports} calls of ${expected}: is it installed?`);
      rounds[kind].push(r);
    }
  }
} finally {
  server.close();
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

for (const [kind, title] of [
  ['real', 'real functions (fetch to loopback)'],
  ['hooks', 'the script alone, over do-nothing stand-ins'],
]) {
  console.log(`\n${title}: ${ROUNDS} page loads, median of alternating blocks, µs per call`);
  console.log('operation        calls   without      with  difference');
  for (const op of OPERATIONS) {
    const pick = (key) => median(rounds[kind].map((r) => r[op][key]));
    console.log(
      op.padEnd(14) +
        String(PLANS[kind][op].blocks * PLANS[kind][op].calls).padStart(7) +
        pick('without').toFixed(2).padStart(10) +
        pick('with').toFixed(2).padStart(10) +
        pick('difference').toFixed(2).padStart(12)
    );
  }
}
