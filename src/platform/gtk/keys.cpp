// The keys and mouse buttons every window answers to (window_keys.h), once
// the page has left them alone, and what they do: reload, zoom, find, print,
// history, quit.
//
// WebKit hands each key press to the page first and tells GTK it handled it;
// a press the page did not cancel comes back, dispatched again, and the view
// then passes it on. Except the arrow keys, which WebKit's own scrolling
// takes after the page: Alt+Left and Alt+Right come from the platform's page
// script instead (bridge_native.js), once the page left them alone. Mouse
// buttons never come back at all. A handler connected after the view's own therefore sees
// only what the page left, which is why none of these keys is an accelerator
// (GTK activates those before any widget sees the key). Wheel events come
// back the same way. Keys pressed while the focus is elsewhere in the window
// (the find bar) reach the window's handler, also after everything else.
#include "platform/gtk/engine_impl.h"
#include "platform/window_keys.h"

namespace mirva::platform::gtk {

namespace {

using window_keys::Action;
using window_keys::KeyPress;

char32_t lower_char_of(guint keyval) { return gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval)); }

bool is_ascii_letter(char32_t c) { return c >= U'a' && c <= U'z'; }

// What `hardware_keycode` gives at `level` (0 without Shift, 1 with it) in
// `group`, as a character, or 0.
char32_t char_at(GdkKeymap* keymap, guint16 keycode, gint group, bool shifted) {
  guint keyval = 0;
  const auto state = shifted ? GDK_SHIFT_MASK : GdkModifierType(0);
  if (!gdk_keymap_translate_keyboard_state(keymap, keycode, state, group, &keyval, nullptr, nullptr, nullptr)) {
    return 0;
  }
  return shifted ? gdk_keyval_to_unicode(keyval) : lower_char_of(keyval);
}

// A key of a layout without Latin letters stands for the Latin letter of
// another layout the user has on the same key, as in browsers.
char32_t latin_letter(GdkKeymap* keymap, guint16 keycode) {
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint count = 0;
  char32_t found = 0;
  if (gdk_keymap_get_entries_for_keycode(keymap, keycode, &keys, &keyvals, &count)) {
    for (gint i = 0; i < count && found == 0; ++i) {
      const char32_t c = lower_char_of(keyvals[i]);
      if (keys[i].level == 0 && is_ascii_letter(c)) found = c;
    }
  }
  g_free(keys);
  g_free(keyvals);
  return found;
}

KeyPress describe(const GdkEventKey* event) {
  KeyPress key;
  const auto state = static_cast<GdkModifierType>(event->state);
  key.ctrl = (state & GDK_CONTROL_MASK) != 0;
  key.shift = (state & GDK_SHIFT_MASK) != 0;
  key.alt = (state & GDK_MOD1_MASK) != 0;
  key.super = (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0;
  switch (event->keyval) {
    case GDK_KEY_F5:
      key.named = KeyPress::Named::f5;
      return key;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      key.named = KeyPress::Named::left;
      return key;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      key.named = KeyPress::Named::right;
      return key;
    case GDK_KEY_KP_Add:
      key.keypad = true;
      key.base = key.shifted = U'+';
      return key;
    case GDK_KEY_KP_Subtract:
      key.keypad = true;
      key.base = key.shifted = U'-';
      return key;
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:  // the same key without Num Lock
      key.keypad = true;
      key.base = key.shifted = U'0';
      return key;
    default:
      break;
  }
  if (event->keyval >= GDK_KEY_KP_Space && event->keyval <= GDK_KEY_KP_9) {
    key.keypad = true;
    key.base = key.shifted = gdk_keyval_to_unicode(event->keyval);
    return key;
  }
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  if (keymap == nullptr) {
    key.base = key.shifted = lower_char_of(event->keyval);
    return key;
  }
  key.base = char_at(keymap, event->hardware_keycode, event->group, false);
  key.shifted = char_at(keymap, event->hardware_keycode, event->group, true);
  if (key.base > 0x7f && g_unichar_isalpha(key.base)) {
    if (const char32_t latin = latin_letter(keymap, event->hardware_keycode)) key.base = latin;
  }
  return key;
}

}  // namespace

void step_zoom(WebWindow& w, int steps) {
  double level = webkit_web_view_get_zoom_level(w.view.get());
  for (; steps > 0; --steps) level = window_keys::next_zoom(level);
  for (; steps < 0; ++steps) level = window_keys::previous_zoom(level);
  set_zoom(w, level);
}

namespace {

// True when the window did something with it.
bool act(WebWindow& w, Action action) {
  switch (action) {
    case Action::none:
      return false;
    case Action::reload:
    case Action::reload_bypass_cache:
      reload_page(w, action == Action::reload_bypass_cache);
      return true;
    case Action::zoom_in:
      step_zoom(w, 1);
      return true;
    case Action::zoom_out:
      step_zoom(w, -1);
      return true;
    case Action::zoom_reset:
      set_zoom(w, window_keys::kDefaultZoom);
      return true;
    case Action::find:
      open_find_bar(w);
      return true;
    case Action::print:
      print_page(w);
      return true;
    case Action::go_back:
      go_back(w);
      return true;
    case Action::go_forward:
      go_forward(w);
      return true;
    case Action::quit:
      // As the menu's "quit": every window closes, each keeping its state.
      // Later: the key's window is still being dispatched to.
      w.engine->post([engine = w.engine] { engine->close_all_windows(); });
      return true;
  }
  return false;
}

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  gboolean handled = FALSE;
  guarded("window key", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (event->type != GDK_KEY_PRESS || w.engine->tearing_down()) return;
    const Action action = window_keys::action_for(describe(event));
    // From the page, the history keys are told by the platform's page script
    // (bridge_native.js): should WebKit ever give one back, it is not taken
    // twice.
    if (widget == GTK_WIDGET(w.view.get()) && (action == Action::go_back || action == Action::go_forward)) {
      handled = TRUE;
      return;
    }
    handled = act(w, action) ? TRUE : FALSE;
  });
  return handled;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  gboolean handled = FALSE;
  guarded("window button", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (event->type != GDK_BUTTON_PRESS || w.engine->tearing_down()) return;
    handled = act(w, window_keys::action_for_button(static_cast<int>(event->button))) ? TRUE : FALSE;
  });
  return handled;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  gboolean handled = FALSE;
  guarded("window wheel", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    const auto state = static_cast<GdkModifierType>(event->state);
    if ((state & GDK_CONTROL_MASK) == 0 || (state & (GDK_MOD1_MASK | GDK_SHIFT_MASK)) != 0) return;
    int steps = 0;
    switch (event->direction) {
      case GDK_SCROLL_UP:
        steps = w.wheel.notch(true);
        break;
      case GDK_SCROLL_DOWN:
        steps = w.wheel.notch(false);
        break;
      case GDK_SCROLL_SMOOTH: {
        double dx = 0;
        double dy = 0;
        if (gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy)) steps = w.wheel.steps(dy);
        break;
      }
      default:
        return;
    }
    if (steps != 0) step_zoom(w, steps);
    // Ctrl+wheel is the zoom's, even when it made no whole step yet.
    handled = TRUE;
  });
  return handled;
}

void on_zoom_level(GObject* view, GParamSpec*, gpointer data) {
  guarded("zoom change", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (w.engine->tearing_down()) return;
    w.engine->host().zoom_changed(w.label, webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)));
  });
}

}  // namespace

void watch_keys(WebWindow& w) {
  GtkWidget* view = GTK_WIDGET(w.view.get());
  webkit_web_view_set_zoom_level(w.view.get(), window_keys::clamp_zoom(w.engine->host().window_zoom(w.label)));
  gtk_widget_add_events(view, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_BUTTON_PRESS_MASK);
  connect_signal(w, view, "key-press-event", on_key_press, /*after=*/true);
  connect_signal(w, w.window.get(), "key-press-event", on_key_press, /*after=*/true);
  // WebKit never gives a mouse button back, whatever the page did with it:
  // the side buttons are the window's before the page sees them.
  connect_signal(w, view, "button-press-event", on_button_press);
  connect_signal(w, view, "scroll-event", on_scroll, /*after=*/true);
  connect_signal(w, view, "notify::zoom-level", on_zoom_level);
}

void set_zoom(WebWindow& w, double level) {
  webkit_web_view_set_zoom_level(w.view.get(), window_keys::clamp_zoom(level));
}

double WebKitEngine::zoom_level(std::string_view label) {
  loop_thread::check("WebKitEngine::zoom_level");
  WebWindow* w = find_window(label);
  return w != nullptr ? webkit_web_view_get_zoom_level(w->view.get()) : 0;
}

}  // namespace mirva::platform::gtk
