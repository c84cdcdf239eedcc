// The menu bar: one HMENU per window from the application's one model, and
// one key table for all of them.
#include <algorithm>
#include <array>
#include <cwctype>

#include "platform/win32/engine_impl.h"

namespace mirva::platform::win32 {

namespace {

struct NamedKey {
  std::string_view name;
  WORD vk;
};

constexpr std::array<NamedKey, 20> kNamedKeys{{
    {"Enter", VK_RETURN},     {"Space", VK_SPACE},
    {"Tab", VK_TAB},          {"Escape", VK_ESCAPE},
    {"Delete", VK_DELETE},    {"Backspace", VK_BACK},
    {"Insert", VK_INSERT},    {"Home", VK_HOME},
    {"End", VK_END},          {"PageUp", VK_PRIOR},
    {"PageDown", VK_NEXT},    {"Up", VK_UP},
    {"Down", VK_DOWN},        {"Left", VK_LEFT},
    {"Right", VK_RIGHT},      {"ArrowUp", VK_UP},
    {"ArrowDown", VK_DOWN},   {"ArrowLeft", VK_LEFT},
    {"ArrowRight", VK_RIGHT}, {"Plus", 0},  // a character: its key depends on the layout
}};

const NamedKey* named(std::string_view key) {
  for (const auto& k : kNamedKeys) {
    if (k.name == key) return &k;
  }
  return nullptr;
}

std::optional<int> function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return std::nullopt;
  int n = 0;
  for (std::size_t i = 1; i < key.size(); ++i) {
    if (key[i] < '0' || key[i] > '9') return std::nullopt;
    n = n * 10 + (key[i] - '0');
  }
  if (n < 1 || n > 24) return std::nullopt;
  return n;
}

// The US keys of the punctuation the accelerator syntax allows: what a
// layout that cannot type the character at all still binds.
std::optional<WORD> us_punctuation_key(wchar_t c) {
  switch (c) {
    case L'[':
      return VK_OEM_4;
    case L']':
      return VK_OEM_6;
    case L'-':
      return VK_OEM_MINUS;
    case L'=':
      return VK_OEM_PLUS;
    case L',':
      return VK_OEM_COMMA;
    case L'.':
      return VK_OEM_PERIOD;
    case L'/':
      return VK_OEM_2;
    case L';':
      return VK_OEM_1;
    case L'\'':
      return VK_OEM_7;
    case L'`':
      return VK_OEM_3;
    case L'\\':
      return VK_OEM_5;
    default:
      return std::nullopt;
  }
}

class BarBuilder {
 public:
  BarBuilder(const Menu& menu, std::vector<MenuCommand>& commands, const UiTexts& texts)
      : menu_(menu), commands_(commands), texts_(texts) {}

  Result<void> append_all(HMENU parent, const std::vector<MenuItem>& items, int depth) {
    // A model nested deeper than any menu a user can follow is not drawn.
    if (depth > 16) return make_error(ErrorKind::too_large, "the menu is nested too deeply");
    for (const auto& item : items) {
      if (auto added = append(parent, item, depth); !added) return added;
    }
    return {};
  }

 private:
  Result<void> append(HMENU parent, const MenuItem& item, int depth) {
    const UINT grayed = item.enabled ? 0 : MF_GRAYED;
    switch (item.kind) {
      case MenuItemKind::submenu: {
        MenuHandle popup(CreatePopupMenu());
        if (!popup) return make_error(ErrorKind::failed, "cannot create a menu");
        if (auto inner = append_all(popup.get(), item.items, depth + 1); !inner) return inner;
        const std::wstring text = menu_text(item.text, std::nullopt);
        if (AppendMenuW(parent, MF_POPUP | MF_STRING | grayed, reinterpret_cast<UINT_PTR>(popup.get()), text.c_str()) ==
            0) {
          return make_error(ErrorKind::failed, "cannot add the submenu " + item.text);
        }
        popup.release();  // now the parent's
        return {};
      }
      case MenuItemKind::plain:
        return add_command(
            parent, item.text, grayed,
            MenuCommand{false, PredefinedKind::separator, item.id, item.text, item.accelerator, shortcut_bound(item)});
      case MenuItemKind::predefined: {
        if (item.predefined == PredefinedKind::separator) {
          AppendMenuW(parent, MF_SEPARATOR, 0, nullptr);
          return {};
        }
        const std::string label = predefined_label(item, menu_.about.product_name);
        // Editing keys are shown, but left to the page, which acts on them.
        return add_command(parent, label, grayed,
                           MenuCommand{true, item.predefined, {}, label, item.accelerator, shortcut_bound(item)});
      }
    }
    return {};
  }

  Result<void> add_command(HMENU parent, const std::string& label, UINT grayed, MenuCommand command) {
    if (commands_.size() >= kMaxCommands) return make_error(ErrorKind::too_large, "the menu has too many items");
    const auto id = static_cast<UINT_PTR>(kFirstCommand + commands_.size());
    const std::wstring text = menu_text(label, command.accelerator, texts_);
    if (AppendMenuW(parent, MF_STRING | grayed, id, text.c_str()) == 0) {
      return make_error(ErrorKind::failed, "cannot add the menu item " + label);
    }
    commands_.push_back(std::move(command));
    return {};
  }

  const Menu& menu_;
  std::vector<MenuCommand>& commands_;
  const UiTexts& texts_;
};

}  // namespace

std::wstring accelerator_text(const Accelerator& accelerator, const UiTexts& texts) {
  return widen(shortcut_text(accelerator, texts));
}

std::wstring menu_text(std::string_view label, const std::optional<Accelerator>& accelerator, const UiTexts& texts) {
  std::wstring text;
  for (const wchar_t c : widen(label)) {
    // A tab would split the label into a shortcut column; a line break
    // has no place in a menu.
    if (c == L'&') {
      text += L"&&";
    } else if (c == L'\t' || c == L'\r' || c == L'\n') {
      text += L' ';
    } else {
      text += c;
    }
  }
  if (accelerator) text += L'\t' + accelerator_text(*accelerator, texts);
  return text;
}

std::optional<ACCEL> to_accel(const Accelerator& accelerator, HKL layout, WORD command) {
  // The logo key is the system's: a key table cannot hold it.
  if (accelerator.super) return std::nullopt;
  BYTE flags = FVIRTKEY;
  if (accelerator.ctrl) flags |= FCONTROL;
  if (accelerator.shift) flags |= FSHIFT;
  if (accelerator.alt) flags |= FALT;
  const std::string& key = accelerator.key;
  WORD vk = 0;
  if (const auto n = function_key(key)) {
    vk = static_cast<WORD>(VK_F1 + *n - 1);
  } else if (const NamedKey* k = named(key); k != nullptr && k->vk != 0) {
    vk = k->vk;
  } else {
    const std::wstring wide = key == "Plus" ? std::wstring(L"+") : widen(key);
    if (wide.size() != 1) return std::nullopt;
    const wchar_t c = wide[0];
    if ((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) {
      vk = static_cast<WORD>(c);  // the same virtual key on every layout
    } else {
      // Punctuation moves between layouts: the key that types it here.
      const SHORT scan = VkKeyScanExW(c, layout);
      if (scan == -1) {
        const auto us = us_punctuation_key(c);
        if (!us) return std::nullopt;
        vk = *us;
      } else {
        const BYTE needs = HIBYTE(scan);
        // Typed with AltGr (Ctrl+Alt) here: a shortcut on it would take the
        // character away from typing.
        if ((needs & 6) != 0) return std::nullopt;
        if ((needs & 1) != 0) flags |= FSHIFT;
        vk = LOBYTE(scan);
      }
    }
  }
  if (vk == 0) return std::nullopt;
  return ACCEL{flags, vk, command};
}

Result<MenuHandle> build_menu_bar(const Menu& menu, std::vector<MenuCommand>& commands, const UiTexts& texts) {
  MenuHandle bar(CreateMenu());
  if (!bar) return make_error(ErrorKind::failed, "cannot create a menu bar");
  if (auto built = BarBuilder(menu, commands, texts).append_all(bar.get(), menu.items(), 0); !built) {
    return built.error();
  }
  return bar;
}

AccelTable build_accelerators(const std::vector<MenuCommand>& commands, HKL layout) {
  std::vector<ACCEL> table;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const MenuCommand& command = commands[i];
    if (!command.bound || !command.accelerator) continue;
    if (auto accel = to_accel(*command.accelerator, layout, static_cast<WORD>(kFirstCommand + i))) {
      table.push_back(*accel);
    }
  }
  if (table.empty()) return {};
  return AccelTable(CreateAcceleratorTableW(table.data(), static_cast<int>(table.size())));
}

Result<void> EngineImpl::set_menu(const Menu& menu) {
  loop_thread::check("Win32Engine::set_menu");
  // Built whole first: a model the system refuses leaves the bar as it was.
  std::vector<MenuCommand> commands;
  auto check = build_menu_bar(menu, commands, texts());
  if (!check) return check.error();
  menu_ = menu;
  commands_ = std::move(commands);
  rebuild_accelerators();
  for (auto& [label, w] : windows_) install_menu(*w);
  return {};
}

void EngineImpl::install_menu(Win32Window& w) {
  std::vector<MenuCommand> commands;
  auto bar = build_menu_bar(*menu_, commands, texts());
  if (!bar) return;
  const HMENU old = GetMenu(w.hwnd);
  // The client area keeps its size: the window grows by the bar.
  RECT client{};
  GetClientRect(w.hwnd, &client);
  SetMenu(w.hwnd, bar->release());
  if (old != nullptr) DestroyMenu(old);
  if (IsZoomed(w.hwnd) == 0 && IsIconic(w.hwnd) == 0) {
    const RECT outer = w.outer_for_client(client.right - client.left, client.bottom - client.top);
    SetWindowPos(w.hwnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  DrawMenuBar(w.hwnd);
}

void EngineImpl::rebuild_accelerators() { accelerators_ = build_accelerators(commands_, GetKeyboardLayout(0)); }

bool EngineImpl::view_key(const std::string& label, WORD vk, LPARAM modifiers) {
  if (!accelerators_) return false;
  const int count = CopyAcceleratorTableW(accelerators_.get(), nullptr, 0);
  std::vector<ACCEL> table(static_cast<std::size_t>(std::max(count, 0)));
  if (table.empty() || CopyAcceleratorTableW(accelerators_.get(), table.data(), count) != count) return false;
  BYTE flags = FVIRTKEY;
  if ((modifiers & kViewKeyCtrl) != 0) flags |= FCONTROL;
  if ((modifiers & kViewKeyShift) != 0) flags |= FSHIFT;
  if ((modifiers & kViewKeyAlt) != 0) flags |= FALT;
  for (const ACCEL& entry : table) {
    if (entry.key != vk || entry.fVirt != flags) continue;
    // As for the loop's own keys: the action runs on a later turn.
    post([this, label, id = entry.cmd] { command(label, id); });
    return true;
  }
  return false;
}

void EngineImpl::layout_changed() {
  if (menu_) rebuild_accelerators();
}

}  // namespace mirva::platform::win32
