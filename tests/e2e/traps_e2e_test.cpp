// Pages and frames that try to hold the user or buy more than one click is
// worth, on the real engine: print dialogs that keep coming back, a click
// that opens hundreds of windows, a history that Back never leaves, a page
// stuck in a script.
#include <gtest/gtest.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "harness.h"
#include "shell/config.h"
#include "shell/menu.h"

namespace mirva::e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

platform::AppConfig config_for(const Server& site, const std::string& path) {
  return shell::make_app_config(site.origin() + path, {site.origin()});
}

std::filesystem::path state_file() { return Environment::home() / "config/fr.mirva.desktop/.window-state.json"; }

void press(const std::string& window, const std::string& keys) {
  run_command({"xdotool", "windowfocus", "--sync", window});
  run_command({"xdotool", "key", "--clearmodifiers", keys});
}

// A click inside the window; the menu bar sits above the page. (Not through
// the focus first: once a dialog went away, without a window manager the
// focus may take long to come back.)
void click_at(const std::string& window, const char* x, const char* y) {
  run_command({"xdotool", "mousemove", "--window", window, "--sync", x, y, "click", "1"});
}

GtkWidget* print_dialog() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_PRINT_UNIX_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_WIDGET(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

std::size_t refused_prints(const ShellRun& shell) {
  std::size_t n = 0;
  for (const auto& e : shell.entries()) {
    if (e.kind == "page" && e.detail.rfind("impression bloquée ", 0) == 0) ++n;
  }
  return n;
}

std::size_t opened_with(const std::string& prefix) {
  const auto opened = opened_urls();
  return static_cast<std::size_t>(
      std::count_if(opened.begin(), opened.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

// A page that prints again and again by itself never gets a dialog, and
// Ctrl+Q ends the program as always.
TEST(TrapsE2E, APrintLoopWithoutTheUserShowsNothingAndCtrlQQuits) {
  Server site(kSite);
  std::error_code ec;
  std::filesystem::remove(state_file(), ec);
  ShellRun shell(config_for(site, "/impression.html"));
  std::string window;
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /impression.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { shell.eval("main", "printLoop()"); })
      .wait("twenty calls, each refused",
            [&] { return shell.has("probe", "impressions 20") && refused_prints(shell) >= 20; })
      .then([&] { EXPECT_EQ(print_dialog(), nullptr); })
      .then([&] { press(window, "ctrl+q"); });
  // The driver only ends the loop itself when a step fails.
  d.start([] {});
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_TRUE(shell.has("page", "impression bloquée " + site.origin() + "/impression.html")) << shell.dump();
  EXPECT_TRUE(std::filesystem::exists(state_file()));
}

// A frame of another origin never prints, not even right after the user's
// click in the page; the page itself prints at that click, and not again
// right after the user cancelled. SIGTERM ends the program with the dialog
// up.
TEST(TrapsE2E, AFramePrintsNeverThePageAtTheUsersClickAndSigtermEndsItAll) {
  Server site(kSite);
  Server other(kSite);
  std::error_code ec;
  std::filesystem::remove(state_file(), ec);
  platform::GtkEngineOptions engine_options;
  // As long as the test may take: the page's next call comes "right after".
  engine_options.print_pause_after_cancel = 10min;
  ShellRun shell(config_for(site, "/impression.html"), {}, {}, engine_options);
  std::string window;
  std::size_t refused_before = 0;
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /impression.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { shell.eval("main", "addPrintFrame(" + std::to_string(other.port()) + ")"); })
      .wait("the frame prints, refused",
            [&] { return shell.has("probe", "iframe cadre imprime") && refused_prints(shell) >= 5; })
      .then([&] { EXPECT_EQ(print_dialog(), nullptr); })
      // The user's own click on the page's button.
      .then([&] { click_at(window, "100", "60"); })
      .wait("the page's dialog", [] { return print_dialog() != nullptr; })
      .then([] {
        GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(print_dialog()));
        EXPECT_TRUE(parent != nullptr && g_strcmp0(gtk_window_get_title(parent), "MIRVA") == 0);
        gtk_dialog_response(GTK_DIALOG(print_dialog()), GTK_RESPONSE_CANCEL);
      })
      .wait("cancelled", [] { return print_dialog() == nullptr; })
      .then([&] { refused_before = shell.count("probe", "imprimer cliqué"); })
      // Cancelled a moment ago: the page's next call is refused, even at a click.
      .then([&] { click_at(window, "100", "60"); })
      .wait("the click reached the page", [&] { return shell.count("probe", "imprimer cliqué") > refused_before; })
      .wait("the frame still refused", [&] { return refused_prints(shell) >= 10; })
      .then([&] { EXPECT_EQ(print_dialog(), nullptr) << shell.dump(); })
      // The user's own Ctrl+P always prints.
      .then([&] { press(window, "ctrl+p"); })
      .wait("the dialog at the user's word", [] { return print_dialog() != nullptr; })
      .then([] { std::raise(SIGTERM); });
  d.start([] {});
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_TRUE(std::filesystem::exists(state_file()));
}

// One click asks for two hundred windows: the click buys one hand-over, the
// rest count as a script's (one every three seconds).
TEST(TrapsE2E, OneClickOpensOneWindowNotTwoHundred) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/fenetres.html"));
  std::string window;
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /fenetres.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_at(window, "100", "60"); })
      .wait("the handler ran", [&] { return shell.has("probe", "ouvertures faites"); })
      .wait("each request judged", shell.settled("main"))
      .wait("the first handed over", [] { return opened_with("https://evil.example/haut/") >= 1; });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(opened_with("https://evil.example/haut/"), 2u);
  const auto opened = opened_urls();
  EXPECT_NE(std::find(opened.begin(), opened.end(), "https://evil.example/haut/0"), opened.end());
}

TEST(TrapsE2E, OneClickInAFrameOpensOneWindowNotTwenty) {
  Server site(kSite);
  Server other(kSite);
  ShellRun shell(config_for(site, "/fenetres.html"));
  std::string window;
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /fenetres.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { shell.eval("main", "addPopupFrame(" + std::to_string(other.port()) + ")"); })
      .wait("the frame is there", [&] { return shell.has("probe", "iframe cadre prêt"); })
      .then([&] { click_at(window, "100", "200"); })
      .wait("the frame's handler ran", [&] { return shell.has("probe", "iframe cadre ouvert"); })
      .wait("each request judged", shell.settled("main"))
      .wait("the first handed over", [] { return opened_with("https://evil.example/cadre/") >= 1; });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(opened_with("https://evil.example/cadre/"), 2u);
}

// How many times the trap page was loaded and filled the history. (What
// the page reads of `history.length` may lag behind under load.)
std::size_t trap_set(const ShellRun& shell) {
  std::size_t n = 0;
  for (const auto& e : shell.entries()) n += e.kind == "probe" && e.detail.rfind("piège posé ", 0) == 0;
  return n;
}

// A page that fills the history by itself, at load and at each step back:
// Précédent and Alt+Left leave it for the page before.
TEST(TrapsE2E, BackLeavesAPageThatFillsTheHistoryByItself) {
  Server site(kSite);
  const std::string o = site.origin();
  ShellRun shell(config_for(site, "/page.html"));
  std::string window;
  auto at = [&](const std::string& href) { return shell.evaluates_true("main", "location.href === '" + href + "'"); };
  Driver d;
  d.wait("first page", at(o + "/page.html"))
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { shell.eval("main", "location.href = '/piege-histoire.html'"); })
      .wait("the trap set", [&] { return trap_set(shell) == 1; })
      .wait("on the trap", shell.evaluates_true("main", "location.hash === '#piege-49'"))
      .then([&] { shell::handle_menu_event(shell.handle(), {"back"}); })
      .wait("Précédent leaves it", at(o + "/page.html"))
      .then([&] { shell.eval("main", "location.href = '/piege-histoire.html'"); })
      .wait("the trap set again", [&] { return trap_set(shell) == 2; })
      .wait("on the trap", shell.evaluates_true("main", "location.hash === '#piege-49'"))
      .then([&] { press(window, "alt+Left"); })
      .wait("Alt+Left leaves it", at(o + "/page.html"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

// Accueil works while the page is stuck in a script: at once, before the
// shell knows it is stuck, and once it does.
TEST(TrapsE2E, AccueilLeavesAStuckPage) {
  Server site(kSite);
  platform::GtkEngineOptions engine_options;
  engine_options.hang_after = 3s;
  ShellRun shell(config_for(site, "/page.html"), {}, {}, engine_options);
  const std::string home = site.origin() + "/explore/events";
  Driver d;
  // The page says it is about to loop, then loops: once that word is in, it is stuck.
  const std::string stick = "setTimeout(function () { probe('coincée'); for (;;) {} }, 0)";
  d.wait("page", [&] { return shell.has("page", "fin " + site.origin() + "/page.html"); })
      .then([&] { shell.eval("main", stick); })
      .wait("stuck", [&] { return shell.count("probe", "coincée") == 1; })
      .then([&] { shell::handle_menu_event(shell.handle(), {"home"}); })
      .wait("home", [&] { return shell.has("page", "début " + home); })
      .wait("home shown", [&] { return shell.has("page", "fin " + home); })
      .then([&] { shell.eval("main", stick); })
      .wait("stuck again", [&] { return shell.count("probe", "coincée") == 2; })
      .wait("known to be stuck", [&] { return shell.has("page", "bloquée " + home); })
      .then([&] { shell::handle_menu_event(shell.handle(), {"home"}); })
      .wait("home again", [&] { return shell.count("page", "début " + home) == 2; });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // Ended by the shell to leave it: no crash.
  EXPECT_FALSE(shell.has_containing("page", "plantage ")) << shell.dump();
}

}  // namespace
}  // namespace mirva::e2e
