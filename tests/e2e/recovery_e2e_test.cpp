// When a page goes wrong, for real: WebKitGTK under a private Xvfb, fixture
// servers on loopback that are down, untrusted or answering with errors, and
// page processes that are killed or stuck.
#include <gtest/gtest.h>

#include "harness.h"
#include "shell/config.h"
#include "shell/error_page.h"
#include "shell/menu.h"

namespace mirva::e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

platform::AppConfig config_for(const std::string& origin, const std::string& path) {
  return shell::make_app_config(origin + path, {origin});
}

// The fixture page's loads so far, as its script reports them.
std::size_t loads_of(const ShellRun& shell, const std::string& path) {
  std::size_t n = 0;
  for (const auto& e : shell.entries()) n += e.kind == "probe" && e.detail.rfind("load " + path + " ", 0) == 0;
  return n;
}

// What the main window's document says, evaluated in it.
constexpr const char* kShowsErrorPage =
    "document.getElementById('reessayer') !== null && document.querySelectorAll('a, button, input').length === 1";

struct FailureCase {
  const char* name;
  bool tls;
  bool server_up;
  const char* path;
  // The reason the journal and the page give; empty: no failure at all.
  const char* reason;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class LoadFailures : public ::testing::TestWithParam<FailureCase> {};

// Each failure gives the shell's page with its reason, and nothing else: no
// way past a certificate, no command rights. An error status that comes with
// a body is the site's own page.
TEST_P(LoadFailures, ShowTheShellsPageOrTheSitesOwn) {
  const FailureCase& c = GetParam();
  const int port = unused_port();
  std::optional<Server> site;
  if (c.server_up) site.emplace(kSite, 0, c.tls);
  const std::string origin =
      site ? site->origin() : std::string(c.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  const std::string url = origin + c.path;
  ShellRun shell(config_for(origin, c.path));
  const bool fails = *c.reason != '\0';
  std::chrono::steady_clock::time_point shown_at;
  Driver d;
  if (fails) {
    d.wait("failure journaled", [&] { return shell.has("page", "échec " + url + " " + c.reason); })
        .wait("the error page shown", shell.evaluates_true("main", kShowsErrorPage))
        .wait("the reason on it",
              shell.evaluates_true("main", std::string("document.body.textContent.includes(\"") + c.reason + "\")"))
        .wait("the address on it", shell.evaluates_true("main", "document.body.textContent.includes('" + url + "')"))
        // Only for the picture: GTK paints the page at its next frame.
        .then([&] { shown_at = std::chrono::steady_clock::now(); })
        .wait("painted", [&] { return std::chrono::steady_clock::now() - shown_at > 500ms; })
        .then([&] { screenshot(std::string("e2e-error-page-") + c.name, find_window("MIRVA")); })
        // The page lives at no address of the site: the bridge grants it nothing.
        .then([&] { shell.eval("main", "window.__BRIDGE__.invoke('debug_log', {kind: 'probe', detail: 'erreur'})"); })
        .wait("its call answered", shell.settled("main"));
  } else {
    d.wait("the site's own page", shell.evaluates_true("main", "document.body.textContent.includes('absent')"))
        .wait("loaded", [&] { return shell.has("page", "fin " + url); });
  }
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_FALSE(shell.has("probe", "erreur")) << shell.dump();
  EXPECT_EQ(shell.has_containing("page", "échec "), fails) << shell.dump();
  // The shell's own page is never reported as a load of the address.
  if (fails) {
    EXPECT_FALSE(shell.has("page", "fin " + url)) << shell.dump();
  }
  if (site && c.tls) {
    EXPECT_FALSE(site->saw(c.path)) << "a request went through an untrusted connection";
  }
}

INSTANTIATE_TEST_SUITE_P(E2E, LoadFailures,
                         ::testing::Values(FailureCase{"refused", false, false, "/page.html",
                                                       "Le serveur refuse la connexion"},
                                           FailureCase{"untrusted_certificate", true, true, "/page.html",
                                                       "Le certificat du site n'est pas valide"},
                                           FailureCase{"status_with_body", false, true, "/status/404", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The server comes up while the error page shows: the site appears by
// itself, in place of the error page in the history.
TEST(Recovery, TheErrorPageTriesAgainByItself) {
  const int port = unused_port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  shell::RunOptions options;
  options.error_retry_every = 300ms;
  ShellRun shell(config_for(origin, "/page.html"), {}, options);
  std::optional<Server> site;
  Driver d;
  d.wait("failure journaled", [&] { return shell.has_containing("page", "échec " + origin + "/page.html "); })
      .wait("the error page shown", shell.evaluates_true("main", kShowsErrorPage))
      .then([&] { site.emplace(kSite, port); })
      .wait("the site, with no click", [&] { return shell.has_containing("probe", "load /page.html"); })
      .wait("one history entry", shell.evaluates_true("main", "history.length === 1"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

// A server on its way back that answers with no content at first: such a
// try neither fails nor shows a page, and the error page keeps trying until
// the site comes.
TEST(Recovery, TheErrorPageKeepsTryingAfterATryThatBroughtNothing) {
  const int port = unused_port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  shell::RunOptions options;
  options.error_retry_every = 300ms;
  ShellRun shell(config_for(origin, "/bientot?vide=2"), {}, options);
  std::optional<Server> site;
  Driver d;
  d.wait("the error page shown", shell.evaluates_true("main", kShowsErrorPage))
      .then([&] { site.emplace(kSite, port); })
      .wait("the site, after two empty answers", [&] { return shell.has_containing("probe", "load /bientot"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(site->requests().size() >= 3, true);
}

// "Réessayer", and the menu's reload, load the address again, in place
// (the error page itself is no document of the site to reload).
class RetryFromTheErrorPage : public ::testing::TestWithParam<const char*> {};

TEST_P(RetryFromTheErrorPage, LoadsTheAddressAgain) {
  const std::string way = GetParam();
  const int port = unused_port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  ShellRun shell(config_for(origin, "/page.html"));
  std::optional<Server> site;
  Driver d;
  d.wait("the error page shown", shell.evaluates_true("main", kShowsErrorPage))
      .then([&] { site.emplace(kSite, port); })
      .then([&] {
        if (way == "button") {
          shell.eval("main", "document.getElementById('reessayer').click()");
        } else {
          shell::handle_menu_event(shell.handle(), {"reload"});
        }
      })
      .wait("the site", [&] { return shell.has_containing("probe", "load /page.html"); })
      .wait("one history entry", shell.evaluates_true("main", "history.length === 1"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

INSTANTIATE_TEST_SUITE_P(Recovery, RetryFromTheErrorPage, ::testing::Values("button", "menu"),
                         [](const auto& info) { return std::string(info.param); });

// A killed page comes back by itself, in both windows; killed again within
// the minute, it waits for the user.
TEST(Recovery, ACrashedPageComesBackOnceThenWaits) {
  Server site(kSite);
  const std::string url = site.origin() + "/page.html";
  const std::string journal_url = "app://localhost/journal.html";
  shell::RunOptions options;
  options.open_journal = true;
  ShellRun shell(config_for(site.origin(), "/page.html"), {}, options);
  auto loads = [&] { return loads_of(shell, "/page.html"); };
  Driver d;
  d.wait("page loaded", [&] { return loads() == 1; })
      .wait("journal window loaded", shell.evaluates_true("journal", "document.getElementById('out') !== null"))
      .then([&] { EXPECT_GE(kill_web_processes(), 1); })
      .wait("crash journaled", [&] { return shell.has("page", "plantage " + url); })
      .wait("the page back by itself", [&] { return loads() == 2; })
      .wait("the viewer's crash journaled too", [&] { return shell.has("page", "plantage " + journal_url); })
      .wait("the viewer back", shell.evaluates_true("journal", "document.getElementById('out') !== null"))
      .then([&] { EXPECT_GE(kill_web_processes(), 1); })
      .wait("second crash journaled", [&] { return shell.count("page", "plantage " + url) == 2; })
      .wait("the viewer's too", [&] { return shell.count("page", "plantage " + journal_url) == 2; })
      .wait("the panel", [] { return shows_label("La page s'est arrêtée"); })
      .then([&] { screenshot("e2e-crash-panel"); })
      .then([&] { EXPECT_EQ(loads(), 2u); })
      // Both windows wait, each with its panel.
      .then([] {
        int pressed = 0;
        while (pressed < 4 && press_button("Recharger")) ++pressed;
        EXPECT_EQ(pressed, 2);
      })
      .wait("the page back on request", [&] { return loads() == 3; })
      .wait("the panel gone", [] { return !shows_label("La page s'est arrêtée"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

// A page stuck in a loop: the panel after the delay, "Attendre" gives it
// that long again, "Recharger" ends it and loads the page anew.
TEST(Recovery, AStuckPageGetsThePanel) {
  Server site(kSite);
  const std::string url = site.origin() + "/page.html";
  platform::GtkEngineOptions engine_options;
  engine_options.hang_after = 3s;
  std::chrono::steady_clock::time_point shown_at;
  ShellRun shell(config_for(site.origin(), "/page.html"), {}, {}, engine_options);
  auto loads = [&] { return loads_of(shell, "/page.html"); };
  Driver d;
  d.wait("page loaded", [&] { return loads() == 1; })
      .then([&] { shell.eval("main", "setTimeout(function () { for (;;) {} }, 0)"); })
      .wait("the panel", [] { return shows_label("La page ne répond plus"); })
      .wait("hang journaled", [&] { return shell.has("page", "bloquée " + url); })
      // Only for the picture: the panel is there already, GTK paints it at
      // its next frame.
      .then([&] { shown_at = std::chrono::steady_clock::now(); })
      .wait("painted", [&] { return std::chrono::steady_clock::now() - shown_at > 500ms; })
      .then([&] { screenshot("e2e-hang-panel"); })
      .then([] { EXPECT_TRUE(press_button("Attendre")); })
      .then([] { EXPECT_FALSE(shows_label("La page ne répond plus")); })
      .wait("the panel again", [] { return shows_label("La page ne répond plus"); })
      .then([] { EXPECT_TRUE(press_button("Recharger")); })
      .wait("the page anew", [&] { return loads() == 2; })
      .wait("the panel gone", [] { return !shows_label("La page ne répond plus"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(shell.count("page", "bloquée " + url), 1u) << shell.dump();
  // Ended by the shell to reload: no crash.
  EXPECT_FALSE(shell.has_containing("page", "plantage ")) << shell.dump();
}

}  // namespace
}  // namespace mirva::e2e
