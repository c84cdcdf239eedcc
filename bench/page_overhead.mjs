// What the page instrumentation costs a page, measured in Chromium: the mean
// time of fetch (to a loopback resource), console.error and history.pushState,
// with and without the script, against a stub bridge that only counts calls.
// Run: node bench/page_overhead.mjs   (after tests/js/run has installed
// playwright-core in tests/js/node_modules)
import http from 'node:http';
import { createRequire } from 'node:module';

const require = createRequire(new URL('../tests/js/package.json', import.meta.url));
const { chromium } = require('playwright-core');
// The same injection as the tests: marker, script, at WebKit's document start.
const { CHROMIUM_ARGS, MARKER, INSTRUMENTATION, atDocumentStart } = await import(
  new URL('../tests/js/lib/browser.mjs', import.meta.url)
);

const ROUNDS = 5;
const COUNTS = { fetch: 400, consoleError: 4000, pushState: 4000 };

const STUB_BRIDGE = `window.__BRIDGE__ = { count: 0, invoke: function () { this.count++; return Promise.resolve(null); } };`;

const server = http.createServer((req, res) => {
  if (req.url === '/ping') {
    res.writeHead(200, { 'content-type': 'text/plain', 'cache-control': 'no-store' });
    res.end('ok');
  } else if (req.url === '/favicon.ico') {
    res.writeHead(204);
    res.end();
  } else {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>banc</title><p>banc</p>');
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

// Runs in the page: mean microseconds per call of each operation.
async function measure(counts) {
  const mean = async (n, once) => {
    for (let i = 0; i < Math.min(50, n); i++) await once(i); // warm-up
    const start = performance.now();
    for (let i = 0; i < n; i++) await once(i);
    return ((performance.now() - start) * 1000) / n;
  };
  const sync = (n, once) => {
    for (let i = 0; i < Math.min(200, n); i++) once(i);
    const start = performance.now();
    for (let i = 0; i < n; i++) once(i);
    return ((performance.now() - start) * 1000) / n;
  };
  return {
    fetch: await mean(counts.fetch, async () => {
      const response = await fetch('/ping');
      await response.text();
    }),
    consoleError: sync(counts.consoleError, (i) => console.error('banc', i)),
    pushState: sync(counts.pushState, (i) => history.pushState(null, '', '?etat=' + i)),
    reports: window.__BRIDGE__.count,
  };
}

// Without it Chromium ignores pushState past a few hundred calls.
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [...CHROMIUM_ARGS, '--disable-ipc-flooding-protection'],
});

const version = browser.version();
const results = { without: [], with: [] };
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const mode of round % 2 ? ['with', 'without'] : ['without', 'with']) {
      const page = await browser.newPage();
      await page.addInitScript(STUB_BRIDGE);
      if (mode === 'with') await page.addInitScript(atDocumentStart(MARKER + INSTRUMENTATION));
      await page.goto(`${base}/`);
      const r = await page.evaluate(measure, COUNTS);
      if (mode === 'with' && r.reports < COUNTS.consoleError + COUNTS.pushState) {
        throw new Error(`the script reported only ${r.reports} calls: is it installed?`);
      }
      results[mode].push(r);
      await page.close();
    }
  }
} finally {
  await browser.close();
  server.close();
}

const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

console.log(`Chromium ${version}, median of ${ROUNDS} rounds, µs per call`);
console.log('operation       calls   without      with   difference');
for (const op of ['fetch', 'consoleError', 'pushState']) {
  const without = median(results.without.map((r) => r[op]));
  const withScript = median(results.with.map((r) => r[op]));
  console.log(
    `${op.padEnd(14)}${String(COUNTS[op]).padStart(7)}${without.toFixed(2).padStart(10)}${withScript
      .toFixed(2)
      .padStart(10)}${(withScript - without).toFixed(2).padStart(13)}`
  );
}
