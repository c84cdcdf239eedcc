import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { REPO } from './lib/server.mjs';
import { siteAndBrowser } from './lib/browser.mjs';
import { journalBridge } from './lib/journal-bridge.mjs';

const WARM = 'rgb(255, 180, 168)';
const TEXT = 'rgb(244, 244, 244)';

const session = siteAndBrowser();

// Opens the viewer over a fresh journal holding `initial` ([kind, detail] pairs),
// runs `body(page)` and closes everything, whatever happens.
async function withJournal(initial, body, { contextOptions = {}, viewport, readDelay } = {}) {
  const context = await session.browser.newContext(contextOptions);
  try {
    const page = await context.newPage();
    if (viewport) await page.setViewportSize(viewport);
    await page.addInitScript(journalBridge(initial, { readDelay }));
    await page.goto(`${session.server.base}/dist/journal.html`);
    await body(page);
  } finally {
    await context.close();
  }
}

const rows = (page) => page.$$eval('#out > *', (els) => els.map((e) => e.textContent));
const journal = (page) => page.evaluate(() => window.__BRIDGE__.journal);

function waitForRows(page, count) {
  return page.waitForFunction((n) => document.querySelectorAll('#out > *').length >= n, count, { timeout: 5000 });
}

// Resolves once every read started so far, and `n` more begun later, have
// completed, whatever their outcome.
async function waitForReads(page, n) {
  const started = await page.evaluate(() => window.__BRIDGE__.journal.readsStarted);
  await page.waitForFunction((target) => window.__BRIDGE__.journal.readsDone >= target, started + n, { timeout: 10000 });
}

function log(page, kind, detail) {
  return page.evaluate(([k, d]) => window.__BRIDGE__.journal.log(k, d), [kind, detail]);
}

function assertNoRepeats(painted) {
  const seen = new Set();
  for (const text of painted) {
    assert.ok(!seen.has(text), `painted twice: ${text}`);
    seen.add(text);
  }
}

test('entries are painted oldest first as plain text, coloured by kind', async () => {
  const initial = [
    ['navigation', 'https://exemple.test/'],
    ['page', 'Uncaught TypeError: x is undefined https://exemple.test/app.js'],
    ['console', 'échec du chargement'],
    ['http', '500 https://exemple.test/api'],
    ['lien', 'https://ailleurs.test/'],
    ['route', '/<b>gras</b>&amp;'],
    // Loads share the kind of troubles, but not their colour.
    ['page', 'début https://exemple.test/docs#/a'],
    ['page', 'fin https://exemple.test/docs#/a'],
    ['page', 'échec https://exemple.test/ Pas de connexion réseau'],
    ['page', 'plantage https://exemple.test/'],
    ['page', 'début de la fin https://exemple.test/app.js'],
  ];
  const isLoad = ([kind, detail]) => kind === 'page' && /^(début|fin) \S+$/.test(detail);
  await withJournal(initial, async (page) => {
    await waitForRows(page, initial.length);
    const painted = await page.$$eval('#out > *', (els) =>
      els.map((e) => ({
        tag: e.tagName,
        className: e.className,
        text: e.textContent,
        elements: e.children.length,
        color: getComputedStyle(e).color,
        display: getComputedStyle(e).display,
      }))
    );
    const warm = new Set(['page', 'console', 'http']);
    assert.deepEqual(
      painted,
      initial.map(([kind, detail]) => ({
        tag: 'DIV',
        className: kind,
        text: `${kind}  ${detail}`,
        elements: 0,
        color: warm.has(kind) && !isLoad([kind, detail]) ? WARM : TEXT,
        display: 'block',
      }))
    );
  });
});

test('the page is laid out as designed', async () => {
  await withJournal([], async (page) => {
    const styles = await page.evaluate(() => {
      const pick = (sel, props) => {
        const cs = getComputedStyle(document.querySelector(sel));
        return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)]));
      };
      return {
        lang: document.documentElement.lang,
        title: document.title,
        root: pick(':root', ['color-scheme']),
        body: pick('body', ['margin-top', 'background-color', 'color', 'font-size']),
        header: pick('header', ['position', 'top', 'display', 'column-gap', 'align-items', 'padding-top', 'padding-left', 'background-color']),
        h1: pick('h1', ['flex-grow', 'margin-top', 'font-weight', 'font-size', 'letter-spacing', 'text-transform']),
        h1Text: document.querySelector('h1').textContent,
        buttons: [...document.querySelectorAll('header button')].map((b) => [b.id, b.textContent]),
        button: pick('#copy', ['background-color', 'color', 'border-top-width', 'border-top-style', 'border-top-color', 'border-top-left-radius', 'padding-top', 'padding-left']),
        out: pick('#out', ['margin-top', 'padding-top', 'padding-left', 'padding-bottom', 'white-space', 'word-break', 'font-size', 'line-height']),
      };
    });
    assert.deepEqual(styles, {
      lang: 'fr',
      title: 'Journal',
      root: { 'color-scheme': 'dark' },
      body: { 'margin-top': '0px', 'background-color': 'rgb(12, 12, 12)', color: TEXT, 'font-size': '13px' },
      header: {
        position: 'sticky',
        top: '0px',
        display: 'flex',
        'column-gap': '8px',
        'align-items': 'center',
        'padding-top': '12px',
        'padding-left': '14px',
        'background-color': 'rgb(12, 12, 12)',
      },
      h1: { 'flex-grow': '1', 'margin-top': '0px', 'font-weight': '600', 'font-size': '13px', 'letter-spacing': '0.52px', 'text-transform': 'uppercase' },
      h1Text: 'Journal',
      buttons: [['copy', 'Copier'], ['clear', 'Effacer']],
      button: {
        'background-color': 'rgba(0, 0, 0, 0)',
        color: TEXT,
        'border-top-width': '1px',
        'border-top-style': 'solid',
        'border-top-color': 'rgba(255, 255, 255, 0.24)',
        'border-top-left-radius': '8px',
        'padding-top': '6px',
        'padding-left': '10px',
      },
      out: {
        'margin-top': '0px',
        'padding-top': '0px',
        'padding-left': '14px',
        'padding-bottom': '24px',
        'white-space': 'pre-wrap',
        'word-break': 'break-word',
        'font-size': '13px',
        'line-height': '18.85px',
      },
    });
  });
});

test('the header stays on top and long lines wrap instead of widening the page', async () => {
  const initial = Array.from({ length: 120 }, (_, i) => ['route', `/r/${i}`]);
  initial.push(['page', 'x'.repeat(3000)], ['console', 'mot '.repeat(400)]);
  await withJournal(
    initial,
    async (page) => {
      await waitForRows(page, initial.length);
      const seen = await page.evaluate(() => {
        window.scrollTo(0, document.body.scrollHeight);
        const header = document.querySelector('header').getBoundingClientRect();
        return {
          scrolled: window.scrollY > 0,
          headerTop: header.top,
          headerOnTop: document.elementFromPoint(header.left + 2, header.top + 2).closest('header') !== null,
          overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        };
      });
      assert.deepEqual(seen, { scrolled: true, headerTop: 0, headerOnTop: true, overflow: 0 });
    },
    { viewport: { width: 640, height: 400 } }
  );
});

test('later entries appear at the next tick, read from the last seq shown', async () => {
  await withJournal([['navigation', 'a'], ['route', 'b']], async (page) => {
    await waitForRows(page, 2);
    await log(page, 'http', '404 c');
    await waitForRows(page, 3);
    await waitForReads(page, 1);
    assert.deepEqual(await rows(page), ['navigation  a', 'route  b', 'http  404 c']);
    const { readAfters } = await journal(page);
    assert.equal(readAfters[0], 0);
    assert.equal(readAfters.at(-1), 3);
    assert.ok(readAfters.includes(2), `reads: ${readAfters}`);
  });
});

// Where the reader is: at the end of the page or not, and the row just under
// the sticky header, with its distance from the top of the window.
function readerPosition(page) {
  return page.evaluate(() => {
    const root = document.scrollingElement;
    const below = document.querySelector('header').getBoundingClientRect().bottom + 2;
    const row = document.elementFromPoint(30, below);
    return {
      atEnd: root.scrollHeight - root.clientHeight - root.scrollTop <= 1,
      scrolled: root.scrollTop > 0,
      row: row && row.parentElement && row.parentElement.id === 'out' ? row.textContent : null,
      rowTop: row ? Math.round(row.getBoundingClientRect().top) : null,
      lastShown: document.querySelector('#out').lastElementChild.getBoundingClientRect().bottom <= window.innerHeight,
    };
  });
}

test('the view follows new rows at its end, stays put when scrolled up, and follows again back at the end', async () => {
  const initial = Array.from({ length: 80 }, (_, i) => ['route', `/r/${i}`]);
  await withJournal(
    initial,
    async (page) => {
      await waitForRows(page, initial.length);
      let seen = await readerPosition(page);
      assert.deepEqual([seen.atEnd, seen.scrolled, seen.lastShown], [true, true, true], 'opened at the newest rows');

      await log(page, 'http', '404 /suivi');
      await waitForRows(page, 81);
      seen = await readerPosition(page);
      assert.deepEqual([seen.atEnd, seen.lastShown], [true, true], 'a new row is followed');

      // The reader scrolls up by a few lines: new rows leave the view alone.
      await page.mouse.move(200, 200);
      await page.mouse.wheel(0, -300);
      await page.waitForFunction(() => {
        const root = document.scrollingElement;
        return root.scrollHeight - root.clientHeight - root.scrollTop > 100;
      });
      const before = await readerPosition(page);
      assert.ok(before.row, 'a row under the header');
      for (const n of [1, 2, 3]) await log(page, 'console', `pendant la lecture ${n}`);
      await waitForRows(page, 84);
      await waitForReads(page, 1);
      assert.deepEqual(await readerPosition(page), { ...before, lastShown: false });

      // Back at the end, the view follows again.
      await page.mouse.wheel(0, 100000);
      await page.waitForFunction(() => {
        const root = document.scrollingElement;
        return root.scrollHeight - root.clientHeight - root.scrollTop <= 1;
      });
      await log(page, 'route', '/de-nouveau-suivi');
      await waitForRows(page, 85);
      seen = await readerPosition(page);
      assert.deepEqual([seen.atEnd, seen.lastShown], [true, true], 'followed again');
    },
    { viewport: { width: 480, height: 320 } }
  );
});

test('scrolled up, the rows in view stay there while the oldest make way', async () => {
  await withJournal(
    [],
    async (page) => {
      const fill = async (from, count) => {
        await page.evaluate(
          ([f, c]) => {
            for (let i = f; i < f + c; i++) window.__BRIDGE__.journal.log('route', `/n/${i}`);
          },
          [from, count]
        );
        await page.waitForFunction((last) => document.querySelector('#out').lastElementChild?.textContent === `route  /n/${last}`,
          from + count - 1, { timeout: 5000 });
      };
      for (let batch = 0; batch < 5; batch++) await fill(batch * 400 + 1, 400);
      // Well inside the rows that stay once 400 more push the first 400 out.
      await page.evaluate(() => {
        const row = document.querySelector('#out').children[1000];
        window.scrollTo(0, window.scrollY + row.getBoundingClientRect().top - 100);
      });
      const before = await readerPosition(page);
      assert.ok(before.row && !before.atEnd, JSON.stringify(before));
      await fill(2001, 400);
      const after = await readerPosition(page);
      assert.equal((await rows(page))[0], 'route  /n/401');
      // Within the rounding of a scroll position.
      assert.ok(Math.abs(after.rowTop - before.rowTop) <= 1, `${before.rowTop} then ${after.rowTop}`);
      assert.deepEqual({ ...after, rowTop: 0 }, { ...before, rowTop: 0 });
    },
    { viewport: { width: 480, height: 320 } }
  );
});

test('a full journal of 400 entries is shown whole, oldest kept first', async () => {
  const initial = Array.from({ length: 450 }, (_, i) => ['route', `/n/${i + 1}`]);
  await withJournal(initial, async (page) => {
    await waitForRows(page, 400);
    await waitForReads(page, 1);
    const shown = await rows(page);
    assert.equal(shown.length, 400);
    assert.equal(shown[0], 'route  /n/51');
    assert.equal(shown.at(-1), 'route  /n/450');
  });
});

test('a journal that never stops growing keeps the newest 2,000 rows only', async () => {
  await withJournal([], async (page) => {
    // 2,600 entries, 400 at a time as the shell's journal would hold them.
    for (let batch = 0; batch < 6; batch++) {
      const first = batch * 400 + 1;
      await page.evaluate((from) => {
        for (let i = from; i < from + 400; i++) window.__BRIDGE__.journal.log('route', `/n/${i}`);
      }, first);
      await page.waitForFunction((last) => document.querySelector('#out').lastElementChild?.textContent === `route  /n/${last}`,
        first + 399, { timeout: 5000 });
    }
    await page.evaluate(() => { for (let i = 2401; i <= 2600; i++) window.__BRIDGE__.journal.log('route', `/n/${i}`); });
    await page.waitForFunction(() => document.querySelector('#out').lastElementChild?.textContent === 'route  /n/2600',
      null, { timeout: 5000 });
    const shown = await rows(page);
    assert.equal(shown.length, 2000);
    assert.equal(shown[0], 'route  /n/601');
    assert.equal(shown.at(-1), 'route  /n/2600');
  });
});

test('"Effacer" empties the view and the journal; later entries show alone', async () => {
  await withJournal([['page', 'p1'], ['console', 'c1']], async (page) => {
    await waitForRows(page, 2);
    await page.click('#clear');
    await page.waitForFunction(() => document.querySelectorAll('#out > *').length === 0);
    assert.equal((await journal(page)).entries.length, 0);
    await log(page, 'http', '500 après');
    await waitForRows(page, 1);
    await waitForReads(page, 2);
    assert.deepEqual(await rows(page), ['http  500 après']);
    const { readLog } = await journal(page);
    assert.equal(readLog.find((r) => r.clears === 1).after, 0, 'the first read after the clear starts from 0');
    assert.equal(readLog.at(-1).after, 3, 'reads go on from the new entry');
  });
});

test('a refused "Effacer" leaves the view as it was, without repeats', async () => {
  await withJournal([['page', 'p1'], ['route', 'r1']], async (page) => {
    await waitForRows(page, 2);
    await page.evaluate(() => {
      const j = window.__BRIDGE__.journal;
      j.failClear = 'effacement refusé';
      j.clearDelay = 300;
    });
    await page.click('#clear');
    await waitForReads(page, 2);
    await log(page, 'console', 'c2');
    await waitForRows(page, 3);
    await waitForReads(page, 1);
    const j = await journal(page);
    assert.equal(j.clears, 1);
    assert.deepEqual(await rows(page), ['page  p1', 'route  r1', 'console  c2']);
    assert.deepEqual(j.painted, ['page  p1', 'route  r1', 'console  c2']);
  });
});

test('a failing read shows one "journal" row, once, and polling goes on', async () => {
  await withJournal([['navigation', 'n1']], async (page) => {
    await waitForRows(page, 1);
    await page.evaluate(() => (window.__BRIDGE__.journal.failRead = 'debug_read : refusé'));
    await waitForReads(page, 3);
    assert.deepEqual(await rows(page), ['navigation  n1', 'journal  debug_read : refusé']);
    assert.equal(await page.$eval('#out', (o) => o.dataset.failed), '1');
    assert.equal(await page.$eval('#out > .journal', (r) => getComputedStyle(r).color), TEXT);

    // Clearing does not rearm the failure row.
    await page.click('#clear');
    await page.waitForFunction(() => document.querySelectorAll('#out > *').length === 0);
    await waitForReads(page, 2);
    assert.deepEqual(await rows(page), []);
    assert.equal(await page.$eval('#out', (o) => o.dataset.failed), '1');

    await page.evaluate(() => {
      window.__BRIDGE__.journal.failRead = null;
      window.__BRIDGE__.journal.log('route', '/revenu');
    });
    await waitForRows(page, 1);
    assert.deepEqual(await rows(page), ['route  /revenu']);
  });
});

test('a missing bridge is reported like a failing read', async () => {
  const context = await session.browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(`${session.server.base}/dist/journal.html`);
    await waitForRows(page, 1);
    const [row] = await page.$$eval('#out > *', (els) => els.map((e) => [e.className, e.textContent]));
    assert.equal(row[0], 'journal');
    assert.match(row[1], /^journal  \S/);
  } finally {
    await context.close();
  }
});

test('"Copier" puts one line per row on the clipboard', async () => {
  const initial = [['page', 'p <i>1</i>'], ['http', '404 /x'], ['route', '/y']];
  await withJournal(
    initial,
    async (page) => {
      await waitForRows(page, initial.length);
      await page.click('#copy');
      await page.waitForFunction(async () => (await navigator.clipboard.readText()).length > 0);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'page  p <i>1</i>\nhttp  404 /x\nroute  /y');
    },
    { contextOptions: { permissions: ['clipboard-read', 'clipboard-write'] } }
  );
});

test('slow reads never paint an entry twice', async () => {
  const initial = [['page', 'p1'], ['console', 'c1'], ['http', 'h1']];
  // Replies take 1 s, from the first read on, while ticks come every 400 ms.
  await withJournal(
    initial,
    async (page) => {
      await waitForRows(page, 3);
      await log(page, 'route', '/pendant');
      await waitForRows(page, 4);
      await waitForReads(page, 2);
      const j = await journal(page);
      assertNoRepeats(j.painted);
      assert.deepEqual(await rows(page), ['page  p1', 'console  c1', 'http  h1', 'route  /pendant']);
    },
    { readDelay: 1000 }
  );
});

test('entries cleared by "Effacer" never come back from a read in flight', async () => {
  await withJournal([], async (page) => {
    await waitForReads(page, 1);
    // A read begun now carries e1 and e2 and answers only after the clear.
    await page.evaluate(() => {
      const j = window.__BRIDGE__.journal;
      j.hold();
      j.log('page', 'e1');
      j.log('console', 'e2');
      j.startedWithEntries = j.readsStarted;
    });
    await page.waitForFunction(() => {
      const j = window.__BRIDGE__.journal;
      return j.readsStarted > j.startedWithEntries && j.readsDone < j.readsStarted;
    });
    await page.click('#clear');
    await page.evaluate(() => window.__BRIDGE__.journal.release());
    await waitForReads(page, 3);
    assert.deepEqual(await rows(page), []);
    assert.ok(!(await journal(page)).painted.some((t) => /e[12]$/.test(t)), 'a cleared entry was painted');

    await log(page, 'route', 'e3');
    await waitForRows(page, 1);
    await waitForReads(page, 1);
    assert.deepEqual(await rows(page), ['route  e3']);
  });
});

test('screenshot of a journal holding every kind of row', async () => {
  const initial = [
    ['navigation', 'http://127.0.0.1:5173/'],
    ['route', '/projets/42'],
    ['page', 'Uncaught TypeError: Cannot read properties of undefined (reading "id") http://127.0.0.1:5173/assets/app.js'],
    ['console', 'échec de la synchronisation <script>alert(1)</script>'],
    ['http', '404 http://127.0.0.1:5173/api/projets/42/' + 'segment-tres-long-'.repeat(8)],
    ['http', '500 http://127.0.0.1:5173/api/recherche?q=' + 'abcdefghij'.repeat(16)],
    ['lien', 'https://exemple.test/documentation'],
    ['journal', 'debug_read : refusé'],
  ];
  await withJournal(
    initial,
    async (page) => {
      await waitForRows(page, initial.length);
      const dir = path.join(REPO, 'build/screenshots');
      await mkdir(dir, { recursive: true });
      const png = await page.screenshot({ path: path.join(dir, 'journal-chromium.png') });
      assert.deepEqual([...png.subarray(1, 4)].map((b) => String.fromCharCode(b)).join(''), 'PNG');
    },
    { viewport: { width: 720, height: 360 } }
  );
});
