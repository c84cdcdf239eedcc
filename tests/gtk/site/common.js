// Helpers shared by the fixture pages.
var E2E = {
  params: new URLSearchParams(location.search),
  origin: function (which) {
    return "http://127.0.0.1:" + E2E.params.get(which);
  },
  outcome: function (promise) {
    return promise.then(
      function (value) {
        return { ok: true, value: value };
      },
      function (error) {
        return { ok: false, error: String(error && error.message) };
      }
    );
  },
  // Loads `src` in a new iframe and resolves with the first message it posts.
  frameResult: function (src) {
    return new Promise(function (resolve) {
      var frame = document.createElement("iframe");
      function onMessage(event) {
        if (event.source !== frame.contentWindow) return;
        removeEventListener("message", onMessage);
        resolve(event.data);
      }
      addEventListener("message", onMessage);
      frame.src = src;
      document.body.appendChild(frame);
    });
  },
  report: function (data) {
    return window.__BRIDGE__.invoke("report", data);
  },
};
