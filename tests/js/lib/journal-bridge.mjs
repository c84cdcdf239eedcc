// An in-page stand-in for the shell's journal and its three commands, with
// reply delays and failures the tests can set. A read's reply is taken when the
// call is made and handed over after `readDelay`, like a reply in transit.
// `hold()` keeps every read begun from then on in transit until `release()`,
// so a test can act while a reply is certainly still on its way.
// Every row ever added to #out is recorded in `painted`, even if later removed.
export function journalBridge(initial = [], { readDelay = 0 } = {}) {
  return `(function (initial, readDelay) {
  var j = {
    seq: 0, entries: [], limit: 400,
    readDelay: readDelay, clearDelay: 0, failRead: null, failClear: null,
    readsStarted: 0, readsDone: 0, readAfters: [], readLog: [], clears: 0, painted: [],
    gate: null, release: function () {}
  };
  j.hold = function () {
    j.gate = new Promise(function (resolve) {
      j.release = function () { j.gate = null; resolve(); };
    });
  };
  j.log = function (kind, detail) {
    j.seq++;
    j.entries.push({ seq: j.seq, kind: kind, detail: detail });
    if (j.entries.length > j.limit) j.entries.shift();
    return j.seq;
  };
  function later(ms, fn) {
    return new Promise(function (resolve, reject) {
      setTimeout(function () {
        try { resolve(fn()); } catch (e) { reject(e); }
      }, ms);
    });
  }
  window.__BRIDGE__ = {
    journal: j,
    invoke: function (command, args) {
      if (command === "debug_read") {
        j.readsStarted++;
        j.readAfters.push(args.after);
        j.readLog.push({ after: args.after, clears: j.clears });
        var failure = j.failRead;
        var reply = JSON.parse(JSON.stringify(j.entries.filter(function (e) { return e.seq > args.after; })));
        var delay = j.readDelay;
        return Promise.resolve(j.gate).then(function () {
          return later(delay, function () {
            j.readsDone++;
            if (failure) throw new Error(failure);
            return reply;
          });
        });
      }
      if (command === "debug_clear") {
        j.clears++;
        var refused = j.failClear;
        if (!refused) j.entries = [];
        return later(j.clearDelay, function () {
          if (refused) throw new Error(refused);
          return null;
        });
      }
      if (command === "debug_log") return Promise.resolve((j.log(args.kind, args.detail), null));
      return Promise.reject(new Error(command + " : commande inconnue"));
    }
  };
  initial.forEach(function (e) { j.log(e[0], e[1]); });
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      if (r.target.id !== "out") return;
      r.addedNodes.forEach(function (n) { j.painted.push(n.textContent); });
    });
  }).observe(document, { childList: true, subtree: true });
})(${JSON.stringify(initial)}, ${Number(readDelay)});`;
}
