// The keyboard's way round a window, Tab and Shift+Tab: the find bar, the
// page's own elements, the download strip's buttons, in the order they show.
//
// WebKit gives a Tab to the page first. When the page has nothing further to
// focus, WebKit hands the focus to the window's next widget itself, and then
// reports the key unhandled: GTK, given it again, would move the focus once
// more and skip a widget (the find bar's close button, a row's first
// button). The press that already moved the focus out of the page is not
// given to GTK again.
#include "platform/gtk/engine_impl.h"

namespace mirva::platform::gtk {

namespace {

constexpr const char* kStateKey = "mirva-focus-order";

struct FocusOrder {
  // A Tab the page was given, by its time, and whether the page moved the
  // focus out of the view with it.
  bool pending = false;
  guint32 time = 0;
  bool moved_out = false;
};

FocusOrder& order(WebWindow& w) {
  return *static_cast<FocusOrder*>(g_object_get_data(G_OBJECT(w.window.get()), kStateKey));
}

bool is_tab(const GdkEventKey* event) {
  return event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab;
}

gboolean on_view_key(GtkWidget* view, GdkEventKey* event, gpointer data) {
  return guarded("focus order", [&]() -> gboolean {
    if (!is_tab(event) || !gtk_widget_has_focus(view)) return FALSE;
    FocusOrder& o = order(*static_cast<WebWindow*>(data));
    o.pending = true;
    o.time = event->time;
    o.moved_out = false;
    return FALSE;
  });
}

void on_set_focus(GtkWindow*, GtkWidget* focus, gpointer data) {
  guarded("focus order", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    FocusOrder& o = order(w);
    if (o.pending && focus != GTK_WIDGET(w.view.get())) o.moved_out = true;
  });
}

gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  return guarded("focus order", [&]() -> gboolean {
    if (!is_tab(event)) return FALSE;
    FocusOrder& o = order(*static_cast<WebWindow*>(data));
    if (!o.pending || event->time != o.time) return FALSE;
    const bool swallow = o.moved_out;
    o = FocusOrder{};
    return swallow ? TRUE : FALSE;
  });
}

}  // namespace

void watch_focus_order(WebWindow& w) {
  g_object_set_data_full(G_OBJECT(w.window.get()), kStateKey, new FocusOrder,
                         [](gpointer p) { guarded("focus order", [&] { delete static_cast<FocusOrder*>(p); }); });
  GtkWidget* view = GTK_WIDGET(w.view.get());
  connect_signal(w, view, "key-press-event", on_view_key);
  connect_signal(w, w.window.get(), "set-focus", on_set_focus, /*after=*/true);
  connect_signal(w, w.window.get(), "key-press-event", on_window_key);
}

}  // namespace mirva::platform::gtk
