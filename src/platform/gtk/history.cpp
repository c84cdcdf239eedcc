// Back and forward through a window's history.
//
// WebKit decides whether an entry it goes back to belongs to the document on
// screen by its address alone: when the two addresses differ only by their
// fragment, it scrolls the current document instead of loading the entry's
// own. Between two documents of the same path (a site's route "/#/docs", then
// its home "/" loaded anew) that step shows nothing, and WebKit records the
// scroll as a new entry in place of the ones ahead, so the next press seems to
// do nothing and Suivant loses its way. The engine therefore numbers the
// documents itself, tags each entry with the one it belongs to, and before
// stepping into another document under the same path it gives the current
// entry an address that differs, which makes WebKit load that document.
//
// A page can also fill the history by itself (fifty `pushState` at load, and
// again at each `popstate`) so that Back never gets the user out. As browsers
// do, an entry added without the user's own input (a trusted event the top
// document's isolated world saw, or the application's own navigation) makes
// the entry before it one that Back steps over.
#include <string_view>

#include "platform/gtk/engine_impl.h"

namespace mirva::platform::gtk {

namespace {

// Isolated from the page's own scripts, which cannot replace what it calls.
constexpr const char* kWorld = "mirva-history";

// The current address with an empty query added (or an empty parameter when
// it has one), fragment and state kept: the server answers it as before.
constexpr std::string_view kSetApartScript = R"JS((() => {
  const href = location.href;
  const cut = href.indexOf('#');
  const base = cut < 0 ? href : href.slice(0, cut);
  const fragment = cut < 0 ? '' : href.slice(cut);
  history.replaceState(history.state, '', base + (location.search ? '&' : '?') + fragment);
  return true;
})())JS";

GQuark document_quark() {
  static const GQuark quark = g_quark_from_static_string("mirva-document");
  return quark;
}
GQuark unasked_quark() {
  static const GQuark quark = g_quark_from_static_string("mirva-unasked");
  return quark;
}
GQuark entry_quark() {
  static const GQuark quark = g_quark_from_static_string("mirva-entry");
  return quark;
}

// Tags live on the entries themselves, so they go when WebKit drops them.
std::uint64_t tag_of(WebKitBackForwardListItem* item, GQuark quark) {
  return static_cast<std::uint64_t>(reinterpret_cast<guintptr>(g_object_get_qdata(G_OBJECT(item), quark)));
}
void set_tag(WebKitBackForwardListItem* item, GQuark quark, std::uint64_t value) {
  g_object_set_qdata(G_OBJECT(item), quark, reinterpret_cast<gpointer>(static_cast<guintptr>(value)));
}

WebKitBackForwardList* list_of(WebWindow& w) { return webkit_web_view_get_back_forward_list(w.view.get()); }

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

void on_list_changed(WebKitBackForwardList* list, WebKitBackForwardListItem* added, gpointer, gpointer data) {
  guarded("history change", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (added != nullptr) {
      // Same document until a commit says otherwise: entries made by a
      // fragment or by the page's history calls commit nothing.
      set_tag(added, entry_quark(), ++w.history.last_entry);
      set_tag(added, document_quark(), w.history.current);
      w.history.newest_entry = w.history.last_entry;
      // Each input of the user vouches for one entry.
      if (!std::exchange(w.history_activation, false)) set_tag(added, unasked_quark(), 1);
    }
    // Stepping within a document commits nothing either.
    if (WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list)) {
      if (const std::uint64_t document = tag_of(current, document_quark()); document != 0) {
        w.history.current = document;
      }
    }
  });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  guarded("history load", [&] {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto& w = *static_cast<WebWindow*>(data);
    WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list_of(w));
    if (current == nullptr) return;
    const std::uint64_t newest = std::exchange(w.history.newest_entry, 0);
    const std::uint64_t known = tag_of(current, document_quark());
    // A new entry that committed is a new document. An older one (back,
    // forward, reload) is its own document again, with the entries that
    // share it.
    if (known == 0 || (newest != 0 && tag_of(current, entry_quark()) == newest)) {
      set_tag(current, document_quark(), ++w.history.last_document);
    }
    w.history.current = tag_of(current, document_quark());
  });
}

// WebKit would scroll the current document to `target` instead of loading
// the other document it belongs to.
bool would_scroll_instead(WebWindow& w, WebKitBackForwardListItem* target) {
  const std::uint64_t document = tag_of(target, document_quark());
  if (document == 0 || w.history.current == 0 || document == w.history.current) return false;
  const std::string here = view_uri(w.view.get());
  const char* raw = webkit_back_forward_list_item_get_uri(target);
  const std::string_view there = raw != nullptr ? raw : "";
  const bool fragment = here.find('#') != std::string::npos || there.find('#') != std::string_view::npos;
  return fragment && without_fragment(here) == without_fragment(there);
}

struct Step {
  std::weak_ptr<int> engine_alive;
  WebKitEngine* engine;
  std::string label;
  GObjectPtr<WebKitBackForwardListItem> from;
  GObjectPtr<WebKitBackForwardListItem> to;
};

void step_to(WebWindow& w, WebKitBackForwardListItem* target) {
  if (target == nullptr) return;
  if (!would_scroll_instead(w, target)) {
    webkit_web_view_go_to_back_forward_list_item(w.view.get(), target);
    return;
  }
  auto* step = new Step{w.engine->alive_token(), w.engine, w.label,
                        retain(webkit_back_forward_list_get_current_item(list_of(w))), retain(target)};
  webkit_web_view_evaluate_javascript(
      w.view.get(), kSetApartScript.data(), static_cast<gssize>(kSetApartScript.size()), kWorld, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Step> step(static_cast<Step*>(data));
        guarded("history step", [&] {
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
            g_object_unref(value);
          }
          // Without a new address the step is still taken: WebKit's scroll
          // is better than nothing.
          if (error != nullptr) g_error_free(error);
          if (step->engine_alive.expired()) return;
          WebWindow* w = step->engine->find_window(step->label);
          if (w == nullptr) return;
          // Another step or load came first: this one is out of date.
          if (webkit_back_forward_list_get_current_item(list_of(*w)) != step->from.get()) return;
          webkit_web_view_go_to_back_forward_list_item(w->view.get(), step->to.get());
        });
      },
      step);
}

// The nearest entry behind the current one that the user may mean: one
// whose next entry was not added without them. When every one was, the
// oldest.
WebKitBackForwardListItem* back_target(WebWindow& w) {
  WebKitBackForwardList* list = list_of(w);
  WebKitBackForwardListItem* after = webkit_back_forward_list_get_current_item(list);
  WebKitBackForwardListItem* oldest = nullptr;
  for (gint i = -1;; --i) {
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, i);
    if (item == nullptr) break;
    if (after == nullptr || tag_of(after, unasked_quark()) == 0) return item;
    oldest = item;
    after = item;
  }
  return oldest;
}

}  // namespace

void watch_history(WebWindow& w) {
  connect_signal(w, list_of(w), "changed", on_list_changed);
  connect_signal(w, w.view.get(), "load-changed", on_load_changed);
}

void go_back(WebWindow& w) { step_to(w, back_target(w)); }

void go_forward(WebWindow& w) { step_to(w, webkit_back_forward_list_get_forward_item(list_of(w))); }

}  // namespace mirva::platform::gtk
