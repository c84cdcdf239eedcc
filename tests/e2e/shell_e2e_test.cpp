// The shell for real: WebKitGTK under a private Xvfb, fixture sites on
// loopback, the system's URL handler replaced by a recorder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "harness.h"
#include "shell/config.h"
#include "shell/menu.h"

namespace mirva::e2e {
namespace {

using namespace std::chrono_literals;

// Three bullet characters that journal entries and page probes show in place of a masked query
// value: a link carrying code=abc is expected back as code=•••. The checks below build their
// expected texts from it, so they depend on the shell masking with exactly this text.
const std::string kMask = "\u2022\u2022\u2022";
const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

// The start address is the site's origin plus `start_path`, and the only granted origin is that
// same site, so the site's own pages may use the bridge. The default path is the fixture start
// page that most tests here begin on.
platform::AppConfig config_for(const Server& site, const std::string& start_path = "/auth/login") {
  return shell::make_app_config(site.origin() + start_path, {site.origin()});
}

// Linear search, used against opened_urls(), the addresses the recorder standing in for the
// system's URL handler has received.
bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Injection, load journaling and frames together: the top document sees the marker and data before
// its first script runs, while a frame served from a second server's origin sees neither and
// cannot log through the bridge. A reload must journal the start/end pair a second time.
TEST(ShellE2E, ScriptsLoadsAndFrames) {
  Server site(kSite);
  Server other(kSite);
  // The query gives the fixture page the second server's port, so the page embeds a frame from
  // that other origin. `start` below repeats the same address because page entries are compared
  // whole.
  ShellRun shell(config_for(site, "/auth/login?frame=" + std::to_string(other.port())));
  const std::string start = site.origin() + "/auth/login?frame=" + std::to_string(other.port());
  Driver d;
  d.wait("marker in the top document before its first script",
         [&] {
           // "marker=" MIRVA_VERSION relies on literal concatenation: the expected probe carries
           // the build's version string, so this check follows whatever version is compiled in.
           return shell.has(
               "probe", "load /auth/login?frame=" + std::to_string(other.port()) + " marker=" MIRVA_VERSION " data=1");
         })
      .wait("page load entries",
            [&] { return shell.has("page", "début " + start) && shell.has("page", "fin " + start); })
      .wait("the frame sees no marker",
            [&] { return shell.has("probe", "iframe seen marker=undefined data=undefined"); })
      .wait("the frame may not log",
            [&] { return shell.has("probe", "iframe log refused") || shell.has("probe", "iframe no bridge"); })
      .then([&] { screenshot("e2e-main"); })
      .then([&] { shell.eval("main", "location.reload()"); })
      .wait("reload journals the pair again", [&] { return shell.count("page", "fin " + start) == 2; });
  // The callback given to start ends the run with exit code 0. shell.run() returns that code, and
  // only then are the journal checks below made.
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed());
  // Nothing the frame tried to log reached the journal, and neither the frame nor any external
  // address was journaled as a navigation or a page of the window.
  EXPECT_FALSE(shell.has("probe", "from iframe"));
  EXPECT_FALSE(shell.has_containing("navigation", "frame.html")) << shell.dump();
  EXPECT_FALSE(shell.has_containing("page", "frame.html")) << shell.dump();
  EXPECT_FALSE(shell.has_containing("navigation", "externe")) << shell.dump();
}

// Internal links, window.open and target=_blank to the site load in the main window. External
// addresses, an .exe download, mailto and a redirect to another origin all go to the system
// handler instead.
TEST(ShellE2E, LinksStayOrGoToTheBrowser) {
  Server site(kSite);
  Server other(kSite);
  // Driven by script, which no user gesture starts: hand-overs unlimited here.
  platform::GtkEngineOptions unlimited;
  unlimited.clock = unlimited_clock();
  // The two empty braces leave the start arguments and run options at their defaults; the engine
  // options come fourth.
  ShellRun shell(config_for(site), {}, {}, std::move(unlimited));
  const std::string o = site.origin();
  // Returns a predicate rather than checking at once. The path is copied into it because the
  // predicate runs later, after the temporary string passed in is gone.
  auto loaded = [&](const std::string& path) {
    return
        [&shell, path] { return shell.has_containing("probe", "load " + path + " marker=" MIRVA_VERSION " data=1"); };
  };
  // The id is kept as a pointer, which is fine here because every caller passes a string literal
  // that lives for the whole program.
  auto click = [&](const char* id) {
    return [&shell, id] { shell.eval("main", std::string("document.getElementById('") + id + "').click()"); };
  };
  // Starts a fetch the server answers after 1.5 s and probes "slow fetch ok" when the body is
  // "slow". It is issued just before the external click, so the request is still in flight when
  // that link is refused.
  auto js_slow_fetch = [&] {
    shell.eval("main",
               "fetch('/slow?ms=1500').then(function (r) { return r.text(); })"
               ".then(function (t) { probe('slow fetch ' + (t === 'slow' ? 'ok' : t)); },"
               "      function (e) { probe('slow fetch failed ' + e.message); })");
  };
  Driver d;
  d.wait("start page", loaded("/auth/login"))
      .then(click("internal"))
      .wait("internal link followed", loaded("/explore/events"))
      // A request of the page in flight while a link is refused still completes.
      .then(js_slow_fetch)
      .then(click("external"))
      .wait("external link handed over",
            [&] { return contains(opened_urls(), "https://external.example/page?code=secret"); })
      .wait("the page's own request survived the refusal", [&] { return shell.has("probe", "slow fetch ok"); })

      .then(click("exe"))
      .wait(".exe handed over", [&] { return contains(opened_urls(), o + "/downloads/setup.EXE"); })
      .then(click("mailto"))
      .wait("mailto handed over", [&] { return contains(opened_urls(), "mailto:someone@example.org"); })
      .then([&] { shell.eval("main", "location.href = '/redirect?to=" + other.origin() + "/elsewhere'"); })
      .wait("redirect to another origin handed over",
            [&] { return contains(opened_urls(), other.origin() + "/elsewhere"); })
      .then([&] { shell.eval("main", "window.open('/settings/mises-a-jour')"); })
      .wait("window.open internal loads in the main window", loaded("/settings/mises-a-jour"))
      .then([&] { shell.eval("main", "window.open('https://external.example/popup')"); })
      .wait("window.open external handed over",
            [&] { return contains(opened_urls(), "https://external.example/popup"); })
      .then(click("blank-external"))
      .wait("target=_blank external handed over",
            [&] { return contains(opened_urls(), "https://external.example/blank"); })
      .then(click("blank-internal"))
      .wait("target=_blank internal loads in the main window",
            [&] { return shell.count("page", "fin " + o + "/settings/mises-a-jour") == 2; })
      // A second window would have been asked for before the page's next call.
      .wait("the page's calls handled", shell.settled("main"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // External addresses are journaled with their query masked (code=secret becomes code=•••), and
  // none of the handed-over addresses ever appears as a page load.
  EXPECT_TRUE(shell.has("navigation", "interne " + o + "/explore/events"));
  EXPECT_TRUE(shell.has("navigation", "externe https://external.example/page?code=" + kMask));
  EXPECT_TRUE(shell.has("navigation", "externe " + o + "/downloads/setup.EXE"));
  EXPECT_TRUE(shell.has("navigation", "externe " + other.origin() + "/elsewhere"));
  EXPECT_FALSE(shell.has_containing("page", "external.example"));
  EXPECT_FALSE(shell.has_containing("page", "setup.EXE"));
  EXPECT_FALSE(shell.has_containing("page", other.origin()));
  // No page ever got a second window.
  EXPECT_EQ(shell.handle().window_labels(), std::vector<std::string>{"main"});
}

// Deep links given on the command line at start-up and passed by later launches of the same
// program. Each one is followed in the main window and journaled once, with its code masked.
TEST(ShellE2E, DeepLinksAtStartAndFromASecondLaunch) {
  Server site(kSite);
  ShellRun shell(config_for(site), {"mirva-desktop://auth/callback?code=abc&state=xyz"});
  // Holds the pid of the latest extra launch. exited_0 is only polled after start_command has set
  // it.
  int second = -1;
  // The launch started last has ended, and ended well.
  const auto exited_0 = [&] {
    // Empty while the launch is still running. Once a code arrives it must be 0, and returning
    // true lets the driver move on.
    auto code = finished(second);
    if (code) {
      EXPECT_EQ(*code, 0);
    }
    return code.has_value();
  };
  Driver d;
  d.wait("start-up deep link followed",
         [&] {
           return shell.has_containing("probe",
                                       "load /auth/callback?code=" + kMask + "&state=xyz marker=" MIRVA_VERSION);
         })
      .then([&] {
        // Here state comes before code, so masking is checked whatever the parameter's position in
        // the query.
        second = start_command({MIRVA_E2E_PROGRAM, "mirva-desktop://auth/callback?state=2&code=def"});
      })
      .wait("the second launch hands over and exits 0", exited_0)
      .wait("deep link from the second launch followed",
            [&] { return shell.has("probe", "load /auth/callback?state=2&code=" + kMask); })
      // Opening the program again without a link only brings it forward.
      .then([&] { second = start_command({MIRVA_E2E_PROGRAM}); })
      .wait("the third launch exits 0", exited_0)
      .wait("the page's calls handled", shell.settled("main"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_TRUE(shell.has("lien", "mirva-desktop://auth/callback?code=" + kMask + "&state=xyz"));
  EXPECT_TRUE(shell.has("lien", "mirva-desktop://auth/callback?state=2&code=" + kMask));
  // Exactly two link entries: the third launch, which has no link, must add none.
  std::size_t links = 0;
  for (const auto& e : shell.entries()) links += e.kind == "lien";
  EXPECT_EQ(links, 2u);
  EXPECT_TRUE(shell.has("page", "fin " + site.origin() + "/auth/callback?code=" + kMask + "&state=xyz"));
  // The raw code of the first link never shows in any entry, whatever its kind.
  for (const auto& e : shell.entries()) EXPECT_EQ(e.detail.find("abc"), std::string::npos) << e.detail;
}

// The bridge grants by window: the site's page gets answers to its command attempts, and the
// journal viewer may read and clear the journal but may not log to it.
TEST(ShellE2E, AccessControlThroughTheRealBridge) {
  Server site(kSite);
  ShellRun shell(config_for(site));
  // Sequence number of the newest entry just before the viewer acts; clearing is judged against
  // it.
  std::uint64_t before_clear = 0;
  Driver d;
  d.wait("start page", [&] { return shell.has_containing("probe", "load /auth/login"); })
      .then([&] { shell.eval("main", "tryCommands()"); })
      .wait("every call answered",
            [&] {
              std::size_t answered = 0;
              // Counts probes that start with "access "; the wait ends when five of them are
              // there, one for each answered attempt.
              for (const auto& e : shell.entries()) answered += e.kind == "probe" && e.detail.rfind("access ", 0) == 0;
              return answered == 5;
            })
      .then([&] { shell::handle_menu_event(shell.handle(), {"journal"}); })
      .wait("journal window", [&] { return shell.handle().get_window("journal") != nullptr; })
      .wait("the journal page loaded",
            shell.evaluates_true("journal", "document.readyState === 'complete' && !!window.__BRIDGE__"))
      .then([&] {
        // The journal is not empty at this point, since the access probes are already in it, so
        // back() is valid.
        before_clear = shell.entries().back().seq;
        // From the viewer's page: logging is refused, reading and clearing work.
        shell.eval("journal",
                   "window.__BRIDGE__.invoke('debug_log', {kind: 'probe', detail: 'from journal'})"
                   ".then(function () {}, function () {"
                   "  return window.__BRIDGE__.invoke('debug_read', {after: 0}).then(function (r) {"
                   "    if (r.length > 0) return window.__BRIDGE__.invoke('debug_clear', {});"
                   "  });"
                   "})");
      })
      .wait("the journal page cleared the journal",
            [&] {
              auto all = shell.entries();
              // Entries written after the clear have higher sequence numbers, so the check asks
              // only that nothing at or below the mark survives. It does not ask for an empty
              // journal.
              return std::none_of(all.begin(), all.end(), [&](const auto& e) { return e.seq <= before_clear; });
            })
      .then([&] { screenshot("e2e-journal"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // The viewer's own log attempt was refused, and the journal window was added beside main, giving
  // two windows in all.
  EXPECT_FALSE(shell.has("probe", "from journal"));
  EXPECT_EQ(shell.handle().window_labels().size(), 2u);
}

// The grant names a different origin, so the site's page must get nothing through the bridge.
TEST(ShellE2E, SitePagesOutsideTheGrantsCallNothing) {
  Server site(kSite);
  Server granted(kSite);
  // The window's site is on one port; the grant names another.
  ShellRun shell(shell::make_app_config(site.origin() + "/auth/login", {granted.origin()}));
  Driver d;
  d.wait("start page loaded", [&] { return shell.has("page", "fin " + site.origin() + "/auth/login"); })
      .then([&] { shell.eval("main", "tryCommands(); console.error('refused')"); })
      .wait("the page's calls handled", shell.settled("main"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed());
  // Only the shell's own page and navigation entries may appear. Neither the command attempts nor
  // the console error may add an entry of any other kind.
  for (const auto& e : shell.entries()) EXPECT_TRUE(e.kind == "page" || e.kind == "navigation") << e.kind;
}

// Back, forward and home are reached through real key presses sent to the X window of the main
// window.
TEST(ShellE2E, MenuAcceleratorsDriveTheMainWindow) {
  Server site(kSite);
  ShellRun shell(config_for(site));
  const std::string o = site.origin();
  std::string window;
  // `window` is captured by reference because it is filled only by the "window mapped" step, after
  // these steps are built. Focusing with --sync first makes the keys reach this window, and
  // --clearmodifiers keeps any held modifier from changing them.
  auto key = [&](const char* keys) {
    return [&window, keys] {
      run_command({"xdotool", "windowfocus", "--sync", window});
      run_command({"xdotool", "key", "--clearmodifiers", keys});
    };
  };
  Driver d;
  d.wait("start page", [&] { return shell.has_containing("probe", "load /auth/login"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { shell.eval("main", "document.getElementById('internal').click()"); })
      .wait("second page", [&] { return shell.has("page", "fin " + o + "/explore/events"); })
      .then(key("ctrl+bracketleft"))
      .wait("Ctrl+[ goes back", [&] { return shell.count("page", "fin " + o + "/auth/login") == 2; })
      .then(key("ctrl+bracketright"))
      .wait("Ctrl+] goes forward", [&] { return shell.count("page", "fin " + o + "/explore/events") == 2; })
      .then([&] { shell.eval("main", "location.href = '/settings/mises-a-jour?x=1#y'"); })
      .wait("third page", [&] { return shell.has("page", "fin " + o + "/settings/mises-a-jour?x=1#y"); })
      .then(key("ctrl+shift+h"))
      .wait("Ctrl+Shift+H goes home", [&] { return shell.count("page", "fin " + o + "/explore/events") == 3; });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

// ---- the menu bar as GTK shows it ----

// The texts of every label under `widget`, in order, joined by spaces: an
// item's label and the shortcut written beside it.
std::string texts_in(GtkWidget* widget) {
  // Walks the widget tree depth first and keeps only label texts. Anything that is neither a label
  // nor a container adds nothing.
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return "";
  std::string text;
  // GTK hands back a new list that must be freed here; the widgets in it are not freed.
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr; c = c->next) {
    const std::string part = texts_in(GTK_WIDGET(c->data));
    // Empty parts are skipped so no stray spaces appear. An item with the label "Recharger" and
    // the shortcut "Ctrl+R" gives "Recharger Ctrl+R".
    if (!part.empty()) text += (text.empty() ? "" : " ") + part;
  }
  g_list_free(children);
  return text;
}

// Copies a container's direct children into a vector and frees GTK's list, so callers never handle
// a GList.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* c = children; c != nullptr; c = c->next) out.push_back(GTK_WIDGET(c->data));
  g_list_free(children);
  return out;
}

// The first menu bar whose top-level window is titled "MIRVA", so another window's bar is never
// taken for the main one.
GtkWidget* main_menu_bar() {
  return find_in_windows([](GtkWidget* w) {
    return GTK_IS_MENU_BAR(w) && gtk_window_get_title(GTK_WINDOW(gtk_widget_get_toplevel(w))) == std::string("MIRVA");
  });
}

// The menu on screen now, or nullptr.
GtkWidget* open_menu() {
  // Closed menus stay in the widget tree unmapped, so only a mapped menu counts as the one shown.
  return find_in_windows([](GtkWidget* w) { return GTK_IS_MENU(w) && gtk_widget_get_mapped(w); });
}

// What each item of a menu shows, a separator as "".
std::vector<std::string> rows_of(GtkWidget* menu) {
  std::vector<std::string> rows;
  if (menu == nullptr) return rows;
  // A separator gives "" so the rows keep the menu's layout, with blank slots where the separators
  // are.
  for (GtkWidget* item : children_of(menu)) rows.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item) ? "" : texts_in(item));
  return rows;
}

// The item of the main window's bar, at any depth, that shows `text` first.
GtkMenuItem* bar_item(const std::string& text) {
  // Held in a std::function so the lambda can call itself on submenus. Items are searched in bar
  // order, and an item counts as a match when its text starts with `text`. For example "Zoom
  // avant" matches "Zoom avant Ctrl++".
  std::function<GtkMenuItem*(GtkWidget*)> search = [&](GtkWidget* shell) -> GtkMenuItem* {
    for (GtkWidget* item : children_of(shell)) {
      if (!GTK_IS_MENU_ITEM(item)) continue;
      if (texts_in(item).rfind(text, 0) == 0) return GTK_MENU_ITEM(item);
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
        if (GtkMenuItem* found = search(sub)) return found;
      }
    }
    return nullptr;
  };
  GtkWidget* bar = main_menu_bar();
  return bar != nullptr ? search(bar) : nullptr;
}

// Whether the window of `bar` has an accelerator bound to `key` with `modifiers`.
bool bound(GtkWidget* bar, guint key, GdkModifierType modifiers) {
  // Only accelerator groups attached to the bar's top-level window are looked at. A key the page
  // handles itself is therefore reported as unbound.
  for (GSList* g = gtk_accel_groups_from_object(G_OBJECT(gtk_widget_get_toplevel(bar))); g != nullptr; g = g->next) {
    guint entries = 0;
    // The query returns the matching entries and sets their count; one entry in any group is
    // enough.
    if (gtk_accel_group_query(GTK_ACCEL_GROUP(g->data), key, modifiers, &entries) != nullptr && entries > 0) {
      return true;
    }
  }
  return false;
}

// Checks the main bar's menus and shortcuts, opens three menus by mnemonic, and uses reload, zoom
// and find from the menus. Two extra --journal launches must open only one viewer.
TEST(ShellE2E, TheLinuxBarOffersTheEverydayItemsByKeyboardAndMenu) {
  Server site(kSite);
  ShellRun shell(config_for(site));
  const std::string o = site.origin();
  std::string window;
  auto key = [&](const char* keys) {
    return [&window, keys] {
      run_command({"xdotool", "windowfocus", "--sync", window});
      run_command({"xdotool", "key", "--clearmodifiers", keys});
    };
  };
  // The open menu holds the keyboard: Escape goes to it, wherever the focus is.
  const auto close_menu = [] { run_command({"xdotool", "key", "Escape"}); };
  // A menu counts as closed once no GtkMenu is mapped.
  const auto menu_closed = [] { return open_menu() == nullptr; };
  // Compares the open menu's rows exactly, separators and shortcut texts included.
  auto opens = [](const std::vector<std::string>& rows) { return [rows] { return rows_of(open_menu()) == rows; }; };
  // Activates the item as a click would. The ASSERT inside this void lambda ends only this step,
  // not the whole test.
  auto choose = [](const char* text) {
    return [text] {
      GtkMenuItem* item = bar_item(text);
      ASSERT_NE(item, nullptr) << text;
      gtk_menu_item_activate(item);
    };
  };
  int second = -1;
  const auto second_launch_ends_well = [&] {
    auto code = finished(second);
    if (code) {
      EXPECT_EQ(*code, 0);
    }
    return code.has_value();
  };
  Driver d;
  d.wait("start page", [&] { return shell.has_containing("probe", "load /auth/login"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] {
        GtkWidget* bar = main_menu_bar();
        ASSERT_NE(bar, nullptr);
        std::vector<std::string> titles;
        // gtk_menu_item_get_label returns the mnemonic form, so the expected titles keep their
        // underscores.
        for (GtkWidget* item : children_of(bar)) titles.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
        EXPECT_EQ(titles,
                  (std::vector<std::string>{"_MIRVA", "_Édition", "_Affichage", "_Navigation", "_Fenêtre", "Ai_de"}));
        const auto ctrl = GDK_CONTROL_MASK;
        // OR-ing two enum values gives an int, hence the cast back to GdkModifierType.
        const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
        EXPECT_TRUE(bound(bar, GDK_KEY_r, ctrl));
        EXPECT_TRUE(bound(bar, GDK_KEY_r, ctrl_shift));
        EXPECT_TRUE(bound(bar, GDK_KEY_bracketleft, ctrl));
        // Shown in the menus, but the page's first and then the window's keys'.
        for (const guint k : {GDK_KEY_plus, GDK_KEY_minus, GDK_KEY_0, GDK_KEY_f, GDK_KEY_p, GDK_KEY_q, GDK_KEY_c}) {
          EXPECT_FALSE(bound(bar, k, ctrl)) << gdk_keyval_name(k);
        }
      })
      .then(key("alt+a"))
      .wait("Alt+A opens « Affichage »", opens({"Recharger Ctrl+R", "", "Zoom avant Ctrl++", "Zoom arrière Ctrl+-",
                                                "Taille réelle Ctrl+0", "", "Rechercher… Ctrl+F", "Imprimer… Ctrl+P"}))
      .then([] { screenshot("e2e-menu-affichage"); })
      .then(close_menu)
      .wait("the menu closed", menu_closed)
      .then(key("alt+e"))
      .wait("Alt+E opens « Édition »", opens({"Annuler Ctrl+Z", "Rétablir Ctrl+Maj+Z", "", "Couper Ctrl+X",
                                              "Copier Ctrl+C", "Coller Ctrl+V", "Tout sélectionner Ctrl+A"}))
      .then(close_menu)
      .wait("the menu closed", menu_closed)
      .then(key("alt+m"))
      .wait("Alt+M opens « MIRVA »", opens({"Notes de version", "Vérifier les mises à jour", "Journal",
                                            "Relancer l'app Ctrl+Maj+R", "Quitter Ctrl+Q"}))
      .then([] { screenshot("e2e-menu-mirva"); })
      .then(close_menu)
      .wait("the menu closed", menu_closed)
      .then(key("ctrl+r"))
      .wait("Ctrl+R reloads", [&] { return shell.count("page", "fin " + o + "/auth/login") == 2; })
      .then(choose("Zoom avant"))
      .wait("« Zoom avant » zooms in", [&] { return std::abs(shell.engine().zoom_level("main") - 1.1) < 1e-6; })
      .then(choose("Rechercher…"))
      .wait("« Rechercher… » opens the find bar",
            [] {
              // The find bar is found as a mapped entry whose placeholder text is "Rechercher".
              return find_in_windows([](GtkWidget* w) {
                       const char* hint = GTK_IS_ENTRY(w) ? gtk_entry_get_placeholder_text(GTK_ENTRY(w)) : nullptr;
                       return hint != nullptr && std::string(hint) == "Rechercher" && gtk_widget_get_mapped(w);
                     }) != nullptr;
            })
      // A second launch with --journal: the viewer opens here, once.
      .then([&] {
        // The extra launch must hand --journal to the running instance and exit 0, instead of
        // opening a viewer of its own.
        second = start_command({MIRVA_E2E_PROGRAM, "--journal"});
      })
      .wait("the second launch hands over and exits 0", second_launch_ends_well)
      .wait("the viewer opened in the running instance",
            shell.evaluates_true("journal", "document.readyState === 'complete'"))
      .then([&] {
        // A second --journal launch must not add a window: the labels stay "journal" and "main".
        second = start_command({MIRVA_E2E_PROGRAM, "--journal"});
      })
      .wait("the third launch exits 0", second_launch_ends_well)
      .then([&] {
        EXPECT_EQ(shell.handle().window_labels(), (std::vector<std::string>{"journal", "main"}));
      });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // The zoom chosen from the menu is remembered as one made with the keys.
  const std::string settings = read_text(Environment::home() / "config/fr.mirva.desktop/.window-settings.json");
  EXPECT_NE(settings.find(R"("zoom":1.1)"), std::string::npos) << settings;
}

// Two journal requests in a row open a single viewer. After the main window closes, the program
// keeps running with the viewer alone.
TEST(ShellE2E, OneJournalWindowAndClosingMainKeepsItAlive) {
  Server site(kSite);
  ShellRun shell(config_for(site));
  Driver d;
  d.wait("start page", [&] { return shell.has_containing("probe", "load /auth/login"); })
      .then([&] {
        shell::handle_menu_event(shell.handle(), {"journal"});
        shell::handle_menu_event(shell.handle(), {"journal"});
      })
      .wait("the journal page loaded", shell.evaluates_true("journal", "document.readyState === 'complete'"))
      .then([&] {
        EXPECT_EQ(shell.handle().window_labels(), (std::vector<std::string>{"journal", "main"}));
        // Closes the main window while the viewer stays open.
        shell.handle().get_window("main")->close();
      })
      .wait("the main window closed", [&] { return shell.handle().get_window("main") == nullptr; })
      .wait("the viewer's calls handled", shell.settled("journal"))
      .then([&] {
        // Still running, with the viewer alone; a deep link now only journals.
        EXPECT_EQ(shell.handle().window_labels(), std::vector<std::string>{"journal"});
        // A home request arriving with no main window left. The test still expects the run to end
        // with 0.
        shell::handle_menu_event(shell.handle(), {"home"});
      });
  // Closing the viewer closes the last window, and that alone must end the run.
  d.start([&] { shell.handle().get_window("journal")->close(); });
  EXPECT_EQ(shell.run(), 0);  // the last window closed: exit code 0
  EXPECT_FALSE(d.failed());
}

// Hidden windows close when asked, and a hidden window left open must not keep the loop running
// once SIGTERM ends the session.
TEST(ShellE2E, HiddenWindowsCloseOnRequestAndWhenTheSessionEnds) {
  Server site(kSite);
  ShellRun shell(config_for(site));
  // Builds an invisible window showing the app's index.html. create_window must return a value,
  // which means the window was created.
  auto create_hidden = [&](const char* label) {
    return [&shell, label] {
      platform::WindowSpec window_spec;
      window_spec.config.label = label;
      window_spec.config.url = {platform::WindowUrl::Kind::app, "index.html"};
      window_spec.config.visible = false;
      EXPECT_TRUE(shell.handle().create_window(std::move(window_spec)).has_value());
    };
  };
  Driver d;
  d.wait("start page", [&] { return shell.has_containing("probe", "load /auth/login"); })
      .then(create_hidden("hidden"))
      .then([&] { shell.handle().get_window("hidden")->close(); })
      .wait("the hidden window closed", [&] { return shell.handle().get_window("hidden") == nullptr; })
      .then(create_hidden("hidden2"));
  // The session ends: every window closes, the hidden one too, and the loop
  // ends (a window left open would keep it running for ever).
  d.start([] { ::kill(::getpid(), SIGTERM); });
  // After SIGTERM the run returns 0 and no window is left, the second hidden one included.
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed());
  EXPECT_TRUE(shell.handle().window_labels().empty());
}

// Size and position set by the window manager in one run are found again in a second run that uses
// the same home folder.
TEST(ShellE2E, WindowSizeAndPositionSurviveARestart) {
  Server site(kSite);
  {
    ShellRun shell(config_for(site));
    std::string window;
    Driver d;
    d.wait("start page", [&] { return shell.has_containing("probe", "load /auth/login"); })
        .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
        .then([&] {
          // --sync makes each command wait until the change has been applied, so the next check
          // sees the new size and place.
          run_command({"xdotool", "windowsize", "--sync", window, "1300", "850"});
          run_command({"xdotool", "windowmove", "--sync", window, "40", "60"});
        })
        .wait("the window knows its new size and place", [&] {
          // Position fields are optional, so they are checked before being read. A tolerance of 2
          // px covers window manager rounding.
          const auto g = shell.engine().geometry("main");
          return g && std::abs(g->width - 1300) <= 2 && g->x && g->y && std::abs(*g->x - 40) <= 2 &&
                 std::abs(*g->y - 60) <= 2;
        });
    // Closing the main window, the only one open, ends this first run.
    d.start([&] { shell.handle().get_window("main")->close(); });
    EXPECT_EQ(shell.run(), 0);
    EXPECT_FALSE(d.failed());
  }
  ShellRun shell(config_for(site));
  std::optional<platform::WindowGeometry> geometry;
  Driver d;
  d.wait("start page", [&] { return shell.has_containing("probe", "load /auth/login"); }).then([&] {
    geometry = shell.engine().geometry("main");
  });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  ASSERT_TRUE(geometry);
  EXPECT_NEAR(geometry->width, 1300, 2);
  // Height gets a wider tolerance of 40 px because the menu bar is drawn inside the window.
  EXPECT_NEAR(geometry->height, 850 - 0, 40);  // the menu bar is inside the window
  ASSERT_TRUE(geometry->x && geometry->y);
  EXPECT_NEAR(*geometry->x, 40, 2);
  EXPECT_NEAR(*geometry->y, 60, 2);
}

TEST(ShellE2E, TheProgramSavesItsStateWhenTheSessionEnds) {
  // The real program on its test configuration, whose site is on this port.
  Server site(MIRVA_E2E_PROGRAM_SITE, MIRVA_E2E_PORT);
  // A port above 0 means the server got the fixed port the program's test configuration points at.
  ASSERT_GT(site.port(), 0);
  const auto dump = Environment::home() / "journal-dump.txt";
  const auto state = Environment::home() / "config/fr.mirva.desktop/.window-state.json";
  // Removed first, so the file read at the end can only come from this run.
  std::filesystem::remove(state);
  ::setenv("MIRVA_JOURNAL_DUMP", dump.c_str(), 1);
  // The variable is set only around start_command, so the child inherits it and this process does
  // not keep it.
  const int pid = start_command({MIRVA_E2E_PROGRAM});
  ::unsetenv("MIRVA_JOURNAL_DUMP");
  ASSERT_GT(pid, 0);
  std::string window;
  ASSERT_TRUE(wait_for([&] { return !(window = find_window("MIRVA")).empty(); }, 20s));
  // The page goes on to the next once its load is over: the shell took that
  // end before it let the next page be asked for.
  EXPECT_TRUE(wait_for([&] { return site.saw("/auth/suite"); }, 30s)) << "the page never loaded";
  ::kill(pid, SIGTERM);
  // Waits for the program's exit status after SIGTERM; it must have ended normally with 0.
  const auto code = exit_status(pid);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  const std::string text = read_text(dump);
  // Each journal line in the dump ends with a newline, and the first page's end must be among
  // them.
  EXPECT_NE(text.find(" page fin " + site.origin() + "/auth/login\n"), std::string::npos) << text;
  const auto doc = nlohmann::json::parse(read_text(state), nullptr, false);
  ASSERT_TRUE(doc.is_object()) << state;
  // With no earlier state file and no resize during the run, the saved main window must be
  // 1280×800.
  EXPECT_EQ(doc["main"]["width"], 1280);
  EXPECT_EQ(doc["main"]["height"], 800);
}

// ---- the real program handing its links to the running instance ----

constexpr const char* kHandOverFailed = "mirva-desktop : impossible de transmettre le lien à l'instance ouverte\n";

// Starts the real program with `args`; its standard error goes to `err`.
int launch(const std::vector<std::string>& args, const std::filesystem::path& err) {
  // Builds an argv that starts with the program's path, followed by `args`.
  std::vector<std::string> argv{MIRVA_E2E_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return start_command(argv, err);
}

// Where the running instance's lock and socket are looked for under the test's home; FakeInstance
// occupies the same folder.
std::filesystem::path instance_folder() { return Environment::home() / "runtime" / shell::kIdentifier; }

// A launch whose links are too large to hand over exits 1 with a fixed message on stderr. The
// instance is left working, as shown by the later valid callback being followed.
TEST(ShellE2E, LinksTooLargeToHandOverFailTheLaunchAndLeaveTheInstanceAlone) {
  Server site(kSite);
  ShellRun shell(config_for(site));
  struct Case {
    std::string what;
    std::vector<std::string> links;
    int code;
  };
  // 70 KiB alone is over 64 KiB. Three links of 25 KiB are each under it, but 75 KiB together is
  // over.
  const std::string big(70 * 1024, 'b');
  const std::string third(25 * 1024, 't');
  const std::vector<Case> cases{
      {"one link over 64 KiB", {"mirva-desktop://autre?x=" + big}, 1},
      {"three links over 64 KiB together",
       {"mirva-desktop://autre?a=" + third, "mirva-desktop://autre?b=" + third, "mirva-desktop://autre?c=" + third},
       1},
      {"a login callback afterwards", {"mirva-desktop://auth/callback?code=apres&state=ok"}, 0},
  };
  // One slot per case, filled by the wait step of that case.
  std::vector<std::optional<int>> codes(cases.size());
  int pid = -1;
  Driver d;
  d.wait("start page", [&] { return shell.has_containing("probe", "load /auth/login"); });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto err = Environment::home() / ("launch-" + std::to_string(i) + ".err");
    // `i` and `err` are copied into the steps because the loop ends before the driver runs them.
    // One shared `pid` is enough because each launch is awaited before the next one starts.
    d.then([&, i, err] {
       pid = launch(cases[i].links, err);
     }).wait("the launch with " + cases[i].what + " ends", [&, i] { return (codes[i] = finished(pid)).has_value(); });
  }
  // The last case's callback must still arrive: the failed launches did not break the instance.
  d.wait("the instance followed the callback of the last launch", [&] {
    return shell.has("probe", "load /auth/callback?code=" + kMask + "&state=ok marker=" MIRVA_VERSION " data=1");
  });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string err = read_text(Environment::home() / ("launch-" + std::to_string(i) + ".err"));
    EXPECT_EQ(codes[i], cases[i].code) << cases[i].what;
    if (cases[i].code != 0) {
      EXPECT_EQ(err, kHandOverFailed) << cases[i].what;
    } else {
      EXPECT_EQ(err, "") << cases[i].what;
    }
  }
  // No link of the failed launches was journaled; only the valid callback was, with its code
  // masked.
  EXPECT_FALSE(shell.has_containing("lien", "autre")) << shell.dump();
  EXPECT_TRUE(shell.has("lien", "mirva-desktop://auth/callback?code=" + kMask + "&state=ok")) << shell.dump();
  EXPECT_EQ(shell.handle().window_labels(), std::vector<std::string>{"main"});
}

// A fake instance holds the lock and answers in one of five ways. A launch exits 0 only when the
// links were taken and that was confirmed, and exits 1 otherwise.
TEST(ShellE2E, ALaunchEndsWellOnlyOnceTheInstanceTookItsLinks) {
  const std::string link = "mirva-desktop://auth/callback?code=k&state=s";
  const std::string payload = nlohmann::json::array({link}).dump();
  struct Case {
    std::string what;
    FakeInstance::Answer answer;
    int code;
    bool reads;  // the instance gets to read the message
  };
  const std::vector<Case> cases{
      {"takes the links and says so", FakeInstance::Answer::accepted, 0, true},
      {"reads the links and refuses them", FakeInstance::Answer::refused, 1, true},
      {"reads the links and closes without a word", FakeInstance::Answer::close_unanswered, 1, true},
      {"reads the links and never answers", FakeInstance::Answer::never, 1, true},
      {"holds the lock but does not listen", FakeInstance::Answer::not_listening, 1, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A fresh fake instance for each case, built on the same folder the real program looks in.
    FakeInstance instance(instance_folder(), c.answer);
    ASSERT_TRUE(instance.locked());
    // Only the not_listening case has the lock held with nothing listening.
    ASSERT_EQ(instance.listening(), c.answer != FakeInstance::Answer::not_listening);
    const auto err = Environment::home() / ("fake-" + std::to_string(i) + ".err");
    const int pid = launch({link}, err);
    ASSERT_GT(pid, 0);
    // A launch that started an instance of its own would not end: the guard
    // would kill it and the status would be missing.
    EXPECT_EQ(exit_status(pid), std::optional<int>(c.code)) << "an instance that " << c.what;
    EXPECT_EQ(read_text(err), c.code == 0 ? "" : kHandOverFailed) << "an instance that " << c.what;
    const auto got = instance.messages();
    // When the instance does not listen, nothing can be read, so no message is checked.
    if (c.reads) {
      EXPECT_FALSE(got.empty()) << "an instance that " << c.what;
      for (const auto& m : got) EXPECT_EQ(m, payload) << "an instance that " << c.what;
    }
  }
}

// On its first start the program registers itself for its own scheme without touching the user's
// other defaults. A link opened through gio then reaches the running main window.
TEST(ShellE2E, TheFirstStartOwnsItsSchemeAndALoginFromTheBrowserReachesIt) {
  Server site(kSite, MIRVA_E2E_PORT);
  ASSERT_GT(site.port(), 0);
  const auto handler = Environment::home() / "data/applications/mirva-desktop-handler.desktop";
  // The handler file must not exist yet, or the run would not show that the first start created
  // it.
  ASSERT_FALSE(std::filesystem::exists(handler)) << "the profile is not fresh";
  const auto dump = Environment::home() / "journal-dump-scheme.txt";
  ::setenv("MIRVA_JOURNAL_DUMP", dump.c_str(), 1);
  const int pid = start_command({MIRVA_E2E_PROGRAM});
  ::unsetenv("MIRVA_JOURNAL_DUMP");
  ASSERT_GT(pid, 0);
  // The scheme is registered before the first window asks for its page.
  ASSERT_TRUE(wait_for([&] { return site.saw("/auth/login"); }, 30s));

  // Asked from other processes, as a browser or the desktop would. No session
  // bus for them: none may be started on this display for the test.
  const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (Environment::home() / "no-bus").string();
  // Output of gio's default-handler query, checked below for the handler's desktop file.
  std::string mime;
  EXPECT_EQ(run_command({"env", no_bus, "gio", "mime", "x-scheme-handler/mirva-desktop"}, &mime), 0);
  // The expected text includes the closing quote character exactly as gio prints it.
  EXPECT_NE(mime.find("x-scheme-handler/mirva-desktop”: mirva-desktop-handler.desktop\n"), std::string::npos) << mime;
  std::string web;
  run_command({"env", no_bus, "gio", "mime", "x-scheme-handler/https"}, &web);
  // The https default must still be the recorder set up for the tests.
  EXPECT_NE(web.find("x-scheme-handler/https”: mirva-e2e-recorder.desktop\n"), std::string::npos)
      << "the user's other defaults are kept: " << web;
  // Opens the link as a browser or the desktop would; the main window must then ask the site for
  // the callback.
  EXPECT_EQ(run_command({"env", no_bus, "gio", "open", "mirva-desktop://auth/callback?code=x&state=y"}), 0);
  const bool followed = wait_for([&] { return site.saw("/auth/callback?code=x&state=y"); }, 30s);
  EXPECT_TRUE(followed) << "the main window never asked for the login callback";

  ::kill(pid, SIGTERM);
  // After SIGTERM the program must exit 0 and leave its journal dump.
  EXPECT_EQ(exit_status(pid), std::optional<int>(0));
  const std::string journal = read_text(dump);
  // The dump must hold the link entry and the internal navigation, both with the code masked, and
  // the navigation must be on the site's fixed port.
  EXPECT_NE(journal.find(" lien mirva-desktop://auth/callback?code=" + kMask + "&state=y\n"), std::string::npos)
      << journal;
  EXPECT_NE(journal.find(" navigation interne http://127.0.0.1:" + std::to_string(MIRVA_E2E_PORT) +
                         "/auth/callback?code=" + kMask + "&state=y\n"),
            std::string::npos)
      << journal;
}

}  // namespace
}  // namespace mirva::e2e
