/*
 * Builds and queries the in-memory menu tree. parse_accelerator splits shortcut text into
 * modifiers and one key, which normalize_key spells in one canonical form. MenuItem's factories
 * attach shortcuts, and predefined kinds get theirs from predefined_accelerator. shortcut_bound
 * decides whether a menu binds a shortcut or only shows it, and shortcut_text decides how it
 * reads. Menu and MenuItem edit the bar and its submenus by position and id.
 */
#include "platform/menu.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>

#include "platform/window_keys.h"

namespace mirva::platform {
namespace {

// Each byte goes through unsigned char before std::tolower, whose argument must fit in unsigned
// char.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Keys we can bind on every engine. Letters and digits are upper-cased.
std::optional<std::string> normalize_key(std::string_view key) {
  // A single character: "a" gives "A", "[" is kept as is, "!" gives nothing.
  if (key.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    static constexpr std::string_view kPunct = "[]-=,./;'`\\";
    if (kPunct.find(static_cast<char>(c)) != std::string_view::npos) return std::string(key);
    return std::nullopt;
  }
  const std::string k = lower(key);
  // "f5" or "F12" give "F5" and "F12"; "f0" and "f25" give nothing. So does any two- or
  // three-character name starting with f that has a non-digit. A lone "f" was already taken above
  // as the letter F.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < k.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(k[i]))) return std::nullopt;
      n = n * 10 + (k[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  // Names are matched after lowercasing, so "Return" and "ESC" both work. "minus" maps to "-", the
  // same key a typed dash gives.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kNamed{{
      {"enter", "Enter"},
      {"return", "Enter"},
      {"space", "Space"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"delete", "Delete"},
      {"backspace", "Backspace"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"plus", "Plus"},
      {"minus", "-"},
  }};
  for (const auto& [name, value] : kNamed) {
    if (k == name) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  bool have_key = false;
  std::size_t start = 0;
  // Uses <= so that a trailing separator yields one more, empty token, which fails: "Ctrl+" gives
  // nothing.
  while (start <= text.size()) {
    // Trace of "Ctrl++": the first token is "Ctrl". At start 5 the '+' sits at 5 and is the last
    // character, so plus becomes npos and the token is "+", read below as Plus.
    std::size_t plus = text.find('+', start);
    // A '+' right after a separator (or at the very end) is the key itself.
    if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
    const std::string_view token =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (token.empty()) return std::nullopt;
    // "R+Ctrl" fails here, since a token follows the key.
    if (have_key) return std::nullopt;  // nothing may follow the key
    const std::string t = lower(token);
    if (t == "cmdorctrl" || t == "commandorcontrol" || t == "cmd" || t == "command" || t == "ctrl" || t == "control") {
      acc.ctrl = true;
    } else if (t == "shift") {
      acc.shift = true;
    } else if (t == "alt" || t == "option") {
      acc.alt = true;
    } else if (t == "super" || t == "meta") {
      acc.super = true;
    } else {
      // A lone "+" needs this case because normalize_key rejects it.
      auto key = token == "+" ? std::optional<std::string>("Plus") : normalize_key(token);
      if (!key) return std::nullopt;
      acc.key = *key;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone, as in "Ctrl+Shift", make no accelerator.
  if (!have_key) return std::nullopt;
  return acc;
}

MenuItem MenuItem::plain(std::string id, std::string text, bool enabled, std::optional<std::string_view> accelerator) {
  MenuItem item;
  item.kind = MenuItemKind::plain;
  item.id = std::move(id);
  item.text = std::move(text);
  item.enabled = enabled;
  // Accelerator text that does not parse leaves the item without a shortcut rather than failing.
  if (accelerator) item.accelerator = parse_accelerator(*accelerator);
  return item;
}

MenuItem MenuItem::predefined_item(PredefinedKind kind, std::string label) {
  // The atomic counter keeps ids distinct across threads: "__predefined_1", "__predefined_2", and
  // so on. Each call takes a new one, so one kind can appear twice in a tree under different ids.
  static std::atomic<int> counter{0};
  MenuItem item;
  item.kind = MenuItemKind::predefined;
  item.predefined = kind;
  item.id = "__predefined_" + std::to_string(++counter);
  item.text = std::move(label);
  item.accelerator = predefined_accelerator(kind);
  return item;
}

std::string predefined_label(const MenuItem& item, std::string_view product_name) {
  // The caller's label wins over the English one; a separator without text gets an empty label.
  if (!item.text.empty()) return item.text;
  switch (item.predefined) {
    case PredefinedKind::separator:
      return "";
    case PredefinedKind::undo:
      return "Undo";
    case PredefinedKind::redo:
      return "Redo";
    case PredefinedKind::cut:
      return "Cut";
    case PredefinedKind::copy:
      return "Copy";
    case PredefinedKind::paste:
      return "Paste";
    case PredefinedKind::select_all:
      return "Select All";
    case PredefinedKind::minimize:
      return "Minimize";
    case PredefinedKind::maximize:
      return "Maximize";
    case PredefinedKind::close_window:
      return "Close Window";
    case PredefinedKind::quit:
      return "Quit";
    case PredefinedKind::about:
      // Gives "About" alone when there is no product name, otherwise "About " followed by the
      // name.
      return product_name.empty() ? std::string("About") : "About " + std::string(product_name);
  }
  // Reached only for a value outside the enum.
  return "";
}

std::optional<Accelerator> predefined_accelerator(PredefinedKind kind) {
  // Aggregate order is ctrl, shift, alt, super, key, so ctrl("Z", true) is Ctrl+Shift+Z.
  auto ctrl = [](const char* key, bool shift = false) { return Accelerator{true, shift, false, false, key}; };
  switch (kind) {
    case PredefinedKind::undo:
      return ctrl("Z");
    case PredefinedKind::redo:
      return ctrl("Z", /*shift=*/true);
    case PredefinedKind::cut:
      return ctrl("X");
    case PredefinedKind::copy:
      return ctrl("C");
    case PredefinedKind::paste:
      return ctrl("V");
    case PredefinedKind::select_all:
      return ctrl("A");
    case PredefinedKind::close_window:
      return ctrl("W");
    case PredefinedKind::quit:
      return ctrl("Q");
    case PredefinedKind::separator:
    case PredefinedKind::minimize:
    case PredefinedKind::maximize:
    case PredefinedKind::about:
      return std::nullopt;
  }
  return std::nullopt;
}

bool shortcut_left_to_webview(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::undo:
    case PredefinedKind::redo:
    case PredefinedKind::cut:
    case PredefinedKind::copy:
    case PredefinedKind::paste:
    case PredefinedKind::select_all:
      return true;
    default:
      return false;
  }
}

namespace {

// The key press that `accelerator` stands for, as the window's keys read it;
// nothing for a key they never act on.
std::optional<window_keys::KeyPress> key_press_of(const Accelerator& accelerator) {
  // Only F5, Plus and single characters map to a press. Enter, F1 and the like give nothing, and
  // shortcut_bound then counts them as bound.
  window_keys::KeyPress key;
  key.ctrl = accelerator.ctrl;
  key.shift = accelerator.shift;
  key.alt = accelerator.alt;
  key.super = accelerator.super;
  const std::string& name = accelerator.key;
  if (name == "F5") {
    key.named = window_keys::KeyPress::Named::f5;
  } else if (name == "Plus") {
    key.base = key.shifted = U'+';
  } else if (name.size() == 1) {
    // Letters are lowercased, so "R" compares as 'r'; base and shifted are set alike.
    key.base = key.shifted = static_cast<char32_t>(std::tolower(static_cast<unsigned char>(name[0])));
  } else {
    return std::nullopt;
  }
  return key;
}

}  // namespace

bool shortcut_bound(const MenuItem& item) {
  if (!item.accelerator) return false;
  // Predefined editing items show their shortcut but never bind it.
  if (item.kind == MenuItemKind::predefined && shortcut_left_to_webview(item.predefined)) return false;
  const auto key = key_press_of(*item.accelerator);
  // Bound when the window keys cannot express the key or give it no action. For example, Ctrl+R on
  // a plain item is bound only when action_for of Ctrl with 'r' is none.
  return !key || window_keys::action_for(*key) == window_keys::Action::none;
}

std::string shortcut_text(const Accelerator& accelerator, const UiTexts& texts) {
  // The syntax's names where a menu shows a shorter one; the others as named.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kShown{{
      {"Plus", "+"},
      {"Escape", "Esc"},
      {"Delete", "Del"},
      {"Insert", "Ins"},
      {"PageUp", "PgUp"},
      {"PageDown", "PgDn"},
  }};
  std::string text;
  // The order is Ctrl, Alt, Shift, then Super, which stays in English. Ctrl+Shift+PageUp reads as
  // key_ctrl, "+", key_shift, "+PgUp".
  if (accelerator.ctrl) text += texts.key_ctrl + "+";
  if (accelerator.alt) text += texts.key_alt + "+";
  if (accelerator.shift) text += texts.key_shift + "+";
  if (accelerator.super) text += "Super+";
  for (const auto& [name, shown] : kShown) {
    if (accelerator.key == name) return text + std::string(shown);
  }
  return text + accelerator.key;
}

MenuItem MenuItem::submenu(std::string id, std::string title, bool enabled, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = MenuItemKind::submenu;
  item.id = std::move(id);
  item.text = std::move(title);
  item.enabled = enabled;
  item.items = std::move(items);
  return item;
}

Result<void> MenuItem::insert(std::size_t position, MenuItem item) {
  // Only a submenu can take children.
  if (kind != MenuItemKind::submenu)
    return make_error(ErrorKind::invalid_argument, "menu item " + id + " is not a submenu");
  // A position equal to the size appends; any larger one is an error.
  if (position > items.size()) {
    return make_error(ErrorKind::invalid_argument,
                      "position " + std::to_string(position) + " is past the end of submenu " + id);
  }
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
  return {};
}

Menu Menu::default_menu(const Identity& identity, MenuConvention convention) {
  using K = PredefinedKind;
  // Each p call makes a fresh id, so File's close-window item and Window's differ.
  auto p = [](PredefinedKind kind) { return MenuItem::predefined_item(kind); };
  auto edit = [&] {
    return MenuItem::submenu(
        "__edit_menu__", "Edit", true,
        {p(K::undo), p(K::redo), p(K::separator), p(K::cut), p(K::copy), p(K::paste), p(K::select_all)});
  };
  auto window = [&] {
    return MenuItem::submenu(kWindowMenuId, "Window", true, {p(K::minimize), p(K::maximize), p(K::close_window)});
  };
  auto help = [&] { return MenuItem::submenu(kHelpMenuId, "Help", true, {p(K::about)}); };
  Menu menu;
  switch (convention) {
    case MenuConvention::windows:
      menu = Menu({
          MenuItem::submenu("__file_menu__", "File", true, {p(K::close_window), p(K::quit)}),
          edit(),
          window(),
          help(),
      });
      break;
    case MenuConvention::linux_desktop:
      // Quitting is the application menu's, as on a Linux desktop: no "File".
      menu = Menu({
          MenuItem::submenu(kAppMenuId, identity.product_name.empty() ? "Application" : identity.product_name, true,
                            {p(K::quit)}),
          edit(),
          MenuItem::submenu(kViewMenuId, "View", true, {}),
          window(),
          help(),
      });
      break;
  }
  // Every default bar carries the identity for its about item.
  menu.about = identity;
  return menu;
}

MenuItem* Menu::find(std::string_view id) {
  for (auto& item : items_) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// The const overload reuses the non-const search through const_cast; that search only reads.
const MenuItem* Menu::find(std::string_view id) const { return const_cast<Menu*>(this)->find(id); }

MenuItem* Menu::find_submenu_by_title(std::string_view title) {
  for (auto& item : items_) {
    // Searches top level only; the first exact title match wins.
    if (item.kind == MenuItemKind::submenu && item.text == title) return &item;
  }
  return nullptr;
}

const MenuItem* Menu::find_submenu_by_title(std::string_view title) const {
  return const_cast<Menu*>(this)->find_submenu_by_title(title);
}

std::optional<std::size_t> Menu::position_of(std::string_view id) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].id == id) return i;
  }
  return std::nullopt;
}

Result<void> Menu::insert(std::size_t position, MenuItem item) {
  if (position > items_.size()) {
    return make_error(ErrorKind::invalid_argument,
                      "position " + std::to_string(position) + " is past the end of the menu bar");
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
  return {};
}

// Only top-level ids are found, so a nested item's id gives not_found.
Result<void> Menu::remove(std::string_view id) {
  auto pos = position_of(id);
  if (!pos) return make_error(ErrorKind::not_found, "no menu item " + std::string(id));
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*pos));
  return {};
}

namespace {
// Depth-first pre-order: an item is checked before its children, and earlier siblings before later
// ones, so the first match in that order wins.
const MenuItem* find_in(const std::vector<MenuItem>& items, std::string_view id) {
  for (const auto& item : items) {
    if (item.id == id) return &item;
    if (item.kind == MenuItemKind::submenu) {
      if (const MenuItem* found = find_in(item.items, id)) return found;
    }
  }
  return nullptr;
}
}  // namespace

const MenuItem* Menu::find_anywhere(std::string_view id) const { return find_in(items_, id); }

}  // namespace mirva::platform
