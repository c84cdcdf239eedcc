// The find bar: a strip over the page with an entry, previous and next, and
// the number of matches, searching through the view's find controller
// (case-insensitive, wrapping around). Enter goes to the next match,
// Shift+Enter to the previous one, Escape closes the bar and gives the focus
// back to the page.
#include <string>

#include "platform/gtk/engine_impl.h"
#include "platform/gtk/strip_style.h"

namespace mirva::platform::gtk {

namespace {

constexpr const char* kStripClass = "mirva-find-bar";
// Counting stops here: a page with more says "more than".
constexpr guint kMaxMatches = 1000;
constexpr auto kFindOptions =
    static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);

// The bar's own rules, besides the strips' look (strip_style.h).
constexpr const char* kCss = R"css(
.mirva-find-bar { border-bottom: 1px solid #333333; }
.mirva-find-bar label { color: #a8a8a8; }
.mirva-find-bar entry {
  background-image: none;
  background-color: #2c2c2c;
  color: #e6e6e6;
  caret-color: #e6e6e6;
  border: 1px solid #454545;
  border-radius: 4px;
  box-shadow: none;
  min-height: 24px;
}
.mirva-find-bar entry:focus { border-color: #4c8fdc; }
.mirva-find-bar entry placeholder, .mirva-find-bar entry image { color: #8a8a8a; }
)css";

WebKitFindController* controller(WebWindow& w) { return webkit_web_view_get_find_controller(w.view.get()); }

std::string with_count(std::string text, guint n) {
  const auto at = text.find("{n}");
  if (at != std::string::npos) text.replace(at, 3, std::to_string(n));
  return text;
}

void show_count(WebWindow& w, guint matches) {
  const UiTexts& t = w.engine->host().texts();
  std::string text;
  if (matches == 0) {
    text = t.find_no_match;
  } else if (matches == 1) {
    text = t.find_one_match;
  } else if (matches > kMaxMatches) {
    text = with_count(t.find_too_many, kMaxMatches);
  } else {
    text = with_count(t.find_matches, matches);
  }
  gtk_label_set_text(w.find.count, text.c_str());
}

// Searches the entry's text afresh: the first match from the top, and the count.
void search(WebWindow& w) {
  const char* text = gtk_entry_get_text(w.find.entry);
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(controller(w));
    gtk_label_set_text(w.find.count, "");
    return;
  }
  webkit_find_controller_search(controller(w), text, kFindOptions, kMaxMatches);
  webkit_find_controller_count_matches(controller(w), text, kFindOptions, kMaxMatches);
}

void step(WebWindow& w, bool forward) {
  const char* text = gtk_entry_get_text(w.find.entry);
  if (text == nullptr || *text == '\0') return;
  // The controller goes on from its last search; one for other text (or
  // none yet) starts afresh.
  const char* searched = webkit_find_controller_get_search_text(controller(w));
  if (searched == nullptr || std::string(searched) != text) {
    search(w);
    return;
  }
  if (forward) {
    webkit_find_controller_search_next(controller(w));
  } else {
    webkit_find_controller_search_previous(controller(w));
  }
}

void close_bar(WebWindow& w) {
  webkit_find_controller_search_finish(controller(w));
  gtk_widget_hide(w.find.strip);
  gtk_widget_grab_focus(GTK_WIDGET(w.view.get()));
}

void on_changed(GtkEditable*, gpointer data) {
  guarded("find text", [&] { search(*static_cast<WebWindow*>(data)); });
}

void on_activate(GtkEntry*, gpointer data) {
  guarded("find next", [&] { step(*static_cast<WebWindow*>(data), true); });
}

gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  return guarded("find key", [&]() -> gboolean {
    auto& w = *static_cast<WebWindow*>(data);
    const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    switch (event->keyval) {
      case GDK_KEY_Escape:
        close_bar(w);
        return TRUE;
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_ISO_Enter:
        if (!shift) return FALSE;  // the entry's "activate"
        step(w, false);
        return TRUE;
      default:
        return FALSE;
    }
  });
}

void on_previous(GtkButton*, gpointer data) {
  guarded("find previous", [&] { step(*static_cast<WebWindow*>(data), false); });
}
void on_next(GtkButton*, gpointer data) {
  guarded("find next", [&] { step(*static_cast<WebWindow*>(data), true); });
}
void on_close(GtkButton*, gpointer data) {
  guarded("find close", [&] { close_bar(*static_cast<WebWindow*>(data)); });
}

void on_counted(WebKitFindController*, guint matches, gpointer data) {
  guarded("find count", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (w.find.count != nullptr && gtk_widget_get_visible(w.find.strip)) show_count(w, matches);
  });
}

void on_not_found(WebKitFindController*, gpointer data) {
  guarded("find count", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (w.find.count != nullptr && gtk_widget_get_visible(w.find.strip)) show_count(w, 0);
  });
}

GtkWidget* named(GtkWidget* widget, const char* name) {
  gtk_widget_set_name(widget, name);
  return widget;
}

void build(WebWindow& w) {
  const UiTexts& t = w.engine->host().texts();
  GtkWidget* strip = named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8), "find-bar");
  gtk_style_context_add_class(gtk_widget_get_style_context(strip), kStripClass);
  style_strip(strip, kStripClass, kCss);

  GtkWidget* entry = named(gtk_search_entry_new(), "find-entry");
  w.find.entry = GTK_ENTRY(entry);
  gtk_entry_set_placeholder_text(w.find.entry, t.find_placeholder.c_str());
  gtk_entry_set_width_chars(w.find.entry, 28);
  gtk_entry_set_max_length(w.find.entry, 1000);

  GtkWidget* previous = named(gtk_button_new_with_label(t.find_previous.c_str()), "find-previous");
  GtkWidget* next = named(gtk_button_new_with_label(t.find_next.c_str()), "find-next");
  GtkWidget* count = named(gtk_label_new(""), "find-count");
  w.find.count = GTK_LABEL(count);
  gtk_label_set_xalign(w.find.count, 0);
  gtk_widget_set_hexpand(count, TRUE);
  GtkWidget* close = named(gtk_button_new_with_label(t.find_close.c_str()), "find-close");
  for (GtkWidget* child : {entry, previous, next, count, close})
    gtk_box_pack_start(GTK_BOX(strip), child, FALSE, FALSE, 0);
  gtk_box_set_child_packing(GTK_BOX(strip), count, TRUE, TRUE, 0, GTK_PACK_START);

  // Over the page, under the menu bar (which is always the box's first).
  gtk_box_pack_start(w.box, strip, FALSE, FALSE, 0);
  gtk_box_reorder_child(w.box, strip, w.menu_bar != nullptr ? 1 : 0);
  gtk_widget_show_all(strip);
  w.find.strip = strip;

  // The widgets go with the window; so do these connections (w.connections).
  connect_signal(w, entry, "changed", on_changed);
  connect_signal(w, entry, "activate", on_activate);
  connect_signal(w, entry, "key-press-event", on_entry_key);
  connect_signal(w, previous, "clicked", on_previous);
  connect_signal(w, next, "clicked", on_next);
  connect_signal(w, close, "clicked", on_close);
  WebKitFindController* find = controller(w);
  connect_signal(w, find, "counted-matches", on_counted);
  connect_signal(w, find, "failed-to-find-text", on_not_found);
}

}  // namespace

void open_find_bar(WebWindow& w) {
  if (w.find.strip == nullptr) build(w);
  const bool was_open = gtk_widget_get_visible(w.find.strip);
  gtk_widget_show(w.find.strip);
  gtk_widget_grab_focus(GTK_WIDGET(w.find.entry));
  gtk_editable_select_region(GTK_EDITABLE(w.find.entry), 0, -1);
  // Opened again on its old text: its matches are shown again.
  if (!was_open) search(w);
}

}  // namespace mirva::platform::gtk
