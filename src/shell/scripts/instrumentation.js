(function () {
  "use strict";

  function ignore() {}

  function send(kind, detail) {
    try {
      // Read anew on every call: the platform layer may install or replace the
      // bridge after this script has run.
      var bridge = window.__BRIDGE__;
      if (!bridge || typeof bridge.invoke !== "function") return;
      var reply = bridge.invoke("debug_log", { kind: kind, detail: String(detail).slice(0, 500) });
      // A document the shell refuses would otherwise raise an unhandled
      // rejection per report, which our own listener reports again, forever.
      if (reply && typeof reply.then === "function") reply.then(undefined, ignore);
    } catch (e) {}
  }

  function reasonText(reason) {
    return reason && reason.message ? reason.message : String(reason);
  }

  // Every text is built inside a try: a hostile value (a throwing getter or
  // toString) must neither break the page's call nor raise a new error event.
  window.addEventListener("error", function (event) {
    try {
      send("page", (event.message || "erreur") + " " + (event.filename || ""));
    } catch (e) {}
  });

  window.addEventListener("unhandledrejection", function (event) {
    try {
      send("page", "promesse " + reasonText(event.reason));
    } catch (e) {}
  });

  var savedError = console.error;
  console.error = function () {
    try {
      var parts = [];
      for (var i = 0; i < arguments.length; i++) {
        var value = arguments[i];
        parts.push(typeof value === "string" ? value : value && value.message ? String(value.message) : String(value));
      }
      send("console", parts.join(" "));
    } catch (e) {}
    return savedError.apply(console, arguments);
  };

  if (window.fetch) {
    var savedFetch = window.fetch;
    window.fetch = function (input) {
      var urlText = "";
      try {
        urlText = typeof input === "string" ? input : input && input.url ? String(input.url) : "";
      } catch (e) {}
      return savedFetch.apply(this, arguments).then(
        function (response) {
          if (response && response.status >= 400) send("http", response.status + " " + urlText);
          return response;
        },
        function (reason) {
          try {
            send("http", "échec " + urlText + " " + reasonText(reason));
          } catch (e) {}
          throw reason;
        }
      );
    };
  }

  // Catches what the fetch hook cannot see (the document itself, images,
  // scripts, XHR). Engines without responseStatus report nothing from here.
  // Chromium hands a document's navigation entry over twice when observed
  // with buffered: true this early (from the buffer, then once queued); the
  // same object both times, so one report per entry object.
  try {
    var reported = new WeakSet();
    var observer = new PerformanceObserver(function (list) {
      var entries = list.getEntries();
      for (var i = 0; i < entries.length; i++) {
        var entry = entries[i];
        if (entry.responseStatus >= 400 && !reported.has(entry)) {
          reported.add(entry);
          send("http", entry.responseStatus + " " + entry.name);
        }
      }
    });
    observer.observe({ type: "resource", buffered: true });
    observer.observe({ type: "navigation", buffered: true });
  } catch (e) {}

  var savedPushState = history.pushState;
  history.pushState = function (state, title, url) {
    // send stringifies inside its own guard, so a URL whose conversion throws
    // fails in the native call exactly as it would without us.
    if (url) send("route", url);
    return savedPushState.apply(history, arguments);
  };
})();
