// The page's context menu for real: right clicks through the X server on a
// fixture page whose zones sit at known places, the menu read from the GTK
// popup WebKit shows, its items chosen by a click.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "harness.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

// The directory the fixture server serves, set at build time through MIRVA_E2E_FIXTURES; each test
// starts its own Server on it.
const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

// Every test starts the shell on a page of its local server, with that server's origin as the
// single entry of the list passed next; a start path of "/menu.html" gives origin + "/menu.html".
platform::AppConfig config_for(const Server& site, const std::string& start_path) {
  return shell::make_app_config(site.origin() + start_path, {site.origin()});
}

// The fixture's zones: 160 x 60 at these page coordinates (menu.html).
struct Zone {
  // Top-left corner in page coordinates; with the 160 x 60 size, the middle a right click aims at
  // is left + 80, top + 30.
  int left, top;
};
// Zones lie in columns 180 apart (left 10, 190, 370, 550) and rows 80 apart (top 10, 90, 170,
// 250), so each 160 x 60 zone leaves a 20 px gap to its neighbours; kScriptLink's middle, for
// instance, is at (450, 40).
constexpr Zone kExternalLink{10, 10};
constexpr Zone kInternalLink{190, 10};
constexpr Zone kScriptLink{370, 10};
constexpr Zone kFileLink{550, 10};
constexpr Zone kAppLink{10, 90};
constexpr Zone kLongLink{190, 90};
constexpr Zone kMailLink{370, 90};
constexpr Zone kImage{10, 170};
constexpr Zone kImageLink{190, 170};
constexpr Zone kEmptyField{370, 170};
constexpr Zone kFilledField{550, 170};
constexpr Zone kText{10, 250};
constexpr Zone kVideo{190, 250};
// Its middle (780, 360) lies past the last column, which ends at 710, and below the last row,
// which ends at 310, so the click hits no element of the fixture.
constexpr Zone kBarePage{700, 330};  // nothing there

// The popup on screen: a mapped menu that belongs to no menu bar.
GtkWidget* open_menu() {
  // A menu whose attach widget is a menu item hangs from a menu bar or another menu, so only a
  // mapped popup without such an item counts; nullptr means no popup is shown, which the tests use
  // as "menu closed".
  return find_in_windows([](GtkWidget* w) {
    return GTK_IS_MENU(w) && gtk_widget_get_mapped(w) && !GTK_IS_MENU_ITEM(gtk_menu_get_attach_widget(GTK_MENU(w)));
  });
}

struct MenuItem {
  std::string label;  // "|" for a separator
  bool enabled = false;
  // Borrowed from the menu: items_of takes no reference on it, so it is used only while that popup
  // is still up.
  GtkWidget* widget = nullptr;
};

// Lists the visible children in container order, the order the menu shows them; hidden items are
// skipped so the labels match what a user sees. A null menu gives an empty list, so a menu that
// never opened compares as no items.
std::vector<MenuItem> items_of(GtkWidget* menu) {
  std::vector<MenuItem> items;
  if (menu == nullptr) return items;
  // gtk_container_get_children returns a new list whose widgets it does not reference, hence
  // g_list_free alone at the end.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c != nullptr; c = c->next) {
    auto* child = GTK_WIDGET(c->data);
    if (!gtk_widget_get_visible(child)) continue;
    // Checked before GTK_IS_MENU_ITEM: a separator is itself a menu item and would otherwise be
    // read as an item with an empty label.
    if (GTK_IS_SEPARATOR_MENU_ITEM(child)) {
      items.push_back({"|", false, child});
    } else if (GTK_IS_MENU_ITEM(child)) {
      // A null label is stored as the empty string so the labels still compare as plain strings.
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(child));
      // gtk_widget_is_sensitive also looks at the parents, so an item under an insensitive parent
      // reads as disabled.
      items.push_back({label != nullptr ? label : "", gtk_widget_is_sensitive(child) != FALSE, child});
    }
  }
  g_list_free(children);
  return items;
}

std::vector<std::string> labels_of(const std::vector<MenuItem>& items) {
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(item.label);
  return labels;
}

// Gives nullopt when no item has that label, so an expectation of false fails on a missing item
// instead of passing; with duplicate labels the first one wins.
std::optional<bool> enabled(const std::vector<MenuItem>& items, const std::string& label) {
  for (const auto& item : items) {
    if (item.label == label) return item.enabled;
  }
  return std::nullopt;
}

// Found by its GObject type name, so no WebKit header is needed here; nullptr when no web view
// exists.
GtkWidget* web_view() {
  return find_in_windows([](GtkWidget* w) { return g_strcmp0(G_OBJECT_TYPE_NAME(w), "WebKitWebView") == 0; });
}

// A right click, as a mouse makes it, at the middle of `zone` of the page.
void right_click(const std::string& window, Zone zone) {
  // Page coordinates are used as view coordinates, which holds while the page is not scrolled;
  // they are then moved into the toplevel, whose origin xdotool's --window takes them from.
  GtkWidget* view = web_view();
  ASSERT_NE(view, nullptr);
  int x = 0;
  int y = 0;
  ASSERT_TRUE(
      gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), zone.left + 80, zone.top + 30, &x, &y));
  // Button 3 is the right button; the click goes through the X server, so WebKit receives a real
  // pointer event rather than a synthesised GTK one.
  run_command({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "3"});
}

// A left click on the item of the open menu labelled `label`.
void choose(const std::string& label) {
  // The menu is read afresh so the widget belongs to the popup now on screen.
  const auto items = items_of(open_menu());
  auto it = std::find_if(items.begin(), items.end(), [&](const MenuItem& i) { return i.label == label; });
  ASSERT_NE(it, items.end()) << label;
  // A GtkMenu sits in its own popup window, so the item's middle is placed inside that popup first
  // and then shifted by the popup's screen origin.
  GtkWidget* top = gtk_widget_get_toplevel(it->widget);
  int x = 0;
  int y = 0;
  GtkAllocation size{};
  gtk_widget_get_allocation(it->widget, &size);
  ASSERT_TRUE(gtk_widget_translate_coordinates(it->widget, top, size.width / 2, size.height / 2, &x, &y));
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
  // No --window here: xdotool moves to absolute screen coordinates, e.g. popup origin (400, 300)
  // plus item middle (60, 12) gives (460, 312).
  run_command({"xdotool", "mousemove", std::to_string(origin_x + x), std::to_string(origin_y + y), "click", "1"});
}

void close_menu() {
  // Cancels the popup without activating any item; nothing happens when no menu is open.
  if (GtkWidget* menu = open_menu()) gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
}

// The clipboard's text, read without blocking the loop: polled.
class ClipboardText {
 public:
  // Returns a poll for the Driver: each call compares the last text received, and asks GTK for the
  // clipboard only when no request is pending, so repeated polls never stack requests; the first
  // poll after a change therefore gives false and a later one sees the answer.
  std::function<bool()> is(std::string expected) {
    return [this, expected = std::move(expected)] {
      if (state_->text == expected) return true;
      if (!state_->asked) {
        state_->asked = true;
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, const gchar* text, gpointer data) {
              // The callback owns a heap copy of the shared pointer, so the State lives until the
              // answer arrives even if the ClipboardText is gone; the copy is deleted once the
              // text is stored and asked is cleared.
              auto* state = static_cast<std::shared_ptr<State>*>(data);
              (*state)->text = text != nullptr ? text : "";
              (*state)->asked = false;
              delete state;
            },
            new std::shared_ptr<State>(state_));
      }
      // Also false while a request is pending: new text is seen only after the main loop has
      // delivered the answer.
      return false;
    };
  }

 private:
  struct State {
    bool asked = false;
    std::string text;
  };
  // Shared by every poll made through is() on this object and by any pending callback.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What each place of the page offers, in order; "|" separates groups.
struct MenuCase {
  const char* name;
  Zone zone;
  std::vector<std::string> labels;
  const char* script = nullptr;  // run first
};

// Labels are compared exactly, so these must match the shell's French text character for
// character.
const std::string kOpen = "Ouvrir le lien dans le navigateur";
const std::string kCopyLink = "Copier l'adresse du lien";

// All cases run in one shell run; menus are only recorded during it and checked after shell.run()
// returns.
TEST(ContextMenu, EachPlaceOffersOnlyWhatMakesSenseThere) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/menu.html"));
  const std::vector<MenuCase> cases{
      {"bare page", kBarePage, {"Précédent", "Suivant", "Recharger"}},
      {"external link", kExternalLink, {kOpen, kCopyLink}},
      {"internal link", kInternalLink, {kOpen, kCopyLink}},
      {"mail link", kMailLink, {kOpen, kCopyLink}},
      // Nothing the system may be handed: no way to the browser.
      {"javascript: link", kScriptLink, {kCopyLink}},
      {"file: link", kFileLink, {kCopyLink}},
      {"the shell's own link", kAppLink, {kCopyLink}},
      {"a link past any sensible length", kLongLink, {kCopyLink}},
      {"image", kImage, {"Copier l'image"}},
      {"image in a link", kImageLink, {kOpen, kCopyLink, "|", "Copier l'image"}},
      {"empty field", kEmptyField, {"Couper", "Copier", "Coller", "Tout sélectionner"}},
      {"selected text",
       kText,
       {"Copier"},
       // Away from the field of the case before, which would keep the selection.
       "(function () { document.activeElement.blur(); var r = document.createRange();"
       " r.selectNodeContents(document.getElementById('texte'));"
       " var s = getSelection(); s.removeAllRanges(); s.addRange(r); })()"},
  };
  std::string window;
  // One slot per case, filled by index; a case whose menu never opened keeps an empty vector and
  // fails its comparison.
  std::vector<std::vector<MenuItem>> seen(cases.size());
  Driver d;
  d.wait("fixture page", [&] { return shell.has_containing("probe", "load /menu.html"); });
  // The assignment keeps the X window id for right_click; the step holds once find_window returns
  // a non-empty id.
  d.wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].script != nullptr) {
      // i is captured by value: the steps run later from the loop, after this for loop has ended.
      d.then([&, i] { shell.eval("main", cases[i].script); });
      // The right click waits until the page reports the selection, so the menu is built with it
      // in place.
      d.wait("text selected", shell.evaluates_true("main", "getSelection().toString() === 'un texte à choisir'"));
    }
    d.then([&, i] { right_click(window, cases[i].zone); })
        .wait(std::string("menu on ") + cases[i].name, [] { return open_menu() != nullptr; })
        .then([&, i] {
          seen[i] = items_of(open_menu());
          // Only the first case, the bare page, is saved as a screenshot.
          if (i == 0) screenshot("e2e-context-menu");
          close_menu();
        })
        .wait("menu closed", [] { return open_menu() == nullptr; });
  }
  // The last action quits the shell's loop with status 0; run() then returns and the recorded
  // menus are checked.
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(labels_of(seen[i]), cases[i].labels) << cases[i].name;
  }
  // WebKit's own states are kept: an empty field has nothing to cut or copy,
  // a selection can be copied.
  auto seen_on = [&](std::string_view name) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // An unknown name falls through to an empty list, so enabled gives nullopt and the
      // expectation fails.
      if (cases[i].name == name) return seen[i];
    }
    return std::vector<MenuItem>{};
  };
  // An optional<bool> equals false only when the item exists and is disabled.
  EXPECT_EQ(enabled(seen_on("empty field"), "Couper"), false);
  EXPECT_EQ(enabled(seen_on("empty field"), "Copier"), false);
  EXPECT_EQ(enabled(seen_on("selected text"), "Copier"), true);
}

// Focus and select happen in one script, and the click waits until the field is the active
// element.
TEST(ContextMenu, ASelectionInAFieldCanBeCutAndCopied) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/menu.html"));
  std::string window;
  std::vector<MenuItem> seen;
  Driver d;
  d.wait("fixture page", [&] { return shell.has_containing("probe", "load /menu.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { shell.eval("main", "var f = document.getElementById('champ-plein'); f.focus(); f.select();"); })
      .wait("field selected", shell.evaluates_true("main", "document.activeElement.id === 'champ-plein'"))
      .then([&] { right_click(window, kFilledField); })
      .wait("menu", [] { return open_menu() != nullptr; })
      .then([&] {
        // Read while the popup is still mapped, since open_menu finds nothing once close_menu has
        // run.
        seen = items_of(open_menu());
        close_menu();
      });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(labels_of(seen), (std::vector<std::string>{"Couper", "Copier", "Coller", "Tout sélectionner"}));
  EXPECT_EQ(enabled(seen, "Couper"), true);
  EXPECT_EQ(enabled(seen, "Copier"), true);
}

TEST(ContextMenu, OpenInBrowserHandsTheLinkToTheSystemAndTheWindowStays) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/menu.html"));
  std::string window;
  // Polled; holds once the external address appears anywhere among the URLs handed to the system.
  auto opened = [] {
    const auto urls = opened_urls();
    return std::find(urls.begin(), urls.end(), "https://external.example/page?x=1") != urls.end();
  };
  Driver d;
  d.wait("fixture page", [&] { return shell.has_containing("probe", "load /menu.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { right_click(window, kExternalLink); })
      .wait("menu", [] { return open_menu() != nullptr; })
      .then([&] { choose(kOpen); })
      .wait("handed to the system", opened)
      .wait("menu closed", [] { return open_menu() == nullptr; });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // Compared as a whole vector, so any second hand-off, of whatever URL, also fails.
  EXPECT_EQ(opened_urls(), std::vector<std::string>{"https://external.example/page?x=1"});
  // The window stays where it was: no page line of the shell mentions the external host.
  EXPECT_FALSE(shell.has_containing("page", "external.example")) << shell.dump();
}

TEST(ContextMenu, CopyLinkAddressPutsTheAbsoluteUrlOnTheClipboard) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/menu.html"));
  std::string window;
  ClipboardText clipboard;
  Driver d;
  // The clipboard is set to a known value and read back first, so the later wait can only hold
  // after the menu item wrote its text.
  d.wait("fixture page", [&] { return shell.has_containing("probe", "load /menu.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([] { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "avant", -1); })
      .wait("clipboard set", clipboard.is("avant"))
      .then([&] { right_click(window, kInternalLink); })
      .wait("menu", [] { return open_menu() != nullptr; })
      .then([&] { choose(kCopyLink); })
      .wait("link address on the clipboard", clipboard.is(site.origin() + "/explore/events"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // Copying must not also hand the link to the system.
  EXPECT_TRUE(opened_urls().empty());
}

TEST(ContextMenu, BackAndForwardFollowTheHistory) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/menu.html"));
  std::string window;
  // One entry per look, in order: first page, second page, after going back.
  std::vector<std::vector<MenuItem>> seen;
  // What the menu offers; left open when an item is chosen next.
  auto look = [&](bool close) {
    // close is captured by value; when false the popup stays open so choose can click an item in
    // it.
    return [&, close] {
      seen.push_back(items_of(open_menu()));
      if (close) close_menu();
    };
  };
  auto menu_open = [] { return open_menu() != nullptr; };
  auto menu_closed = [] { return open_menu() == nullptr; };
  Driver d;
  d.wait("fixture page", [&] { return shell.has_containing("probe", "load /menu.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { right_click(window, kBarePage); })
      .wait("menu on the first page", menu_open)
      .then(look(true))
      .wait("closed", menu_closed)
      .then([&] { shell.eval("main", "location.href = '/menu.html?deuxieme'"); })
      .wait("second page", [&] { return shell.has_containing("probe", "load /menu.html?deuxieme"); })
      .then([&] { right_click(window, kBarePage); })
      .wait("menu on the second page", menu_open)
      .then(look(false))
      .then([&] { choose("Précédent"); })
      .wait("back on the first page", shell.evaluates_true("main", "location.search === ''"))
      .wait("closed", menu_closed)
      .then([&] { right_click(window, kBarePage); })
      .wait("menu after going back", menu_open)
      .then(look(false))
      .then([&] { choose("Suivant"); })
      .wait("forward on the second page", shell.evaluates_true("main", "location.search === '?deuxieme'"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // Stops before indexing expected when a look never ran because the driver failed.
  ASSERT_EQ(seen.size(), 3u);
  struct Expected {
    bool back, forward;
  };
  // The first page has no history; the second can only go back; after going back, only forward is
  // possible.
  const Expected expected[] = {{false, false}, {true, false}, {false, true}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(labels_of(seen[i]), (std::vector<std::string>{"Précédent", "Suivant", "Recharger"}));
    EXPECT_EQ(enabled(seen[i], "Précédent"), expected[i].back);
    EXPECT_EQ(enabled(seen[i], "Suivant"), expected[i].forward);
    EXPECT_EQ(enabled(seen[i], "Recharger"), true);
  }
}

// Counts the menus the shell lets WebKit show: a handler connected after the
// shell's runs only when the shell did not stop the menu.
gboolean count_shown(GtkWidget*, gpointer, GdkEvent*, gpointer, gpointer data) {
  ++*static_cast<int*>(data);
  // FALSE lets the signal go on, so counting never stops the menu itself.
  return FALSE;
}

// The page's menus array gets one entry per contextmenu event it sees, "video" for the video and
// an empty string for the bare page, so "video," shows both clicks reached the page.
TEST(ContextMenu, NothingToOfferShowsNoMenuAtAll) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/menu.html"));
  std::string window;
  int shown = 0;
  std::vector<std::string> labels;
  Driver d;
  d.wait("fixture page", [&] { return shell.has_containing("probe", "load /menu.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { g_signal_connect_after(web_view(), "context-menu", G_CALLBACK(count_shown), &shown); })
      // A video offers only what this window leaves out (new window, download, media controls).
      .then([&] { right_click(window, kVideo); })
      .wait("the page was asked", shell.evaluates_true("main", "menus.join() === 'video'"))
      .then([&] { right_click(window, kBarePage); })
      .wait("a menu on the page itself", [] { return open_menu() != nullptr; })
      .then([&] {
        labels = labels_of(items_of(open_menu()));
        close_menu();
      })
      .wait("the page was asked again", shell.evaluates_true("main", "menus.join() === 'video,'"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // Only the bare page's menu reached the counter: the video's was stopped before handlers
  // connected after the shell's.
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(labels, (std::vector<std::string>{"Précédent", "Suivant", "Recharger"}));
}

}  // namespace
}  // namespace mirva::e2e
