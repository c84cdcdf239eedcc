// The find bar: a strip over the page with an entry, previous and next, the
// current match's place among the page's ("2 of 8"), and close. Enter goes
// to the next match, Shift+Enter to the previous one, Escape closes the bar
// and gives the focus back to the page.
//
// The current match is the page's selection, which the engine draws in the
// selection's colours whatever the page's own are, and scrolls into view:
// `window.find`, run in a script world of the bar's own, so that no page
// script can stand in for it. The engine's find controller only counts (its
// own search would lay a grey veil with holes over the page, which a dark
// page hides). Case-insensitive, wrapping round. A search for new text
// starts at the top of the page; the bar keeps the place from there
// (platform/find_status.h). The page's own selection and focus, saved at the
// first search, are given back when the bar closes, unless the page or the
// user moved the selection meanwhile.
//
// Every control has a name a screen reader reads in the application's
// language, the entry's icons included (GTK names them after their icon
// files).
#include <memory>
#include <string>

#include "platform/find_status.h"
#include "platform/gtk/engine_impl.h"
#include "platform/gtk/strip_style.h"

namespace mirva::platform::gtk {

namespace {

constexpr auto kCountOptions =
    static_cast<guint32>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);

// Isolated from the page's scripts: its `window` is not theirs, so they can
// neither replace `find` here nor read what the bar keeps.
constexpr const char* kWorld = "mirva-find";

// Arguments: text, forward and fresh (1 or 0). True when a match is now the
// selection.
constexpr std::string_view kFindScript = R"JS(
const state = window.__find || (window.__find = {});
const selection = getSelection();
if (!state.saved) {
  const focus = document.activeElement;
  const field = focus && typeof focus.selectionStart === 'number'
      ? [focus.selectionStart, focus.selectionEnd, focus.selectionDirection] : null;
  const ranges = [];
  for (let i = 0; i < selection.rangeCount; ++i) ranges.push(selection.getRangeAt(i).cloneRange());
  state.saved = { focus, field, ranges };
}
if (fresh) selection.removeAllRanges();
const found = window.find(text, false, !forward, true, false, false, false);
state.found = found && selection.rangeCount > 0 ? selection.getRangeAt(0).cloneRange() : null;
return found;
)JS";

// The page's selection and focus as they were before the first search; left
// as they are when the selection is no longer the bar's last match.
constexpr std::string_view kGiveBackScript = R"JS(
const state = window.__find;
if (!state || !state.saved) return false;
const saved = state.saved;
const found = state.found;
state.saved = null;
state.found = null;
const selection = getSelection();
const current = selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
const ours = found === null ? current === null || current.collapsed
    : current !== null && current.compareBoundaryPoints(Range.START_TO_START, found) === 0
      && current.compareBoundaryPoints(Range.END_TO_END, found) === 0;
if (!ours) return false;
selection.removeAllRanges();
for (const range of saved.ranges) selection.addRange(range);
const focus = saved.focus;
if (focus && focus.isConnected && focus !== document.body && typeof focus.focus === 'function') {
  focus.focus({ preventScroll: true });
  if (saved.field) {
    try { focus.setSelectionRange(saved.field[0], saved.field[1], saved.field[2]); } catch (e) {}
  }
}
return true;
)JS";

constexpr const char* kStateKey = "mirva-find-state";

// While the bar is open the page is not focused, and the engine draws a
// selection out of focus in colours that barely show (none at all on some
// pages): the selection keeps the engine's own colours of a focused one.
constexpr const char* kSelectionCss =
    "::selection { background-color: Highlight !important; color: HighlightText !important; }";

// What the bar keeps between its events; it goes with the bar's strip.
struct FindState {
  FindPosition position;
  std::uint64_t search = 0;  // counts searches and closes: an answer to an older one is late
  WebKitUserStyleSheet* selection_style = webkit_user_style_sheet_new(
      kSelectionCss, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  bool styled = false;

  FindState() = default;
  FindState(const FindState&) = delete;
  FindState& operator=(const FindState&) = delete;
  ~FindState() { webkit_user_style_sheet_unref(selection_style); }
};

FindState& state(WebWindow& w) {
  return *static_cast<FindState*>(g_object_get_data(G_OBJECT(w.find.strip), kStateKey));
}

void style_selection(WebWindow& w, bool on) {
  FindState& s = state(w);
  if (s.styled == on || !w.content) return;
  s.styled = on;
  if (on) {
    webkit_user_content_manager_add_style_sheet(w.content.get(), s.selection_style);
  } else {
    webkit_user_content_manager_remove_style_sheet(w.content.get(), s.selection_style);
  }
}

WebKitFindController* controller(WebWindow& w) { return webkit_web_view_get_find_controller(w.view.get()); }

void show_status(WebWindow& w) {
  const FindPosition& position = state(w).position;
  const std::string text = find_status_text(w.engine->host().texts(), position.matches(), position.current());
  gtk_label_set_text(w.find.count, text.c_str());
}

struct FindCall {
  std::weak_ptr<int> engine_alive;
  WebKitEngine* engine;
  std::string label;
  std::uint64_t search;  // the search it belongs to (FindState::search)
  bool fresh;
};

void on_found(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FindCall> call(static_cast<FindCall*>(data));
  guarded("find", [&] {
    GError* raw = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw);
    GErrorPtr error(raw);
    const bool found = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) g_object_unref(value);
    if (call->engine_alive.expired()) return;
    WebWindow* w = call->engine->find_window(call->label);
    if (w == nullptr || state(*w).search != call->search || !gtk_widget_get_visible(w->find.strip)) return;
    // Nothing in the page (a page that has it only in its frames: the bar
    // cannot go there, and says so).
    if (call->fresh && !found && !error) {
      state(*w).position.not_found();
      show_status(*w);
    }
  });
}

void run_find(WebWindow& w, const char* text, bool forward, bool fresh) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "text", "s", text);
  // Numbers and strings only cross into the page's engine.
  g_variant_dict_insert(&arguments, "forward", "i", forward ? 1 : 0);
  g_variant_dict_insert(&arguments, "fresh", "i", fresh ? 1 : 0);
  auto* call = new FindCall{w.engine->alive_token(), w.engine, w.label, state(w).search, fresh};
  webkit_web_view_call_async_javascript_function(
      w.view.get(), kFindScript.data(), static_cast<gssize>(kFindScript.size()), g_variant_dict_end(&arguments), kWorld,
      nullptr, nullptr, on_found, call);
}

void give_back_selection(WebWindow& w) {
  webkit_web_view_call_async_javascript_function(
      w.view.get(), kGiveBackScript.data(), static_cast<gssize>(kGiveBackScript.size()), nullptr, kWorld, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        guarded("find close", [&] {
          GError* raw = nullptr;
          if (JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw)) {
            g_object_unref(value);
          }
          GErrorPtr error(raw);
        });
      },
      nullptr);
}

// Searches the entry's text afresh: the first match from the top, and the count.
void search(WebWindow& w) {
  FindState& s = state(w);
  ++s.search;
  const char* text = gtk_entry_get_text(w.find.entry);
  if (text == nullptr || *text == '\0') {
    s.position.clear();
    show_status(w);
    return;
  }
  s.position.restart();
  show_status(w);
  webkit_find_controller_count_matches(controller(w), text, kCountOptions, kMaxFindMatches);
  run_find(w, text, true, true);
}

void step(WebWindow& w, bool forward) {
  const char* text = gtk_entry_get_text(w.find.entry);
  if (text == nullptr || *text == '\0') return;
  // Nothing there last time: the page may have it by now.
  if (const auto matches = state(w).position.matches(); matches && *matches == 0) {
    search(w);
    return;
  }
  state(w).position.step(forward);
  show_status(w);
  run_find(w, text, forward, false);
}

void close_bar(WebWindow& w) {
  ++state(w).search;
  state(w).position.clear();
  webkit_find_controller_search_finish(controller(w));
  gtk_widget_hide(w.find.strip);
  give_back_selection(w);
  style_selection(w, false);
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
    if (w.find.count == nullptr || !gtk_widget_get_visible(w.find.strip)) return;
    state(w).position.counted(matches);
    show_status(w);
  });
}

// GTK names the entry's icons after their icon files ("edit-find-symbolic"),
// and names a new one so each time the clear icon comes back: named again
// after GTK, whose handler runs first.
void name_entry_icons(WebWindow& w) {
  const UiTexts& t = w.engine->host().texts();
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(w.find.entry));
  if (accessible == nullptr) return;
  const bool primary = gtk_entry_get_icon_storage_type(w.find.entry, GTK_ENTRY_ICON_PRIMARY) != GTK_IMAGE_EMPTY;
  const int children = atk_object_get_n_accessible_children(accessible);
  for (int i = 0; i < children; ++i) {
    AtkObject* icon = atk_object_ref_accessible_child(accessible, i);
    if (icon == nullptr) continue;
    const std::string& name = primary && i == 0 ? t.find_placeholder : t.find_clear;
    if (g_strcmp0(atk_object_get_name(icon), name.c_str()) != 0) atk_object_set_name(icon, name.c_str());
    g_object_unref(icon);
  }
}

void on_entry_notify(GObject*, GParamSpec* property, gpointer data) {
  guarded("find names", [&] {
    if (std::string_view(property->name).find("icon") == std::string_view::npos) return;
    name_entry_icons(*static_cast<WebWindow*>(data));
  });
}

GtkWidget* named(GtkWidget* widget, const char* name, const std::string& spoken = {}) {
  gtk_widget_set_name(widget, name);
  if (!spoken.empty()) {
    if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_name(accessible, spoken.c_str());
  }
  return widget;
}

void build(WebWindow& w) {
  const UiTexts& t = w.engine->host().texts();
  GtkWidget* strip = named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8), "find-bar", t.find_bar_name);
  g_object_set_data_full(G_OBJECT(strip), kStateKey, new FindState,
                         [](gpointer p) { guarded("find state", [&] { delete static_cast<FindState*>(p); }); });
  if (AtkObject* accessible = gtk_widget_get_accessible(strip)) atk_object_set_role(accessible, ATK_ROLE_TOOL_BAR);
  gtk_style_context_add_class(gtk_widget_get_style_context(strip), kFindBarClass);
  style_strip(strip, kFindBarClass, kFindBarCss);

  GtkWidget* entry = named(gtk_search_entry_new(), "find-entry", t.find_placeholder);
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
  GtkWidget* close = named(gtk_button_new_with_label(t.find_close.c_str()), "find-close", t.find_close_name);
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
  connect_signal(w, entry, "notify", on_entry_notify);
  connect_signal(w, previous, "clicked", on_previous);
  connect_signal(w, next, "clicked", on_next);
  connect_signal(w, close, "clicked", on_close);
  connect_signal(w, controller(w), "counted-matches", on_counted);
  name_entry_icons(w);
}

}  // namespace

void open_find_bar(WebWindow& w) {
  if (w.find.strip == nullptr) build(w);
  const bool was_open = gtk_widget_get_visible(w.find.strip);
  gtk_widget_show(w.find.strip);
  style_selection(w, true);
  gtk_widget_grab_focus(GTK_WIDGET(w.find.entry));
  gtk_editable_select_region(GTK_EDITABLE(w.find.entry), 0, -1);
  // Opened again on its old text: its matches are shown again.
  if (!was_open) search(w);
}

}  // namespace mirva::platform::gtk
