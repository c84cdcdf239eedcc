#pragma once
// The menu facility: an in-memory menu tree that the engines render. Building
// and reshaping happen on plain values; only `AppHandle::set_menu` hands a
// finished tree to the engine, so a half-built bar is never shown.
//
// Threads: plain values, any thread; installing one (set_menu) is loop-only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config.h"
#include "platform/result.h"
#include "platform/ui_texts.h"

namespace mirva::platform {

// Ids the default menu gives its window and help submenus.
inline constexpr const char* kWindowMenuId = "__window_menu__";
inline constexpr const char* kHelpMenuId = "__help_menu__";
// Ids of the Linux default's application and view submenus.
inline constexpr const char* kAppMenuId = "__app_menu__";
inline constexpr const char* kViewMenuId = "__view_menu__";

// Whose habits the default menu bar follows: a Windows bar has no
// application menu and no "View" submenu; a Linux desktop's bar has both.
enum class MenuConvention { windows, linux_desktop };

enum class PredefinedKind {
  separator,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  minimize,
  maximize,
  close_window,
  quit,
  about,
};

// "CmdOrCtrl+Shift+R": modifiers then one key. CmdOrCtrl/Cmd/Command/Ctrl/Control
// all mean Ctrl here; Super/Meta mean the logo key.
struct Accelerator {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // "R", "[", "]", "F5", "Enter", "Space", "Tab", "Escape", "Delete", ...
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// nullopt when the text does not parse: the item then simply has no shortcut.
std::optional<Accelerator> parse_accelerator(std::string_view text);

enum class MenuItemKind { plain, predefined, submenu };

struct MenuItem {
  MenuItemKind kind = MenuItemKind::plain;
  std::string id;
  // Plain item label or submenu title. A predefined item shows it when set,
  // the platform's English label otherwise (see `predefined_label`).
  std::string text;
  bool enabled = true;
  std::optional<Accelerator> accelerator;
  PredefinedKind predefined = PredefinedKind::separator;
  std::vector<MenuItem> items;  // submenus only
  // Submenus of the bar: the letter (a-z, 0-9) that opens it with Alt, 0 for
  // none. An engine underlines the title's first character that reads as it
  // once accents and case are set aside ("É" for 'e'); a title without one
  // gets no mnemonic. Nothing else in a title or a label ever becomes one.
  char mnemonic = 0;

  static MenuItem plain(std::string id, std::string text, bool enabled, std::optional<std::string_view> accelerator);
  // Comes with the kind's usual shortcut (`predefined_accelerator`), and
  // `label` when the caller has one in its own language.
  static MenuItem predefined_item(PredefinedKind kind, std::string label = {});
  static MenuItem submenu(std::string id, std::string title, bool enabled, std::vector<MenuItem> items);

  // Submenu operations; positions beyond the end are errors.
  Result<void> insert(std::size_t position, MenuItem item);
  void append(MenuItem item) { items.push_back(std::move(item)); }
  void prepend(MenuItem item) { items.insert(items.begin(), std::move(item)); }
};

class Menu {
 public:
  Menu() = default;
  explicit Menu(std::vector<MenuItem> items) : items_(std::move(items)) {}

  // The platform's default bar. On Windows: "File" (close window, quit),
  // "Edit" (undo, redo, separator, cut, copy, paste, select all), "Window"
  // (minimize, maximize, close window; id kWindowMenuId), "Help" (about; id
  // kHelpMenuId). On a Linux desktop: the application menu, titled with the
  // product name (quit; id kAppMenuId), then "Edit" as above, "View" (empty,
  // for the application's items; id kViewMenuId), "Window" and "Help" as above.
  static Menu default_menu(const Identity& identity, MenuConvention convention);

  [[nodiscard]] const std::vector<MenuItem>& items() const { return items_; }
  std::vector<MenuItem>& items() { return items_; }

  // Top-level item by id; nullptr when absent.
  MenuItem* find(std::string_view id);
  const MenuItem* find(std::string_view id) const;
  // First top-level submenu whose title equals `title` exactly.
  MenuItem* find_submenu_by_title(std::string_view title);
  const MenuItem* find_submenu_by_title(std::string_view title) const;
  std::optional<std::size_t> position_of(std::string_view id) const;

  Result<void> insert(std::size_t position, MenuItem item);
  void append(MenuItem item) { items_.push_back(std::move(item)); }
  void prepend(MenuItem item) { items_.insert(items_.begin(), std::move(item)); }
  // Removes the top-level item with that id; an error when there is none.
  Result<void> remove(std::string_view id);

  // Depth-first search through every submenu.
  const MenuItem* find_anywhere(std::string_view id) const;

  // Identity shown by the about item.
  Identity about;

 private:
  std::vector<MenuItem> items_;
};

// What a predefined item shows: its own text, or the platform's English label
// ("Copy", "About <product_name>") when its caller gave none.
std::string predefined_label(const MenuItem& item, std::string_view product_name);

// The usual shortcut of a predefined kind (Ctrl+C for copy, ...); none for some.
std::optional<Accelerator> predefined_accelerator(PredefinedKind kind);

// The editing items' keys belong to the web view, which acts on them itself:
// a menu shows these shortcuts without binding them, so a page with its own
// use for the keys still receives them.
bool shortcut_left_to_webview(PredefinedKind kind);

// Whether a menu binds `item`'s shortcut to the item. Not the editing keys
// (above), nor the keys every window answers to once the page has left them
// alone (window_keys.h: zoom, find, print, quit, ...): a menu only shows
// those, so that the page still sees them first and no key acts twice.
bool shortcut_bound(const MenuItem& item);

// A shortcut as a menu shows it, the same on every system and whatever its
// language: modifiers in the order Ctrl, Alt, Shift, in `texts`' words, then
// the key ("Ctrl+Maj+R", "Ctrl++", "F5").
std::string shortcut_text(const Accelerator& accelerator, const UiTexts& texts);

struct MenuEvent {
  std::string id;
};

}  // namespace mirva::platform
