#include "shell/menu.h"

#include <gtest/gtest.h>

#include <functional>

namespace mirva::shell {
namespace {

using platform::Menu;
using platform::MenuItem;
using platform::MenuItemKind;
using platform::PredefinedKind;

std::vector<std::string> titles(const Menu& m) {
  std::vector<std::string> out;
  for (const auto& i : m.items()) out.push_back(i.text);
  return out;
}

std::vector<PredefinedKind> predefined(const MenuItem& submenu) {
  std::vector<PredefinedKind> out;
  for (const auto& i : submenu.items) {
    if (i.kind == MenuItemKind::predefined) out.push_back(i.predefined);
  }
  return out;
}

Menu reshaped(Menu m) {
  EXPECT_TRUE(reshape_menu_bar(m).has_value());
  return m;
}

TEST(MenuBar, DefaultBarBecomesTheFrenchOne) {
  using K = PredefinedKind;
  const Menu bar = reshaped(Menu::default_menu({"MIRVA", "0.1.0", "fr.mirva.desktop", "", ""}));
  EXPECT_EQ(titles(bar), (std::vector<std::string>{"Édition", "Navigation", "Fenêtre", "Aide"}));
  const auto& items = bar.items();
  EXPECT_EQ(predefined(items[0]),
            (std::vector<K>{K::undo, K::redo, K::separator, K::cut, K::copy, K::paste, K::select_all}));
  std::vector<std::string> edit_labels;
  for (const auto& i : items[0].items) edit_labels.push_back(i.text);
  EXPECT_EQ(edit_labels,
            (std::vector<std::string>{"Annuler", "Rétablir", "", "Couper", "Copier", "Coller", "Tout sélectionner"}));
  ASSERT_EQ(items[1].items.size(), 3u);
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
  for (const char* absent : {"reload", "release-notes", "check-update", "journal", "relaunch"}) {
    EXPECT_EQ(bar.find_anywhere(absent), nullptr) << absent;
  }
  EXPECT_EQ(bar.find_submenu_by_title("File"), nullptr);
}

// What each predefined kind shows: the shell's French label, the platform's
// English one when a caller gives none, and the usual shortcut either way.
struct PredefinedCase {
  PredefinedKind kind;
  const char* french;
  const char* english;
  std::optional<platform::Accelerator> accelerator;
};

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
  Menu m({MenuItem::submenu("outer", "Outer", true, std::move(top))});
  m.about.product_name = "MIRVA";
  label_predefined_items(m);
  const auto& outer = m.items()[0].items;
  const auto& inner = outer.back().items;
  for (std::size_t i = 0; i < std::size(kPredefinedCases); ++i) {
    const auto& c = kPredefinedCases[i];
    EXPECT_EQ(outer[i].text, c.french) << c.english;
    EXPECT_EQ(inner[i].text, c.french) << c.english << ", in a nested submenu, over the caller's label";
    EXPECT_EQ(platform::predefined_label(outer[i], "autre"), c.french) << c.english;
    EXPECT_EQ(outer[i].accelerator, c.accelerator) << c.english;
  }
  EXPECT_EQ(outer.back().text, "Inner");

  Menu nameless({MenuItem::submenu("help", "Help", true, {MenuItem::predefined_item(PredefinedKind::about)})});
  label_predefined_items(nameless);
  EXPECT_EQ(nameless.items()[0].items[0].text, "À propos de l'application");
}

TEST(MenuModel, PredefinedItemsFallBackToEnglishAndKeepAGivenLabel) {
  for (const auto& c : kPredefinedCases) {
    const auto item = MenuItem::predefined_item(c.kind);
    EXPECT_EQ(platform::predefined_label(item, "MIRVA"), c.english);
    EXPECT_EQ(item.accelerator, c.accelerator) << c.english;
    EXPECT_EQ(platform::predefined_label(MenuItem::predefined_item(c.kind, "Étiquette"), "MIRVA"), "Étiquette");
  }
  EXPECT_EQ(platform::predefined_label(MenuItem::predefined_item(PredefinedKind::about), ""), "About");
}

TEST(MenuModel, OnlyTheEditingShortcutsAreLeftToTheWebView) {
  using K = PredefinedKind;
  for (const auto& c : kPredefinedCases) {
    const bool editing = c.kind == K::undo || c.kind == K::redo || c.kind == K::cut || c.kind == K::copy ||
                         c.kind == K::paste || c.kind == K::select_all;
    EXPECT_EQ(platform::shortcut_left_to_webview(c.kind), editing) << c.english;
  }
}

TEST(MenuBar, NavigationGoesLastWithoutAWindowMenu) {
  Menu m({MenuItem::submenu("e", "Edit", true, {}), MenuItem::submenu("h", "Other", true, {})});
  m = reshaped(std::move(m));
  EXPECT_EQ(titles(m), (std::vector<std::string>{"Édition", "Other", "Navigation"}));
}

TEST(MenuBar, ApplicationAndViewMenusReceiveTheirItems) {
  auto plain = [](const char* id) { return MenuItem::plain(id, id, true, std::nullopt); };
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
    EXPECT_EQ(m.items()[1].items.at(0).id, "reload");
    EXPECT_EQ(m.items()[1].items.at(0).accelerator, (platform::Accelerator{true, false, false, false, "R"}));
    EXPECT_EQ(m.find_anywhere("relaunch")->accelerator, (platform::Accelerator{true, true, false, false, "R"}));
  }
}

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
  EXPECT_EQ(count, 10u);
}

TEST(MenuBarDeathTest, UnknownTablePairStops) {
  EXPECT_EXIT(item_spec("Aide", "nope"), testing::ExitedWithCode(101), "Aide/nope");
}

TEST(Accelerators, ParseOrLeaveTheItemWithoutAShortcut) {
  struct Case {
    const char* text;
    std::optional<platform::Accelerator> acc;
  };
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
