// Tells the platform's isolated world of this document, just before the
// document itself opens a script dialog (alert, confirm, prompt), which one.
// WebKit does not say which frame a script dialog comes from: the isolated
// world adds what it alone can tell for sure, the document's real origin and
// whether it is the top-level one, and a dialog that follows no such word
// closely is taken for a frame's and refused. Every frame, page world, at
// document start (ahead of every page script, so a page only ever sees the
// wrapped functions; one that reaches the originals some other way, through a
// frame the platform's scripts did not run in, gets no dialog).
(function () {
  "use strict";

  var EVENT = "mirva-dialog-ask";
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;

  function tell(kind) {
    try {
      dispatch.call(doc, new Custom(EVENT, { detail: kind }));
    } catch (e) {}
  }

  function wrap(name) {
    var original = window[name];
    if (typeof original !== "function") return;
    try {
      Object.defineProperty(window, name, {
        configurable: true,
        writable: true,
        enumerable: true,
        value: function () {
          tell(name);
          return original.apply(this === undefined || this === null ? window : this, arguments);
        },
      });
    } catch (e) {}
  }

  wrap("alert");
  wrap("confirm");
  wrap("prompt");
})();
