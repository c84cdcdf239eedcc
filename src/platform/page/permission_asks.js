// Tells the platform's isolated world, just before the top-level document
// itself asks for a permission, which one it asks for. WebKit does not say
// which frame a permission request comes from; a frame of another origin
// cannot run anything in this document, so a request that follows such a
// word closely is this document's, and one that follows none is refused.
// Top-level document only, page world, at document start (ahead of every
// page script, so the page only ever sees the wrapped functions).
(function () {
  "use strict";

  var EVENT = "mirva-permission-ask";

  function tell(kind) {
    try {
      document.dispatchEvent(new CustomEvent(EVENT, { detail: kind }));
    } catch (e) {}
  }

  // Wraps owner[name] so that calling it first tells `kinds`.
  function wrap(owner, name, kinds) {
    if (!owner) return;
    var original = owner[name];
    if (typeof original !== "function") return;
    try {
      Object.defineProperty(owner, name, {
        configurable: true,
        writable: true,
        enumerable: false,
        value: function () {
          for (var i = 0; i < kinds.length; i++) tell(kinds[i]);
          return original.apply(this, arguments);
        },
      });
    } catch (e) {}
  }

  function proto(name) {
    var constructor = window[name];
    return constructor && constructor.prototype;
  }

  wrap(window.Notification, "requestPermission", ["notifications"]);
  wrap(proto("Geolocation"), "getCurrentPosition", ["geolocation"]);
  wrap(proto("Geolocation"), "watchPosition", ["geolocation"]);
  wrap(proto("MediaDevices"), "getUserMedia", ["user-media", "device-info"]);
  wrap(proto("MediaDevices"), "getDisplayMedia", ["screen"]);
  wrap(proto("MediaDevices"), "enumerateDevices", ["device-info"]);
  wrap(proto("Clipboard"), "read", ["clipboard"]);
  wrap(proto("Clipboard"), "readText", ["clipboard"]);
  wrap(proto("Element"), "requestPointerLock", ["pointer-lock"]);
  wrap(proto("Navigator"), "requestMediaKeySystemAccess", ["media-keys"]);
  // Not a permission, but the same question: does the top document itself
  // ask to print, or a frame?
  wrap(window, "print", ["print"]);
})();
