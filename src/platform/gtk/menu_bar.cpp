#include <array>
#include <cctype>
#include <string_view>

#include "platform/gtk/engine_impl.h"

namespace mirva::platform::gtk {

namespace {

struct ItemData {
  WebKitEngine* engine;
  std::string window_label;
  MenuCommand command;
};

void on_activate(GtkMenuItem*, gpointer data) {
  guarded("menu item", [&] {
    const auto* d = static_cast<const ItemData*>(data);
    // Not a thread hop: GTK activates items on the loop already. Posted for
    // re-entrancy: the action may rebuild this very menu bar or close its
    // window, which must wait until GTK has finished with the item it is
    // activating.
    d->engine->post(
        [engine = d->engine, label = d->window_label, command = d->command] { engine->menu_action(label, command); });
  });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

guint keyval_of(const std::string& key) {
  static constexpr std::array<std::pair<std::string_view, guint>, 22> kNamed{{
      {"Enter", GDK_KEY_Return},
      {"Return", GDK_KEY_Return},
      {"Space", GDK_KEY_space},
      {"Tab", GDK_KEY_Tab},
      {"Escape", GDK_KEY_Escape},
      {"Esc", GDK_KEY_Escape},
      {"Delete", GDK_KEY_Delete},
      {"Backspace", GDK_KEY_BackSpace},
      {"Insert", GDK_KEY_Insert},
      {"Home", GDK_KEY_Home},
      {"End", GDK_KEY_End},
      {"PageUp", GDK_KEY_Page_Up},
      {"PageDown", GDK_KEY_Page_Down},
      {"Up", GDK_KEY_Up},
      {"Down", GDK_KEY_Down},
      {"Left", GDK_KEY_Left},
      {"Right", GDK_KEY_Right},
      {"ArrowUp", GDK_KEY_Up},
      {"ArrowDown", GDK_KEY_Down},
      {"ArrowLeft", GDK_KEY_Left},
      {"ArrowRight", GDK_KEY_Right},
      {"Plus", GDK_KEY_plus},
  }};
  for (const auto& [name, keyval] : kNamed) {
    if (equals_ignoring_case(key, name)) return keyval;
  }
  // One character ("R", "[", "]", "1", "é"): its own key symbol. GTK matches
  // accelerators on lower-case key values, so Ctrl+Shift+H is "h" with Shift.
  if (g_utf8_validate(key.c_str(), static_cast<gssize>(key.size()), nullptr) &&
      g_utf8_strlen(key.c_str(), static_cast<gssize>(key.size())) == 1) {
    return gdk_unicode_to_keyval(g_unichar_tolower(g_utf8_get_char(key.c_str())));
  }
  // "F5" and the like carry their X key name.
  return gdk_keyval_from_name(key.c_str());
}

struct GtkAccel {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

std::optional<GtkAccel> to_gtk(const Accelerator& accelerator) {
  guint key = keyval_of(accelerator.key);
  if (key == 0 || key == GDK_KEY_VoidSymbol) return std::nullopt;
  key = gdk_keyval_to_lower(key);
  int modifiers = 0;
  if (accelerator.ctrl) modifiers |= GDK_CONTROL_MASK;
  if (accelerator.shift) modifiers |= GDK_SHIFT_MASK;
  if (accelerator.alt) modifiers |= GDK_MOD1_MASK;
  if (accelerator.super) modifiers |= GDK_SUPER_MASK;
  if (!gtk_accelerator_valid(key, GdkModifierType(modifiers))) return std::nullopt;
  return GtkAccel{key, GdkModifierType(modifiers)};
}

// The title with its mnemonic marked for GTK ("_Édition"), and the key of
// that letter: the first character of the title that reads as `letter` once
// accents and case are set aside. Every other underscore is doubled, so that
// nothing else in the title becomes a mnemonic. Nothing when no character does.
std::optional<std::pair<std::string, guint>> with_mnemonic(const std::string& title, char letter) {
  if (letter == 0 || !g_utf8_validate(title.c_str(), static_cast<gssize>(title.size()), nullptr)) return std::nullopt;
  const gunichar wanted = g_unichar_tolower(static_cast<gunichar>(static_cast<unsigned char>(letter)));
  std::string text;
  bool marked = false;
  for (const char* p = title.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    gunichar base[G_UNICHAR_MAX_DECOMPOSITION_LENGTH] = {};
    const gsize parts = g_unichar_fully_decompose(c, FALSE, base, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
    if (!marked && parts > 0 && g_unichar_tolower(base[0]) == wanted) {
      text += '_';
      marked = true;
    }
    if (c == '_') text += '_';
    const char* next = g_utf8_next_char(p);
    text.append(p, static_cast<std::size_t>(next - p));
  }
  if (!marked) return std::nullopt;
  return std::pair{text, gdk_unicode_to_keyval(wanted)};
}

// A mnemonic of the window's own, beside the one its label gives: "É" opens
// with Alt+E, not only with the key that types "é". It goes with its item.
struct ExtraMnemonic {
  GWeakRef window;
  guint keyval;
};

void add_extra_mnemonic(GtkWindow* window, guint keyval, GtkWidget* item) {
  auto* extra = new ExtraMnemonic{{}, keyval};
  g_weak_ref_init(&extra->window, window);
  gtk_window_add_mnemonic(window, keyval, item);
  g_signal_connect_data(
      item, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        auto* m = static_cast<ExtraMnemonic*>(data);
        if (auto* owner = static_cast<GtkWindow*>(g_weak_ref_get(&m->window))) {
          gtk_window_remove_mnemonic(owner, m->keyval, widget);
          g_object_unref(owner);
        }
      }),
      extra,
      [](gpointer data, GClosure*) {
        auto* m = static_cast<ExtraMnemonic*>(data);
        g_weak_ref_clear(&m->window);
        delete m;
      },
      GConnectFlags(0));
}

class Builder {
 public:
  Builder(WebWindow& w, const Menu& menu) : w_(w), menu_(menu), texts_(w.engine->host().texts()) {}

  void append_all(GtkMenuShell* shell, const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
      if (GtkWidget* widget = make(item)) gtk_menu_shell_append(shell, widget);
    }
  }

 private:
  GtkWidget* make(const MenuItem& item) {
    switch (item.kind) {
      case MenuItemKind::submenu: {
        GtkWidget* widget = titled(item);
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), w_.accel_group.get());
        append_all(GTK_MENU_SHELL(submenu), item.items);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        gtk_widget_set_sensitive(widget, item.enabled);
        return widget;
      }
      case MenuItemKind::plain: {
        GtkWidget* widget = labelled(item, item.text);
        gtk_widget_set_sensitive(widget, item.enabled);
        attach(widget, MenuCommand{false, PredefinedKind::separator, item.id});
        return widget;
      }
      case MenuItemKind::predefined: {
        if (item.predefined == PredefinedKind::separator) return gtk_separator_menu_item_new();
        GtkWidget* widget = labelled(item, predefined_label(item, menu_.about.product_name));
        attach(widget, MenuCommand{true, item.predefined, {}});
        return widget;
      }
    }
    return nullptr;
  }

  // A submenu's title, with its mnemonic when it has one.
  GtkWidget* titled(const MenuItem& item) {
    auto marked = with_mnemonic(item.text, item.mnemonic);
    if (!marked) return gtk_menu_item_new_with_label(item.text.c_str());
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(marked->first.c_str());
    auto* label = GTK_LABEL(gtk_bin_get_child(GTK_BIN(widget)));
    if (label != nullptr && gtk_label_get_mnemonic_keyval(label) != marked->second) {
      add_extra_mnemonic(w_.window.get(), marked->second, widget);
    }
    return widget;
  }

  // The label, and the item's shortcut written out after it: GTK would spell
  // it in the system's language and order ("Strg+", "Umschalt+Strg+R"). The
  // shortcut is bound unless the page or the window's keys have it first.
  GtkWidget* labelled(const MenuItem& item, const std::string& label) {
    GtkWidget* widget = gtk_menu_item_new();
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    GtkWidget* text = gtk_label_new(label.c_str());
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
    if (auto accel = item.accelerator ? to_gtk(*item.accelerator) : std::nullopt) {
      GtkWidget* keys = gtk_label_new(shortcut_text(*item.accelerator, texts_).c_str());
      gtk_style_context_add_class(gtk_widget_get_style_context(keys), GTK_STYLE_CLASS_DIM_LABEL);
      gtk_box_pack_end(GTK_BOX(row), keys, FALSE, FALSE, 0);
      if (shortcut_bound(item)) {
        gtk_widget_add_accelerator(widget, "activate", w_.accel_group.get(), accel->key, accel->modifiers,
                                   GTK_ACCEL_VISIBLE);
      }
    }
    gtk_container_add(GTK_CONTAINER(widget), row);
    return widget;
  }

  void attach(GtkWidget* widget, MenuCommand command) {
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(on_activate), new ItemData{w_.engine, w_.label, std::move(command)},
        [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
  }

  WebWindow& w_;
  const Menu& menu_;
  const UiTexts& texts_;
};

}  // namespace

void install_menu_bar(WebWindow& w, const Menu& menu) {
  if (w.menu_bar != nullptr) {
    gtk_widget_destroy(w.menu_bar);
    w.menu_bar = nullptr;
  }
  if (w.accel_group) {
    gtk_window_remove_accel_group(w.window.get(), w.accel_group.get());
    w.accel_group.reset();
  }
  // One group per window: GTK activates a window's accelerators before its
  // focused widget sees the key, so they work while the page has the focus.
  w.accel_group = adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(w.window.get(), w.accel_group.get());
  GtkWidget* bar = gtk_menu_bar_new();
  Builder(w, menu).append_all(GTK_MENU_SHELL(bar), menu.items());
  gtk_box_pack_start(w.box, bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(w.box, bar, 0);
  gtk_widget_show_all(bar);
  w.menu_bar = bar;
}

}  // namespace mirva::platform::gtk
