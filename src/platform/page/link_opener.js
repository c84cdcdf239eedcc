// Links of the embedded pages that ask for another window (target _blank, or
// Ctrl/Shift held) open in the system's browser, mail or phone application.
// On remote pages this does nothing: such clicks go on to the window's
// new-window path, where the application decides.
//
// One function expression: the platform calls it with the local scheme and
// the schemes it may hand to the system, its one list of them
// (`{ localScheme: "app", systemSchemes: ["https", ...] }`).
(function (config) {
  "use strict";

  if (!config || typeof config.localScheme !== "string" || !Array.isArray(config.systemSchemes)) return;
  if (location.protocol !== config.localScheme + ":") return;

  // As URL.protocol gives them, taken before any page script runs.
  var openable = [];
  for (var s = 0; s < config.systemSchemes.length; s++) openable.push(String(config.systemSchemes[s]) + ":");

  function isOpenable(protocol) {
    for (var i = 0; i < openable.length; i++) {
      if (openable[i] === protocol) return true;
    }
    return false;
  }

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
    if (!isOpenable(url.protocol)) return;
    var bridge = window.__BRIDGE__;
    if (!bridge || typeof bridge.invoke !== "function") return;
    event.preventDefault();
    bridge.invoke("plugin:opener|open_url", { url: url.href }).then(undefined, function () {});
  });
})
