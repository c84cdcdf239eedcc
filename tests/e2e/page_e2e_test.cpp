// What the page instrumentation reports, in the shell's own engine: every
// report kind reaches the journal with its exact text.
#include <gtest/gtest.h>

#include "harness.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

TEST(PageE2E, EveryReportKindReachesTheJournal) {
  Server site(kSite);
  const std::string o = site.origin();
  ShellRun shell(shell::make_app_config(o + "/instrumented.html", {o}));
  auto js = [&](std::string script) { return [&shell, script] { shell.eval("main", script); }; };
  auto entry = [&](std::string kind, std::string detail) {
    return [&shell, kind, detail] { return shell.has(kind, detail); };
  };
  const std::string long_text(600, 'x');
  Driver d;
  d.wait("page loaded", entry("page", "fin " + o + "/instrumented.html"))
      // The page's first script saw the marker; report it through the page's own console.
      .then(js("console.error('marker', window.fixture.marker, window.fixture.desktop)"))
      .wait("marker before the first script", entry("console", "marker " MIRVA_VERSION " 1"))
      .then(js("trigger.scriptError()"))
      .wait("script error with message and file",
            [&] {
              for (const auto& e : shell.entries()) {
                if (e.kind == "page" && e.detail.find("boom depuis throw.js") != std::string::npos &&
                    e.detail.ends_with(" " + o + "/throw.js")) {
                  return true;
                }
              }
              return false;
            })
      .then(js("trigger.errorEvent()"))
      .wait("error event without message nor file", entry("page", "erreur "))
      .then(js("trigger.rejectError('raté')"))
      .wait("rejection with an Error", entry("page", "promesse raté"))
      .then(js("trigger.rejectValue('un texte')"))
      .wait("rejection with a text", entry("page", "promesse un texte"))
      .then(js("trigger.rejectValue(undefined)"))
      .wait("rejection with undefined", entry("page", "promesse undefined"))
      .then(js("trigger.consoleError('a', new Error('b'), null, 42)"))
      .wait("console.error with mixed arguments", entry("console", "a b null 42"))
      .then(js("trigger.fetchStatus('/absent.json?code=zz').then(function (s) { console.error('vu', s); })"))
      .wait("fetch 404", entry("http", "404 /absent.json?code=\u2022\u2022\u2022"))
      .wait("the page still saw the 404", entry("console", "vu 404"))
      .then(js("trigger.fetchStatus('http://127.0.0.1:9/closed').then(function (s) { console.error('vu', s); })"))
      .wait("fetch network failure", [&] { return shell.has_containing("http", "échec http://127.0.0.1:9/closed "); })
      .wait("the page still saw the rejection", [&] { return shell.has_containing("console", "vu rejet "); })
      .then(js("trigger.fetchUrlObject('/absent-too.json')"))
      .wait("fetch with a URL object reports no URL text", entry("http", "404 "))
      // The engine names the file of eval'd code "undefined"; the stack knows better.
      .then(js("trigger.throwFromEval('par eval')"))
      .wait("an error thrown by eval", entry("page", "Error: par eval " + o + "/trigger.js"))
      .then(js("var o = {a: [1, 'deux'], e: new TypeError('t'), n: document.body, f: function f() {}, b: 10n};"
               "o.o = o; trigger.consoleError('objet', o)"))
      .wait("console.error of an object",
            entry("console",
                  R"(objet {"a":[1,"deux"],"e":"TypeError: t","n":<body>,"f":[function f],"b":10n,"o":[cycle]})"))
      .then(js(
          "trigger.pushRoute('/explore/events?tab=2'); trigger.pushRoute(null); trigger.pushRoute('');"
          "trigger.replaceRoute('/replaced'); history.replaceState({}, '', location.href);"
          "try { history.pushState({}, '', 'https://ailleurs.test/x'); } catch (e) { console.error('refus', e.name); }"
          "console.error('routes done')"))
      .wait("pushState with a URL", entry("route", "/explore/events?tab=2"))
      .wait("replaceState with a new URL", entry("route", "/replaced"))
      .wait("routes done", entry("console", "routes done"))
      .wait("the push of another origin threw", entry("console", "refus SecurityError"))
      // The history now holds the document, /explore/events?tab=2 twice (the
      // null and the empty URL push the current one), then /replaced: the
      // second step back changes no URL, and the anchor is set from there.
      .then(js("history.back()"))
      .wait("back", entry("route", o + "/explore/events?tab=2"))
      .then(js("addEventListener('popstate', function () { location.hash = 'ancre'; }, {once: true}); history.back()"))
      .wait("a move to an anchor", entry("route", o + "/explore/events?tab=2#ancre"))
      .then(js("history.back()"))
      .wait("back from the anchor", [&] { return shell.count("route", o + "/explore/events?tab=2") == 2; })
      .then(js("console.error('" + long_text + "')"))
      .wait("a 600-character detail", entry("console", std::string(500, 'x')))
      // Reports are calls of the bridge: once a later call is answered, none is left.
      .wait("every report handled", shell.settled("main"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(shell.count("route", "/explore/events?tab=2"), 1u);
  EXPECT_EQ(shell.count("route", "/replaced"), 1u);
  // The anchor moved once (popstate and hashchange both fire); the second back
  // stayed on the same URL, and the refused push left nothing.
  EXPECT_EQ(shell.count("route", o + "/explore/events?tab=2#ancre"), 1u);
  EXPECT_EQ(shell.count("route", o + "/explore/events?tab=2"), 2u);
  EXPECT_FALSE(shell.has_containing("route", "ailleurs"));
  // Nothing was reported twice, and no report came of the shell's own refusals.
  EXPECT_EQ(shell.count("page", "promesse undefined"), 1u);
  EXPECT_FALSE(shell.has_containing("page", "not allowed"));
}

TEST(PageE2E, ADocumentTheShellRefusesWorksNormally) {
  // The same page in a window whose site the grants do not cover: every
  // report is refused, and the page goes on undisturbed, feeding nothing back.
  Server site(kSite);
  Server granted(kSite);
  const std::string o = site.origin();
  ShellRun shell(shell::make_app_config(o + "/instrumented.html", {granted.origin()}));
  Driver d;
  d.wait("page loaded", [&] { return shell.has("page", "fin " + o + "/instrumented.html"); })
      .then([&] {
        shell.eval(
            "main",
            "trigger.rejectValue('x'); trigger.consoleError('y');"
            "trigger.fetchStatus('/absent.json').then(function (s) {"
            "  if (s === 404 && trigger.pushRoute('/next').endsWith('/next')) location.href = '/instrumented.html?ok';"
            "});");
      })
      .wait("the page went on", [&] { return shell.has("page", "fin " + o + "/instrumented.html?ok"); })
      .wait("every report of the next page handled", shell.settled("main"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  for (const auto& e : shell.entries()) EXPECT_TRUE(e.kind == "page" || e.kind == "navigation") << e.detail;
  EXPECT_FALSE(shell.has_containing("page", "promesse"));
}

}  // namespace
}  // namespace mirva::e2e
