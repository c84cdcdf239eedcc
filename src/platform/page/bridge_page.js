// The page's half of the command bridge: `window.__BRIDGE__.invoke(command,
// args)` in the page's own script world, in every frame.
//
// This half is never trusted. It only carries the call, as JSON text in a DOM
// event, to the platform's half, which lives in an isolated script world of
// the top-level document only and adds the document's real URL before the call
// reaches the application. So a page can at worst make calls as itself, never
// as another document; frames have no platform half, and their calls reject.
//
// The event names of a document are agreed once, at document start, before any
// page script runs: the platform's half announces a random channel name, and
// this half takes it (cancelling the announcement tells the other half it was
// received). Script worlds are injected in no fixed order, so either half may
// come first; after that exchange no announcement is ever made again, and page
// scripts, which cannot guess the name, can neither read nor answer calls.
(function () {
  "use strict";

  // Taken before any page script runs, so a page that later replaces these
  // built-ins cannot observe or alter the bridge's traffic through them.
  var win = window;
  var doc = document;
  var apply = Reflect.apply;
  var createObject = Object.create;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var addListener = EventTarget.prototype.addEventListener;
  var removeListener = EventTarget.prototype.removeEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var preventDefault = Event.prototype.preventDefault;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  var CustomEventCtor = CustomEvent;
  var PromiseCtor = Promise;
  var ErrorCtor = Error;
  var StringCtor = String;
  var JSONObject = JSON;
  var stringify = JSON.stringify;
  var parse = JSON.parse;

  var HELLO = "mirva-bridge-hello";
  var READY = "mirva-bridge-ready";
  // A request is JSON text of at most 64 KiB; more is refused here, before it
  // costs anything outside the page.
  var MAX_REQUEST_CHARS = 65536;
  // The platform's half serves at most this many calls of a document at once
  // and refuses the others. Refused here first, a call beyond it costs the
  // page one rejected promise rather than a trip through both halves, so a
  // page that floods still has the time to take its answers in.
  var MAX_IN_FLIGHT = 64;
  var inFlight = 0;
  var isTop = win === win.top;
  var channel = null;
  var nextId = 1;
  var pending = createObject(null);

  // A dictionary without a prototype: a page's getters on Object.prototype are
  // never consulted while the event is built.
  function eventInit(detail) {
    var init = createObject(null);
    init.detail = detail;
    return init;
  }

  function settle(event) {
    var text = apply(detailOf, event, []);
    if (typeof text !== "string") return;
    var reply;
    try {
      reply = apply(parse, JSONObject, [text]);
    } catch (e) {
      return;
    }
    if (reply === null || typeof reply !== "object" || typeof reply.id !== "number") return;
    var entry = pending[reply.id];
    if (!entry) return;
    delete pending[reply.id];
    inFlight--;
    if (reply.ok === true) entry.resolve(reply.value);
    else entry.reject(new ErrorCtor(StringCtor(reply.error)));
  }

  function onReady(event) {
    if (channel !== null) return;
    var name = apply(detailOf, event, []);
    if (typeof name !== "string" || name.length < 32) return;
    channel = name;
    apply(preventDefault, event, []);
    apply(removeListener, doc, [READY, onReady]);
    apply(addListener, doc, [channel + "-reply", settle]);
  }

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      var cmd = StringCtor(command);
      if (channel === null) {
        reject(new ErrorCtor("command " + cmd + " not allowed: commands are served to top-level documents only"));
        return;
      }
      if (inFlight >= MAX_IN_FLIGHT) {
        reject(new ErrorCtor("command " + cmd + " refused: too many calls in flight on this page"));
        return;
      }
      var id = nextId++;
      var envelope = createObject(null);
      envelope.id = id;
      envelope.cmd = cmd;
      envelope.args = args === undefined ? {} : args;
      var text;
      try {
        text = apply(stringify, JSONObject, [envelope]);
      } catch (e) {
        // Cycles, BigInts, nesting deeper than the engine's stack.
        reject(new ErrorCtor("command " + cmd + " refused: the arguments cannot be written as JSON"));
        return;
      }
      if (typeof text !== "string" || text.length > MAX_REQUEST_CHARS) {
        reject(new ErrorCtor("command " + cmd + " refused: the request is too large"));
        return;
      }
      var entry = createObject(null);
      entry.resolve = resolve;
      entry.reject = reject;
      pending[id] = entry;
      inFlight++;
      apply(dispatch, doc, [new CustomEventCtor(channel, eventInit(text))]);
    });
  }

  if (isTop) {
    apply(addListener, doc, [READY, onReady]);
    apply(dispatch, doc, [new CustomEventCtor(HELLO)]);
  }

  // Configurable: a window object can outlive its first document (the initial
  // empty one), and the next document's bridge must be able to take its place.
  // A page replacing it only deceives itself.
  defineProperty(win, "__BRIDGE__", {
    value: freeze({ invoke: invoke }),
    enumerable: false,
    configurable: true,
    writable: false,
  });
})();
