(function () {
  "use strict";

  // The page shares this world and may replace any global, prototype method or
  // accessor once its own scripts run (String, Array.prototype, JSON, console,
  // history, Function.prototype.apply...). Everything used later is taken now,
  // at document start, and called through `apply`.
  var apply = Reflect.apply;
  var toText = String;
  var sliceText = String.prototype.slice;
  var charCodeAt = String.prototype.charCodeAt;
  var indexOfText = String.prototype.indexOf;
  var execPattern = RegExp.prototype.exec;
  var objectKeys = Object.keys;
  var getPrototypeOf = Object.getPrototypeOf;
  var describeProperty = Object.getOwnPropertyDescriptor;
  var isArray = Array.isArray;
  var isView = ArrayBuffer.isView;
  var objectToString = Object.prototype.toString;
  var isPrototypeOf = Object.prototype.isPrototypeOf;
  var objectPrototype = Object.prototype;
  var errorPrototype = Error.prototype;
  var promiseThen = Promise.prototype.then;
  var dateToIso = Date.prototype.toISOString;
  var dateTime = Date.prototype.getTime;
  var getAttribute = Element.prototype.getAttribute;
  var mapEntries = Map.prototype.entries;
  var setValues = Set.prototype.values;
  var mapNext = getPrototypeOf(new Map().entries()).next;
  var setNext = getPrototypeOf(new Set().values()).next;
  var win = window;
  var con = console;
  var hist = history;

  function accessor(proto, name) {
    var d = proto && describeProperty(proto, name);
    return d && d.get;
  }
  var nodeTypeOf = accessor(Node.prototype, "nodeType");
  var nodeNameOf = accessor(Node.prototype, "nodeName");
  var localNameOf = accessor(Element.prototype, "localName");
  var mapSize = accessor(Map.prototype, "size");
  var setSize = accessor(Set.prototype, "size");
  var viewLength = accessor(getPrototypeOf(Uint8Array.prototype), "length");
  var eventMessage = accessor(ErrorEvent.prototype, "message");
  var eventFilename = accessor(ErrorEvent.prototype, "filename");
  var eventError = accessor(ErrorEvent.prototype, "error");
  var eventReason = typeof PromiseRejectionEvent === "function" ? accessor(PromiseRejectionEvent.prototype, "reason") : undefined;

  // A native accessor or method on a value it does not fit throws: that is
  // how a value is told to be a Map, a Node or an ErrorEvent, and it is read
  // as undefined.
  function call(fn, receiver, args) {
    try {
      return apply(fn, receiver, args || []);
    } catch (e) {
      return undefined;
    }
  }

  function ignore() {}

  // The promise's own then when it is no native promise.
  function then(promise, onFulfilled, onRejected) {
    try {
      return apply(promiseThen, promise, [onFulfilled, onRejected]);
    } catch (e) {
      return promise.then(onFulfilled, onRejected);
    }
  }

  function cut(text, length) {
    return text.length > length ? apply(sliceText, text, [0, length]) : text;
  }

  function send(kind, detail) {
    try {
      // Read anew on every call: the platform layer may install or replace the
      // bridge after this script has run.
      var bridge = win.__BRIDGE__;
      if (!bridge || typeof bridge.invoke !== "function") return;
      var reply = bridge.invoke("debug_log", { kind: kind, detail: cut(toText(detail), 500) });
      // A document the shell refuses would otherwise raise an unhandled
      // rejection per report, which our own listener reports again, forever.
      if (reply && typeof reply.then === "function") then(reply, undefined, ignore);
    } catch (e) {}
  }

  function reasonText(reason) {
    return reason && reason.message ? reason.message : toText(reason);
  }

  // The script a stack names first, without its line and column: V8 writes
  // "    at f (URL:1:2)" under a message line, JavaScriptCore and Gecko
  // "f@URL:1:2". Frames of eval'd or native code name no URL and are passed.
  // A page may write any stack it likes: only its first lines are read, each
  // cut short, so the patterns never face a long text.
  var frameV8 = /^\s+at (?:.*? \()?([a-z][a-z0-9+.-]*:[^\s()]*?):\d+:\d+\)?$/i;
  var frameAt = /^(?:[^@]*@)?([a-z][a-z0-9+.-]*:[^\s@]*?):\d+:\d+$/i;
  function stackFile(stack) {
    if (typeof stack !== "string") return "";
    stack = cut(stack, 4000);
    var v8 = apply(indexOfText, stack, ["\n    at "]) >= 0;
    var start = 0;
    for (var lines = 0; lines < 12 && start < stack.length; lines++) {
      var end = apply(indexOfText, stack, ["\n", start]);
      if (end < 0) end = stack.length;
      var line = apply(sliceText, stack, [start, end - start > 600 ? start + 600 : end]);
      var found = apply(execPattern, v8 ? frameV8 : frameAt, [line]);
      if (found) return found[1];
      start = end + 1;
    }
    return "";
  }

  // Code run from a string (eval, new Function, a timer given a text) throws
  // with no file name in the event, or "undefined" for eval in WebKit. A
  // thrown value still tells where it came from, by its stack or, failing
  // that, by the page it ran in. An event without a thrown value (one a page
  // made up, or a script of another origin that the engine keeps quiet
  // about) keeps an empty file name.
  function errorFile(event) {
    var file = call(eventFilename, event);
    if (file === undefined) file = event.filename;
    if (file && file !== "undefined") return toText(file);
    var thrown = call(eventError, event);
    if (thrown === undefined) thrown = event.error;
    if (thrown === undefined || thrown === null) return "";
    var fromStack = "";
    try {
      if (typeof thrown === "object" || typeof thrown === "function") fromStack = stackFile(thrown.stack);
    } catch (e) {}
    return fromStack || location.href;
  }

  // Every text is built inside a try: a hostile value (a throwing getter or
  // toString) must neither break the page's call nor raise a new error event.
  win.addEventListener("error", function (event) {
    try {
      var message = call(eventMessage, event);
      if (message === undefined) message = event.message;
      send("page", (message || "erreur") + " " + errorFile(event));
    } catch (e) {}
  });

  win.addEventListener("unhandledrejection", function (event) {
    try {
      var reason = eventReason ? call(eventReason, event) : event.reason;
      send("page", "promesse " + reasonText(reason));
    } catch (e) {}
  });

  // A console argument that is no text, in a few hundred characters at most:
  // a short JSON form for objects and arrays, which would otherwise read
  // "[object Object]" or lose their structure. Bounded in depth, in items per
  // level and in total length, whatever the page logs (cycles, proxies,
  // getters that throw, values JSON cannot write).
  var LIMIT = 500;
  var MAX_DEPTH = 3;
  var MAX_ITEMS = 20;
  var MAX_STRING = 120;
  var HEX = "0123456789abcdef";
  var out = "";
  var formatting = false;

  function quote(text) {
    var q = '"';
    var n = text.length > MAX_STRING ? MAX_STRING : text.length;
    for (var i = 0; i < n; i++) {
      var c = apply(charCodeAt, text, [i]);
      if (c === 0x22) q += '\\"';
      else if (c === 0x5c) q += "\\\\";
      else if (c === 0x0a) q += "\\n";
      else if (c === 0x09) q += "\\t";
      else if (c < 0x20) q += "\\u00" + HEX[c >> 4] + HEX[c & 15];
      else q += apply(sliceText, text, [i, i + 1]);
    }
    return q + (text.length > n ? "…" : "") + '"';
  }

  function functionName(fn) {
    var name = "";
    try {
      name = fn.name;
    } catch (e) {}
    return typeof name === "string" && name ? "[function " + cut(name, 60) + "]" : "[function]";
  }

  function isError(value) {
    return call(isPrototypeOf, errorPrototype, [value]) === true || call(objectToString, value) === "[object Error]";
  }

  function errorText(error) {
    var name = "", message = "";
    try {
      name = typeof error.name === "string" ? error.name : "";
      message = error.message;
      message = message === undefined || message === null ? "" : toText(message);
    } catch (e) {}
    return message ? (name ? name + ": " : "") + message : name || "Error";
  }

  // An element as a selector ("<div#id.a.b>"), any other node by its name
  // ("#text", "#document"); empty when the value is no node.
  function nodeText(value) {
    var type = call(nodeTypeOf, value);
    if (typeof type !== "number") return "";
    if (type !== 1) return toText(call(nodeNameOf, value) || "#node");
    var text = "<" + toText(call(localNameOf, value) || "element");
    var id = call(getAttribute, value, ["id"]);
    if (id) text += "#" + cut(toText(id), 60);
    var classes = call(getAttribute, value, ["class"]);
    if (classes) {
      classes = cut(toText(classes), 120);
      var word = false;
      for (var i = 0; i < classes.length; i++) {
        var c = apply(charCodeAt, classes, [i]);
        var blank = c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d;
        if (!blank && !word) text += ".";
        if (!blank) text += apply(sliceText, classes, [i, i + 1]);
        word = !blank;
      }
    }
    return text + ">";
  }

  // The text a value gives of itself, when it is more than "[object X]" (a
  // Date, a URL, a class with its own toString); else empty.
  function ownText(value) {
    var text = "";
    try {
      text = toText(value);
    } catch (e) {
      return "";
    }
    return apply(indexOfText, text, ["[object "]) === 0 ? "" : text;
  }

  function constructorName(value) {
    try {
      var name = value.constructor.name;
      if (typeof name === "string" && name && name !== "Object") return cut(name, 60) + " ";
    } catch (e) {}
    return "";
  }

  function onStack(value, stack) {
    for (; stack; stack = stack.up) if (stack.value === value) return true;
    return false;
  }

  // Writes `value` into `out` as a member of an enclosing object or array.
  function member(value, depth, stack) {
    var type = typeof value;
    if (type === "string") out += quote(value);
    else if (type === "bigint") out += toText(value) + "n";
    else if (type === "symbol") out += toText(value);
    else if (type === "function") out += functionName(value);
    else if (value === null || type !== "object") out += toText(value);
    else object(value, depth, stack);
  }

  function object(value, depth, stack) {
    if (onStack(value, stack)) {
      out += "[cycle]";
      return;
    }
    if (value === win) {
      out += "[Window]";
      return;
    }
    var node = nodeText(value);
    if (node) {
      out += node;
      return;
    }
    if (isError(value)) {
      out += quote(errorText(value));
      return;
    }
    if (typeof call(dateTime, value) === "number") {
      out += quote(call(dateToIso, value) || "Invalid Date");
      return;
    }
    if (isView(value)) {
      var length = call(viewLength, value);
      var tag = toText(call(objectToString, value) || "[object View]");
      out += apply(sliceText, tag, [8, -1]) + (typeof length === "number" ? "(" + length + ")" : "");
      return;
    }
    var inner = { value: value, up: stack };
    var size = call(mapSize, value);
    if (typeof size === "number") {
      out += "Map(" + size + ") ";
      entries(call(mapEntries, value), mapNext, depth, inner, true);
      return;
    }
    size = call(setSize, value);
    if (typeof size === "number") {
      out += "Set(" + size + ") ";
      entries(call(setValues, value), setNext, depth, inner, false);
      return;
    }
    if (call(isArray, undefined, [value]) === true) {
      array(value, depth, inner);
      return;
    }
    var proto = call(getPrototypeOf, undefined, [value]);
    if (proto !== objectPrototype && proto !== null) {
      var text = ownText(value);
      if (text) {
        out += quote(text);
        return;
      }
      out += constructorName(value);
    }
    properties(value, depth, inner);
  }

  function array(value, depth, stack) {
    if (depth >= MAX_DEPTH) {
      out += "[…]";
      return;
    }
    var length = 0;
    try {
      length = value.length;
    } catch (e) {}
    out += "[";
    for (var i = 0; i < length; i++) {
      if (i) out += ",";
      if (i >= MAX_ITEMS || out.length >= LIMIT) {
        out += "…";
        break;
      }
      var item;
      try {
        item = value[i];
      } catch (e) {
        out += "[erreur]";
        continue;
      }
      member(item, depth + 1, stack);
    }
    out += "]";
  }

  function properties(value, depth, stack) {
    var keys;
    try {
      keys = objectKeys(value);
    } catch (e) {
      out += "{?}";
      return;
    }
    if (!keys.length) {
      out += "{}";
      return;
    }
    if (depth >= MAX_DEPTH) {
      out += "{…}";
      return;
    }
    out += "{";
    for (var i = 0; i < keys.length; i++) {
      if (i) out += ",";
      if (i >= MAX_ITEMS || out.length >= LIMIT) {
        out += "…";
        break;
      }
      out += quote(keys[i]) + ":";
      var item;
      try {
        item = value[keys[i]];
      } catch (e) {
        out += "[erreur]";
        continue;
      }
      member(item, depth + 1, stack);
    }
    out += "}";
  }

  // Map entries as "key":value pairs, Set values as a list; read through the
  // iterators taken at start, so a huge collection costs MAX_ITEMS steps.
  function entries(iterator, next, depth, stack, pairs) {
    if (depth >= MAX_DEPTH) {
      out += pairs ? "{…}" : "[…]";
      return;
    }
    out += pairs ? "{" : "[";
    for (var i = 0; iterator; i++) {
      var step = call(next, iterator);
      if (!step || step.done) break;
      if (i) out += ",";
      if (i >= MAX_ITEMS || out.length >= LIMIT) {
        out += "…";
        break;
      }
      if (pairs) {
        var key = step.value[0];
        if (typeof key === "string") out += quote(key);
        else member(key, depth + 1, stack);
        out += ":";
        member(step.value[1], depth + 1, stack);
      } else {
        member(step.value, depth + 1, stack);
      }
    }
    out += pairs ? "}" : "]";
  }

  // One console argument: a text as it is, the message of what carries one,
  // any other primitive or function by its string conversion, an object by
  // its own text when it has one (a Date, a URL) and by its short JSON form
  // otherwise.
  function argument(value) {
    if (typeof value === "string") {
      out += value;
      return;
    }
    var message;
    try {
      message = value ? value.message : undefined;
    } catch (e) {}
    if (message) {
      if (typeof message === "string") out += message;
      else if (typeof message === "object") object(message, 0, { value: value, up: null });
      else out += toText(message);
      return;
    }
    if (value === null || (typeof value !== "object" && typeof value !== "function")) {
      out += toText(value);
      return;
    }
    if (typeof value === "function") {
      out += ownText(value) || functionName(value);
      return;
    }
    var node = nodeText(value);
    if (node) {
      out += node;
      return;
    }
    var text = call(isArray, undefined, [value]) === true || isView(value) ? "" : ownText(value);
    if (text) out += text;
    else object(value, 0, null);
  }

  var savedError = con.error;
  con.error = function () {
    // A getter or toString run while formatting may log an error in turn:
    // that one goes to the console only, or formatting would never end.
    if (!formatting) {
      formatting = true;
      try {
        out = "";
        for (var i = 0; i < arguments.length && out.length < LIMIT; i++) {
          if (i) out += " ";
          var mark = out.length;
          try {
            argument(arguments[i]);
          } catch (e) {
            out = apply(sliceText, out, [0, mark]) + "[erreur]";
          }
        }
        send("console", out);
      } catch (e) {}
      out = "";
      formatting = false;
    }
    return apply(savedError, con, arguments);
  };

  if (win.fetch) {
    var savedFetch = win.fetch;
    win.fetch = function (input) {
      var urlText = "";
      try {
        urlText = typeof input === "string" ? input : input && input.url ? toText(input.url) : "";
      } catch (e) {}
      return then(
        apply(savedFetch, this, arguments),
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

  // Routes: one entry per change of the document's URL within the page. A
  // push or a replace is reported with the URL as the page wrote it, once
  // the engine took it (a URL of another origin throws, and is no route); a
  // move through the history (back, forward, a link to an anchor) with the
  // URL it led to. A replace that keeps the URL (routers do it to save their
  // state) is no change, nor is the hashchange that follows a popstate.
  var shownUrl = location.href;
  var savedPushState = hist.pushState;
  var savedReplaceState = hist.replaceState;

  hist.pushState = function (state, title, url) {
    var result = apply(savedPushState, hist, arguments);
    shownUrl = location.href;
    if (url) send("route", url);
    return result;
  };

  hist.replaceState = function (state, title, url) {
    var result = apply(savedReplaceState, hist, arguments);
    var now = location.href;
    if (url && now !== shownUrl) send("route", url);
    shownUrl = now;
    return result;
  };

  function moved() {
    var now = location.href;
    if (now === shownUrl) return;
    shownUrl = now;
    send("route", now);
  }
  // Captured, and added before any of the page's listeners: a router that
  // replaces the state in its own listener is seen after the move itself.
  win.addEventListener("popstate", moved, true);
  win.addEventListener("hashchange", moved, true);
})();
