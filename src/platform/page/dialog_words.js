// The isolated world's half of the script dialogs' words (see
// dialog_asks.js): passes each on to the engine with what the page's own
// world cannot forge, this document's origin and whether it is the
// top-level document. A page may dispatch the event itself: it then only
// speaks for its own document, which is no more than it could do by opening
// the dialog. Every frame, in a script world of its own.
//
// One function expression: the engine calls it with its way to the native
// side, `post(message)`, which hands a message object over and may give a
// promise (null when this world has no such channel).
(function (post) {
  "use strict";

  if (typeof post !== "function") return;

  var KINDS = ["alert", "confirm", "prompt"];

  document.addEventListener("mirva-dialog-ask", function (event) {
    var kind = event.detail;
    if (typeof kind !== "string" || KINDS.indexOf(kind) < 0) return;
    try {
      Promise.resolve(post({ dialog: kind, origin: String(location.origin), top: window.top === window })).catch(
        function () {}
      );
    } catch (e) {}
  });
})
