// Links of the embedded pages that ask for another window (target _blank, or
// Ctrl/Shift held) open in the system's browser, mail or phone application.
// On remote pages this does nothing: such clicks go on to the window's
// new-window path, where the application decides.
(function () {
  "use strict";

  if (location.protocol !== "app:") return;

  var OPENABLE = ["http:", "https:", "mailto:", "tel:"];

  function anchorOf(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node instanceof HTMLAnchorElement && node.hasAttribute("href")) return node;
    }
    return null;
  }

  function targetOf(anchor) {
    if (anchor.target) return anchor.target;
    var base = document.querySelector("base[target]");
    return base ? base.target : "";
  }

  // Bubbling, at window level: a page handler that cancels the click has had
  // its turn by then.
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var anchor = anchorOf(event);
    if (!anchor) return;
    if (!(event.ctrlKey || event.shiftKey || targetOf(anchor).toLowerCase() === "_blank")) return;
    var url;
    try {
      url = new URL(anchor.href, document.baseURI);
    } catch (e) {
      return;
    }
    if (OPENABLE.indexOf(url.protocol) < 0) return;
    var bridge = window.__BRIDGE__;
    if (!bridge || typeof bridge.invoke !== "function") return;
    event.preventDefault();
    bridge.invoke("plugin:opener|open_url", { url: url.href }).then(undefined, function () {});
  });
})();
