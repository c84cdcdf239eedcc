/*
 * Turns the platform's default menu into the French menu bar and acts on its items. The constant
 * tables give each custom item its id, label and accelerator. item_spec finds a row by section and
 * id, stopping the program on a miss, and make_item turns that row into a platform item.
 * reshape_menu_bar relabels predefined items, drops File, renames the standard submenus, adds the
 * custom items and a Navigation submenu, then sets Alt letters; build_menu_bar installs the
 * result. handle_menu_event maps an item id to a main-window call, a page of the site, the journal
 * window or a restart.
 */
#include "shell/menu.h"

#include <array>

#include "shell/error_page.h"
#include "shell/fatal.h"
#include "shell/navigation.h"
#include "shell/permissions.h"

namespace mirva::shell {

namespace {

using platform::MenuItem;
using platform::MenuItemKind;
using platform::PredefinedKind;

// These ids are what make_item gives the items and what handle_menu_event compares. An id changed
// here must also change there and in the lists reshape_menu_bar walks.
constexpr std::array<MenuItemSpec, 4> kMirva{{
    {"release-notes", "Notes de version", std::nullopt},
    {"check-update", "Vérifier les mises à jour", std::nullopt},
    {"journal", "Journal", std::nullopt},
    {"relaunch", "Relancer l'app", "CmdOrCtrl+Shift+R"},
}};
// The window's everyday keys (zoom, find, print) act once the page has left
// them alone; their items show them, and the menu does not take them first.
constexpr std::array<MenuItemSpec, 6> kAffichage{{
    {"reload", "Recharger", "CmdOrCtrl+R"},
    {"zoom-in", "Zoom avant", "CmdOrCtrl+Plus"},
    {"zoom-out", "Zoom arrière", "CmdOrCtrl+-"},
    {"zoom-reset", "Taille réelle", "CmdOrCtrl+0"},
    {"find", "Rechercher…", "CmdOrCtrl+F"},
    {"print", "Imprimer…", "CmdOrCtrl+P"},
}};
// navigation_submenu takes every row of this table, so a row added here shows up at once but does
// nothing until handle_menu_event knows its id.
constexpr std::array<MenuItemSpec, 3> kNavigation{{
    {"back", "Précédent", "CmdOrCtrl+["},
    {"forward", "Suivant", "CmdOrCtrl+]"},
    {"home", "Accueil", "CmdOrCtrl+Shift+H"},
}};
constexpr std::array<MenuItemSpec, 2> kAide{{
    {"web", "MIRVA sur le web", std::nullopt},
    {"reset-permissions", "Réinitialiser les autorisations", std::nullopt},
}};

// Section names are the keys item_spec matches; the spans point into the constexpr arrays above,
// which live for the whole program.
constexpr std::array<MenuSection, 4> kTable{{
    {"MIRVA", kMirva},
    {"Affichage", kAffichage},
    {"Navigation", kNavigation},
    {"Aide", kAide},
}};

// The platform's predefined items in French; the about item, which names the
// product, is labelled apart.
constexpr std::array<std::pair<PredefinedKind, std::string_view>, 10> kPredefinedLabels{{
    {PredefinedKind::undo, "Annuler"},
    {PredefinedKind::redo, "Rétablir"},
    {PredefinedKind::cut, "Couper"},
    {PredefinedKind::copy, "Copier"},
    {PredefinedKind::paste, "Coller"},
    {PredefinedKind::select_all, "Tout sélectionner"},
    {PredefinedKind::minimize, "Réduire"},
    {PredefinedKind::maximize, "Agrandir"},
    {PredefinedKind::close_window, "Fermer la fenêtre"},
    {PredefinedKind::quit, "Quitter"},
}};

// Recurses before the predefined test so nested submenus are labelled too; a predefined kind with
// no row, such as the separator, keeps its text.
void label_predefined(std::vector<MenuItem>& items, const std::string& about) {
  for (auto& item : items) {
    if (item.kind == MenuItemKind::submenu) label_predefined(item.items, about);
    if (item.kind != MenuItemKind::predefined) continue;
    if (item.predefined == PredefinedKind::about) item.text = about;
    for (const auto& [kind, label] : kPredefinedLabels) {
      if (item.predefined == kind) item.text = std::string(label);
    }
  }
}

// A null pointer or a plain item is left alone, so a default menu without that submenu is passed
// over.
void set_title_if_submenu(MenuItem* item, std::string_view title) {
  if (item != nullptr && item->kind == MenuItemKind::submenu) item->text = std::string(title);
}

// The letter that opens each submenu of the bar with Alt, none twice.
constexpr std::array<std::pair<std::string_view, char>, 6> kMnemonics{{
    {"MIRVA", 'm'},
    {"Édition", 'e'},
    {"Affichage", 'a'},
    {"Navigation", 'n'},
    {"Fenêtre", 'f'},
    {"Aide", 'd'},
}};

MenuItem separator() { return MenuItem::predefined_item(PredefinedKind::separator); }

// The items that ask the main window for what its keys do.
using WindowAction = void (platform::Window::*)() const;
// Pointers to const members of Window, called on the main window; each id must also be a row of
// kAffichage for the item to exist.
constexpr std::array<std::pair<std::string_view, WindowAction>, 5> kWindowActions{{
    {"zoom-in", &platform::Window::zoom_in},
    {"zoom-out", &platform::Window::zoom_out},
    {"zoom-reset", &platform::Window::reset_zoom},
    {"find", &platform::Window::find},
    {"print", &platform::Window::print},
}};

WindowAction window_action(std::string_view id) {
  for (const auto& [item, action] : kWindowActions) {
    if (item == id) return action;
  }
  return nullptr;
}

}  // namespace

const char* const kWebsiteUrl = "https://www.mirva.fr";

std::span<const MenuSection> menu_table() { return kTable; }

const MenuItemSpec& item_spec(std::string_view section, std::string_view id) {
  for (const auto& s : kTable) {
    if (s.name != section) continue;
    for (const auto& item : s.items) {
      if (item.id == id) return item;
    }
  }
  fatal(std::string(section) + "/" + std::string(id));
}

MenuItem make_item(const MenuItemSpec& row) {
  return MenuItem::plain(std::string(row.id), std::string(row.label), true, row.accelerator);
}

MenuItem navigation_submenu() {
  std::vector<MenuItem> items;
  for (const auto& row : kNavigation) items.push_back(make_item(item_spec("Navigation", row.id)));
  return MenuItem::submenu("navigation", "Navigation", true, std::move(items));
}

void label_predefined_items(platform::Menu& menu) {
  const std::string& name = menu.about.product_name;
  label_predefined(menu.items(), "À propos de " + (name.empty() ? std::string("l'application") : name));
}

platform::Result<void> reshape_menu_bar(platform::Menu& bar) {
  label_predefined_items(bar);
  if (MenuItem* file = bar.find_submenu_by_title("File")) {
    // The id is copied before removal, since remove destroys the item that file points at.
    const std::string id = file->id;
    if (auto removed = bar.remove(id); !removed) return removed;
  }
  set_title_if_submenu(bar.find_submenu_by_title("Edit"), "Édition");
  set_title_if_submenu(bar.find_submenu_by_title("View"), "Affichage");
  set_title_if_submenu(bar.find(platform::kWindowMenuId), "Fenêtre");
  set_title_if_submenu(bar.find(platform::kHelpMenuId), "Aide");
  // Found by its French title, so the rename of "View" just above must come first. Reload goes at
  // the top; the rest go after the existing items.
  if (MenuItem* view = bar.find_submenu_by_title("Affichage")) {
    if (auto r = view->insert(0, make_item(item_spec("Affichage", "reload"))); !r) return r;
    view->append(separator());
    for (const char* id : {"zoom-in", "zoom-out", "zoom-reset"}) view->append(make_item(item_spec("Affichage", id)));
    view->append(separator());
    for (const char* id : {"find", "print"}) view->append(make_item(item_spec("Affichage", id)));
  }
  // Inserting at the Window menu's position puts Navigation just before it; without a Window menu
  // it goes last.
  if (auto pos = bar.position_of(platform::kWindowMenuId)) {
    if (auto r = bar.insert(*pos, navigation_submenu()); !r) return r;
  } else {
    bar.append(navigation_submenu());
  }
  if (MenuItem* help = bar.find(platform::kHelpMenuId); help != nullptr && help->kind == MenuItemKind::submenu) {
    help->append(make_item(item_spec("Aide", "web")));
    help->append(make_item(item_spec("Aide", "reset-permissions")));
  }
  if (MenuItem* app_menu = bar.find_submenu_by_title("MIRVA")) {
    const std::size_t n = app_menu->items.size();
    // p is the index of the app menu's last item, and offset keeps the four in order before it.
    // With five items they go to 4, 5, 6 and 7, and the old last item moves to 8; an empty menu
    // starts at 0.
    const std::size_t p = n == 0 ? 0 : n - 1;
    std::size_t offset = 0;
    for (const char* id : {"release-notes", "check-update", "journal", "relaunch"}) {
      if (auto r = app_menu->insert(p + offset++, make_item(item_spec("MIRVA", id))); !r) return r;
    }
  }
  // Done last, so the titles renamed above are the ones matched; only top-level submenus get a
  // letter.
  for (auto& item : bar.items()) {
    if (item.kind != MenuItemKind::submenu) continue;
    for (const auto& [title, letter] : kMnemonics) {
      if (item.text == title) item.mnemonic = letter;
    }
  }
  return {};
}

platform::Result<void> build_menu_bar(const platform::AppHandle& app) {
  platform::Menu bar = app.default_menu();
  // The menu is installed only when every reshaping step succeeded; the first failure is returned
  // as it is.
  if (auto r = reshape_menu_bar(bar); !r) return r;
  return app.set_menu(bar);
}

void run_in_main(const platform::AppHandle& app, std::string script) {
  if (auto main = app.get_window(kMainLabel)) main->eval(std::move(script));
}

void open_site_path(const platform::AppHandle& app, std::string_view path) {
  auto main = app.get_window(kMainLabel);
  if (!main) return;
  // Nothing happens without a main window or a SiteOrigin state. The given path replaces the
  // origin's path, and query and fragment are cleared.
  const url::Url* origin = site_origin(app);
  if (origin == nullptr) return;
  url::Url target = *origin;
  target.set_pathname(path);
  target.set_search("");
  target.set_hash("");
  main->navigate(target);
}

void open_journal_window(const platform::AppHandle& app) {
  // One journal window at most: an existing one is shown and focused instead of being made again.
  if (auto existing = app.get_window(kJournalLabel)) {
    existing->show();
    existing->focus();
    return;
  }
  platform::WindowSpec window_spec;
  window_spec.config.label = kJournalLabel;
  window_spec.config.url = {platform::WindowUrl::Kind::app, "journal.html"};
  window_spec.config.title = "Journal";
  window_spec.config.inner_size = {520, 680};
  window_spec.config.min_inner_size = platform::Size{360, 320};
  window_spec.config.resizable = true;
  // Uses the hook meant for windows whose loads the journal does not follow.
  window_spec.on_page_load = journal_page_trouble;
  (void)app.create_window(std::move(window_spec));
}

void handle_menu_event(const platform::AppHandle& app, const platform::MenuEvent& event) {
  const std::string& id = event.id;
  // Asked of the engine, not of the page: a script would reload the error
  // page itself rather than the address that failed, and would step through
  // the history where the engine's list of it does not.
  if (id == "reload") {
    if (auto main = app.get_window(kMainLabel)) main->reload();
  } else if (id == "back") {
    if (auto main = app.get_window(kMainLabel)) main->go_back();
  } else if (id == "forward") {
    if (auto main = app.get_window(kMainLabel)) main->go_forward();
  } else if (const auto action = window_action(id)) {
    if (auto main = app.get_window(kMainLabel)) ((*main).*action)();
  } else if (id == "home") {
    open_site_path(app, "/explore/events");
  } else if (id == "check-update") {
    open_site_path(app, "/settings/mises-a-jour/verifier");
  } else if (id == "release-notes") {
    open_site_path(app, "/settings/mises-a-jour");
  } else if (id == "web") {
    if (auto* opener = app.state<platform::UrlOpener>()) (void)opener->open_url(kWebsiteUrl);
  } else if (id == "reset-permissions") {
    reset_permissions(app);
  } else if (id == "journal") {
    open_journal_window(app);
  } else if (id == "relaunch") {
    // Window state is saved before the restart so the next launch can read it; a failed save does
    // not stop the restart.
    if (auto* store = app.state<platform::WindowStateStore>()) (void)store->save();
    app.restart();
  }
}

}  // namespace mirva::shell
