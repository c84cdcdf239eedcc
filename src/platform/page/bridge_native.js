// The platform's half of the command bridge. It runs in an isolated script
// world of the top-level document only: page scripts cannot reach this world's
// objects (nor the message handler, registered for this world alone), and
// `location` here is the real location of the document that makes the call,
// whatever the page did to its own world.
//
// One function expression: the engine calls it with its way to the native
// side, `post(message)`, which hands a message object over and gives a
// promise of the reply text (null when this world has no such channel).
(function (post) {
  "use strict";

  if (typeof post !== "function") return;

  var HELLO = "mirva-bridge-hello";
  var READY = "mirva-bridge-ready";
  // The same bounds as the application's (its checks are the ones that
  // count); enforced here too so a flood or an oversized call never leaves
  // the web process, where it would cost memory in every process on the way.
  var MAX_REQUEST_CHARS = 65536;
  var MAX_IN_FLIGHT = 64;
  var inFlight = 0;

  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var channel = "mirva-bridge-";
  for (var i = 0; i < bytes.length; i++) channel += (bytes[i] + 256).toString(16).slice(1);

  function answer(id, ok, valueOrError) {
    var reply = ok ? { id: id, ok: true, value: valueOrError } : { id: id, ok: false, error: valueOrError };
    document.dispatchEvent(new CustomEvent(channel + "-reply", { detail: JSON.stringify(reply) }));
  }

  document.addEventListener(channel, function (event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    var request;
    try {
      request = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (request === null || typeof request !== "object" || typeof request.id !== "number") return;
    var id = request.id;
    if (text.length > MAX_REQUEST_CHARS) {
      answer(id, false, "command refused: the request is too large");
      return;
    }
    if (inFlight >= MAX_IN_FLIGHT) {
      answer(id, false, "command refused: too many calls in flight on this page");
      return;
    }
    inFlight++;
    function settled() {
      inFlight--;
    }
    // The request text goes on untouched; the application parses and checks it.
    post({ url: location.href, request: text }).then(
      function (valueText) {
        settled();
        var value;
        try {
          value = JSON.parse(valueText);
        } catch (e) {
          answer(id, false, "invalid reply to the command");
          return;
        }
        answer(id, true, value);
      },
      function (error) {
        settled();
        answer(id, false, error && error.message ? String(error.message) : String(error));
      }
    );
  });

  // A plain click on a link that leaves this document's origin is handed to
  // the platform before WebKit starts the navigation: starting one cancels
  // every request of the page still in flight, and the application may well
  // send the link to the system browser instead. Runs after the page's own
  // handlers (bubbling, on the window), so a page that handles the click
  // itself keeps it.
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.ctrlKey || event.shiftKey || event.metaKey || event.altKey) return;
    var path = event.composedPath ? event.composedPath() : [];
    var link = null;
    for (var k = 0; k < path.length; k++) {
      var node = path[k];
      if (node && (node.localName === "a" || node.localName === "area") && node.hasAttribute("href")) {
        link = node;
        break;
      }
    }
    if (!link || link.hasAttribute("download")) return;
    var target = (link.getAttribute("target") || (document.querySelector("base[target]") || {}).target || "")
      .toLowerCase();
    if (target !== "" && target !== "_self" && target !== "_top") return;
    var href;
    try {
      href = new URL(link.href);
    } catch (e) {
      return;
    }
    if ((href.protocol !== "http:" && href.protocol !== "https:") || href.origin === location.origin) return;
    event.preventDefault();
    post({ url: location.href, leave: href.href, gesture: event.isTrusted }).catch(function () {});
  });

  // The engine saves a download only when the user asked for it here. What it
  // cannot tell by itself: WebKit calls a script's `link.click()` a user
  // gesture too, and does not say which frame a download comes from. A click
  // the browser made from the user's own mouse or key (`isTrusted`) on a link
  // of this document vouches for that link's URL, briefly. In the capture
  // phase on the window, ahead of every page handler, so a page cannot hide a
  // click from it; a page cannot make one up either, since it has no way into
  // this world.
  window.addEventListener(
    "click",
    function (event) {
      if (!event.isTrusted || event.button !== 0) return;
      var path = event.composedPath ? event.composedPath() : [];
      for (var k = 0; k < path.length; k++) {
        var node = path[k];
        if (node && (node.localName === "a" || node.localName === "area") && typeof node.href === "string") {
          if (node.hasAttribute("href")) post({ url: location.href, vouch: node.href }).catch(function () {});
          return;
        }
      }
    },
    true
  );

  // The top document's own permission calls, as its page-world wrapper tells
  // them (see permission_asks.js): passed on so the engine can tell them from
  // a frame's. Only this document's scripts (and same-origin frames) can
  // dispatch on its document; another origin's frame cannot.
  var ASK_KINDS = ["notifications", "geolocation", "user-media", "screen", "clipboard", "device-info",
    "pointer-lock", "media-keys"];
  document.addEventListener("mirva-permission-ask", function (event) {
    var kind = event.detail;
    if (typeof kind !== "string" || ASK_KINDS.indexOf(kind) < 0) return;
    post({ url: location.href, ask: kind }).catch(function () {});
  });

  // Cancelled by the page's half when it was listening already; otherwise it
  // runs later and asks, once.
  function announce() {
    var event = new CustomEvent(READY, { detail: channel, cancelable: true });
    document.dispatchEvent(event);
    return event.defaultPrevented;
  }
  if (!announce()) {
    document.addEventListener(HELLO, function onHello() {
      document.removeEventListener(HELLO, onHello);
      announce();
    });
  }
})
