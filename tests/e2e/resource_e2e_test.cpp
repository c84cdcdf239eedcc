// What the shell itself journals of the main window's resources that go
// wrong, on WebKitGTK, whose pages cannot see a response's status: error
// statuses and failures of the top document's resources and of its frames
// of the same origin, never those of a frame of another origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "harness.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;
const std::string kMask = "\u2022\u2022\u2022";
constexpr const char* kRefused = "Le serveur refuse la connexion";

std::vector<std::string> http_entries(const ShellRun& shell) {
  std::vector<std::string> out;
  for (const auto& e : shell.entries()) {
    if (e.kind == "http") out.push_back(e.detail);
  }
  return out;
}

std::size_t count_prefixed(const std::vector<std::string>& list, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

std::size_t count_containing(const std::vector<std::string>& list, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; }));
}

TEST(ResourceE2E, ErrorStatusesAndFailuresOfThePagesOwnResourcesAreJournaled) {
  Server site(kSite);
  Server other(kSite);
  const std::string o = site.origin();
  const std::string refused = "http://127.0.0.1:" + std::to_string(unused_port());
  const std::string start = o + "/ressources.html?refus=" + refused.substr(refused.rfind(':') + 1);
  ShellRun shell(shell::make_app_config(start, {o}));
  auto js = [&](std::string script) { return [&shell, script] { shell.eval("main", script); }; };
  auto entry = [&](std::string detail) { return [&shell, detail] { return shell.has("http", detail); }; };
  Driver d;
  d.wait("page loaded", [&] { return shell.has_containing("probe", "load /ressources.html"); })
      // The document's own: an image (its code masked), a style sheet and a
      // script (which WebKit cancels before it says their status), and an
      // image on a port where nothing listens.
      .wait("image 404, code masked", entry("404 " + o + "/absent.png?code=" + kMask))
      .wait("style sheet 404", entry("404 " + o + "/absent.css"))
      .wait("script 404", entry("404 " + o + "/absent.js"))
      .wait("refused image", entry("échec " + refused + "/image.png " + kRefused))
      // A port the engine refuses by itself.
      .then(js("badPortImage()"))
      .wait("the page saw it fail", [&] { return shell.has("probe", "image interdite vue"); })
      .wait("refused port", entry("échec http://127.0.0.1:6000/interdit.png La ressource n'a pas pu être chargée"))
      .then(js("xhr('/status/500?xhr')"))
      .wait("the page saw its XHR answered 500", [&] { return shell.has("probe", "xhr 500 /status/500?xhr"); })
      .wait("XHR 500", entry("500 " + o + "/status/500?xhr"))
      // A failed fetch: the page's own report, then the shell's.
      .then(js("fetchRefused('" + refused + "/recherche')"))
      .wait("the page saw its fetch fail", [&] { return shell.has("probe", "fetch rejeté"); })
      .wait("both reports of the fetch",
            [&] { return count_prefixed(http_entries(shell), "échec " + refused + "/recherche ") == 2; })
      .then(js("abortedXhr('/slow?ms=3000')"))
      .wait("the XHR given up", [&] { return shell.has("probe", "xhr abandonnée"); })
      // Two frames doing the same: one of the page's origin, one of another.
      .then(js("addFrame('" + other.origin() + "', 'autre'); addFrame(location.origin, 'meme')"))
      .wait("the other origin's frame done", [&] { return shell.has("probe", "iframe cadre autre fini"); })
      .wait("the same origin's frame done", [&] { return shell.has("probe", "iframe cadre meme fini"); })
      // The page's own image after all of them: once the shell has said what
      // went wrong with it, it has said everything about the frames.
      .then(js("image('/absent-temoin.png')"))
      .wait("the last image", entry("404 " + o + "/absent-temoin.png"))
      .wait("every report handled", shell.settled("main"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();

  const auto http = http_entries(shell);
  // The fetch: one report of the page (the engine's message) and one of the shell.
  EXPECT_EQ(std::count(http.begin(), http.end(), "échec " + refused + "/recherche " + kRefused), 1) << shell.dump();
  // Nothing of what the page gave up.
  EXPECT_EQ(count_containing(http, "/slow"), 0u) << shell.dump();
  // The frame of the page's origin is the page's: its error statuses and its
  // failures are there.
  for (const std::string& detail : {"404 " + o + "/absent-meme.png", "404 " + o + "/absent-meme-vers-haut.png",
                                    "404 " + o + "/absent-meme-adresse-entiere.png", "500 " + o + "/status/500?meme",
                                    "échec " + refused + "/meme.png " + kRefused}) {
    EXPECT_EQ(std::count(http.begin(), http.end(), detail), 1) << detail << "\n" << shell.dump();
  }
  // The other origin's frame gets nothing in: not its own 404s, not those it
  // asks of the page's origin, with or without a Referer, nor its failures.
  EXPECT_EQ(count_containing(http, "autre"), 0u) << shell.dump();
  // Each resource once.
  for (const auto& detail : http) EXPECT_EQ(std::count(http.begin(), http.end(), detail), 1) << detail;
}

TEST(ResourceE2E, ADocumentServedWithAnErrorStatusIsJournaledOnce) {
  Server site(kSite);
  const std::string o = site.origin();
  ShellRun shell(shell::make_app_config(o + "/page.html", {o}));
  Driver d;
  d.wait("page loaded", [&] { return shell.has_containing("probe", "load /page.html"); })
      .then([&] { shell.eval("main", "location.href = '/status/404?code=abc'"); })
      .wait("the 404 document shown", [&] { return shell.has("page", "fin " + o + "/status/404?code=" + kMask); })
      .then([&] { shell.eval("main", "location.href = '/status/503'"); })
      .wait("the 503 document shown", [&] { return shell.has("page", "fin " + o + "/status/503"); })
      .then([&] { shell.eval("main", "location.href = '/page.html?apres'"); })
      .wait("back on a page", [&] { return shell.has_containing("probe", "load /page.html?apres"); })
      .wait("every report handled", shell.settled("main"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(http_entries(shell),
            (std::vector<std::string>{"404 " + o + "/status/404?code=" + kMask, "503 " + o + "/status/503"}))
      << shell.dump();
}

// The top document's own failure is the error page's and the "page"
// entries' to tell, also when a document of the same origin asked for it (a
// request like its resources', with the page's Referer); the error page,
// standing in for it, has no status.
TEST(ResourceE2E, AMainDocumentThatFailsIsLeftToThePageEntries) {
  std::optional<Server> site(std::in_place, kSite);
  const std::string o = site->origin();
  ShellRun shell(shell::make_app_config(o + "/page.html", {o}));
  Driver d;
  d.wait("page loaded", [&] { return shell.has_containing("probe", "load /page.html"); })
      .then([&] {
        site.reset();
        shell.eval("main", "location.href = '/page.html?apres'");
      })
      .wait("failure journaled", [&] { return shell.has("page", "échec " + o + "/page.html?apres " + kRefused); })
      .wait("the error page shown", shell.evaluates_true("main", "document.getElementById('reessayer') !== null"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_TRUE(http_entries(shell).empty()) << shell.dump();
}

// The shell watches a bounded number of resources under way at once: what a
// page starts beyond them (here, while thousands of requests wait behind the
// few connections WebKit opens to the site) is not told, and once those end,
// what fails is told again.
TEST(ResourceE2E, ResourcesBeyondTheWatchedOnesUnderWayAreNotTold) {
  Server site(kSite);
  const std::string o = site.origin();
  const std::string refused = "http://127.0.0.1:" + std::to_string(unused_port());
  ShellRun shell(shell::make_app_config(o + "/ressources.html", {o}));
  int attempts = 0;
  auto last_attempt_seen = [&] {
    return attempts == 0 || shell.has("probe", "image vue " + refused + "/apres.png?" + std::to_string(attempts));
  };
  Driver d;
  d.wait("page loaded", [&] { return shell.has_containing("probe", "load /ressources.html"); })
      .then([&] {
        shell.eval("main",
                   "window.held = [];"
                   "for (var i = 0; i < 5000; i++) {"
                   "  var x = new XMLHttpRequest();"
                   "  x.open('GET', '/slow?ms=30000&n=' + i);"
                   "  x.send();"
                   "  held.push(x);"
                   "}"
                   "image('" +
                       refused + "/pendant.png')");
      })
      .wait("the page saw its image fail", [&] { return shell.has("probe", "image vue " + refused + "/pendant.png"); })
      .then([&] { shell.eval("main", "held.forEach(function (x) { x.abort(); })"); })
      // Until the shell has heard of the requests' end, a new image may go
      // unwatched too: one after the other until one is told.
      .wait("a failure told again",
            [&] {
              if (count_prefixed(http_entries(shell), "échec " + refused + "/apres.png?") > 0) return true;
              if (last_attempt_seen()) {
                shell.eval("main", "image('" + refused + "/apres.png?" + std::to_string(++attempts) + "')");
              }
              return false;
            })
      .wait("every report handled", shell.settled("main"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // The image that failed while the requests were under way: its failure
  // reached this process before the page saw it, long before the one told.
  EXPECT_EQ(count_containing(http_entries(shell), "/pendant.png"), 0u) << shell.dump();
  // Nothing of what the page gave up.
  EXPECT_EQ(count_containing(http_entries(shell), "/slow"), 0u) << shell.dump();
}

}  // namespace
}  // namespace mirva::e2e
