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
    name: 'pushState with a URL reports it once the history has taken it',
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
    expectedResult: { seen: ['/route/a'], now: '/route/a?x=1#h' },
    expected: () => [report('route', '/route/a?x=1#h')],
  },
  {
    name: 'pushState with a URL object reports its text',
    action: () => window.trigger.pushRoute(new URL('/route/b', location.href)),
    expected: (base) => [report('route', `${base}/route/b`)],
  },
  {
    name: 'pushState without URL, with null or empty text, reports nothing',
    action: () => {
      const start = history.length;
      history.pushState({ n: 1 }, '');
      history.pushState({ n: 2 }, '', null);
      history.pushState({ n: 3 }, '', undefined);
      history.pushState({ n: 4 }, '', '');
      return [history.state, history.length - start];
    },
    expectedResult: [{ n: 4 }, 4],
    expected: () => [],
  },
  {
    name: 'replaceState reports a new URL as written, and nothing when the URL stays',
    action: () => {
      const start = history.length;
      history.replaceState({ n: 1 }, '');
      history.replaceState({ n: 2 }, '', location.href);
      history.replaceState({ n: 3 }, '', 'instrumented.html');
      window.trigger.replaceRoute('/remplacee?a=1');
      history.replaceState({ n: 4 }, '', '/remplacee?a=1');
      history.replaceState({ n: 5 }, '', null);
      return [history.state, location.pathname + location.search, history.length - start];
    },
    expectedResult: [{ n: 5 }, '/remplacee?a=1', 0],
    expected: () => [report('route', '/remplacee?a=1')],
  },
  {
    name: 'a push or replace the engine refuses (another origin) throws as before and reports nothing',
    action: () => {
      const start = history.length;
      const outcome = (fn) => {
        try {
          fn();
          return 'accepted';
        } catch (e) {
          return e.name;
        }
      };
      return [
        outcome(() => history.pushState({}, '', 'https://ailleurs.test/piege')),
        outcome(() => history.replaceState({}, '', 'https://ailleurs.test/piege')),
        outcome(() => window.trigger.pushRoute('//ailleurs.test/autre')),
        location.pathname,
        history.length - start,
      ];
    },
    expectedResult: ['SecurityError', 'SecurityError', 'SecurityError', '/instrumented.html', 0],
    expected: () => [],
  },
  {
    name: 'back and forward report the URL they lead to, once each',
    action: async () => {
      const popped = () => new Promise((resolve) => window.addEventListener('popstate', resolve, { once: true }));
      window.trigger.pushRoute('/un');
      window.trigger.pushRoute('/deux?x=2');
      let wait = popped();
      history.back();
      await wait;
      wait = popped();
      history.back();
      await wait;
      wait = popped();
      history.go(2);
      await wait;
      return location.pathname + location.search;
    },
    expectedResult: '/deux?x=2',
    expected: (base) => [
      report('route', '/un'),
      report('route', '/deux?x=2'),
      report('route', `${base}/un`),
      report('route', `${base}/instrumented.html`),
      report('route', `${base}/deux?x=2`),
    ],
  },
  {
    name: 'moves to an anchor (assignment, link, back) report once each, not once per event',
    action: async () => {
      const events = [];
      window.addEventListener('popstate', () => events.push('popstate'));
      const changed = () => new Promise((resolve) => window.addEventListener('hashchange', resolve, { once: true }));
      let wait = changed();
      location.hash = '#ici';
      await wait;
      const link = document.body.appendChild(document.createElement('a'));
      link.href = '#la';
      wait = changed();
      link.click();
      await wait;
      wait = changed();
      history.back();
      await wait;
      // Setting the hash it already has moves nothing.
      location.hash = '#ici';
      await new Promise((resolve) => setTimeout(resolve, 50));
      return events;
    },
    expectedResult: ['popstate', 'popstate', 'popstate'],
    expected: (base) => [
      report('route', `${base}/instrumented.html#ici`),
      report('route', `${base}/instrumented.html#la`),
      report('route', `${base}/instrumented.html#ici`),
    ],
  },
  {
    name: 'a router that saves its state on every move adds no route of its own',
    action: async () => {
      // As routers do: the state is replaced, the URL kept, in their popstate listener.
      window.addEventListener('popstate', () => history.replaceState({ scroll: 1 }, '', location.href));
      window.trigger.pushRoute('/page/1');
      history.replaceState({ scroll: 0 }, '', location.pathname);
      const popped = new Promise((resolve) => window.addEventListener('popstate', resolve, { once: true }));
      history.back();
      await popped;
      return history.state;
    },
    expectedResult: { scroll: 1 },
    expected: (base) => [report('route', '/page/1'), report('route', `${base}/instrumented.html`)],
  },
  {
    name: 'a thrown error without a file name in its event is placed by its stack',
    action: () => {
      const error = window.trigger.errorFromScript('venue de trigger.js');
      window.dispatchEvent(new ErrorEvent('error', { message: 'sans fichier', error }));
      window.dispatchEvent(new ErrorEvent('error', { message: 'fichier undefined', filename: 'undefined', error }));
    },
    expected: (base) => [
      report('page', `sans fichier ${base}/trigger.js`),
      report('page', `fichier undefined ${base}/trigger.js`),
    ],
  },
  {
    name: 'an error thrown by code run from a text is placed in the page',
    action: () => window.trigger.throwFromText('depuis un texte'),
    expected: (base) => [report('page', `Uncaught Error: depuis un texte ${base}/instrumented.html`)],
  },
  {
    name: 'an error thrown by eval is placed in the script that ran eval',
    action: () => window.trigger.throwFromEval('par eval'),
    expected: (base) => [report('page', `Uncaught Error: par eval ${base}/trigger.js`)],
  },
  {
    name: 'a thrown value without stack is placed in the page; a made-up event without one stays unplaced',
    action: () => {
      window.dispatchEvent(new ErrorEvent('error', { message: 'une chaîne', error: 'lancée' }));
      window.dispatchEvent(new ErrorEvent('error', { message: 'pile piégée', error: { get stack() { throw new Error('non'); } } }));
      window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }));
    },
    expected: (base) => [
      report('page', `une chaîne ${base}/instrumented.html`),
      report('page', `pile piégée ${base}/instrumented.html`),
      report('page', 'Script error. '),
    ],
  },
];

// console.error of one value that is no text: what the journal gets.
// Each `make` runs in the page.
const consoleValues = [
  ['plain object', () => ({ a: 1, b: 'x', c: [1, 2, { d: null }], e: undefined, f: true }),
    '{"a":1,"b":"x","c":[1,2,{"d":null}],"e":undefined,"f":true}'],
  ['array, not its joined text', () => [1, 'deux', [3], {}], '[1,"deux",[3],{}]'],
  ['empty object and array', () => [{}, []], '[{},[]]'],
  ['errors inside: name and message', () => ({ e: new TypeError('mauvais type'), f: new Error(''), g: new DOMException('non', 'AbortError') }),
    '{"e":"TypeError: mauvais type","f":"Error","g":"AbortError: non"}'],
  ['cycles', () => { const o = { n: 1, list: [] }; o.self = o; o.list.push(o, [o]); return o; },
    '{"n":1,"list":[[cycle],[[cycle]]],"self":[cycle]}'],
  ['the same object twice is no cycle', () => { const o = { x: 1 }; return [o, o]; }, '[{"x":1},{"x":1}]'],
  ['DOM nodes', () => {
    const div = document.createElement('div');
    div.id = 'principal';
    div.className = ' carte  active ';
    return { div, body: document.body, text: document.createTextNode('t'), doc: document };
  }, '{"div":<div#principal.carte.active>,"body":<body>,"text":#text,"doc":#document}'],
  ['a DOM node alone', () => document.body, '<body>'],
  ['functions, symbols, BigInt', () => ({ f() {}, g: function nommee() {}, h: () => 1, s: Symbol('s'), n: 10n, a: [() => 2] }),
    '{"f":[function f],"g":[function nommee],"h":[function h],"s":Symbol(s),"n":10n,"a":[[function]]}'],
  ['depth bounded', () => ({ a: { b: { c: { d: 1 } } }, l: [[[[1]]]] }), '{"a":{"b":{"c":{…}}},"l":[[[…]]]}'],
  ['items bounded', () => Array.from({ length: 30 }, (_, i) => i), `[${Array.from({ length: 20 }, (_, i) => i).join(',')},…]`],
  ['keys bounded', () => Object.fromEntries(Array.from({ length: 25 }, (_, i) => [`k${i}`, i])),
    `{${Array.from({ length: 20 }, (_, i) => `"k${i}":${i}`).join(',')},…}`],
  ['long and special strings', () => ({ s: 'é'.repeat(130), q: 'a"b\\c\nd\u0001' }), `{"s":"${'é'.repeat(120)}…","q":"a\\"b\\\\c\\nd\\u0001"}`],
  ['a huge array costs its first items only', () => ({ big: new Array(1e6).fill(7), bytes: new Uint8Array(1e6) }),
    `{"big":[${Array(20).fill(7).join(',')},…],"bytes":Uint8Array(1000000)}`],
  ['Map and Set', () => ({ m: new Map([['k', 1], [2, { v: 2 }]]), s: new Set([1, 'a']) }),
    '{"m":Map(2) {"k":1,2:{"v":2}},"s":Set(2) [1,"a"]}'],
  ['a class instance and a null-prototype object', () => {
    class Point { constructor() { this.x = 1; } }
    const bare = Object.create(null);
    bare.y = 2;
    return [new Point(), bare];
  }, '[Point {"x":1},{"y":2}]'],
  ['values that speak for themselves', () => ({ d: new Date(0), u: new URL('https://exemple.test/a?b=1'), r: /x+/g }),
    '{"d":"1970-01-01T00:00:00.000Z","u":"https://exemple.test/a?b=1","r":"/x+/g"}'],
  ['a URL alone keeps its text', () => new URL('https://exemple.test/seul'), 'https://exemple.test/seul'],
  ['getters that throw', () => ({ get mauvais() { throw new Error('piège'); }, bon: 1 }), '{"mauvais":[erreur],"bon":1}'],
  ['a proxy that refuses everything', () => new Proxy({}, new Proxy({}, { get: () => () => { throw new Error('non'); } })), '{?}'],
  ['a getter that logs while being read', () => ({ get bavard() { console.error('dedans'); return 'lu'; } }), '{"bavard":"lu"}'],
  ['the window', () => ({ w: window }), '{"w":[Window]}'],
];

for (const [name, make, detail] of consoleValues) {
  cases.push({
    name: `console.error of ${name}`,
    action: `console.error((${make.toString()})())`,
    expected: () => [report('console', detail)],
  });
}

// The length bound holds over many arguments too: the report is cut, not built whole.
cases.push({
  name: 'console.error of many large objects is cut at 500',
  action: () => {
    const big = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`cle${i}`, 'v'.repeat(100)]));
    console.error(big, big, big, big);
  },
  expected: () => {
    const one = `{${Array.from({ length: 20 }, (_, i) => `"cle${i}":"${'v'.repeat(100)}"`).join(',')}}`;
    return [report('console', one.slice(0, 500))];
  },
});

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

test('a page that replaced the built-ins still gets exact reports', async () => {
  const page = await openFixture();
  try {
    const { result, reports: got } = await reportsCausedBy(
      page,
      () => {
        const saved = [];
        const broken = () => {
          throw new Error('remplacé');
        };
        const targets = [
          [window, 'String'], [window, 'Reflect'], [JSON, 'stringify'], [Array, 'isArray'],
          [Array.prototype, 'join'], [Array.prototype, 'slice'], [Array.prototype, 'indexOf'],
          [String.prototype, 'slice'], [String.prototype, 'indexOf'], [String.prototype, 'charCodeAt'],
          [Function.prototype, 'apply'], [Function.prototype, 'call'], [Object, 'keys'], [Object, 'getPrototypeOf'],
          [Object.prototype, 'toString'], [Object.prototype, 'isPrototypeOf'], [RegExp.prototype, 'exec'],
          [Promise.prototype, 'then'], [Map.prototype, 'entries'], [Number.prototype, 'toString'],
        ];
        for (const [owner, name] of targets) {
          saved.push([owner, name, Object.getOwnPropertyDescriptor(owner, name)]);
          Object.defineProperty(owner, name, { value: broken, configurable: true, writable: true });
        }
        const error = window.trigger.errorFromScript('x');
        const outcome = [];
        try {
          outcome.push(console.error({ a: [1, 'x\u0001'], m: new Map([['k', 2]]), e: new RangeError('r') }, 'fin'));
          window.dispatchEvent(new ErrorEvent('error', { message: 'piégée', error }));
          outcome.push(history.pushState({ p: 1 }, '', '/sabote'));
          outcome.push(history.replaceState({ p: 2 }, '', '/sabote-encore'));
        } finally {
          for (const [owner, name, descriptor] of saved) Object.defineProperty(owner, name, descriptor);
        }
        return [outcome, location.pathname, history.state];
      },
      undefined,
      4
    );
    assert.deepEqual(result, [[undefined, undefined, undefined], '/sabote-encore', { p: 2 }]);
    assert.deepEqual(got, [
      report('console', '{"a":[1,"x\\u0001"],"m":Map(1) {"k":2},"e":"RangeError: r"} fin'),
      report('page', `piégée ${session.server.base}/trigger.js`),
      report('route', '/sabote'),
      report('route', '/sabote-encore'),
    ]);
  } finally {
    await closeFixture();
  }
});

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
