import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closedPort } from './lib/server.mjs';
import { siteAndBrowser, instrumentedPage, recordingBridge, VERSION } from './lib/browser.mjs';
import { reports, reportsCausedBy, quiet } from './lib/reports.mjs';

const session = siteAndBrowser();
let context;

async function openFixture(options) {
  context = await session.browser.newContext();
  const page = await instrumentedPage(context, options);
  await page.goto(`${session.server.base}/instrumented.html`);
  return page;
}

async function closeFixture() {
  await context?.close();
  context = null;
}

const report = (kind, detail) => ({ command: 'debug_log', kind, detail });

// Each case acts in the page and names the reports it must cause, exactly.
// `unordered` where two independent paths (fetch hook, resource timing) race.
const cases = [
  {
    name: 'error thrown by an external script: message and absolute script URL',
    action: () => window.trigger.scriptError(),
    expected: (base) => [report('page', `Uncaught Error: boom depuis throw.js ${base}/throw.js`)],
  },
  {
    name: 'error event without message nor file name',
    action: () => window.trigger.errorEvent(),
    expected: () => [report('page', 'erreur ')],
  },
  {
    name: 'error event with a message and no file name',
    action: () => window.dispatchEvent(new ErrorEvent('error', { message: 'à moitié' })),
    expected: () => [report('page', 'à moitié ')],
  },
  {
    name: 'error event with a file name and no message',
    action: () => window.dispatchEvent(new ErrorEvent('error', { filename: 'https://exemple.test/a.js' })),
    expected: () => [report('page', 'erreur https://exemple.test/a.js')],
  },
  {
    name: 'plain error event, which carries neither message nor file name',
    action: () => window.dispatchEvent(new Event('error')),
    expected: () => [report('page', 'erreur ')],
  },
  {
    name: 'rejection with an Error',
    action: () => window.trigger.rejectError('raté'),
    expected: () => [report('page', 'promesse raté')],
  },
  {
    name: 'rejection with an Error without message',
    action: () => window.trigger.rejectValue(new Error('')),
    expected: () => [report('page', 'promesse Error')],
  },
  {
    name: 'rejection with a text',
    action: () => window.trigger.rejectValue('texte brut'),
    expected: () => [report('page', 'promesse texte brut')],
  },
  {
    name: 'rejection with undefined',
    action: () => window.trigger.rejectValue(undefined),
    expected: () => [report('page', 'promesse undefined')],
  },
  {
    name: 'console.error with text, Error, null and number',
    action: () => window.trigger.consoleError('a', new Error('b'), null, 42),
    expected: () => [report('console', 'a b null 42')],
  },
  {
    name: 'console.error with falsy values and message-less objects',
    action: () => window.trigger.consoleError(0, '', { message: 'm' }, new Error(''), false),
    expected: () => [report('console', '0  m Error false')],
  },
  {
    name: 'console.error without arguments',
    action: () => window.trigger.consoleError(),
    expected: () => [report('console', '')],
  },
  {
    name: 'detail cut to 500 UTF-16 code units',
    // 601 code units; the cut falls between the halves of a surrogate pair.
    action: () => window.trigger.consoleError('a' + '😀'.repeat(300)),
    expected: () => [report('console', ('a' + '😀'.repeat(300)).slice(0, 500))],
  },
  {
    name: 'fetch answered 404: URL as written, and absolute URL from resource timing',
    action: () => window.trigger.fetchStatus('absent.json'),
    expectedResult: 404,
    unordered: true,
    expected: (base) => [report('http', '404 absent.json'), report('http', `404 ${base}/absent.json`)],
  },
  {
    name: 'fetch of a Request uses its URL',
    action: () => window.trigger.fetchStatus(new Request('absent-requete.json')),
    expectedResult: 404,
    unordered: true,
    expected: (base) => [
      report('http', `404 ${base}/absent-requete.json`),
      report('http', `404 ${base}/absent-requete.json`),
    ],
  },
  {
    name: 'fetch of a URL object: empty URL text, resource timing still names it',
    action: () => window.trigger.fetchUrlObject('absent-objet.json'),
    expectedResult: 404,
    unordered: true,
    expected: (base) => [report('http', '404 '), report('http', `404 ${base}/absent-objet.json`)],
  },
  {
    name: 'fetch answered 200 reports nothing',
    action: () => window.trigger.fetchStatus('data.json'),
    expectedResult: 200,
    expected: () => [],
  },
  {
    name: 'pushState with a URL reports it before the history changes',
    action: () => {
      const seen = [];
      const bridge = window.__BRIDGE__;
      const invoke = bridge.invoke;
      bridge.invoke = function (command, args) {
        seen.push(location.pathname);
        return invoke.call(this, command, args);
      };
      window.trigger.pushRoute('/route/a?x=1#h');
      bridge.invoke = invoke;
      return { seen, now: location.pathname + location.search + location.hash };
    },
    expectedResult: { seen: ['/instrumented.html'], now: '/route/a?x=1#h' },
    expected: () => [report('route', '/route/a?x=1#h')],
  },
  {
    name: 'pushState with a URL object reports its text',
    action: () => window.trigger.pushRoute(new URL('/route/b', location.href)),
    expected: (base) => [report('route', `${base}/route/b`)],
  },
  {
    name: 'pushState without URL, with null or empty text, and replaceState report nothing',
    action: () => {
      history.pushState({ n: 1 }, '');
      history.pushState({ n: 2 }, '', null);
      history.pushState({ n: 3 }, '', undefined);
      history.pushState({ n: 4 }, '', '');
      window.trigger.replaceRoute('/remplacee');
      return [history.state, location.pathname];
    },
    expectedResult: [{ route: '/remplacee' }, '/remplacee'],
    expected: () => [],
  },
];

for (const c of cases) {
  test(`reports: ${c.name}`, async () => {
    const page = await openFixture();
    try {
      const expected = c.expected(session.server.base);
      const { result, reports: got } = await reportsCausedBy(page, c.action, undefined, expected.length);
      if ('expectedResult' in c) assert.deepEqual(result, c.expectedResult);
      if (c.unordered) {
        const key = (r) => JSON.stringify(r);
        assert.deepEqual(got.map(key).sort(), expected.map(key).sort());
      } else {
        assert.deepEqual(got, expected);
      }
    } finally {
      await closeFixture();
    }
  });
}

test('a network failure is reported and the page still sees the rejection', async () => {
  const page = await openFixture();
  try {
    const url = `http://127.0.0.1:${await closedPort()}/injoignable`;
    const { result, reports: got } = await reportsCausedBy(
      page,
      async (target) => {
        try {
          await fetch(target);
          return { rejected: false };
        } catch (reason) {
          return { rejected: true, typeError: reason instanceof TypeError, message: reason.message };
        }
      },
      url,
      1
    );
    assert.equal(result.rejected, true);
    assert.equal(result.typeError, true);
    assert.ok(result.message.length > 0);
    assert.deepEqual(got, [report('http', `échec ${url} ${result.message}`)]);
  } finally {
    await closeFixture();
  }
});

test('a document served 404 is reported once, from its navigation entry', async () => {
  context = await session.browser.newContext();
  try {
    const page = await instrumentedPage(context);
    const response = await page.goto(`${session.server.base}/introuvable.html`);
    assert.equal(response.status(), 404);
    await page.waitForFunction(() => window.__BRIDGE__.calls.length >= 1, null, { timeout: 5000 });
    await quiet(page, 400);
    assert.deepEqual(await reports(page), [report('http', `404 ${session.server.base}/introuvable.html`)]);
  } finally {
    await closeFixture();
  }
});

test('the marker is in place before the page runs its first script', async () => {
  const page = await openFixture();
  try {
    assert.deepEqual(await page.evaluate(() => window.fixture), { marker: VERSION, desktop: '1' });
  } finally {
    await closeFixture();
  }
});

test('the script adds no global name besides the marker', async () => {
  const names = async (instrument) => {
    context = await session.browser.newContext();
    try {
      const page = await instrumentedPage(context, { instrument });
      await page.goto(`${session.server.base}/instrumented.html`);
      // Exercise every hook, in case one defines a name lazily.
      await page.evaluate(async () => {
        console.error('x');
        await window.trigger.fetchStatus('absent.json');
        window.trigger.pushRoute('/ailleurs');
        window.trigger.errorEvent();
      });
      await quiet(page);
      return await page.evaluate(() => Object.getOwnPropertyNames(window));
    } finally {
      await closeFixture();
    }
  };
  const without = new Set(await names(false));
  const added = (await names(true)).filter((name) => !without.has(name));
  assert.deepEqual(added, ['__MIRVA_DESKTOP__']);
});

// Stand-ins installed before the script, so what the script forwards to them
// (receiver, arguments) and hands back to the page can be checked exactly.
const SPIES = `(function () {
  var spy = (window.spy = { calls: [], response: new Response("corps", { status: 200 }), reason: new Error("coupé"), fail: false });
  console.error = function () { spy.calls.push({ fn: "console.error", receiverIsConsole: this === console, args: Array.prototype.slice.call(arguments) }); return "retour console"; };
  window.fetch = function () { spy.calls.push({ fn: "fetch", receiver: this, args: Array.prototype.slice.call(arguments) }); return spy.fail ? Promise.reject(spy.reason) : Promise.resolve(spy.response); };
  history.pushState = function () { spy.calls.push({ fn: "pushState", receiverIsHistory: this === history, args: Array.prototype.slice.call(arguments) }); return "retour push"; };
})();`;

test('replaced functions forward receiver and arguments and hand back results untouched', async () => {
  const page = await openFixture({ before: SPIES });
  try {
    const seen = await page.evaluate(async () => {
      const out = {};
      const error = new Error('e');
      out.consoleReturn = console.error('a', error);
      const c = window.spy.calls.pop();
      const detached = console.error;
      detached('détachée');
      out.console = {
        receiverIsConsole: c.receiverIsConsole,
        sameArgs: c.args.length === 2 && c.args[1] === error,
        detachedReceiverIsConsole: window.spy.calls.pop().receiverIsConsole,
      };

      const receiver = { name: 'receveur' };
      const init = { method: 'POST' };
      const response = await fetch.call(receiver, 'x.json', init);
      const f = window.spy.calls.pop();
      out.fetch = {
        sameResponse: response === window.spy.response,
        sameReceiver: f.receiver === receiver,
        sameArgs: f.args.length === 2 && f.args[0] === 'x.json' && f.args[1] === init,
      };

      window.spy.fail = true;
      try {
        await fetch('y.json');
        out.rejection = 'none';
      } catch (reason) {
        out.rejection = reason === window.spy.reason ? 'same reason' : 'other reason';
      }

      const state = { s: 1 };
      out.pushReturn = history.pushState(state, 't', '/p');
      const p = window.spy.calls.pop();
      out.push = { receiverIsHistory: p.receiverIsHistory, sameArgs: p.args[0] === state && p.args[1] === 't' && p.args[2] === '/p' };
      return out;
    });
    assert.deepEqual(seen, {
      consoleReturn: 'retour console',
      console: { receiverIsConsole: true, sameArgs: true, detachedReceiverIsConsole: true },
      fetch: { sameResponse: true, sameReceiver: true, sameArgs: true },
      rejection: 'same reason',
      pushReturn: 'retour push',
      push: { receiverIsHistory: true, sameArgs: true },
    });
    await quiet(page);
    assert.deepEqual(await reports(page), [
      report('console', 'a e'),
      report('console', 'détachée'),
      report('http', 'échec y.json coupé'),
      report('route', '/p'),
    ]);
  } finally {
    await closeFixture();
  }
});

test('without a bridge the page works as usual', async () => {
  context = await session.browser.newContext();
  try {
    const page = await instrumentedPage(context, { bridge: null });
    const pageErrors = [];
    const consoleErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    page.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
    await page.goto(`${session.server.base}/instrumented.html`);
    const seen = await page.evaluate(async () => ({
      marker: window.fixture.marker,
      consoleReturn: window.trigger.consoleError('sans pont'),
      missing: await window.trigger.fetchStatus('absent.json'),
      found: await window.trigger.fetchStatus('data.json'),
      body: await fetch('data.json').then((r) => r.json()),
      pushed: window.trigger.pushRoute('/sans-pont'),
      state: history.state,
      event: (window.trigger.errorEvent(), 'dispatched'),
    }));
    await quiet(page);
    assert.deepEqual(seen, {
      marker: VERSION,
      consoleReturn: undefined,
      missing: 404,
      found: 200,
      body: { ok: true },
      pushed: `${session.server.base}/sans-pont`,
      state: { route: '/sans-pont' },
      event: 'dispatched',
    });
    assert.deepEqual(pageErrors, []);
    assert.ok(consoleErrors.includes('sans pont'), `console messages: ${JSON.stringify(consoleErrors)}`);
  } finally {
    await closeFixture();
  }
});

test('a bridge that refuses debug_log causes no report loop', async () => {
  const page = await openFixture({ bridge: recordingBridge({ refuse: true }) });
  try {
    await page.evaluate(() => {
      window.refusals = 0;
      window.addEventListener('unhandledrejection', (e) => {
        if (e.reason && /refusé/.test(e.reason.message)) window.refusals++;
      });
    });
    const first = await reportsCausedBy(page, () => window.trigger.consoleError('une fois'), undefined, 1);
    assert.deepEqual(first.reports, [report('console', 'une fois')]);

    // The page's own unhandled rejections are still reported, once each.
    const own = await reportsCausedBy(page, () => window.trigger.rejectError('la mienne'), undefined, 1);
    assert.deepEqual(own.reports, [report('page', 'promesse la mienne')]);

    assert.equal(await page.evaluate(() => window.refusals), 0);
  } finally {
    await closeFixture();
  }
});
