import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { REPO } from './lib/server.mjs';
import { siteAndBrowser, atDocumentStart, recordingBridge } from './lib/browser.mjs';

const LINK_OPENER = readFileSync(path.join(REPO, 'src/platform/page/link_opener.js'), 'utf8');

// The script is one function expression; the platform calls it with the local
// scheme and the core's list of schemes it hands to the system. Here the test
// server's scheme stands for the local one, and the list is cut short, so the
// cases show that the list given, and nothing written in the script, decides.
const installed = (config) => `${LINK_OPENER}(${JSON.stringify(config)});\n`;
const LOCAL = { localScheme: 'http', systemSchemes: ['https', 'mailto'] };

const session = siteAndBrowser();

async function pageWith(config) {
  const context = await session.browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(recordingBridge());
  await page.addInitScript(atDocumentStart(installed(config)));
  await page.goto(`${session.server.base}/links`);
  return { page, close: () => context.close() };
}

// Clicks a link built from `link` and tells whether the script took the click
// (cancelled it) and what it asked the bridge. A listener of the test, added
// after the script's, cancels every click, so nothing navigates away.
function click(page, { link, init = {}, baseTarget = null, pageCancels = false }) {
  return page.evaluate(
    ({ link, init, baseTarget, pageCancels }) => {
      document.body.replaceChildren();
      document.querySelectorAll('base').forEach((b) => b.remove());
      if (baseTarget !== null) {
        const base = document.createElement('base');
        base.target = baseTarget;
        document.head.append(base);
      }
      const a = document.createElement('a');
      for (const [name, value] of Object.entries(link)) a.setAttribute(name, value);
      const inner = document.createElement('span');
      inner.textContent = 'lien';
      a.append(inner);
      document.body.append(a);
      if (pageCancels) a.addEventListener('click', (e) => e.preventDefault());
      let cancelled = null;
      window.addEventListener(
        'click',
        (e) => {
          cancelled = e.defaultPrevented;
          e.preventDefault();
        },
        { once: true }
      );
      window.__BRIDGE__.calls.length = 0;
      inner.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, ...init }));
      return { cancelled, calls: window.__BRIDGE__.calls.slice() };
    },
    { link, init, baseTarget, pageCancels }
  );
}

const opened = (url) => ({ cancelled: true, calls: [{ command: 'plugin:opener|open_url', args: { url } }] });
const leftAlone = { cancelled: false, calls: [] };

const cases = [
  { name: 'target _blank, https', link: { href: 'https://exemple.test/a', target: '_blank' }, expected: opened('https://exemple.test/a') },
  { name: 'target _BLANK in capitals', link: { href: 'https://exemple.test/b', target: '_BLANK' }, expected: opened('https://exemple.test/b') },
  { name: 'Ctrl-click without a target', link: { href: 'https://exemple.test/c' }, init: { ctrlKey: true }, expected: opened('https://exemple.test/c') },
  { name: 'Shift-click without a target', link: { href: 'https://exemple.test/d' }, init: { shiftKey: true }, expected: opened('https://exemple.test/d') },
  { name: 'the document base target', link: { href: 'https://exemple.test/e' }, baseTarget: '_blank', expected: opened('https://exemple.test/e') },
  { name: 'mailto, in the list', link: { href: 'mailto:contact@exemple.test', target: '_blank' }, expected: opened('mailto:contact@exemple.test') },
  { name: 'http, left out of the list', link: { href: 'http://exemple.test/f', target: '_blank' }, expected: leftAlone },
  { name: 'tel, left out of the list', link: { href: 'tel:+33100000000', target: '_blank' }, expected: leftAlone },
  { name: 'javascript:', link: { href: 'javascript:void 0', target: '_blank' }, expected: leftAlone },
  { name: 'file:', link: { href: 'file:///etc/passwd', target: '_blank' }, expected: leftAlone },
  { name: 'a plain click stays in the page', link: { href: 'https://exemple.test/g' }, expected: leftAlone },
  { name: 'a named target is no new window', link: { href: 'https://exemple.test/h', target: 'cadre' }, expected: leftAlone },
  { name: 'middle button', link: { href: 'https://exemple.test/i', target: '_blank' }, init: { button: 1 }, expected: leftAlone },
  { name: 'Alt held', link: { href: 'https://exemple.test/j', target: '_blank' }, init: { altKey: true }, expected: leftAlone },
  { name: 'Meta held', link: { href: 'https://exemple.test/k', target: '_blank' }, init: { metaKey: true }, expected: leftAlone },
  { name: 'an anchor without href', link: { target: '_blank' }, expected: leftAlone },
  { name: 'the page handled the click', link: { href: 'https://exemple.test/l', target: '_blank' }, pageCancels: true, expected: { cancelled: true, calls: [] } },
];

test('new-window links of a local page go to the system for the listed schemes only', async (t) => {
  const { page, close } = await pageWith(LOCAL);
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        assert.deepEqual(await click(page, c), c.expected);
      });
    }
  } finally {
    await close();
  }
});

test('on a page of another scheme, or without a usable configuration, the script does nothing', async (t) => {
  const link = { href: 'https://exemple.test/a', target: '_blank' };
  for (const [name, config] of [
    ['remote page', { localScheme: 'app', systemSchemes: ['https'] }],
    ['no configuration', undefined],
    ['no scheme list', { localScheme: 'http' }],
  ]) {
    await t.test(name, async () => {
      const { page, close } = await pageWith(config);
      try {
        assert.deepEqual(await click(page, { link }), leftAlone);
      } finally {
        await close();
      }
    });
  }
});
