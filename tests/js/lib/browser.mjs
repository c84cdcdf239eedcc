import { readFileSync } from 'node:fs';
import path from 'node:path';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';
import { REPO, startServer } from './server.mjs';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launch(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

// One fixture site and one browser for all the tests of a file, started
// before the first and closed after the last: `session.server`,
// `session.browser`.
export function siteAndBrowser() {
  const session = {};
  before(async () => {
    session.server = await startServer();
    session.browser = await launch();
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}

// The project's version, as written once in the build files.
export const VERSION = readFileSync(path.join(REPO, 'CMakeLists.txt'), 'utf8').match(
  /project\(\w+ VERSION ([0-9.]+)/,
)[1];

// The two lines the shell writes in front of the instrumentation script.
export const MARKER =
  `window.__MIRVA_DESKTOP__ = "${VERSION}";\n` +
  'if (document.documentElement) document.documentElement.dataset.desktop = "1";\n';

export const INSTRUMENTATION = readFileSync(path.join(REPO, 'src/shell/scripts/instrumentation.js'), 'utf8');

// WebKit runs document-start user scripts once the root element exists;
// Chromium's init scripts run before it does. Waiting for the root element
// (the parser's microtask checkpoint comes before the first <script> runs)
// gives Chromium WebKit's timing. The text is evaluated as a global script,
// like a user script, so a stray top-level declaration would still leak.
export function atDocumentStart(source) {
  return `(function (source) {
  if (window !== window.top) return;
  if (document.documentElement) { (0, eval)(source); return; }
  var watcher = new MutationObserver(function () {
    if (!document.documentElement) return;
    watcher.disconnect();
    (0, eval)(source);
  });
  watcher.observe(document, { childList: true });
})(${JSON.stringify(source)});`;
}

// Records every call; `refuse` makes invoke answer with a rejected promise,
// as the shell does for a document it does not trust.
export function recordingBridge({ refuse = false } = {}) {
  return `(function () {
  var calls = [];
  window.__BRIDGE__ = {
    calls: calls,
    invoke: function (command, args) {
      calls.push({ command: command, args: args });
      return ${refuse ? 'Promise.reject(new Error(command + " refusé"))' : 'Promise.resolve(null)'};
    }
  };
})();`;
}

// A page with (optionally) a bridge, then the marker and the instrumentation
// as the shell injects them.
export async function instrumentedPage(context, { bridge = recordingBridge(), before = '', instrument = true } = {}) {
  const page = await context.newPage();
  if (bridge) await page.addInitScript(bridge);
  if (before) await page.addInitScript(before);
  if (instrument) await page.addInitScript(atDocumentStart(MARKER + INSTRUMENTATION));
  return page;
}
