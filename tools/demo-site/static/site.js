// Everything the demo pages share: the header with the shell marker, the panel
// of things to try, the page's own log, and the few per-page behaviours.
(function () {
  "use strict";

  // Taken before anything else can change them: the shell sets both before
  // the page's first script runs.
  var shellVersion = typeof window.__MIRVA_DESKTOP__ === "string" ? window.__MIRVA_DESKTOP__ : "";
  var inShell = document.documentElement.dataset.desktop === "1";

  var page = document.body.dataset.page || "";
  var params = new URLSearchParams(location.search);
  var touring = params.get("tour") === "1";

  // The service's other spelling: the shell keeps only its own origin in the
  // window, so a page there is "elsewhere" and goes to the system browser.
  function otherOrigin() {
    var host = location.hostname === "127.0.0.1" ? "localhost" : "127.0.0.1";
    return location.protocol + "//" + host + (location.port ? ":" + location.port : "");
  }

  function randomToken(bytes) {
    var a = new Uint8Array(bytes);
    crypto.getRandomValues(a);
    var s = "";
    for (var i = 0; i < a.length; i++) s += String.fromCharCode(a[i]);
    return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }

  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    for (var k in attrs || {}) {
      if (k === "text") node.textContent = attrs[k];
      else if (k.slice(0, 2) === "on") node.addEventListener(k.slice(2), attrs[k]);
      else node.setAttribute(k, attrs[k]);
    }
    (children || []).forEach(function (c) { if (c) node.appendChild(c); });
    return node;
  }

  // ---- The page's log, kept for the tab so it survives navigations --------

  var LOG_KEY = "demo.log";
  var logBox = null;

  function readLog() {
    try { return JSON.parse(sessionStorage.getItem(LOG_KEY) || "[]"); } catch (e) { return []; }
  }

  // Newest first: the latest line is in view without scrolling.
  function paintLine(line) {
    if (!logBox) return;
    var row = el("div", {}, [el("span", { class: "time", text: line.t + "  " })]);
    row.appendChild(document.createTextNode(line.text));
    logBox.insertBefore(row, logBox.firstChild);
  }

  function log(text) {
    var line = { t: new Date().toLocaleTimeString("fr-FR"), text: text };
    var lines = readLog();
    lines.push(line);
    try { sessionStorage.setItem(LOG_KEY, JSON.stringify(lines.slice(-40))); } catch (e) {}
    paintLine(line);
  }

  // ---- Header --------------------------------------------------------------

  function header() {
    var nav = [
      ["/auth/login", "Connexion"],
      ["/explore/events", "Événements"],
      ["/settings/mises-a-jour", "Mises à jour"],
      ["/settings/mises-a-jour/verifier", "Vérifier"],
    ];
    var badge = el("span", {
      class: "badge" + (inShell ? " on" : ""),
      id: "shell-badge",
      text: inShell ? "Dans la coquille · MIRVA " + (shellVersion || "?") : "Hors coquille (navigateur)",
    });
    if (page === "provider") {
      return el("header", { class: "top" }, [
        el("span", { class: "brand", text: "IDENTITÉ" }),
        el("nav", {}, [el("span", { text: "Fournisseur d'identité de démonstration" })]),
      ]);
    }
    return el("header", { class: "top" }, [
      el("a", { class: "brand", href: "/explore/events", text: "MIRVA" }),
      el("nav", {}, nav.map(function (n) {
        var a = el("a", { href: n[0], text: n[1] });
        if (n[0] === location.pathname) a.setAttribute("aria-current", "page");
        return a;
      })),
      badge,
    ]);
  }

  // ---- Things to try -------------------------------------------------------

  function trialLink(label, href, hint, target) {
    var attrs = { href: href, text: label, onclick: function () { log(label + " → " + href); } };
    if (target) attrs.target = target;
    return el("li", {}, [el("a", attrs), el("small", { text: hint })]);
  }

  function trialButton(label, hint, run) {
    return el("li", {}, [
      el("button", { type: "button", text: label, onclick: run }),
      el("small", { text: hint }),
    ]);
  }

  var actions = {
    scriptError: function () {
      log("Erreur lancée dans un setTimeout");
      setTimeout(function () { throw new Error("Erreur d'essai lancée par la page"); }, 0);
    },
    rejectedPromise: function () {
      log("Promesse rejetée sans gestionnaire");
      Promise.reject(new Error("Promesse d'essai rejetée"));
    },
    consoleError: function () {
      log("console.error appelé");
      console.error("Erreur d'essai écrite avec console.error", { page: location.pathname });
    },
    failingFetch: function () {
      var url = "http://127.0.0.1:9/";
      log("fetch " + url + " (port fermé)…");
      return fetch(url).then(
        function (r) { log("fetch " + url + " : réponse " + r.status + " (inattendu)"); },
        function (e) { log("fetch " + url + " : échec (" + (e && e.message ? e.message : e) + ")"); }
      );
    },
    fetch404: function () {
      var url = "/api/introuvable";
      log("fetch " + url + "…");
      return fetch(url).then(
        function (r) { log("fetch " + url + " : statut " + r.status); },
        function (e) { log("fetch " + url + " : échec (" + e + ")"); }
      );
    },
    openInternal: function () {
      log("window.open(\"/explore/events?depuis=window-open\")");
      window.open("/explore/events?depuis=window-open");
    },
    openExternal: function () {
      log("window.open(\"https://example.org/?depuis=window-open\")");
      window.open("https://example.org/?depuis=window-open");
    },
  };

  function trials() {
    return el("section", { id: "essais" }, [
      el("h2", { text: "À essayer" }),
      el("div", { class: "grid" }, [
        el("div", { class: "card" }, [
          el("h3", { text: "Navigation" }),
          el("ul", {}, [
            trialLink("Lien interne", "/settings/mises-a-jour", "reste dans la fenêtre"),
            trialLink("Lien externe", "https://example.org/", "part dans le navigateur du système"),
            trialLink("Nouvel onglet, interne", "/explore/events?depuis=nouvel-onglet",
              "target=_blank : la coquille l'ouvre dans sa fenêtre", "_blank"),
            trialLink("Nouvel onglet, externe", "https://example.org/?depuis=nouvel-onglet",
              "target=_blank : navigateur du système", "_blank"),
            trialLink("Téléchargement .exe", "/downloads/mirva-setup.exe", "confié au navigateur du système"),
            trialButton("window.open interne", "la coquille l'ouvre dans sa fenêtre", actions.openInternal),
            trialButton("window.open externe", "navigateur du système", actions.openExternal),
          ]),
        ]),
        el("div", { class: "card" }, [
          el("h3", { text: "Rapports au journal" }),
          el("ul", {}, [
            trialButton("Erreur de script", "throw dans un setTimeout", actions.scriptError),
            trialButton("Promesse rejetée", "sans gestionnaire", actions.rejectedPromise),
            trialButton("console.error", "message d'erreur de la page", actions.consoleError),
            trialButton("fetch en échec", "http://127.0.0.1:9/, un port fermé", actions.failingFetch),
            trialButton("fetch 404", "/api/introuvable", actions.fetch404),
          ]),
          el("p", { class: "mono", text: "Le journal de la coquille s'ouvre avec « mirva-desktop --journal »." }),
        ]),
        logCard(),
      ]),
    ]);
  }

  // A card beside the things to try, so what they did shows without scrolling.
  function logCard() {
    logBox = el("div", { id: "log", class: "mono", "aria-live": "polite" });
    var card = el("div", { class: "card", id: "journal-page" }, [
      el("div", { class: "log-head" }, [
        el("h3", { text: "Ce que la page a fait" }),
        el("button", {
          type: "button", text: "Vider",
          onclick: function () { sessionStorage.removeItem(LOG_KEY); logBox.textContent = ""; },
        }),
      ]),
      logBox,
    ]);
    readLog().forEach(paintLine);
    return card;
  }

  // ---- Pages ---------------------------------------------------------------

  function loginPage() {
    var button = document.getElementById("login");
    var state = randomToken(12);
    button.href = otherOrigin() + "/auth/provider?state=" + encodeURIComponent(state);
    button.addEventListener("click", function () {
      try { localStorage.setItem("demo.loginState", state); } catch (e) {}
      log("Connexion : page du fournisseur demandée (state " + state + ")");
    });
    document.getElementById("provider-url").textContent = otherOrigin() + "/auth/provider";
    // Enter logs in: the tour of scripts/run presses it, as a person could.
    button.focus();
  }

  function maskCode(code) {
    if (code.length <= 6) return "•".repeat(code.length);
    return code.slice(0, 4) + "…" + code.slice(-2) + " (" + code.length + " caractères)";
  }

  function callbackPage() {
    var code = params.get("code") || "";
    var state = params.get("state") || "";
    var expected = null;
    try {
      expected = localStorage.getItem("demo.loginState");
      localStorage.removeItem("demo.loginState");
    } catch (e) {}
    document.getElementById("title").textContent = code ? "Connexion terminée" : "Connexion incomplète";
    document.getElementById("title").className = code ? "done" : "warn";
    document.getElementById("code").textContent = code ? maskCode(code) : "aucun code reçu";
    document.getElementById("state").textContent = state || "aucun";
    var check = document.getElementById("state-check");
    if (!expected) {
      check.textContent = "aucune demande en cours sur ce site (lien ouvert directement)";
    } else if (expected === state) {
      check.textContent = "conforme à la demande envoyée";
      check.className = "done";
    } else {
      check.textContent = "différent de la demande envoyée (" + expected + ")";
      check.className = "warn";
    }
    log(code ? "Retour de connexion reçu (state " + (state || "aucun") + ")" : "Retour de connexion sans code");
    var next = document.getElementById("continue");
    if (touring) {
      next.href = "/explore/events?tour=1";
      // Long enough for the tour to take its screenshot of this page first.
      setTimeout(function () { next.click(); }, 4000);
    }
  }

  function providerPage() {
    var state = params.get("state") || randomToken(12);
    var code = randomToken(24);
    var query = "?code=" + encodeURIComponent(code) + "&state=" + encodeURIComponent(state);
    var deepLink = "mirva-desktop://auth/callback" + query;
    document.getElementById("done").href = deepLink;
    document.getElementById("deep-link").textContent = deepLink;
    document.getElementById("browser-only").href = otherOrigin() + "/auth/callback" + query;
    if (inShell) document.getElementById("in-shell").hidden = false;
  }

  var TABS = [
    { name: "À venir", items: [["Concert au parc", "20 juin"], ["Marché nocturne", "22 juin"], ["Ciné plein air", "27 juin"]] },
    { name: "Cette semaine", items: [["Atelier photo", "mardi"], ["Course solidaire", "samedi"]] },
    { name: "Passés", items: [["Salon du livre", "2 juin"], ["Fête de quartier", "28 mai"]] },
  ];

  function currentTab() {
    var n = parseInt(new URLSearchParams(location.search).get("tab"), 10);
    return n >= 1 && n <= TABS.length ? n : 1;
  }

  function paintTab(n) {
    var bar = document.getElementById("tabs");
    var list = document.getElementById("event-list");
    bar.textContent = "";
    list.textContent = "";
    TABS.forEach(function (tab, i) {
      bar.appendChild(el("button", {
        type: "button", role: "tab", text: tab.name, "aria-selected": String(i + 1 === n),
        onclick: function () { selectTab(i + 1); },
      }));
    });
    TABS[n - 1].items.forEach(function (item) {
      list.appendChild(el("li", {}, [el("span", { text: item[0] }), el("time", { text: item[1] })]));
    });
  }

  // An in-app route: the address changes without a page load.
  function selectTab(n) {
    var url = "/explore/events?tab=" + n;
    history.pushState({ tab: n }, "", url);
    log("Route (pushState) → " + url);
    paintTab(n);
  }

  function clickLink(href) {
    var a = el("a", { href: href });
    document.body.appendChild(a);
    a.click();
    a.remove();
  }

  function wait(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }

  // The tour of scripts/run: what a person would click, one step at a time,
  // then a request that tells the script the page is done. The links go
  // first: when the shell refuses a navigation, requests of the page still
  // under way can fail with it, and the reports below should be the page's
  // own.
  function eventsTour() {
    var steps = [
      function () { log("Visite : essais déclenchés par la page"); },
      // The service's other spelling rather than a site on the Internet: an
      // automated run talks to loopback addresses only, even through a shell
      // that would let the link load.
      function () {
        var href = otherOrigin() + "/explore/events?depuis=visite";
        log("Visite : lien externe → " + href);
        clickLink(href);
      },
      // These clicks are the page's, not a person's: the shell hands at most
      // one such link to the system every 3 seconds.
      function () { return wait(3200); },
      function () { log("Visite : téléchargement → /downloads/mirva-setup.exe"); clickLink("/downloads/mirva-setup.exe"); },
      function () { return wait(1500); },
      function () { selectTab(2); },
      actions.consoleError,
      actions.scriptError,
      actions.rejectedPromise,
      actions.failingFetch,
      actions.fetch404,
      function () { log("Visite terminée"); return beacon(3); },
    ];
    steps.reduce(function (done, step) {
      return done.then(function () { return wait(400); }).then(step);
    }, Promise.resolve()).catch(function (e) { log("Visite interrompue : " + e); });
  }

  function beacon(tries) {
    return fetch("/static/site.css?visite=fin").catch(function (e) {
      if (tries <= 1) throw e;
      return wait(500).then(function () { return beacon(tries - 1); });
    });
  }

  function eventsPage() {
    paintTab(currentTab());
    window.addEventListener("popstate", function () {
      log("Historique (popstate) → " + location.pathname + location.search);
      paintTab(currentTab());
    });
    if (touring) eventsTour();
  }

  function checkPage() {
    var out = document.getElementById("result");
    setTimeout(function () {
      out.textContent = inShell
        ? "MIRVA " + (shellVersion || "?") + " est à jour (démonstration : aucune vérification réelle)."
        : "Hors de la coquille : il n'y a pas d'application à mettre à jour.";
      out.className = inShell ? "done" : "warn";
      log("Vérification des mises à jour terminée");
    }, 700);
  }

  // ---- Assembly --------------------------------------------------------------

  document.body.insertBefore(header(), document.body.firstChild);
  var main = document.querySelector("main");
  if (document.getElementById("essais-place")) main.replaceChild(trials(), document.getElementById("essais-place"));
  if (!logBox && page !== "provider") main.appendChild(el("section", {}, [logCard()]));
  document.querySelectorAll("[data-shell-version]").forEach(function (n) {
    n.textContent = inShell ? "MIRVA " + (shellVersion || "?") : "aucune (page ouverte dans un navigateur)";
  });

  if (page !== "provider") log("Page chargée : " + location.pathname + location.search + (inShell ? " (coquille)" : ""));
  var pages = { login: loginPage, callback: callbackPage, provider: providerPage, events: eventsPage, check: checkPage };
  if (pages[page]) pages[page]();
})();
