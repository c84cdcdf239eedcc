/*
 * Exercises the shell end to end on the in-memory engine: startup order and the menu bar,
 * page-load and navigation judgements with their journal entries, the rate limits on hand-overs to
 * the system and on notifications, deep links and the message a later launch sends, menu actions,
 * the saved window-state file and its failure cases, and the commands pages invoke. Most tests
 * derive from ShellFixture, call start(), drive the engine with simulated events, then compare the
 * engine's recorded requests and the journal's entries by kind. Tests needing another engine setup
 * build TestEngine and App by hand over the fixture's folder. POSIX-only helpers cap file sizes
 * and capture stderr so that saves can be made to fail part-way.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "param_name.h"
#include "platform/link_message.h"
#include "shell/menu.h"
#include "shell/navigation.h"
#include "shell/scripts.h"
#include "shell_fixture.h"

namespace mirva::shell {
namespace {

using platform::testing::Request;
using testing_support::ShellFixture;
using testing_support::site_config;

// Three bullet characters: the text that replaces the value of a login code in journal entries, as
// the expectations below spell out.
const std::string kMask = "\u2022\u2022\u2022";

class Startup : public ShellFixture {};

TEST_F(Startup, RegistersFacilitiesInOrderAndCreatesTheMainWindow) {
  ASSERT_EQ(start(), 0);
  // The registration order is compared as a whole vector, so adding or reordering a facility
  // changes this expectation.
  EXPECT_EQ(app_->facilities(),
            (std::vector<platform::Facility>{platform::Facility::url_opener, platform::Facility::deep_link,
                                             platform::Facility::window_state}));
  // The Journal is application state reached through the handle, and startup itself writes no
  // entry to it.
  ASSERT_NE(handle().state<Journal>(), nullptr);
  EXPECT_TRUE(entries().empty());
  // The bar is installed before the main window exists.
  ASSERT_GE(engine().requests.size(), 2u);
  // requests records engine calls in order: index 0 and 1 pin the menu bar ahead of the main
  // window's creation, which loads the start address from site_config.
  EXPECT_EQ(engine().requests[0], (Request{"set_menu", "", ""}));
  EXPECT_EQ(engine().requests[1], (Request{"create_window", "main", "https://www.mirva.fr/auth/login"}));
  const auto& window_spec = engine().windows.at("main");
  EXPECT_EQ(window_spec.config.title, "MIRVA");
  // All three hooks must be attached to the main window; the journal window is checked later to
  // lack the navigation ones.
  EXPECT_TRUE(window_spec.on_page_load && window_spec.on_navigation && window_spec.on_new_window);
  // rfind from position 0 is a prefix test: the init script must begin with the version global and
  // the desktop data attribute, MIRVA_VERSION being spliced in by string-literal concatenation.
  EXPECT_EQ(window_spec.init_script->rfind(
                "window.__MIRVA_DESKTOP__ = \"" MIRVA_VERSION "\";\n"
                "if (document.documentElement) document.documentElement.dataset.desktop = \"1\";\n",
                0),
            0u);
  // The script must also end with instrumentation_script() exactly, so whatever else the shell
  // injects lies between these two parts.
  EXPECT_EQ(window_spec.init_script->substr(window_spec.init_script->size() - instrumentation_script().size()),
            instrumentation_script());
}

TEST_F(Startup, StartupDeepLinksAreHandledOnceAfterTheMainWindowExists) {
  // Of the three arguments only the one of the shell's own scheme is taken; the non-URL and the
  // https address are neither journaled nor followed.
  ASSERT_EQ(start({"mirva-desktop://auth/callback?code=abc&state=1", "--not-a-url", "https://www.mirva.fr/x"}), 0);
  // The journal keeps the link as given with its code value masked, while the navigation below
  // carries the real code.
  EXPECT_EQ(details("lien"), (std::vector<std::string>{"mirva-desktop://auth/callback?code=" + kMask + "&state=1"}));
  const auto navs = engine().of_kind("navigate");
  ASSERT_EQ(navs.size(), 1u);
  EXPECT_EQ(navs[0].text, "https://www.mirva.fr/auth/callback?code=abc&state=1");
  // Navigate, then show, then focus, after the window was created.
  std::vector<std::string> kinds;
  for (const auto& r : engine().requests) kinds.push_back(r.kind);
  // The whole request sequence is pinned: the startup link is handled only after create_window,
  // and handling it navigates, shows and focuses.
  EXPECT_EQ(kinds, (std::vector<std::string>{"set_menu", "create_window", "navigate", "show", "focus"}));
}

TEST(AppHandle, AnEmptyHandleAnswersWithoutAnApplication) {
  // A default-constructed AppHandle has no application behind it; each accessor answers with an
  // empty configuration or a null pointer.
  const platform::AppHandle none;
  EXPECT_TRUE(none.config().windows.empty());
  EXPECT_EQ(none.get_window("main"), nullptr);
  EXPECT_EQ(none.state<Journal>(), nullptr);
}

TEST_F(Startup, WithoutAMainWindowStartupStops) {
  for (const char* label : {"Main", "journal"}) {
    auto config = site_config();
    config.windows[0].label = label;
    // EXPECT_EXIT runs start() in a child process: when the configured window is not labelled
    // exactly "main" (case matters, as "Main" shows), the process must exit with code 101 and
    // print text matching "fenêtre main".
    EXPECT_EXIT(start({}, config), testing::ExitedWithCode(101), "fenêtre main") << label;
  }
}

TEST_F(Startup, SetupErrorsEndStartupWithoutAMainWindow) {
  // The fixture's engine is cleared so TearDown has nothing of it to drop; each block below builds
  // its own engine over the same folder.
  engine_ = nullptr;
  {
    platform::testing::TestEngine engine(dir_);
    // A failing set_menu makes run() return non-zero, and since the bar is set first, no window is
    // ever created.
    engine.fail_set_menu = "menu broken";
    auto app = build_app(engine, site_config());
    ASSERT_TRUE(app.has_value());
    EXPECT_NE(app.value().run(), 0);
    EXPECT_TRUE(engine.windows.empty());
  }
  {
    platform::testing::TestEngine engine(dir_);
    // A failing create_window also ends run() with a non-zero code and leaves no window recorded.
    engine.fail_create_window = "no webview";
    auto app = build_app(engine, site_config());
    ASSERT_TRUE(app.has_value());
    EXPECT_NE(app.value().run(), 0);
    EXPECT_TRUE(engine.windows.empty());
  }
}

TEST_F(Startup, TheInstalledBarIsTheEnginesDefaultReshaped) {
  engine_ = nullptr;
  // For each convention the shell reshapes the engine's default bar: linux_desktop yields six top
  // menus, with an application menu and Affichage, while windows yields only four.
  for (const auto convention : {platform::MenuConvention::windows, platform::MenuConvention::linux_desktop}) {
    platform::testing::TestEngine engine(dir_);
    engine.convention = convention;
    auto app = build_app(engine, site_config());
    ASSERT_TRUE(app.has_value());
    ASSERT_EQ(app.value().run(), 0);
    ASSERT_TRUE(engine.menu);
    const bool linux_desktop = convention == platform::MenuConvention::linux_desktop;
    std::vector<std::string> titles;
    for (const auto& item : engine.menu->items()) titles.push_back(item.text);
    const std::vector<std::string> expected =
        linux_desktop ? std::vector<std::string>{"MIRVA", "Édition", "Affichage", "Navigation", "Fenêtre", "Aide"}
                      : std::vector<std::string>{"Édition", "Navigation", "Fenêtre", "Aide"};
    EXPECT_EQ(titles, expected);
    // These six ids are found anywhere in the bar only under linux_desktop; under the windows
    // convention none of them is present.
    for (const char* id : {"reload", "zoom-in", "find", "print", "journal", "relaunch"}) {
      EXPECT_EQ(engine.menu->find_anywhere(id) != nullptr, linux_desktop) << id;
    }
  }
}

TEST_F(Startup, JournalOptionOpensTheViewer) {
  RunOptions options;
  // RunOptions::open_journal makes run() create the "journal" window as well as the main one.
  options.open_journal = true;
  ASSERT_EQ(start({}, site_config(), options), 0);
  EXPECT_TRUE(engine().windows.contains("journal"));
}

// ---- page loads ----

class PageLoads : public ShellFixture {};

TEST_F(PageLoads, StartAndFinishAreJournaledWithMaskedCodes) {
  ASSERT_EQ(start(), 0);
  using K = platform::PageLoadEvent::Kind;
  engine().page_load("main", K::started, "https://www.mirva.fr/auth/login");
  engine().page_load("main", K::finished, "https://www.mirva.fr/auth/login");
  // Only the code value is masked; the state parameter and the fragment "#f" stay in the entry.
  engine().page_load("main", K::started, "https://www.mirva.fr/auth/callback?code=xyz&state=2#f");
  EXPECT_EQ(details("page"),
            (std::vector<std::string>{"début https://www.mirva.fr/auth/login", "fin https://www.mirva.fr/auth/login",
                                      "début https://www.mirva.fr/auth/callback?code=" + kMask + "&state=2#f"}));
  // The journal window has no page-load hook.
  open_journal_window(handle());
  // A finished load in the journal window adds no entry, since only that window's troubles, such
  // as a hung page, are journaled; the count stays at three.
  engine().page_load("journal", K::finished, "app://localhost/journal.html");
  EXPECT_EQ(details("page").size(), 3u);
}

// ---- navigation ----

enum class Judged { internal, external, blocked };

// One row of the navigation table: the address the engine reports and how the shell must judge it.
struct NavCase {
  const char* url;
  Judged judged;
};

class Navigation : public ShellFixture, public testing::WithParamInterface<NavCase> {};

TEST_P(Navigation, JudgesJournalsAndHandsExternalOnesToTheBrowser) {
  ASSERT_EQ(start(), 0);
  const auto& c = GetParam();
  // The expected entry uses the parsed href rather than the raw string, so rows whose spelling the
  // parser normalises, such as "WWW" and ":443", still match.
  const std::string href = url::Url::parse(c.url)->href();
  // navigation() returns true only when the main window may load the address itself; external and
  // blocked addresses both return false.
  EXPECT_EQ(engine().navigation("main", c.url), c.judged == Judged::internal);
  const char* word = c.judged == Judged::internal ? "interne " : c.judged == Judged::external ? "externe " : "bloquée ";
  // mask_login_codes is applied to the expected text as well, so rows whose address carries a code
  // compare against the masked entry.
  EXPECT_EQ(details("navigation"), (std::vector<std::string>{mask_login_codes(word + href)}));
  const auto opened = engine().of_kind("open_url");
  // Only external addresses reach open_url, with the normalised href; blocked ones are journaled
  // but never handed to the system.
  if (c.judged == Judged::external) {
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].text, href);
  } else {
    EXPECT_TRUE(opened.empty());
  }
}

// Short aliases keep the long table below compact.
constexpr auto kIn = Judged::internal;
constexpr auto kOut = Judged::external;
constexpr auto kBlocked = Judged::blocked;

// Internal means the start page's origin alone (https, www host in any case, default port); the
// other origins listed in site_config are still external here. Download extensions are judged on
// the decoded last path segment, case-insensitively: "%65" and "%2E" decode into ".exe", but
// "%2565" decodes only to "%65", so that row stays internal, as do rows where the extension sits
// in a trailing slash, a query or a fragment. about:, data:text/html and blob: loads stay in the
// window, blob: whatever origin it names.
INSTANTIATE_TEST_SUITE_P(
    Table, Navigation,
    testing::Values(NavCase{"https://www.mirva.fr/explore/events?x=1#top", kIn}, NavCase{"https://www.mirva.fr/", kIn},
                    NavCase{"https://WWW.mirva.fr:443/a", kIn}, NavCase{"https://www.mirva.fr/setup.EXE", kOut},
                    NavCase{"https://www.mirva.fr/a/b.Msi", kOut}, NavCase{"https://www.mirva.fr/x.dmg", kOut},
                    // The server reads the path decoded.
                    NavCase{"https://www.mirva.fr/x.ex%65", kOut}, NavCase{"https://www.mirva.fr/x%2Eexe", kOut},
                    NavCase{"https://www.mirva.fr/x%2eEX%45", kOut}, NavCase{"https://www.mirva.fr/x.ex%2565", kIn},
                    NavCase{"https://www.mirva.fr/x.dmg/", kIn}, NavCase{"https://www.mirva.fr/dl?file=setup.exe", kIn},
                    NavCase{"https://www.mirva.fr/#x.exe", kIn}, NavCase{"about:blank", kIn},
                    NavCase{"about:srcdoc", kIn}, NavCase{"data:text/html,hello", kIn},
                    NavCase{"blob:https://www.mirva.fr/1234", kIn}, NavCase{"blob:https://evil.example/1234", kIn},
                    NavCase{"http://www.mirva.fr/", kOut}, NavCase{"https://www.mirva.fr:8443/", kOut},
                    NavCase{"https://mirva.fr/", kOut}, NavCase{"https://app.www.mirva.fr/", kOut},
                    NavCase{"https://www.mirva.fr.evil.example/", kOut}, NavCase{"http://localhost:5173/", kOut},
                    NavCase{"http://127.0.0.1/", kOut}, NavCase{"https://[::1]/", kOut},
                    NavCase{"mailto:someone@mirva.fr", kOut}, NavCase{"tel:+33100000000", kOut},
                    NavCase{"https://accounts.example/login?code=abc", kOut},
                    // Never handed to the system: local files and programs, and
                    // the shell's own links, which would complete a login
                    // nobody asked for.
                    NavCase{"file:///etc/passwd", kBlocked}, NavCase{"smb://server/share", kBlocked},
                    NavCase{"ssh://host", kBlocked}, NavCase{"mirva-desktop://auth/callback?code=1", kBlocked},
                    NavCase{"MIRVA-DESKTOP://auth/callback?code=1", kBlocked},
                    NavCase{"data:text/plain,setup.exe", kBlocked}, NavCase{"javascript:alert(1)", kBlocked}),
    ::mirva::testing_support::NameBy<&NavCase::url>());

TEST_F(ShellFixture, HandOversWithoutAGestureAreRateLimited) {
  ASSERT_EQ(start(), 0);
  auto opened = [&] { return engine().of_kind("open_url").size(); };
  // Without a gesture the first hand-over goes through; the second, at the same instant, is
  // refused and journaled as "bloquée".
  EXPECT_FALSE(engine().navigation("main", "https://a.example/1", /*user_gesture=*/false));
  EXPECT_FALSE(engine().navigation("main", "https://a.example/2", false));
  // At 2999 ms the allowance is not yet renewed, so the third request is refused as well.
  engine().clock += std::chrono::milliseconds(2999);
  EXPECT_FALSE(engine().navigation("main", "https://a.example/3", false));
  EXPECT_EQ(opened(), 1u);
  // A user's clicks are never limited, and do not use up the allowance.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(engine().navigation("main", "https://a.example/click", true));
  EXPECT_EQ(opened(), 6u);
  // 2999 + 1 ms reaches the 3000 ms interval, so the ungestured new_window below is handed over.
  engine().clock += std::chrono::milliseconds(1);
  // new_window never answers allow for an external address; the address is handed to open_url
  // instead.
  EXPECT_FALSE(engine().new_window("main", "https://a.example/4", false) == platform::NewWindowResponse::allow);
  EXPECT_EQ(opened(), 7u);
  EXPECT_EQ(details("navigation"),
            (std::vector<std::string>{
                "externe https://a.example/1", "bloquée https://a.example/2", "bloquée https://a.example/3",
                "externe https://a.example/click", "externe https://a.example/click", "externe https://a.example/click",
                "externe https://a.example/click", "externe https://a.example/click", "externe https://a.example/4"}));
}

// A click buys one hand-over, however many windows its handler opens; the
// rest are limited like a script's. The same holds for an engine that cannot
// tell one click from another, within a moment.
TEST_F(ShellFixture, OneInputEventVouchesForOneHandOver) {
  ASSERT_EQ(start(), 0);
  auto opened = [&] { return engine().of_kind("open_url").size(); };
  // All 200 requests carry activation 7: that event vouches only for the first, one more passes on
  // the ungestured allowance, and the other 198 are refused.
  for (int i = 0; i < 200; ++i) {
    (void)engine().new_window("main", "https://evil.example/" + std::to_string(i), true, /*activation=*/7);
  }
  // The click's own, then the one a script may have every three seconds.
  EXPECT_EQ(opened(), 2u);
  // The first address handed over is the one numbered 0, the request the event actually vouched
  // for.
  EXPECT_EQ(engine().of_kind("open_url")[0].text, "https://evil.example/0");
  // An older event is spent too; a later one buys one more.
  EXPECT_FALSE(engine().navigation("main", "https://evil.example/old", true, 6));
  EXPECT_EQ(opened(), 2u);
  EXPECT_FALSE(engine().navigation("main", "https://evil.example/next", true, 8));
  EXPECT_EQ(opened(), 3u);
  // The click was spent on a page of the site: the new window it also asks
  // for has no gesture left.
  EXPECT_TRUE(engine().navigation("main", "https://www.mirva.fr/explore", true, 9));
  (void)engine().new_window("main", "https://evil.example/after-site", true, 9);
  EXPECT_EQ(opened(), 3u);

  // Unnumbered gestures (0): one per moment.
  engine().clock += platform::UrlOpener::kUngesturedInterval;
  for (int i = 0; i < 20; ++i) (void)engine().new_window("main", "https://frame.example/x", true, 0);
  // Twenty unnumbered requests in one moment yield exactly two hand-overs: 3 + 2 = 5.
  EXPECT_EQ(opened(), 5u);  // the gesture's and the script's allowance
  // 1000 ms later is a new moment: one more unnumbered gesture is honoured, though the ungestured
  // allowance, renewed only every 3000 ms in the test above, is not.
  engine().clock += std::chrono::milliseconds(1000);
  (void)engine().new_window("main", "https://frame.example/later", true, 0);
  EXPECT_EQ(opened(), 6u);
}

// Notifications of an allowed page: a burst, then about one a second; the
// flood is journaled once.
TEST_F(ShellFixture, NotificationsAreLimitedPerOrigin) {
  ASSERT_EQ(start(), 0);
  int shown = 0;
  // A thousand requests at one instant from one origin: the burst allows exactly five.
  for (int i = 0; i < 1000; ++i) shown += engine().notification("main", "https://www.mirva.fr") ? 1 : 0;
  EXPECT_EQ(shown, 5);
  // Another origin has its own allowance.
  EXPECT_TRUE(engine().notification("main", "https://other.example"));
  // Flooding on for ten seconds: about one more a second, still one entry.
  for (int s = 0; s < 10; ++s) {
    engine().clock += std::chrono::milliseconds(1000);
    for (int i = 0; i < 100; ++i) shown += engine().notification("main", "https://www.mirva.fr") ? 1 : 0;
  }
  EXPECT_EQ(shown, 15);
  // The whole flood, however many tries were refused, gives a single "permission" entry.
  EXPECT_EQ(details("permission"), std::vector<std::string>{"notifications https://www.mirva.fr limitées"});
  // Once quiet long enough for the whole burst, a new flood is told again.
  engine().clock += std::chrono::seconds(10);
  for (int i = 0; i < 10; ++i) shown += engine().notification("main", "https://www.mirva.fr") ? 1 : 0;
  EXPECT_EQ(shown, 20);
  EXPECT_EQ(details("permission").size(), 2u);
  // A window that is gone shows nothing.
  EXPECT_FALSE(engine().notification("nowhere", "https://www.mirva.fr"));
}

// What is kept per origin is bounded: the origin heard from longest ago is
// forgotten first.
TEST_F(ShellFixture, NotificationBudgetsAreBounded) {
  ASSERT_EQ(start(), 0);
  // Six tries use up first.example's burst of five, so its next try is refused.
  for (int i = 0; i < 6; ++i) (void)engine().notification("main", "https://first.example");
  EXPECT_FALSE(engine().notification("main", "https://first.example"));
  // Each of 200 new origins comes 1 µs after the last, so each is the newest heard, and each
  // starts with a full allowance.
  for (int i = 0; i < 200; ++i) {
    engine().clock += std::chrono::microseconds(1);
    EXPECT_TRUE(engine().notification("main", "https://o" + std::to_string(i) + ".example")) << i;
  }
  // Only 200 µs have passed, yet first.example succeeds: its spent budget, the oldest kept, was
  // dropped when room was needed, and it starts over.
  EXPECT_TRUE(engine().notification("main", "https://first.example"));
}

TEST_F(ShellFixture, WhatTheEngineRefusesIsJournaled) {
  ASSERT_EQ(start(), 0);
  // Each refusal kind has its own wording under the "page" kind, followed by the address as the
  // engine reports it.
  engine().refused("main", platform::PageRefusal::Kind::print, "https://www.mirva.fr/imprimer");
  engine().refused("main", platform::PageRefusal::Kind::dialog, "https://ads.example");
  engine().refused("main", platform::PageRefusal::Kind::authentication, "https://ads.example");
  EXPECT_EQ(details("page"), (std::vector<std::string>{"impression bloquée https://www.mirva.fr/imprimer",
                                                       "dialogue refusé https://ads.example",
                                                       "authentification refusée https://ads.example"}));
}

// The context menu's "open in the browser": offered, and handed over, only
// for what the system may be handed, and then at the user's word, unlimited.
TEST_F(ShellFixture, ALinkOpensInTheBrowserFromTheContextMenuOnlyWhereTheSystemMayHaveIt) {
  ASSERT_EQ(start(), 0);
  struct LinkCase {
    std::string link;
    std::optional<std::string> handed;  // what the system gets, if anything
  };
  const std::vector<LinkCase> cases{
      {"https://external.example/page?x=1", "https://external.example/page?x=1"},
      {"http://localhost:5173/explore", "http://localhost:5173/explore"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"tel:+33100000000", "tel:+33100000000"},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"mirva-desktop://auth/callback?code=1", std::nullopt},
      {"data:text/html,<p>x</p>", std::nullopt},
      {"smb://server/share", std::nullopt},
      {"not a url", std::nullopt},
  };
  // A hand-over without a gesture just happened: the user's choice is not limited by it.
  EXPECT_FALSE(engine().navigation("main", "https://a.example/script", /*user_gesture=*/false));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const auto before = engine().of_kind("open_url").size();
    // offers_in_browser decides whether the menu item shows, and open_in_browser must agree with
    // it, answering opened exactly for the offered links.
    EXPECT_EQ(engine().offers_in_browser(c.link), c.handed.has_value());
    EXPECT_EQ(engine().open_in_browser("main", c.link),
              c.handed ? platform::HandOver::opened : platform::HandOver::refused);
    const auto opened = engine().of_kind("open_url");
    // Each offered link adds exactly one open_url carrying the link as given; a refused one adds
    // none.
    ASSERT_EQ(opened.size(), before + (c.handed ? 1 : 0));
    if (c.handed) {
      EXPECT_EQ(opened.back().text, *c.handed);
    }
  }
  // No window of that name: nothing is handed over on its behalf.
  const auto before = engine().of_kind("open_url").size();
  // No "journal" window exists at this point, so a hand-over in its name is refused.
  EXPECT_EQ(engine().open_in_browser("journal", "https://external.example/"), platform::HandOver::refused);
  EXPECT_EQ(engine().of_kind("open_url").size(), before);
}

TEST(ContextMenuWithoutOpener, AnApplicationWithoutTheUrlOpenerHandsNoLinkOver) {
  platform::testing::TestEngine engine(std::filesystem::temp_directory_path() / "mirva-no-opener-test");
  platform::AppConfig config;
  config.identity.identifier = "fr.mirva.no-opener-test";
  config.windows = {platform::WindowConfig{}};
  // Built with platform::Builder rather than build_app, the application registers no url_opener,
  // so the menu offers nothing and open_in_browser refuses even an https link.
  auto app = platform::Builder().build(engine, config);
  ASSERT_TRUE(app.has_value());
  ASSERT_EQ(app.value().run(), 0);
  EXPECT_FALSE(engine.offers_in_browser("https://external.example/"));
  EXPECT_EQ(engine.open_in_browser("main", "https://external.example/"), platform::HandOver::refused);
  EXPECT_TRUE(engine.of_kind("open_url").empty());
}

TEST_F(ShellFixture, NavigationDetailsMaskCodes) {
  ASSERT_EQ(start(), 0);
  // An internal callback is let through with its real code, and only its journal entry is masked.
  EXPECT_TRUE(engine().navigation("main", "https://www.mirva.fr/auth/callback?code=abc&state=1"));
  EXPECT_EQ(details("navigation"),
            (std::vector<std::string>{"interne https://www.mirva.fr/auth/callback?code=" + kMask + "&state=1"}));
}

TEST_F(ShellFixture, NavigationComparesIpHostsByValue) {
  ASSERT_EQ(start({}, site_config("http://127.0.0.1:5173/auth/login")), 0);
  EXPECT_TRUE(engine().navigation("main", "http://127.0.0.1:5173/x"));
  EXPECT_TRUE(engine().navigation("main", "http://0x7f.1:5173/x"));  // same address, other spelling
  EXPECT_FALSE(engine().navigation("main", "http://localhost:5173/x"));
  EXPECT_FALSE(engine().navigation("main", "http://127.0.0.1/x"));
  // start() again replaces App and engine; "[0:0::1]" is another spelling of "[::1]", while
  // "[::2]" is another address.
  ASSERT_EQ(start({}, site_config("http://[::1]:8080/auth/login")), 0);
  EXPECT_TRUE(engine().navigation("main", "http://[0:0::1]:8080/x"));
  EXPECT_FALSE(engine().navigation("main", "http://[::2]:8080/x"));
}

TEST_F(ShellFixture, NewWindowRequestsNeverCreateAWindow) {
  ASSERT_EQ(start(), 0);
  struct Case {
    // One row: the requested address, what must be loaded in the main window, what must reach the
    // system, and the single journal entry expected.
    const char* url;
    const char* navigated;  // in the main window, or nullptr
    const char* opened;     // by the system, or nullptr
    const char* journaled;
  };
  const Case cases[] = {
      {"https://www.mirva.fr/explore/events", "https://www.mirva.fr/explore/events", nullptr,
       "interne https://www.mirva.fr/explore/events"},
      {"https://elsewhere.example/", nullptr, "https://elsewhere.example/", "externe https://elsewhere.example/"},
      {"https://www.mirva.fr/setup.exe", nullptr, "https://www.mirva.fr/setup.exe",
       "externe https://www.mirva.fr/setup.exe"},
      {"mailto:a@mirva.fr", nullptr, "mailto:a@mirva.fr", "externe mailto:a@mirva.fr"},
      // Pages made from nothing would show in the main window as if they
      // were the site: refused, as a popup blocker would.
      {"data:text/html,<h1>Connexion</h1>", nullptr, nullptr, "bloquée data:text/html,<h1>Connexion</h1>"},
      {"about:blank", nullptr, nullptr, "bloquée about:blank"},
      {"blob:https://www.mirva.fr/0b1c", nullptr, nullptr, "bloquée blob:https://www.mirva.fr/0b1c"},
      {"javascript:alert(1)", nullptr, nullptr, "bloquée javascript:alert(1)"},
      {"file:///etc/passwd", nullptr, nullptr, "bloquée file:///etc/passwd"},
      {"mirva-desktop://auth/callback?state=x", nullptr, nullptr, "bloquée mirva-desktop://auth/callback?state=x"},
  };
  for (const auto& c : cases) {
    // Requests and journal are cleared for each row, so each row's counts stand alone.
    engine().requests.clear();
    journal().clear();
    // Every row is denied; its only effects are one navigate, one open_url, or neither.
    EXPECT_EQ(engine().new_window("main", c.url), platform::NewWindowResponse::deny) << c.url;
    const auto navs = engine().of_kind("navigate");
    const auto opened = engine().of_kind("open_url");
    EXPECT_EQ(navs.size(), c.navigated ? 1u : 0u) << c.url;
    if (c.navigated && !navs.empty()) {
      EXPECT_EQ(navs[0], (Request{"navigate", "main", c.navigated}));
    }
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << c.url;
    if (c.opened && !opened.empty()) {
      EXPECT_EQ(opened[0].text, c.opened);
    }
    EXPECT_EQ(details("navigation"), std::vector<std::string>{c.journaled}) << c.url;
  }
  // After all the rows only the main window exists and no create_window was ever issued.
  EXPECT_EQ(engine().windows.size(), 1u);
  EXPECT_EQ(engine().of_kind("create_window").size(), 0u);
}

TEST_F(ShellFixture, NewWindowRequestWithoutMainWindowOnlyJournals) {
  ASSERT_EQ(start(), 0);
  open_journal_window(handle());
  engine().close_window("main");
  // Only the journal window is left once main is closed.
  const auto hook = engine_->windows.size();
  EXPECT_EQ(hook, 1u);
  // The hook belongs to the main window; call the decision the way it would.
  EXPECT_EQ(handle_new_window(handle(), {*url::Url::parse("https://www.mirva.fr/a"), std::nullopt}),
            platform::NewWindowResponse::deny);
  EXPECT_TRUE(engine().of_kind("navigate").empty());
  EXPECT_EQ(details("navigation"), (std::vector<std::string>{"interne https://www.mirva.fr/a"}));
}

// ---- deep links ----

struct LinkCase {
  // The links delivered in one deep_link call, in order.
  std::vector<std::string> links;
  // The main-window navigations expected, in order.
  std::vector<std::string> navigations;
  bool refused = false;  // a link not of the deep-link schemes: the whole list is refused
};

class DeepLinks : public ShellFixture, public testing::WithParamInterface<LinkCase> {};

TEST_P(DeepLinks, CallbacksNavigateTheMainWindowWithTheirQuery) {
  ASSERT_EQ(start(), 0);
  // deep_link returns false only when the whole list is refused.
  EXPECT_EQ(engine().deep_link(GetParam().links), !GetParam().refused);
  std::vector<std::string> navigated;
  for (const auto& r : engine().of_kind("navigate")) navigated.push_back(r.text);
  EXPECT_EQ(navigated, GetParam().navigations);
  // Each link of an accepted list is journaled, even those that navigate nowhere; a refused list
  // journals none.
  EXPECT_EQ(details("lien").size(), GetParam().refused ? 0u : GetParam().links.size());
  // Each navigation is followed by exactly one show and one focus; links that lead nowhere present
  // no window.
  EXPECT_EQ(engine().of_kind("show").size(), navigated.size());
  EXPECT_EQ(engine().of_kind("focus").size(), navigated.size());
}

// Only the shell's scheme (in any case) with host "auth", path "/callback" exactly, the "//" form
// and a non-empty code value navigates; the query is carried over as written ("?&&code=1&" and
// "code=+" included) and the fragment dropped. An empty or valueless code, no code, another host
// or path, or a trailing slash leads nowhere. A list holding any address of another scheme is
// refused whole, while a deep link that leads nowhere only adds no navigation.
INSTANTIATE_TEST_SUITE_P(
    Table, DeepLinks,
    testing::Values(
        LinkCase{{"mirva-desktop://auth/callback?code=abc&state=xyz"},
                 {"https://www.mirva.fr/auth/callback?code=abc&state=xyz"}},
        LinkCase{{"mirva-desktop://auth/callback?state=xyz&code=abc"},
                 {"https://www.mirva.fr/auth/callback?state=xyz&code=abc"}},
        LinkCase{{"MIRVA-DESKTOP://auth/callback?code=a%2Fb%20c"},
                 {"https://www.mirva.fr/auth/callback?code=a%2Fb%20c"}},
        LinkCase{{"mirva-desktop://auth/callback?code=+"}, {"https://www.mirva.fr/auth/callback?code=+"}},
        LinkCase{{"mirva-desktop://auth/callback?code=abc#frag"}, {"https://www.mirva.fr/auth/callback?code=abc"}},
        LinkCase{{"mirva-desktop://auth/callback?&&code=1&"}, {"https://www.mirva.fr/auth/callback?&&code=1&"}},
        LinkCase{{"mirva-desktop://auth/callback?code="}, {}},
        LinkCase{{"mirva-desktop://auth/callback?code&state=1"}, {}},
        LinkCase{{"mirva-desktop://auth/callback?state=1"}, {}}, LinkCase{{"mirva-desktop://auth/callback"}, {}},
        LinkCase{{"mirva-desktop://auth/callback/?code=abc"}, {}},
        LinkCase{{"mirva-desktop://other/callback?code=abc"}, {}},
        LinkCase{{"mirva-desktop://AUTH/callback?code=abc"}, {}},
        LinkCase{{"mirva-desktop:auth/callback?code=abc"}, {}},
        LinkCase{{"https://www.mirva.fr/auth/callback?code=abc"}, {}, true},
        LinkCase{{"mirva-desktop://auth/callback?code=abc", "https://www.mirva.fr/x"}, {}, true},
        LinkCase{{"mirva-desktop://auth/callback?code=abc", "mirva-desktop://other"},
                 {"https://www.mirva.fr/auth/callback?code=abc"}},
        LinkCase{{"mirva-desktop://auth/callback?code=1", "mirva-desktop://auth/callback?code=2"},
                 {"https://www.mirva.fr/auth/callback?code=1", "https://www.mirva.fr/auth/callback?code=2"}}),
    [](const testing::TestParamInfo<LinkCase>& info) {
      std::string links;
      // The links are joined with spaces to make up the case's name.
      for (const auto& link : info.param.links) links += (links.empty() ? "" : " ") + link;
      // Nearly every case is of the deep-link scheme; what follows it tells them apart.
      const std::string_view prefix = "mirva-desktop:";
      // The scheme prefix is stripped from the name, and the row index is passed along to
      // readable_name.
      const std::string_view text = links.starts_with(prefix) ? std::string_view(links).substr(prefix.size()) : links;
      return ::mirva::testing_support::readable_name(info.index, text);
    });

TEST_F(ShellFixture, DeepLinkJournalEntriesKeepOrderAndMaskCodes) {
  ASSERT_EQ(start(), 0);
  // Entries follow the list's order, and a link that leads nowhere is still journaled as given.
  engine().deep_link({"mirva-desktop://auth/callback?code=abc&state=xyz", "mirva-desktop://x/y"});
  EXPECT_EQ(details("lien"), (std::vector<std::string>{"mirva-desktop://auth/callback?code=" + kMask + "&state=xyz",
                                                       "mirva-desktop://x/y"}));
}

TEST_F(ShellFixture, EncodedCodeKeysAreMaskedInEveryEntry) {
  ASSERT_EQ(start(), 0);
  // Percent-encoded spellings of the code key must be masked in every kind of entry written while
  // the link is followed.
  for (const char* link : {"mirva-desktop://auth/callback?c%6Fde=SECRET1&state=s",
                           "mirva-desktop://auth/callback?%63ode=SECRET2&state=s"}) {
    engine().deep_link({link});
    const std::string target = engine().of_kind("navigate").back().text;
    engine().navigation("main", target);
    engine().page_load("main", platform::PageLoadEvent::Kind::started, target);
    engine().page_load("main", platform::PageLoadEvent::Kind::finished, target);
  }
  EXPECT_EQ(engine().of_kind("navigate").size(), 2u);
  // Per link: one "lien", one "navigation", and a "début" and a "fin" for the load; two links give
  // eight entries.
  EXPECT_EQ(entries().size(), 8u);
  for (const auto& e : entries()) EXPECT_EQ(e.detail.find("SECRET"), std::string::npos) << e.detail;
}

TEST_F(ShellFixture, BadMessagesAreRefusedWhole) {
  ASSERT_EQ(start(), 0);
  // Empty text, non-arrays, a bare string, a non-string or non-URL element, a lone surrogate
  // escape, deep nesting, an unterminated array and a file link are each refused, leaving no entry
  // and no request.
  for (const char* message :
       {"", "null", "{}", "\"mirva-desktop://auth/callback?code=1\"", "[1]",
        "[\"mirva-desktop://auth/callback?code=1\", \"not a url\"]", "[\"mirva-desktop://auth/callback?code=1\", null]",
        "[\"mirva-desktop://auth/callback?code=1\"", "[\"\\ud800\"]", "[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]",
        "[\"mirva-desktop://auth/callback?code=1\", \"file:///etc/passwd\"]", "\xff\xfe"}) {
    EXPECT_FALSE(engine().deep_link_message(message)) << message;
  }
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(engine().of_kind("navigate").empty());
  EXPECT_TRUE(engine().of_kind("show").empty());
  // The same reading takes a good message.
  EXPECT_TRUE(engine().deep_link_message(R"(["mirva-desktop://auth/callback?code=1"])"));
  EXPECT_EQ(engine().of_kind("navigate").size(), 1u);
}

// The message a later launch sends: its links, then the options it passes on.
TEST(LinkMessage, ReadsLinksAndOptionsWholeOrNotAtAll) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> links;  // nothing: refused
    std::vector<std::string> options;
  };
  // longest is exactly kMaxOptionBytes bytes: "--" plus kMaxOptionBytes - 2 letters; one letter
  // more makes the message refused.
  const std::string longest = "--" + std::string(platform::kMaxOptionBytes - 2, 'a');
  // Accepted options are "--" followed by lowercase letters, digits and hyphens, kept in order and
  // duplicates included; "--" alone, one dash, uppercase, an underscore, "=", a space, a control
  // character, a non-ASCII letter or a non-string element refuses the whole message.
  const std::vector<Case> cases{
      {"[]", std::vector<std::string>{}, {}},
      {R"(["mirva-desktop://auth/callback?code=1"])",
       std::vector<std::string>{"mirva-desktop://auth/callback?code=1"},
       {}},
      {R"(["--journal"])", std::vector<std::string>{}, {"--journal"}},
      {R"(["mirva-desktop://a", "--journal", "mirva-desktop://b"])",
       std::vector<std::string>{"mirva-desktop://a", "mirva-desktop://b"},
       {"--journal"}},
      {R"(["--journal", "--journal"])", std::vector<std::string>{}, {"--journal", "--journal"}},
      // Read as options; whether the application takes them is its own call.
      {R"(["--version", "--x-1"])", std::vector<std::string>{}, {"--version", "--x-1"}},
      {"[\"" + longest + "\"]", std::vector<std::string>{}, {longest}},
      // Neither a link nor an option: the whole message goes.
      {"[\"" + longest + "a\"]", std::nullopt, {}},
      {R"(["--"])", std::nullopt, {}},
      {R"(["-journal"])", std::nullopt, {}},
      {R"(["--Journal"])", std::nullopt, {}},
      {R"(["--journal "])", std::nullopt, {}},
      {R"(["--jour_nal"])", std::nullopt, {}},
      {R"(["--journal=1"])", std::nullopt, {}},
      {R"(["--journal\u0000"])", std::nullopt, {}},
      {R"(["--journal\n"])", std::nullopt, {}},
      {R"(["--journäl"])", std::nullopt, {}},
      {R"(["journal"])", std::nullopt, {}},
      {R"(["--journal", null])", std::nullopt, {}},
      {R"(["--journal", ["--journal"]])", std::nullopt, {}},
      {R"({"options": ["--journal"]})", std::nullopt, {}},
      {R"("--journal")", std::nullopt, {}},
      {R"(["--journal")", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto read = platform::parse_link_message(c.text);
    ASSERT_EQ(read.has_value(), c.links.has_value()) << c.text;
    if (!read) continue;
    std::vector<std::string> links;
    // Links are compared as hrefs; links and options interleaved in the text come back split into
    // their own lists.
    for (const auto& link : read->links) links.push_back(link.href());
    EXPECT_EQ(links, *c.links) << c.text;
    EXPECT_EQ(read->options, c.options) << c.text;
  }
  // What a launch writes reads back as it was.
  const auto link = url::Url::parse("mirva-desktop://auth/callback?code=1&state=\"é\"");
  ASSERT_TRUE(link);
  const auto back = platform::parse_link_message(platform::link_message({*link}, {"--journal"}));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->links.size(), 1u);
  EXPECT_EQ(back->links[0].href(), link->href());
  EXPECT_EQ(back->options, std::vector<std::string>{"--journal"});
  // A message with no links and no options is the empty JSON array.
  EXPECT_EQ(platform::link_message({}, {}), "[]");
}

TEST(LinkMessage, ALaunchPassesOnOnlyTheOptionsTheApplicationTakes) {
  const std::vector<std::string> known{"--journal"};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> options;
  };
  // The first argument is the program name and never read as an option; only exact matches of
  // known are kept, once each even when repeated, and "--" ends option reading.
  const std::vector<Case> cases{
      {{"mirva-desktop"}, {}},
      {{"mirva-desktop", "--journal"}, {"--journal"}},
      {{"mirva-desktop", "--journal", "mirva-desktop://a", "--journal"}, {"--journal"}},
      {{"mirva-desktop", "--version", "--journal=1", "-journal"}, {}},
      // After "--" everything is an operand.
      {{"mirva-desktop", "--", "--journal"}, {}},
      // The program's own name is no option.
      {{"--journal"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::options_among(c.args, known), c.options) << c.args.back();
}

class LaterLaunch : public ShellFixture {};

TEST_F(LaterLaunch, WithTheJournalOptionShowsTheViewerHere) {
  ASSERT_EQ(start(), 0);
  engine().requests.clear();
  EXPECT_TRUE(engine().deep_link_message(R"(["--journal"])"));
  // The window used last comes forward, then the viewer opens over it.
  EXPECT_EQ(engine().requests,
            (std::vector<Request>{
                {"show", "main", ""}, {"focus", "main", ""}, {"create_window", "journal", "journal.html"}}));
  engine().requests.clear();
  // The viewer already exists: the repeated option makes no second window, and the last request
  // focuses the existing viewer.
  EXPECT_TRUE(engine().deep_link_message(R"(["--journal", "--journal"])"));
  EXPECT_EQ(engine().of_kind("create_window").size(), 0u);
  EXPECT_EQ(engine().windows.size(), 2u);
  EXPECT_EQ(engine().requests.back(), (Request{"focus", "journal", ""}));

  // With a link: the link is followed, and the viewer brought forward.
  engine().requests.clear();
  // With a link and the option, the link gives one navigation and one "lien" entry, and the viewer
  // is focused last so it ends in front.
  EXPECT_TRUE(engine().deep_link_message(R"(["mirva-desktop://auth/callback?code=1", "--journal"])"));
  EXPECT_EQ(engine().of_kind("navigate").size(), 1u);
  EXPECT_EQ(engine().requests.back(), (Request{"focus", "journal", ""}));
  EXPECT_EQ(details("lien").size(), 1u);
}

TEST_F(LaterLaunch, AnyOtherOptionRefusesTheWholeMessage) {
  ASSERT_EQ(start(), 0);
  engine().requests.clear();
  // Any option but exactly "--journal" refuses the whole message, links and the valid option
  // included.
  for (const char* message :
       {R"(["--version"])", R"(["--help"])", R"(["--journal", "--version"])", R"(["--journal-x"])",
        R"(["mirva-desktop://auth/callback?code=1", "--jour"])", R"(["--JOURNAL"])", R"(["-journal"])"}) {
    EXPECT_FALSE(engine().deep_link_message(message)) << message;
  }
  // deep_link with no links and an unknown option is refused the same way.
  EXPECT_FALSE(engine().deep_link({}, {"--restart"}));
  // A refused message leaves no request, no entry and no viewer.
  EXPECT_TRUE(engine().requests.empty());
  EXPECT_TRUE(entries().empty());
  EXPECT_FALSE(engine().windows.contains("journal"));
}

TEST_F(LaterLaunch, ArrivingBeforeSetupIsHandledOnceTheMainWindowExists) {
  // The App is built but not run: the message is accepted while no window exists, and run() then
  // creates main first and the viewer after it.
  engine_ = std::make_unique<platform::testing::TestEngine>(dir_);
  auto app = build_app(*engine_, site_config());
  ASSERT_TRUE(app.has_value());
  app_.emplace(std::move(app.value()));
  EXPECT_TRUE(engine().deep_link_message(R"(["--journal"])"));
  EXPECT_TRUE(engine().windows.empty());
  ASSERT_EQ(app_->run(), 0);
  EXPECT_EQ(engine().of_kind("create_window"),
            (std::vector<Request>{{"create_window", "main", "https://www.mirva.fr/auth/login"},
                                  {"create_window", "journal", "journal.html"}}));
}

// A launch without links brings forward the window the user used last, else
// any window; a launch with links leaves that to what handles them.
TEST_F(ShellFixture, ALaunchWithoutLinksPresentsTheWindowUsedLast) {
  ASSERT_EQ(start(), 0);
  open_journal_window(handle());
  // presented() sends a launch without links, expects exactly two requests, and returns the label
  // both shown and focused, or "?" when show and focus disagree.
  const auto presented = [this] {
    engine().requests.clear();
    EXPECT_TRUE(engine().deep_link({}));
    const auto shows = engine().of_kind("show");
    const auto focuses = engine().of_kind("focus");
    EXPECT_EQ(engine().requests.size(), 2u);
    if (shows.size() != 1 || focuses.size() != 1 || shows[0].label != focuses[0].label) return std::string("?");
    return shows[0].label;
  };
  const std::string any = presented();
  // Before any activation is reported, either window may be chosen.
  EXPECT_TRUE(any == "main" || any == "journal") << any;
  engine().activate_window("main");
  EXPECT_EQ(presented(), "main");
  engine().activate_window("journal");
  EXPECT_EQ(presented(), "journal");
  engine().activate_window("nowhere");  // not a window: changes nothing
  EXPECT_EQ(presented(), "journal");
  // Once the last-used window is closed, the remaining one is presented.
  engine().close_window("journal");
  EXPECT_EQ(presented(), "main");

  engine().requests.clear();
  // With links, the launch itself presents nothing: this link leads nowhere and makes no request,
  // and the https list is refused whole.
  EXPECT_TRUE(engine().deep_link({"mirva-desktop://x/y"}));
  EXPECT_FALSE(engine().deep_link({"https://www.mirva.fr/"}));
  EXPECT_TRUE(engine().requests.empty());
  EXPECT_TRUE(details("lien") == std::vector<std::string>{"mirva-desktop://x/y"});
}

TEST_F(ShellFixture, CallbackWithoutMainWindowOnlyJournals) {
  ASSERT_EQ(start(), 0);
  open_journal_window(handle());
  engine().close_window("main");
  ASSERT_FALSE(engine().exit_code);  // the journal window keeps the process alive
  // With main closed the callback is still journaled, but there is no window to navigate.
  engine().deep_link({"mirva-desktop://auth/callback?code=abc"});
  EXPECT_EQ(details("lien").size(), 1u);
  EXPECT_TRUE(engine().of_kind("navigate").empty());
  // Closing the last window ends the run with exit code 0.
  engine().close_window("journal");
  EXPECT_EQ(engine().exit_code, 0);
}

TEST_F(ShellFixture, CallbackKeepsTheServicePort) {
  ASSERT_EQ(start({}, site_config("http://127.0.0.1:5173/auth/login")), 0);
  // The callback is rebuilt on the start page's origin, port 5173 included.
  engine().deep_link({"mirva-desktop://auth/callback?code=abc"});
  ASSERT_EQ(engine().of_kind("navigate").size(), 1u);
  EXPECT_EQ(engine().of_kind("navigate")[0].text, "http://127.0.0.1:5173/auth/callback?code=abc");
}

// ---- menu actions ----

class MenuActions : public ShellFixture {};

TEST_F(MenuActions, EveryIdDoesItsAction) {
  ASSERT_EQ(start(), 0);
  engine().requests.clear();
  struct Case {
    const char* id;
    Request expected;
  };
  // Each id maps to exactly one engine request: most act on "main", home and the update items
  // navigate it to site paths, and "web" hands the site's origin to the system with no window
  // label.
  const Case cases[] = {
      {"reload", {"reload", "main", ""}},
      {"back", {"back", "main", ""}},
      {"forward", {"forward", "main", ""}},
      {"home", {"navigate", "main", "https://www.mirva.fr/explore/events"}},
      {"check-update", {"navigate", "main", "https://www.mirva.fr/settings/mises-a-jour/verifier"}},
      {"release-notes", {"navigate", "main", "https://www.mirva.fr/settings/mises-a-jour"}},
      {"web", {"open_url", "", "https://www.mirva.fr"}},
      {"zoom-in", {"zoom_in", "main", ""}},
      {"zoom-out", {"zoom_out", "main", ""}},
      {"zoom-reset", {"zoom_reset", "main", ""}},
      {"find", {"find", "main", ""}},
      {"print", {"print", "main", ""}},
  };
  for (const auto& c : cases) {
    engine().requests.clear();
    engine().click_menu(c.id);
    EXPECT_EQ(engine().requests, std::vector<Request>{c.expected}) << c.id;
  }
  // Ids are matched exactly: empty, wrong case, a trailing space, submenu and predefined ids do
  // nothing.
  for (const char* id : {"", "Reload", "journal ", "__predefined_1", platform::kHelpMenuId, "navigation", "file",
                         "zoom", "Zoom-in", "print ", platform::kViewMenuId}) {
    engine().requests.clear();
    engine().click_menu(id);
    EXPECT_TRUE(engine().requests.empty()) << id;
  }
  EXPECT_TRUE(entries().empty());  // menu actions journal nothing
}

TEST_F(MenuActions, SitePathsKeepTheOriginPort) {
  ASSERT_EQ(start({}, site_config("http://localhost:5173/auth/login?x=1#y")), 0);
  // Site paths take scheme, host and port from the start address and drop its query and fragment.
  engine().click_menu("home");
  EXPECT_EQ(engine().of_kind("navigate").at(0).text, "http://localhost:5173/explore/events");
}

TEST_F(MenuActions, WithoutMainWindowOnlyWebAndJournalAct) {
  ASSERT_EQ(start(), 0);
  open_journal_window(handle());
  engine().close_window("main");
  engine().requests.clear();
  // Without a main window each window-directed action is dropped without a request.
  for (const char* id : {"reload", "back", "forward", "home", "check-update", "release-notes", "zoom-in", "zoom-out",
                         "zoom-reset", "find", "print"}) {
    engine().click_menu(id);
  }
  EXPECT_TRUE(engine().requests.empty());
  // "web" needs no window and still hands the origin to the system.
  engine().click_menu("web");
  EXPECT_EQ(engine().requests, (std::vector<Request>{{"open_url", "", "https://www.mirva.fr"}}));
}

TEST_F(MenuActions, JournalTwiceMakesOneWindowThenShowsAndFocusesIt) {
  ASSERT_EQ(start(), 0);
  engine().requests.clear();
  engine().click_menu("journal");
  engine().click_menu("journal");
  // The first click creates the viewer; the second finds it and only shows and focuses it.
  EXPECT_EQ(engine().requests,
            (std::vector<Request>{
                {"create_window", "journal", "journal.html"}, {"show", "journal", ""}, {"focus", "journal", ""}}));
  const auto& cfg = engine().windows.at("journal").config;
  EXPECT_EQ(cfg.url.kind, platform::WindowUrl::Kind::app);
  EXPECT_EQ(cfg.title, "Journal");
  EXPECT_EQ(cfg.inner_size, (platform::Size{520, 680}));
  EXPECT_EQ(cfg.min_inner_size, (platform::Size{360, 320}));
  EXPECT_TRUE(cfg.resizable);
  const auto& window_spec = engine().windows.at("journal");
  // No init script is injected into the viewer's own page.
  EXPECT_FALSE(window_spec.init_script);
  // Its own page is never judged; only its troubles are journaled.
  EXPECT_FALSE(window_spec.on_navigation || window_spec.on_new_window || window_spec.error_page);
  EXPECT_TRUE(window_spec.on_page_load);
  // Closed, then opened again: a fresh window.
  engine().close_window("journal");
  // A closed viewer is created afresh on the next click: two create_window in total.
  engine().click_menu("journal");
  EXPECT_EQ(engine().of_kind("create_window").size(), 2u);
}

// ---- window state ----

class WindowState : public ShellFixture {
 protected:
  // The state file sits in a subfolder of the fixture's folder, so a restarted engine over dir_
  // reads what an earlier one wrote.
  std::filesystem::path state_file() const { return dir_ / "fr.mirva.desktop" / ".window-state.json"; }
  // Reads the whole file in binary; a missing file reads as empty.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The names in the state file's folder.
  std::vector<std::string> folder_names() const {
    // Sorted, so comparisons do not depend on directory order.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(state_file().parent_path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

#ifndef _WIN32
// Files written while it lives fail past a few bytes, as on a full disk: a
// write that breaks part-way even for root, whom permissions do not stop.
class FileSizeCap {
 public:
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
  // process; the limit and handler in force before are put back by the destructor.
  explicit FileSizeCap(rlim_t bytes) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit capped = previous_;
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  // Not copyable: each copy would restore the limit on its own.
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};
#endif

TEST_F(WindowState, FirstStartUsesTheConfiguredSize) {
  ASSERT_EQ(start(), 0);
  // On a first start restored is empty and the configured 1280x800 is used.
  EXPECT_FALSE(engine().restored.at("main"));
  EXPECT_EQ(engine().windows.at("main").config.inner_size, (platform::Size{1280, 800}));
}

TEST_F(WindowState, SizeAndPositionSurviveClosingAndRelaunch) {
  ASSERT_EQ(start(), 0);
  open_journal_window(handle());
  // geometry_of is what the engine reports for each window when the shell saves its state.
  engine().geometry_of["main"] = {100, 50, 1400, 900};
  engine().geometry_of["journal"] = {7, 8, 600, 700};
  // Closing each window saves its geometry; closing main ends the run with exit code 0.
  engine().close_window("journal");
  engine().close_window("main");
  EXPECT_EQ(engine().exit_code, 0);
  ASSERT_TRUE(std::filesystem::exists(state_file()));

  // start() again over the same folder plays a restart and restores the saved geometry.
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(engine().restored.at("main"), (platform::WindowGeometry{100, 50, 1400, 900}));
  EXPECT_EQ(engine().windows.at("main").config.inner_size, (platform::Size{1400, 900}));
  open_journal_window(handle());
  EXPECT_EQ(engine().restored.at("journal"), (platform::WindowGeometry{7, 8, 600, 700}));

  // "relaunch" saves the geometry of the moment, then restarts.
  engine().geometry_of["main"] = {300, 200, 1100, 750};
  // "relaunch" saves first, then asks the engine to restart; the next start reads the newer
  // geometry.
  engine().click_menu("relaunch");
  EXPECT_TRUE(engine().restarted);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(engine().restored.at("main"), (platform::WindowGeometry{300, 200, 1100, 750}));
}

TEST_F(WindowState, NeverRestoresBelowTheMinimumSize) {
  std::filesystem::create_directories(state_file().parent_path());
  // A saved 200x100 is raised to the main window's minimum of 1024x700.
  std::ofstream(state_file()) << R"({"main":{"width":200,"height":100,"x":1,"y":2}})";
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(engine().windows.at("main").config.inner_size, (platform::Size{1024, 700}));
}

TEST_F(WindowState, DamagedFilesMeanDefaults) {
  // Unparsable text, the wrong top-level or entry type, a string size, negative, huge or zero
  // sizes, and non-text bytes each leave restored empty and the configured size.
  const char* files[] = {
      "",
      "{",
      "{\"main\":{\"width\":1400,\"height\":",
      "[]",
      "null",
      "{\"main\":[1,2]}",
      "{\"main\":{\"width\":\"1400\",\"height\":900}}",
      "{\"main\":{\"width\":-5,\"height\":900}}",
      "{\"main\":{\"width\":1e308,\"height\":1e308}}",
      "{\"main\":{\"width\":0,\"height\":0}}",
      "\xff\xfe\x00garbage",
  };
  for (const char* content : files) {
    std::filesystem::create_directories(state_file().parent_path());
    std::ofstream(state_file(), std::ios::binary | std::ios::trunc) << content;
    // Each start() replaces the engine and reads the file again.
    ASSERT_EQ(start(), 0);
    EXPECT_FALSE(engine().restored.at("main")) << content;
    EXPECT_EQ(engine().windows.at("main").config.inner_size, (platform::Size{1280, 800})) << content;
  }
  // A folder where the file should be: unreadable, defaults, no crash.
  std::filesystem::remove(state_file());
  // A folder in the file's place cannot be read as a file, yet startup still succeeds with
  // defaults.
  std::filesystem::create_directories(state_file());
  ASSERT_EQ(start(), 0);
  EXPECT_FALSE(engine().restored.at("main"));
}

TEST_F(WindowState, PositionIsOptional) {
  std::filesystem::create_directories(state_file().parent_path());
  // x and y may be left out; a damaged "journal" entry does not spoil the main window's entry.
  std::ofstream(state_file()) << R"({"main":{"width":1300,"height":810},"journal":{"width":"x"}})";
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(engine().restored.at("main"), (platform::WindowGeometry{std::nullopt, std::nullopt, 1300, 810}));
}

#ifndef _WIN32
TEST_F(WindowState, AFailedWriteKeepsThePreviousFile) {
  ASSERT_EQ(start(), 0);
  auto* store = handle().state<platform::WindowStateStore>();
  engine().geometry_of["main"] = {1, 2, 1111, 777};
  // save() holds a value on success, and the written file contains the new width.
  ASSERT_TRUE(store->save().has_value());
  const std::string before = read(state_file());
  EXPECT_NE(before.find("1111"), std::string::npos);
  // No temporary file left behind.
  EXPECT_EQ(folder_names(), std::vector<std::string>{".window-state.json"});
  // The write breaks part-way: the old file stays whole, the partial one goes.
  engine().geometry_of["main"] = {1, 2, 2222, 777};
  {
    // An 8-byte cap makes the temporary file's write fail part-way; save() reports failure, the
    // previous file stays whole and the partial file is removed.
    FileSizeCap cap(8);
    EXPECT_FALSE(store->save().has_value());
  }
  EXPECT_EQ(read(state_file()), before);
  EXPECT_EQ(folder_names(), std::vector<std::string>{".window-state.json"});
}
#endif

// What may be found in the file's place: none of it is waited on, read
// through a link, or read past the size cap, and the window opens as
// configured. Leaving then puts a regular file there.
TEST_F(WindowState, UnusableFilesMeanDefaultsWithoutWaitingOrFollowing) {
  const std::string good = R"({"main":{"width":1300,"height":810,"x":5,"y":6}})";
  const auto elsewhere = dir_ / "elsewhere.json";
  std::ofstream(elsewhere) << good;
  // text(content) returns a maker that writes content to the given path.
  auto text = [](std::string content) {
    return [content](const std::filesystem::path& file) { std::ofstream(file, std::ios::binary) << content; };
  };
  // Pads the good document with spaces to exactly size bytes, so size must be at least
  // good.size().
  auto padded = [&](std::size_t size) { return text(good + std::string(size - good.size(), ' ')); };
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    bool restored;
  };
  // Exactly 64 KiB is read and restored, one byte more is not, so the cap is inclusive. A link is
  // not followed even to a good file. Sizes far beyond any screen are refused outright, unlike the
  // moderately oversized ones clamped in ScreensBoundWhatIsRestoredAndSavedBack.
  const Case cases[] = {
  // A reader that opened it plainly would wait for a writer forever.
#ifndef _WIN32
      {"a FIFO", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
      {"a link to an endless device", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); },
       false},
      {"a link to a good file", [&](const auto& file) { std::filesystem::create_symlink(elsewhere, file); }, false},
#endif
      {"a folder", [](const auto& file) { std::filesystem::create_directories(file / "x"); }, false},
      {"exactly the size cap", padded(64 * 1024), true},
      {"one byte over the size cap", padded(64 * 1024 + 1), false},
      {"50 MB", padded(50'000'000), false},
      {"nested arrays to the cap", text(std::string(64 * 1024, '[')), false},
      {"a string", text(R"("main")"), false},
      {"a number", text("42"), false},
      {"an entry that is a number", text(R"({"main":5})"), false},
      {"the object inside an array", text("[" + good + "]"), false},
      {"sizes and positions beyond any screen",
       text(R"({"main":{"width":100000,"height":100000,"x":100000,"y":-100000}})"), false},
      {"a size beyond any screen, a sane position", text(R"({"main":{"width":20000,"height":900,"x":5,"y":6}})"),
       false},
  };
  for (const auto& c : cases) {
    // remove_all clears a folder left by the previous row and removes a link itself, not its
    // target.
    std::filesystem::remove_all(state_file());
    std::filesystem::create_directories(state_file().parent_path());
    c.make(state_file());
    ASSERT_EQ(start(), 0) << c.what;
    if (c.restored) {
      EXPECT_EQ(engine().restored.at("main"), (platform::WindowGeometry{5, 6, 1300, 810})) << c.what;
    } else {
      EXPECT_FALSE(engine().restored.at("main")) << c.what;
      EXPECT_EQ(engine().windows.at("main").config.inner_size, (platform::Size{1280, 800})) << c.what;
    }
    // Closing main saves: the place must then hold a regular file, not a link, with a JSON object
    // keyed "main".
    engine().close_window("main");
    EXPECT_EQ(engine().exit_code, 0) << c.what;
    if (std::string(c.what) == "a folder") continue;  // not ours to remove: the save failed
    const auto status = std::filesystem::symlink_status(state_file());
    EXPECT_TRUE(std::filesystem::is_regular_file(status)) << c.what;
    // Parsing without exceptions yields a discarded value on failure, which fails is_object().
    const auto doc = nlohmann::json::parse(read(state_file()), nullptr, false);
    EXPECT_TRUE(doc.is_object() && doc.contains("main")) << c.what;
  }
  // The link's target was never written through.
  EXPECT_EQ(read(elsewhere), good);
}

TEST_F(WindowState, ScreensBoundWhatIsRestoredAndSavedBack) {
  std::filesystem::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << R"({"main":{"width":5000,"height":3000,"x":10,"y":20},)"
                                 R"("journal":{"width":600,"height":700,"x":30000,"y":-30000}})";
  ASSERT_EQ(start(), 0);
  // Larger than the screen: as large as the work area, where it was.
  EXPECT_EQ(engine().restored.at("main"), (platform::WindowGeometry{10, 20, 1920, 1080}));
  EXPECT_EQ(engine().windows.at("main").config.inner_size, (platform::Size{1920, 1080}));
  // Off every screen: the system places it.
  open_journal_window(handle());
  EXPECT_EQ(engine().restored.at("journal"), (platform::WindowGeometry{std::nullopt, std::nullopt, 600, 700}));
  engine().close_window("journal");
  engine().close_window("main");
  // What is saved back is the bounded geometry; the viewer placed by the system is saved without x
  // and y.
  const auto doc = nlohmann::json::parse(read(state_file()));
  EXPECT_EQ(doc["main"], (nlohmann::json{{"width", 1920}, {"height", 1080}, {"x", 10}, {"y", 20}}));
  EXPECT_EQ(doc["journal"], (nlohmann::json{{"width", 600}, {"height", 700}}));

  // The same file on a smaller screen, and with the monitors unknown.
  std::ofstream(state_file()) << R"({"main":{"width":1900,"height":1000,"x":10,"y":20}})";
  // Builds and runs a fresh engine with the given monitor work areas and returns main's restored
  // geometry.
  auto next = [this](std::vector<platform::Rect> areas) {
    app_.reset();
    engine_ = std::make_unique<platform::testing::TestEngine>(dir_);
    engine_->monitor_work_areas = std::move(areas);
    auto app = build_app(*engine_, site_config());
    EXPECT_TRUE(app.has_value());
    app_.emplace(std::move(app.value()));
    EXPECT_EQ(app_->run(), 0);
    return engine_->restored.at("main");
  };
  // 1900x1000 on a 1366x740 area is cut to the area, and the position kept.
  EXPECT_EQ(next({{0, 0, 1366, 740}}), (platform::WindowGeometry{10, 20, 1366, 740}));
  // With no monitor known, the size is kept and the position dropped.
  EXPECT_EQ(next({}), (platform::WindowGeometry{std::nullopt, std::nullopt, 1900, 1000}));
}

TEST_F(WindowState, OnlyTheShellsWindowsAreKept) {
  // 1200 foreign labels, kept under the 64 KiB cap so the file is read; only main and journal
  // survive the save, listed in key order.
  std::string file = R"({"main":{"width":1300,"height":810},)";
  for (int i = 0; i < 1200; ++i) file += "\"w" + std::to_string(i) + R"(":{"width":9,"height":9},)";
  file += R"("journal":{"width":600,"height":700}})";
  ASSERT_LT(file.size(), 64u * 1024);
  std::filesystem::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << file;
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(engine().restored.at("main"), (platform::WindowGeometry{std::nullopt, std::nullopt, 1300, 810}));
  engine().close_window("main");
  const auto doc = nlohmann::json::parse(read(state_file()));
  std::vector<std::string> labels;
  for (const auto& [label, entry] : doc.items()) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"journal", "main"}));
}

#ifndef _WIN32
TEST_F(WindowState, SavingNeverWritesThroughAPlantedLink) {
  const auto victim = dir_ / "bashrc";
  std::ofstream(victim) << "keep me\n";
  ASSERT_EQ(start(), 0);
  // Links where the file goes, and where the temporary file used to go.
  std::filesystem::create_directories(state_file().parent_path());
  // Links to a file outside, both in the state file's place and at the old temporary name.
  std::filesystem::create_symlink(victim, state_file());
  auto old_temp = state_file();
  old_temp += ".tmp-" + std::to_string(::getpid());
  std::filesystem::create_symlink(victim, old_temp);
  engine().geometry_of["main"] = {1, 2, 1111, 777};
  // The save succeeds by replacing the link with a regular file rather than writing through it.
  ASSERT_TRUE(handle().state<platform::WindowStateStore>()->save().has_value());
  EXPECT_EQ(read(victim), "keep me\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(state_file())));
  EXPECT_NE(read(state_file()).find("1111"), std::string::npos);
  using std::filesystem::perms;
  // The saved file is readable and writable by its owner only (0600).
  EXPECT_EQ(std::filesystem::status(state_file()).permissions() & perms::all, perms::owner_read | perms::owner_write);
  // The link at the old temporary name is left untouched alongside the state file.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{".window-state.json", old_temp.filename().string()}));
}
#endif

#ifndef _WIN32
// What is printed on stderr meanwhile, through a pipe: a file would be
// capped along with the state file by FileSizeCap.
class StderrCapture {
 public:
  StderrCapture() {
    // Buffered stderr output is flushed to the old descriptor first; fd 2 is then pointed at the
    // pipe's write end, the original kept in saved_. If pipe() fails nothing is redirected and
    // text() returns empty.
    std::fflush(stderr);
    if (::pipe(pipe_) != 0) return;
    saved_ = ::dup(2);
    ::dup2(pipe_[1], 2);
  }
  ~StderrCapture() { (void)text(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Ends the capture (once) and returns what was written.
  std::string text() {
    // fd 2 is restored and both write ends closed before reading, so read() ends at end-of-file;
    // saved_ = -1 makes later calls only return the text.
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      ::close(pipe_[1]);
      saved_ = -1;
      char buffer[4096];
      for (ssize_t n; (n = ::read(pipe_[0], buffer, sizeof buffer)) > 0;) text_.append(buffer, n);
      ::close(pipe_[0]);
    }
    return text_;
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

// Leaving when the state cannot be saved: one plain line, the previous state
// (if any) untouched, nothing left behind, and the ordinary exit code.
TEST_F(WindowState, AnUnsavableStateStillExitsWithZero) {
  // Each case prepares the folder, optionally caps file sizes during the close, then checks what
  // is left on disk.
  const std::string previous = "{\"main\":{\"width\":1111,\"height\":777}}\n";
  const auto folder = state_file().parent_path();
  struct Case {
    const char* what;
    std::function<void()> make;
    rlim_t file_size_cap;  // 0: none
    std::function<void()> check;
  };
  const Case cases[] = {
      {"the write breaks part-way",
       [&] {
         std::filesystem::create_directories(folder);
         std::ofstream(state_file()) << previous;
       },
       8,
       [&] {
         EXPECT_EQ(read(state_file()), previous);
         EXPECT_EQ(folder_names(), std::vector<std::string>{".window-state.json"});
       }},
      {"a folder holds the file's name", [&] { std::filesystem::create_directories(state_file() / "x"); }, 0,
       [&] {
         EXPECT_TRUE(std::filesystem::is_directory(state_file() / "x"));
         EXPECT_EQ(folder_names(), std::vector<std::string>{".window-state.json"});
       }},
      {"a file holds the folder's name", [&] { std::ofstream(folder) << previous; }, 0,
       [&] { EXPECT_EQ(read(folder), previous); }},
  };
  // The printed output must be this prefix plus a non-empty reason, on exactly one line.
  const std::string line_start = "mirva-desktop: cannot save the window state: ";
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder);
    c.make();
    ASSERT_EQ(start(), 0) << c.what;
    engine().geometry_of["main"] = {1, 2, 2222, 777};
    std::string printed;
    {
      // The capture is set up before the cap and the cap dropped before reading, so only the
      // save's own writes are capped.
      StderrCapture capture;
      std::optional<FileSizeCap> cap;
      if (c.file_size_cap != 0) cap.emplace(c.file_size_cap);
      // Closing main triggers the save that must fail.
      engine().close_window("main");
      cap.reset();
      printed = capture.text();
    }
    EXPECT_EQ(engine().exit_code, 0) << c.what;
    EXPECT_EQ(printed.rfind(line_start, 0), 0u) << c.what << ": " << printed;
    EXPECT_GT(printed.size(), line_start.size() + 1) << c.what;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << c.what << ": " << printed;
    EXPECT_TRUE(!printed.empty() && printed.back() == '\n') << c.what;
    c.check();
  }
}

#endif  // _WIN32
// ---- commands through the platform ----

class PageCommands : public ShellFixture {};

TEST_F(PageCommands, CapabilityIsAppliedBeforeTheHandler) {
  ASSERT_EQ(start(), 0);
  open_journal_window(handle());
  // A site page may write to the journal; the reply is the JSON null.
  auto site = engine().invoke("main", "https://www.mirva.fr/explore", "debug_log", R"({"kind":"page","detail":"x"})");
  EXPECT_TRUE(site.ok) << site.text;
  EXPECT_EQ(site.text, "null");
  auto read = engine().invoke("journal", "app://localhost/journal.html", "debug_read", R"({"after":0})");
  ASSERT_TRUE(read.ok) << read.text;
  // The viewer may read: the reply is a JSON array holding the one entry the site page wrote,
  // numbered 1.
  EXPECT_EQ(read.text, R"([{"seq":1,"kind":"page","detail":"x"}])");
  struct Refused {
    const char* window;
    const char* page;
    const char* command;
  };
  // Reading or clearing from the site, logging from the viewer, another scheme or port, an
  // unparsable page, an unknown window, a wrong-case or unknown command are all refused, and the
  // reply names the command.
  const Refused refused[] = {
      {"main", "https://www.mirva.fr/", "debug_read"},          {"main", "https://www.mirva.fr/", "debug_clear"},
      {"journal", "app://localhost/journal.html", "debug_log"}, {"main", "http://www.mirva.fr/", "debug_log"},
      {"main", "https://www.mirva.fr:444/", "debug_log"},       {"main", "not a url", "debug_log"},
      {"ghost", "https://www.mirva.fr/", "debug_log"},          {"main", "https://www.mirva.fr/", "DEBUG_LOG"},
      {"main", "https://www.mirva.fr/", "unknown_command"},
  };
  for (const auto& r : refused) {
    auto reply = engine().invoke(r.window, r.page, r.command, R"({"kind":"k","detail":"d","after":0})");
    EXPECT_FALSE(reply.ok) << r.window << " " << r.page << " " << r.command;
    EXPECT_NE(reply.text.find(r.command), std::string::npos) << reply.text;
  }
  // None of the refused calls wrote an entry.
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(PageCommands, ArgumentsMustBeAJsonObject) {
  ASSERT_EQ(start(), 0);
  // Arrays, numbers, strings, unterminated text, a lone surrogate escape and stray bytes are
  // refused, writing nothing.
  for (const char* args : {"[]", "1", "\"x\"", "{", "{\"kind\":\"\\ud800\",\"detail\":\"d\"}", "\xff"}) {
    auto reply = engine().invoke("main", "https://www.mirva.fr/", "debug_log", args);
    EXPECT_FALSE(reply.ok) << args;
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(PageCommands, RequestsAreBoundedBeforeTheyAreParsed) {
  ASSERT_EQ(start(), 0);
  const char* page = "https://www.mirva.fr/";
  auto log_with_detail = [&](std::size_t size) {
    return R"({"id":1,"cmd":"debug_log","args":{"kind":"k","detail":")" + std::string(size, 'x') + R"("}})";
  };
  auto nested = [](int depth) {
    return R"({"id":1,"cmd":"debug_log","args":{"kind":"k","detail":"d","x":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
  };
  // fits is the detail length that makes the whole request exactly kMaxRequestBytes, which the
  // error text gives as 65536.
  const std::size_t fits = platform::kMaxRequestBytes - log_with_detail(0).size();
  struct Case {
    std::string request;
    bool ok;
    const char* error;
  };
  // nested(62) reaches 64 levels counting the request and its arguments, and 63 is one over;
  // brackets inside strings are not counted. Over-size and over-deep requests are refused before
  // parsing.
  const Case cases[] = {
      {log_with_detail(fits), true, ""},
      {log_with_detail(fits + 1), false, "larger than 65536 bytes"},
      {log_with_detail(4 << 20), false, "larger than 65536 bytes"},
      {nested(62), true, ""},  // 64 levels with the request and its arguments
      {nested(63), false, "nested deeper than 64 levels"},
      {std::string(60000, '['), false, "nested deeper than 64 levels"},
      {R"({"id":1,"cmd":"debug_log","args":{"kind":"[[[[","detail":"{{{{"}})", true, ""},  // in strings
      {R"({"id":1,"cmd":"debug_log","args":{"kind":"\"[","detail":"d"}})", true, ""},
      {R"({"id":1,"cmd":"debug_log","args":[]})", false, "expected a JSON object"},
      {R"({"id":1,"args":{}})", false, "no command name"},
      {R"([1,2])", false, "expected a JSON object"},
      {"", false, "expected a JSON object"},
  };
  for (const auto& c : cases) {
    const auto reply = engine().invoke_raw("main", page, c.request);
    EXPECT_EQ(reply.ok, c.ok) << c.request.substr(0, 80) << ": " << reply.text;
    EXPECT_NE(reply.text.find(c.error), std::string::npos) << reply.text;
  }
  // The four accepted rows wrote one entry each.
  EXPECT_EQ(entries().size(), 4u);
}

TEST_F(PageCommands, LocalPagesMayOpenWebAndMailUrlsOnly) {
  ASSERT_EQ(start(), 0);
  open_journal_window(handle());
  const char* page = "app://localhost/journal.html";
  // The viewer's page may hand an https address over once.
  EXPECT_TRUE(engine().invoke("journal", page, platform::kOpenUrlCommand, R"({"url":"https://example.org/a"})").ok);
  // No user gesture comes with a page's call: one per interval.
  EXPECT_FALSE(engine().invoke("journal", page, platform::kOpenUrlCommand, R"({"url":"mailto:a@b.c"})").ok);
  // After the interval, mailto is handed over; file, the shell's scheme and a non-string url are
  // refused.
  engine().clock += platform::UrlOpener::kUngesturedInterval;
  EXPECT_TRUE(engine().invoke("journal", page, platform::kOpenUrlCommand, R"({"url":"mailto:a@b.c"})").ok);
  EXPECT_FALSE(engine().invoke("journal", page, platform::kOpenUrlCommand, R"({"url":"file:///etc/passwd"})").ok);
  EXPECT_FALSE(engine().invoke("journal", page, platform::kOpenUrlCommand, R"({"url":"mirva-desktop://x"})").ok);
  EXPECT_FALSE(engine().invoke("journal", page, platform::kOpenUrlCommand, R"({"url":5})").ok);
  // The site page in the main window may not call the command at all.
  EXPECT_FALSE(
      engine()
          .invoke("main", "https://www.mirva.fr/", platform::kOpenUrlCommand, R"({"url":"https://example.org/"})")
          .ok);
  std::vector<std::string> opened;
  for (const auto& r : engine().of_kind("open_url")) opened.push_back(r.text);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/a", "mailto:a@b.c"}));
}

TEST_F(PageCommands, TheLocalSchemeServesTheAssetTable) {
  ASSERT_EQ(start(), 0);
  // fetch_asset returns what asset_table holds for the path, and lookup is case-sensitive.
  EXPECT_EQ(engine().fetch_asset("/index.html"), asset_table().get("/index.html"));
  EXPECT_TRUE(engine().fetch_asset("/index.html"));
  EXPECT_TRUE(engine().fetch_asset("/journal.html"));
  EXPECT_FALSE(engine().fetch_asset("/Journal.html"));
}

}  // namespace
}  // namespace mirva::shell
