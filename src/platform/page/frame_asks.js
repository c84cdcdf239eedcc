// In every frame but the top-level document, in a script world of the
// platform's own: tells, just before the frame asks for a permission, which
// origin asks for which (its page-world wrapper, permission_asks.js, says
// which). WebKit names neither the frame nor its origin in a request; the
// origin read here is the frame's real one, whatever its page does to its
// own world.
//
// One function expression, called with the engine's way to its native side,
// `post(message)` (null when this world has none).
(function (post) {
  "use strict";

  if (typeof post !== "function" || window === window.top) return;

  var KINDS = ["notifications", "geolocation", "user-media", "screen", "clipboard", "device-info",
    "pointer-lock", "media-keys"];
  // A document that says more than this is making noise, not asking.
  var MAX_WORDS = 64;
  var words = 0;
  document.addEventListener("mirva-permission-ask", function (event) {
    var kind = event.detail;
    if (typeof kind !== "string" || KINDS.indexOf(kind) < 0 || words >= MAX_WORDS) return;
    words++;
    try {
      post({ ask: kind, origin: location.origin });
    } catch (e) {}
  });
})
