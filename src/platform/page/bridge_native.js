// The platform's half of the command bridge. It runs in an isolated script
// world of the top-level document only: page scripts cannot reach this world's
// objects (nor the message handler, registered for this world alone), and
// `location` here is the real location of the document that makes the call,
// whatever the page did to its own world.
//
// One function expression: the engine calls it with its way to the native
// side, `post(message)`, which hands a message object over and gives a
// promise of the reply text (null when this world has no such channel), and
// the ports the engine refuses by itself (`badPorts`).
(function (post, badPorts) {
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
  //
  // A link longer than LONG_URL_CHARS (a page's export written as a data: URL
  // of megabytes) is vouched for by the SHA-256 of its URL without the
  // fragment, which the engine computes the same way on its side: a message
  // stays small whatever the link.
  var LONG_URL_CHARS = 4096;
  window.addEventListener(
    "click",
    function (event) {
      if (!event.isTrusted || event.button !== 0) return;
      var path = event.composedPath ? event.composedPath() : [];
      for (var k = 0; k < path.length; k++) {
        var node = path[k];
        if (node && (node.localName === "a" || node.localName === "area") && typeof node.href === "string") {
          if (!node.hasAttribute("href")) return;
          var href = node.href;
          var hash = href.indexOf("#");
          var bare = hash < 0 ? href : href.slice(0, hash);
          var message =
            bare.length > LONG_URL_CHARS
              ? { url: location.href, vouch_digest: sha256Hex(bare) }
              : { url: location.href, vouch: href };
          post(message).catch(function () {});
          return;
        }
      }
    },
    true
  );

  // Synchronous, unlike crypto.subtle's: the vouch must leave before the
  // download it vouches for starts.
  var K = [
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2
  ];
  function sha256Hex(text) {
    var bytes = new TextEncoder().encode(text);
    var n = bytes.length;
    var words = new Uint32Array(Math.ceil((n + 9) / 64) * 16);
    for (var i = 0; i < n; i++) words[i >> 2] |= bytes[i] << (24 - (i & 3) * 8);
    words[n >> 2] |= 0x80 << (24 - (n & 3) * 8);
    words[words.length - 2] = Math.floor(n / 0x20000000);
    words[words.length - 1] = n * 8;
    var h = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
    var w = new Uint32Array(64);
    for (var j = 0; j < words.length; j += 16) {
      var t;
      for (t = 0; t < 16; t++) w[t] = words[j + t];
      for (t = 16; t < 64; t++) {
        var x = w[t - 15];
        var y = w[t - 2];
        var s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
        var s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
        w[t] = (w[t - 16] + s0 + w[t - 7] + s1) | 0;
      }
      var a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
      for (t = 0; t < 64; t++) {
        var S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
        var t1 = (hh + S1 + ((e & f) ^ (~e & g)) + K[t] + w[t]) | 0;
        var S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
        var t2 = (S0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
        hh = g;
        g = f;
        f = e;
        e = (d + t1) | 0;
        d = c;
        c = b;
        b = a;
        a = (t1 + t2) | 0;
      }
      h[0] = (h[0] + a) | 0;
      h[1] = (h[1] + b) | 0;
      h[2] = (h[2] + c) | 0;
      h[3] = (h[3] + d) | 0;
      h[4] = (h[4] + e) | 0;
      h[5] = (h[5] + f) | 0;
      h[6] = (h[6] + g) | 0;
      h[7] = (h[7] + hh) | 0;
    }
    var hex = "";
    for (var m = 0; m < 8; m++) hex += ((h[m] >>> 0) + 0x100000000).toString(16).slice(1);
    return hex;
  }

  // The top document's own permission calls, as its page-world wrapper tells
  // them (see permission_asks.js): passed on so the engine can tell them from
  // a frame's. Only this document's scripts (and same-origin frames) can
  // dispatch on its document; another origin's frame cannot.
  var ASK_KINDS = ["notifications", "geolocation", "user-media", "screen", "clipboard", "device-info",
    "pointer-lock", "media-keys", "print"];
  document.addEventListener("mirva-permission-ask", function (event) {
    var kind = event.detail;
    if (typeof kind !== "string" || ASK_KINDS.indexOf(kind) < 0) return;
    post({ url: location.href, ask: kind }).catch(function () {});
  });

  // The user's own input in this document, which a page cannot make up: what
  // lets it print, and add a history entry the back button stops at. A key
  // the browser keeps for itself (Escape, function keys, with Alt, Ctrl or
  // the system key) is not an input to the page, nor are the mouse's side
  // buttons. Told at most every ACTIVATION_EVERY_MS: typing is not a flood.
  var ACTIVATION_EVERY_MS = 150;
  var lastActivation = -Infinity;
  function activated(event) {
    if (!event.isTrusted) return;
    if (event.type === "keydown") {
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.key === "Escape" || /^F[0-9]+$/.test(event.key)) return;
    } else if (event.button > 2) {
      return;
    }
    var now = performance.now();
    if (now - lastActivation < ACTIVATION_EVERY_MS) return;
    lastActivation = now;
    post({ url: location.href, activation: true }).catch(function () {});
  }
  window.addEventListener("pointerdown", activated, true);
  window.addEventListener("keydown", activated, true);

  // A resource of this document on a port the engine refuses by itself (an
  // image, a script, a style sheet): the engine hears nothing of it, since no
  // request ever leaves, so its failure is told from here. Seen in the
  // capture phase on the window, where every element's error passes; a page
  // cannot make up a trusted one. At most MAX_BLOCKED per document.
  var MAX_BLOCKED = 64;
  var blockedTold = 0;
  var ports = Array.isArray(badPorts) ? badPorts : [];
  window.addEventListener(
    "error",
    function (event) {
      if (!event.isTrusted || blockedTold >= MAX_BLOCKED) return;
      var node = event.target;
      if (!node || node === window || typeof node.localName !== "string") return;
      var address = node.localName === "link" ? node.href : node.currentSrc || node.src;
      if (typeof address !== "string" || address === "") return;
      var url;
      try {
        url = new URL(address);
      } catch (e) {
        return;
      }
      if (url.protocol !== "http:" && url.protocol !== "https:") return;
      var port = url.port === "" ? (url.protocol === "https:" ? 443 : 80) : Number(url.port);
      if (ports.indexOf(port) < 0) return;
      blockedTold++;
      post({ url: location.href, blocked: url.href }).catch(function () {});
    },
    true
  );

  // Alt+Left and Alt+Right go through the window's history when the page
  // leaves them alone. WebKit's own handling of arrow keys takes them after
  // the page, so the window never gets them back as it does other keys: they
  // are told from here, once every listener of the page has had them. A real
  // key press only; the page could go back by itself anyway.
  window.addEventListener(
    "keydown",
    function (event) {
      if (!event.isTrusted || !event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
      var way = event.key === "ArrowLeft" ? "back" : event.key === "ArrowRight" ? "forward" : null;
      if (way === null) return;
      setTimeout(function () {
        if (!event.defaultPrevented) post({ url: location.href, history: way }).catch(function () {});
      }, 0);
    },
    true
  );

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
