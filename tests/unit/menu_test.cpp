/*
 * Tests how the shell turns the platform's default menus into its French bar, and how shortcuts
 * are parsed, shown and bound. reshape_menu_bar renames and fills the submenus of a Menu built by
 * Menu::default_menu for the Windows or Linux desktop convention. label_predefined_items puts the
 * shell's labels on predefined items. shortcut_bound decides whether the menu itself answers a key
 * or only shows it. Small helpers flatten a menu into titles, predefined kinds or Rows so a test
 * can compare whole submenus, and the item table is checked through menu_table, item_spec and
 * make_item.
 */
#include "shell/menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/window_keys.h"

namespace mirva::shell {
namespace {

using platform::Menu;
using platform::MenuConvention;
using platform::MenuItem;
using platform::MenuItemKind;
using platform::PredefinedKind;

// The product name here is what appears in "À propos de MIRVA" and "MIRVA sur le web" below.
const platform::Identity kIdentity{"MIRVA", "0.1.0", "fr.mirva.desktop", "", ""};

// The words the shell gives the engines for shortcuts.
platform::UiTexts french() {
  // Only the Shift word is set and every other word keeps its default, which is why Ctrl and Alt
  // read the same in both languages.
  platform::UiTexts t;
  t.key_shift = "Maj";
  return t;
}

std::vector<std::string> titles(const Menu& m) {
  std::vector<std::string> out;
  for (const auto& i : m.items()) out.push_back(i.text);
  return out;
}

// Keeps only predefined items, in order, so plain items in the same submenu don't disturb the
// comparison.
std::vector<PredefinedKind> predefined(const MenuItem& submenu) {
  std::vector<PredefinedKind> out;
  for (const auto& i : submenu.items) {
    if (i.kind == MenuItemKind::predefined) out.push_back(i.predefined);
  }
  return out;
}

Menu reshaped(Menu m) {
  // EXPECT rather than ASSERT: a failed reshape is recorded but the menu is still returned, so the
  // test goes on and reports what it holds.
  EXPECT_TRUE(reshape_menu_bar(m).has_value());
  return m;
}

TEST(MenuBar, WindowsDefaultBarBecomesTheFrenchOne) {
  using K = PredefinedKind;
  // The Windows bar has no application or View submenu. Navigation goes between Édition and
  // Fenêtre, Aide gains two plain items after About, and none of the items in the absent list
  // below appear anywhere.
  const Menu bar = reshaped(Menu::default_menu(kIdentity, MenuConvention::windows));
  EXPECT_EQ(titles(bar), (std::vector<std::string>{"Édition", "Navigation", "Fenêtre", "Aide"}));
  const auto& items = bar.items();
  EXPECT_EQ(predefined(items[0]),
            (std::vector<K>{K::undo, K::redo, K::separator, K::cut, K::copy, K::paste, K::select_all}));
  std::vector<std::string> edit_labels;
  for (const auto& i : items[0].items) edit_labels.push_back(i.text);
  EXPECT_EQ(edit_labels,
            (std::vector<std::string>{"Annuler", "Rétablir", "", "Couper", "Copier", "Coller", "Tout sélectionner"}));
  ASSERT_EQ(items[1].items.size(), 3u);
  // Accelerator fields read ctrl, shift, alt, super, then the key, as the parsing cases further
  // down show; Accueil is Ctrl+Shift+H.
  const struct {
    const char* id;
    const char* text;
    platform::Accelerator acc;
  } nav[] = {{"back", "Précédent", {true, false, false, false, "["}},
             {"forward", "Suivant", {true, false, false, false, "]"}},
             {"home", "Accueil", {true, true, false, false, "H"}}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[1].items[i].kind, MenuItemKind::plain);
    EXPECT_EQ(items[1].items[i].id, nav[i].id);
    EXPECT_EQ(items[1].items[i].text, nav[i].text);
    EXPECT_TRUE(items[1].items[i].enabled);
    EXPECT_EQ(items[1].items[i].accelerator, nav[i].acc);
  }
  EXPECT_TRUE(items[1].enabled);
  EXPECT_EQ(items[2].id, platform::kWindowMenuId);
  EXPECT_EQ(predefined(items[2]), (std::vector<K>{K::minimize, K::maximize, K::close_window}));
  EXPECT_EQ(items[3].id, platform::kHelpMenuId);
  ASSERT_EQ(items[3].items.size(), 3u);
  EXPECT_EQ(items[3].items[0].predefined, K::about);
  EXPECT_EQ(items[3].items[0].text, "À propos de MIRVA");
  EXPECT_EQ(items[2].items[2].text, "Fermer la fenêtre");
  EXPECT_EQ(items[3].items[1].id, "web");
  EXPECT_EQ(items[3].items[1].text, "MIRVA sur le web");
  EXPECT_FALSE(items[3].items[1].accelerator);
  EXPECT_EQ(items[3].items[2].id, "reset-permissions");
  EXPECT_EQ(items[3].items[2].text, "Réinitialiser les autorisations");
  EXPECT_FALSE(items[3].items[2].accelerator);
  for (const char* absent : {"reload", "release-notes", "check-update", "journal", "relaunch", "zoom-in", "zoom-out",
                             "zoom-reset", "find", "print"}) {
    EXPECT_EQ(bar.find_anywhere(absent), nullptr) << absent;
  }
  EXPECT_EQ(bar.find_submenu_by_title("File"), nullptr);
  std::string mnemonics;
  for (const auto& i : bar.items()) mnemonics += i.mnemonic;
  // One letter per submenu, in bar order: Édition, Navigation, Fenêtre, Aide.
  EXPECT_EQ(mnemonics, "enfd");
}

// What a Linux desktop's bar holds once reshaped, top to bottom: each item's
// id (or predefined kind), label, shortcut as shown, and whether the menu
// binds the shortcut itself.
struct Row {
  // Either the item's id or, for a predefined item, "predefined " plus the enum's integer value.
  // The expected table builds that string with kind(), so both sides stay in step if the enum is
  // reordered.
  std::string item;
  std::string label;
  std::string shortcut;
  // Holds shortcut_bound's answer: true when the menu acts on the key, false when it only displays
  // it.
  bool bound = false;
  friend bool operator==(const Row&, const Row&) = default;
};

// Lets GoogleTest print a Row in failure messages, writing "shown" for a shortcut the menu only
// displays.
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << r.item << " | " << r.label << " | " << r.shortcut << " | " << (r.bound ? "bound" : "shown");
}

// Besides flattening, this checks that each item is enabled and names the row on failure.
// Shortcuts are written with the French words, so Shift reads Maj.
std::vector<Row> rows(const MenuItem& submenu) {
  std::vector<Row> out;
  for (const auto& i : submenu.items) {
    Row r;
    r.item = i.kind == MenuItemKind::predefined ? "predefined " + std::to_string(static_cast<int>(i.predefined)) : i.id;
    r.label = i.text;
    r.shortcut = i.accelerator ? platform::shortcut_text(*i.accelerator, french()) : "";
    r.bound = platform::shortcut_bound(i);
    EXPECT_TRUE(i.enabled) << r;
    out.push_back(r);
  }
  return out;
}

std::string kind(PredefinedKind k) { return "predefined " + std::to_string(static_cast<int>(k)); }

TEST(MenuBar, LinuxDefaultBarGetsTheEverydayItems) {
  using K = PredefinedKind;
  // The Linux bar puts the application menu first and Affichage before Navigation, and every top
  // item must be an enabled submenu.
  const Menu bar = reshaped(Menu::default_menu(kIdentity, MenuConvention::linux_desktop));
  EXPECT_EQ(titles(bar), (std::vector<std::string>{"MIRVA", "Édition", "Affichage", "Navigation", "Fenêtre", "Aide"}));
  std::string mnemonics;
  for (const auto& i : bar.items()) {
    EXPECT_EQ(i.kind, MenuItemKind::submenu) << i.text;
    EXPECT_TRUE(i.enabled) << i.text;
    mnemonics += i.mnemonic;
  }
  // Alt+E opens "Édition"; no letter opens two submenus.
  EXPECT_EQ(mnemonics, "meanfd");
  EXPECT_EQ(bar.items()[0].id, platform::kAppMenuId);

  // The bound rows are the keys the menu answers itself: Ctrl+R, Ctrl+Shift+R, the three
  // navigation keys and Ctrl+W. The editing keys, zoom, find, print and quit are only shown.
  const std::vector<std::vector<Row>> expected{
      {
          {"release-notes", "Notes de version", "", false},
          {"check-update", "Vérifier les mises à jour", "", false},
          {"journal", "Journal", "", false},
          {"relaunch", "Relancer l'app", "Ctrl+Maj+R", true},
          // Ctrl+Q is the window's key, after the page: shown, not bound.
          {kind(K::quit), "Quitter", "Ctrl+Q", false},
      },
      {
          {kind(K::undo), "Annuler", "Ctrl+Z", false},
          {kind(K::redo), "Rétablir", "Ctrl+Maj+Z", false},
          {kind(K::separator), "", "", false},
          {kind(K::cut), "Couper", "Ctrl+X", false},
          {kind(K::copy), "Copier", "Ctrl+C", false},
          {kind(K::paste), "Coller", "Ctrl+V", false},
          {kind(K::select_all), "Tout sélectionner", "Ctrl+A", false},
      },
      {
          {"reload", "Recharger", "Ctrl+R", true},
          {kind(K::separator), "", "", false},
          {"zoom-in", "Zoom avant", "Ctrl++", false},
          {"zoom-out", "Zoom arrière", "Ctrl+-", false},
          {"zoom-reset", "Taille réelle", "Ctrl+0", false},
          {kind(K::separator), "", "", false},
          {"find", "Rechercher…", "Ctrl+F", false},
          {"print", "Imprimer…", "Ctrl+P", false},
      },
      {
          {"back", "Précédent", "Ctrl+[", true},
          {"forward", "Suivant", "Ctrl+]", true},
          {"home", "Accueil", "Ctrl+Maj+H", true},
      },
      {
          {kind(K::minimize), "Réduire", "", false},
          {kind(K::maximize), "Agrandir", "", false},
          {kind(K::close_window), "Fermer la fenêtre", "Ctrl+W", true},
      },
      {
          {kind(K::about), "À propos de MIRVA", "", false},
          {"web", "MIRVA sur le web", "", false},
          {"reset-permissions", "Réinitialiser les autorisations", "", false},
      },
  };
  ASSERT_EQ(bar.items().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows(bar.items()[i]), expected[i]) << bar.items()[i].text;
  }
}

// No key may act twice: a shortcut the menu binds is one the window's keys
// leave alone, and every key they act on is only shown, in both bars.
TEST(MenuBar, NoShortcutIsBothBoundAndAWindowKey) {
  // Both conventions are checked. The walk recurses into every submenu, and each bound shortcut,
  // written with the default words, must be new to the set, so one key bound in two places fails.
  // None of the listed window keys may end up in it.
  for (const auto convention : {MenuConvention::windows, MenuConvention::linux_desktop}) {
    const Menu bar = reshaped(Menu::default_menu(kIdentity, convention));
    std::set<std::string> bound;
    std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
      for (const auto& i : items) {
        if (i.kind == MenuItemKind::submenu) walk(i.items);
        if (!platform::shortcut_bound(i)) continue;
        const std::string text = platform::shortcut_text(*i.accelerator, {});
        EXPECT_TRUE(bound.insert(text).second) << text << " bound twice";
      }
    };
    walk(bar.items());
    for (const char* key : {"Ctrl+F", "Ctrl+P", "Ctrl+Q", "Ctrl+0", "Ctrl+-", "Ctrl++", "Ctrl+C", "Ctrl+V"}) {
      EXPECT_FALSE(bound.contains(key)) << key;
    }
  }
}

TEST(Shortcuts, BoundUnlessThePageOrTheWindowsKeysHaveThemFirst) {
  struct Case {
    const char* accelerator;
    bool bound;
  };
  // Keys the page or the window's keys take first come out unbound however they are spelt: Plus
  // and = both count, Shift+- does too, and so does F5 with Shift or Ctrl. Other combinations,
  // including Alt+F, F6 and Ctrl+Enter, are bound.
  const Case cases[] = {
      {"CmdOrCtrl+R", true},     {"CmdOrCtrl+Shift+R", true},
      {"CmdOrCtrl+[", true},     {"CmdOrCtrl+Shift+H", true},
      {"CmdOrCtrl+W", true},     {"Alt+F", true},
      {"CmdOrCtrl+Alt+P", true}, {"F6", true},
      {"CmdOrCtrl+Enter", true}, {"CmdOrCtrl+F", false},
      {"CmdOrCtrl+P", false},    {"CmdOrCtrl+Q", false},
      {"CmdOrCtrl+Plus", false}, {"CmdOrCtrl+=", false},
      {"CmdOrCtrl+-", false},    {"CmdOrCtrl+Shift+-", false},
      {"CmdOrCtrl+0", false},    {"F5", false},
      {"Shift+F5", false},       {"CmdOrCtrl+F5", false},
  };
  for (const auto& c : cases) {
    const auto item = MenuItem::plain("x", "X", true, c.accelerator);
    ASSERT_TRUE(item.accelerator) << c.accelerator;
    EXPECT_EQ(platform::shortcut_bound(item), c.bound) << c.accelerator;
  }
  // An item without an accelerator is never bound.
  EXPECT_FALSE(platform::shortcut_bound(MenuItem::plain("x", "X", true, std::nullopt)));
  // The editing keys are the web view's, whatever the window's keys say.
  EXPECT_FALSE(platform::shortcut_bound(MenuItem::predefined_item(PredefinedKind::copy)));
  // For predefined items the kind decides rather than the key alone: close_window's Ctrl+W is
  // bound, while quit's Ctrl+Q is not.
  EXPECT_TRUE(platform::shortcut_bound(MenuItem::predefined_item(PredefinedKind::close_window)));
  EXPECT_FALSE(platform::shortcut_bound(MenuItem::predefined_item(PredefinedKind::quit)));
}

// Parsing and printing normalise the spelling. Modifiers print in the order Ctrl, Alt, Shift,
// CmdOrCtrl reads Ctrl, letters are upper-cased, Plus and + both print "+", and Escape and
// PageDown take short names. Only the Shift word changes with the French texts.
TEST(Shortcuts, ReadTheSameOnEverySystemInTheApplicationsWords) {
  struct Case {
    const char* accelerator;
    const char* english;
    const char* french;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+R", "Ctrl+Shift+R", "Ctrl+Maj+R"},
      {"Shift+CmdOrCtrl+R", "Ctrl+Shift+R", "Ctrl+Maj+R"},
      {"CmdOrCtrl+Plus", "Ctrl++", "Ctrl++"},
      {"CmdOrCtrl++", "Ctrl++", "Ctrl++"},
      {"CmdOrCtrl+-", "Ctrl+-", "Ctrl+-"},
      {"CmdOrCtrl+0", "Ctrl+0", "Ctrl+0"},
      {"CmdOrCtrl+[", "Ctrl+[", "Ctrl+["},
      {"ctrl+f", "Ctrl+F", "Ctrl+F"},
      {"Ctrl+Alt+Shift+F5", "Ctrl+Alt+Shift+F5", "Ctrl+Alt+Maj+F5"},
      {"Escape", "Esc", "Esc"},
      {"Alt+PageDown", "Alt+PgDn", "Alt+PgDn"},
      {"Super+Space", "Super+Space", "Super+Space"},
  };
  for (const auto& c : cases) {
    const auto accelerator = platform::parse_accelerator(c.accelerator);
    ASSERT_TRUE(accelerator) << c.accelerator;
    EXPECT_EQ(platform::shortcut_text(*accelerator, {}), c.english) << c.accelerator;
    EXPECT_EQ(platform::shortcut_text(*accelerator, french()), c.french) << c.accelerator;
  }
}

// What each predefined kind shows: the shell's French label, the platform's
// English one when a caller gives none, and the usual shortcut either way.
struct PredefinedCase {
  PredefinedKind kind;
  const char* french;
  const char* english;
  std::optional<platform::Accelerator> accelerator;
};

// One row per predefined kind: the shell's French label, the platform's English default, and the
// accelerator that both paths must carry. Minimize, maximize, about and separator have none.
const PredefinedCase kPredefinedCases[] = {
    {PredefinedKind::undo, "Annuler", "Undo", platform::Accelerator{true, false, false, false, "Z"}},
    {PredefinedKind::redo, "Rétablir", "Redo", platform::Accelerator{true, true, false, false, "Z"}},
    {PredefinedKind::cut, "Couper", "Cut", platform::Accelerator{true, false, false, false, "X"}},
    {PredefinedKind::copy, "Copier", "Copy", platform::Accelerator{true, false, false, false, "C"}},
    {PredefinedKind::paste, "Coller", "Paste", platform::Accelerator{true, false, false, false, "V"}},
    {PredefinedKind::select_all, "Tout sélectionner", "Select All",
     platform::Accelerator{true, false, false, false, "A"}},
    {PredefinedKind::minimize, "Réduire", "Minimize", std::nullopt},
    {PredefinedKind::maximize, "Agrandir", "Maximize", std::nullopt},
    {PredefinedKind::close_window, "Fermer la fenêtre", "Close Window",
     platform::Accelerator{true, false, false, false, "W"}},
    {PredefinedKind::quit, "Quitter", "Quit", platform::Accelerator{true, false, false, false, "Q"}},
    {PredefinedKind::about, "À propos de MIRVA", "About MIRVA", std::nullopt},
    {PredefinedKind::separator, "", "", std::nullopt},
};

TEST(MenuBar, PredefinedItemsCarryTheShellsFrenchLabelsInEverySubmenu) {
  std::vector<MenuItem> top;
  std::vector<MenuItem> nested;
  for (const auto& c : kPredefinedCases) {
    top.push_back(MenuItem::predefined_item(c.kind));
    // The shell has no label for a separator, so it keeps none.
    nested.push_back(MenuItem::predefined_item(c.kind, c.kind == PredefinedKind::separator ? "" : "given"));
  }
  top.push_back(MenuItem::submenu("inner", "Inner", true, std::move(nested)));
  // The about label takes the product name from m.about, so setting it yields "À propos de MIRVA".
  // Without it, as in `nameless` below, the label ends with "l'application".
  Menu m({MenuItem::submenu("outer", "Outer", true, std::move(top))});
  m.about.product_name = "MIRVA";
  label_predefined_items(m);
  const auto& outer = m.items()[0].items;
  const auto& inner = outer.back().items;
  for (std::size_t i = 0; i < std::size(kPredefinedCases); ++i) {
    const auto& c = kPredefinedCases[i];
    EXPECT_EQ(outer[i].text, c.french) << c.english;
    EXPECT_EQ(inner[i].text, c.french) << c.english << ", in a nested submenu, over the caller's label";
    // Once a label is set, predefined_label returns it and ignores the name argument.
    EXPECT_EQ(platform::predefined_label(outer[i], "autre"), c.french) << c.english;
    EXPECT_EQ(outer[i].accelerator, c.accelerator) << c.english;
  }
  // Only predefined items are relabelled, so the inner submenu keeps its own title.
  EXPECT_EQ(outer.back().text, "Inner");

  Menu nameless({MenuItem::submenu("help", "Help", true, {MenuItem::predefined_item(PredefinedKind::about)})});
  label_predefined_items(nameless);
  EXPECT_EQ(nameless.items()[0].items[0].text, "À propos de l'application");
}

// Without a given label, predefined_label returns the English text and fills About with the name
// argument; an empty name leaves just "About". A label given at creation always wins.
TEST(MenuModel, PredefinedItemsFallBackToEnglishAndKeepAGivenLabel) {
  for (const auto& c : kPredefinedCases) {
    const auto item = MenuItem::predefined_item(c.kind);
    EXPECT_EQ(platform::predefined_label(item, "MIRVA"), c.english);
    EXPECT_EQ(item.accelerator, c.accelerator) << c.english;
    EXPECT_EQ(platform::predefined_label(MenuItem::predefined_item(c.kind, "Étiquette"), "MIRVA"), "Étiquette");
  }
  EXPECT_EQ(platform::predefined_label(MenuItem::predefined_item(PredefinedKind::about), ""), "About");
}

// Exactly the six editing kinds are left to the web view; every other kind, separator included, is
// not.
TEST(MenuModel, OnlyTheEditingShortcutsAreLeftToTheWebView) {
  using K = PredefinedKind;
  for (const auto& c : kPredefinedCases) {
    const bool editing = c.kind == K::undo || c.kind == K::redo || c.kind == K::cut || c.kind == K::copy ||
                         c.kind == K::paste || c.kind == K::select_all;
    EXPECT_EQ(platform::shortcut_left_to_webview(c.kind), editing) << c.english;
  }
}

// With no Window submenu, Navigation is appended at the end. Edit is renamed Édition, while an
// unknown title such as Other is left as it is.
TEST(MenuBar, NavigationGoesLastWithoutAWindowMenu) {
  Menu m({MenuItem::submenu("e", "Edit", true, {}), MenuItem::submenu("h", "Other", true, {})});
  m = reshaped(std::move(m));
  EXPECT_EQ(titles(m), (std::vector<std::string>{"Édition", "Other", "Navigation"}));
}

TEST(MenuBar, ApplicationAndViewMenusReceiveTheirItems) {
  auto plain = [](const char* id) { return MenuItem::plain(id, id, true, std::nullopt); };
  // This runs with 0, 1 and 3 existing application items. The four shell items go in before the
  // last existing one, or alone when there is none; with 3, the order is app0, app1,
  // release-notes, check-update, journal, relaunch, app2.
  for (std::size_t n : {0u, 1u, 3u}) {
    std::vector<MenuItem> app_items;
    for (std::size_t i = 0; i < n; ++i) app_items.push_back(plain(("app" + std::to_string(i)).c_str()));
    Menu m({MenuItem::submenu("app", "MIRVA", true, app_items),
            MenuItem::submenu("view", "View", true, {plain("zoom")}),
            MenuItem::submenu(platform::kWindowMenuId, "Window", true, {})});
    m = reshaped(std::move(m));
    EXPECT_EQ(titles(m), (std::vector<std::string>{"MIRVA", "Affichage", "Navigation", "Fenêtre"}));
    std::vector<std::string> ids;
    for (const auto& i : m.items()[0].items) ids.push_back(i.id);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i + 1 < n; ++i) expected.push_back("app" + std::to_string(i));
    for (const char* id : {"release-notes", "check-update", "journal", "relaunch"}) expected.emplace_back(id);
    if (n > 0) expected.push_back("app" + std::to_string(n - 1));  // the last item stays last
    EXPECT_EQ(ids, expected) << n << " items";
    // Reload goes first in the renamed View submenu, ahead of the caller's zoom item, with Ctrl+R,
    // and relaunch gets Ctrl+Shift+R.
    EXPECT_EQ(m.items()[1].items.at(0).id, "reload");
    EXPECT_EQ(m.items()[1].items.at(0).accelerator, (platform::Accelerator{true, false, false, false, "R"}));
    EXPECT_EQ(m.find_anywhere("relaunch")->accelerator, (platform::Accelerator{true, true, false, false, "R"}));
  }
}

// item_spec must return the very row stored in the table, checked by address, and make_item keeps
// a shortcut exactly when the row has one. The count of 15 equals the plain items of the Linux bar
// above: 4 in the application menu, 6 in Affichage, 3 in Navigation and 2 in Aide.
TEST(MenuBar, EveryTableItemIsEnabledAndFindable) {
  std::size_t count = 0;
  for (const auto& section : menu_table()) {
    for (const auto& row : section.items) {
      ++count;
      EXPECT_EQ(&item_spec(section.name, row.id), &row);
      const auto item = make_item(row);
      EXPECT_TRUE(item.enabled);
      EXPECT_EQ(item.accelerator.has_value(), row.accelerator.has_value()) << row.id;
    }
  }
  EXPECT_EQ(count, 15u);
}

TEST(MenuBarDeathTest, UnknownTablePairStops) {
  // An unknown section and id pair ends the process with exit code 101 and a message naming
  // "Aide/nope". EXPECT_EXIT runs the call in a child process, so the test binary survives.
  EXPECT_EXIT(item_spec("Aide", "nope"), testing::ExitedWithCode(101), "Aide/nope");
}

TEST(Accelerators, ParseOrLeaveTheItemWithoutAShortcut) {
  struct Case {
    const char* text;
    std::optional<platform::Accelerator> acc;
  };
  // Parsing ignores letter case, and a lone letter is a valid key. It gives no accelerator for an
  // empty text, a modifier with no key, a trailing +, two keys, an unknown modifier, F25 or "++R".
  // MenuItem::plain then leaves the item without a shortcut rather than failing.
  const Case cases[] = {
      {"CmdOrCtrl+Shift+R", platform::Accelerator{true, true, false, false, "R"}},
      {"CmdOrCtrl+[", platform::Accelerator{true, false, false, false, "["}},
      {"ctrl+alt+f5", platform::Accelerator{true, false, true, false, "F5"}},
      {"Super+Space", platform::Accelerator{false, false, false, true, "Space"}},
      {"CmdOrCtrl++", platform::Accelerator{true, false, false, false, "Plus"}},
      {"h", platform::Accelerator{false, false, false, false, "H"}},
      {"", std::nullopt},
      {"CmdOrCtrl", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+R+T", std::nullopt},
      {"Hyper+R", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"CmdOrCtrl++R", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::parse_accelerator(c.text), c.acc) << c.text;
  EXPECT_FALSE(MenuItem::plain("x", "X", true, "Nope+Q").accelerator);
}

// Insertion accepts any index up to the current size, so 0 works on an empty menu and 1 does not.
// Removing an unknown id fails, and a submenu item's own list has the same bound.
TEST(MenuModel, InsertPastTheEndIsAnError) {
  Menu m;
  EXPECT_FALSE(m.insert(1, MenuItem::plain("a", "A", true, std::nullopt)).has_value());
  EXPECT_TRUE(m.insert(0, MenuItem::plain("a", "A", true, std::nullopt)).has_value());
  EXPECT_FALSE(m.remove("missing").has_value());
  auto sub = MenuItem::submenu("s", "S", true, {});
  EXPECT_FALSE(sub.insert(1, MenuItem::plain("b", "B", true, std::nullopt)).has_value());
}

}  // namespace
}  // namespace mirva::shell
