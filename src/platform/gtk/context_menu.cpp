// The page's context menu. WebKit proposes its own, in the words of the
// process's locale and with items that have no place in this window: a new
// window or a download that the navigation and download rules never see, the
// inspector, input-method submenus. What is kept is rebuilt from its proposal
// (so its enabled states stay WebKit's) in the application's words; a link
// is offered to the system browser only through the application's rules.
#include <array>
#include <cstring>
#include <vector>

#include "platform/gtk/engine_impl.h"

namespace mirva::platform::gtk {

namespace {

// A link this long comes from no page of ours; it is not handed anywhere.
constexpr std::size_t kMaxLinkBytes = 8 * 1024;

using Item = GObjectPtr<WebKitContextMenuItem>;

// The items WebKit proposes that are kept, with the words they get.
struct KeptAction {
  WebKitContextMenuAction action;
  std::string UiTexts::*label;
};
constexpr std::array<KeptAction, 4> kEditing{{
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, &UiTexts::menu_cut},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, &UiTexts::menu_copy},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, &UiTexts::menu_paste},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, &UiTexts::menu_select_all},
}};

// The menu, group by group, in the order shown; separators go between the
// groups that have items.
struct Groups {
  std::vector<Item> spelling;
  std::vector<Item> link;
  std::vector<Item> image;
  std::vector<Item> editing;
  std::vector<Item> history;
};

void set_enabled(WebKitContextMenuItem* item, bool enabled) {
  GAction* action = webkit_context_menu_item_get_gaction(item);
  if (action != nullptr && G_IS_SIMPLE_ACTION(action)) g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
}

// The proposed item's enabled state: a cut without a selection stays greyed.
bool proposed_enabled(WebKitContextMenuItem* proposed) {
  GAction* action = webkit_context_menu_item_get_gaction(proposed);
  return action == nullptr || g_action_get_enabled(action) != FALSE;
}

Item stock_item(WebKitContextMenuAction action, const std::string& label, bool enabled) {
  Item item = retain(webkit_context_menu_item_new_from_stock_action_with_label(action, label.c_str()));
  set_enabled(item.get(), enabled);
  return item;
}

// What the "open in the browser" item carries until its menu goes away.
struct OpenLink {
  std::weak_ptr<int> alive;  // the engine's
  WebKitEngine* engine;
  std::string window_label;
  std::string link;
};

void on_open_link(GSimpleAction*, GVariant*, gpointer data) {
  guarded("open link in browser", [&] {
    const auto* open = static_cast<const OpenLink*>(data);
    if (open->alive.expired()) return;
    // The user chose it from the menu: a gesture, judged by the application's
    // hand-over rules like any other.
    (void)open->engine->host().open_in_browser(open->window_label, open->link);
  });
}

// What a history item carries until its menu goes away.
struct HistoryStep {
  std::weak_ptr<int> alive;  // the engine's
  WebKitEngine* engine;
  std::string window_label;
  void (*step)(WebWindow&);
};

// The window's own steps, not WebKit's: they know its history better (see
// history.cpp) and recover a page that a panel covers.
Item history_item(WebWindow& w, const char* name, const std::string& label, bool enabled, void (*step)(WebWindow&)) {
  auto action = adopt(g_simple_action_new(name, nullptr));
  g_simple_action_set_enabled(action.get(), enabled);
  g_signal_connect_data(
      action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
        guarded("history item", [&] {
          const auto* history = static_cast<const HistoryStep*>(data);
          if (history->alive.expired()) return;
          if (WebWindow* window = history->engine->find_window(history->window_label)) history->step(*window);
        });
      }),
      new HistoryStep{w.engine->alive_token(), w.engine, w.label, step},
      [](gpointer data, GClosure*) { delete static_cast<HistoryStep*>(data); }, GConnectFlags(0));
  return retain(webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), label.c_str(), nullptr));
}

// The link under the pointer, as the page wrote it, when the application
// would hand it to the system browser.
std::optional<std::string> link_for_browser(WebWindow& w, WebKitHitTestResult* hit) {
  if (webkit_hit_test_result_context_is_link(hit) == FALSE) return std::nullopt;
  const char* uri = webkit_hit_test_result_get_link_uri(hit);
  if (uri == nullptr || std::strlen(uri) > kMaxLinkBytes) return std::nullopt;
  auto parsed = url::Url::parse(uri);
  if (!parsed || !w.engine->host().opens_in_browser(*parsed)) return std::nullopt;
  return std::string(uri);
}

Item open_link_item(WebWindow& w, std::string link) {
  auto action = adopt(g_simple_action_new("open-link-in-browser", nullptr));
  auto* open = new OpenLink{w.engine->alive_token(), w.engine, w.label, std::move(link)};
  g_signal_connect_data(
      action.get(), "activate", G_CALLBACK(on_open_link), open,
      [](gpointer data, GClosure*) { delete static_cast<OpenLink*>(data); }, GConnectFlags(0));
  return retain(webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()),
                                                          w.engine->host().texts().menu_open_link.c_str(), nullptr));
}

// The page itself, away from anything the pointer could act on.
bool on_bare_page(WebKitHitTestResult* hit) {
  return webkit_hit_test_result_context_is_link(hit) == FALSE &&
         webkit_hit_test_result_context_is_image(hit) == FALSE &&
         webkit_hit_test_result_context_is_media(hit) == FALSE &&
         webkit_hit_test_result_context_is_editable(hit) == FALSE &&
         webkit_hit_test_result_context_is_selection(hit) == FALSE &&
         webkit_hit_test_result_context_is_scrollbar(hit) == FALSE;
}

Groups sort_proposal(WebWindow& w, WebKitContextMenu* menu, WebKitHitTestResult* hit) {
  const UiTexts& texts = w.engine->host().texts();
  Groups groups;
  std::array<Item, kEditing.size()> editing;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* proposed = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(proposed) != FALSE) continue;
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(proposed);
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        // The suggested word is its own label.
        groups.spelling.push_back(retain(proposed));
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        groups.link.push_back(stock_item(action, texts.menu_copy_link, proposed_enabled(proposed)));
        break;
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        groups.image.push_back(stock_item(action, texts.menu_copy_image, proposed_enabled(proposed)));
        break;
      default:
        for (std::size_t i = 0; i < kEditing.size(); ++i) {
          if (kEditing[i].action == action && !editing[i]) {
            editing[i] = stock_item(action, texts.*kEditing[i].label, proposed_enabled(proposed));
          }
        }
        // Everything else goes: new windows, downloads, opening in place,
        // the inspector, media controls, fonts, input methods.
        break;
    }
  }
  for (auto& item : editing) {
    if (item) groups.editing.push_back(std::move(item));
  }
  if (auto link = link_for_browser(w, hit))
    groups.link.insert(groups.link.begin(), open_link_item(w, std::move(*link)));
  if (on_bare_page(hit)) {
    WebKitWebView* view = w.view.get();
    groups.history.push_back(
        history_item(w, "go-back", texts.menu_back, webkit_web_view_can_go_back(view) != FALSE, go_back));
    groups.history.push_back(
        history_item(w, "go-forward", texts.menu_forward, webkit_web_view_can_go_forward(view) != FALSE, go_forward));
    groups.history.push_back(
        history_item(w, "reload", texts.menu_reload, true, [](WebWindow& window) { reload_page(window, false); }));
  }
  return groups;
}

// True when a menu is left to show.
bool rebuild(WebWindow& w, WebKitContextMenu* menu, WebKitHitTestResult* hit) {
  Groups groups = sort_proposal(w, menu, hit);
  webkit_context_menu_remove_all(menu);
  bool first = true;
  for (auto* group : {&groups.spelling, &groups.link, &groups.image, &groups.editing, &groups.history}) {
    if (group->empty()) continue;
    if (!first) webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    first = false;
    for (auto& item : *group) webkit_context_menu_append(menu, item.get());
  }
  return !first;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data) {
  // Whatever goes wrong, WebKit's own menu is not shown instead.
  const bool show = guarded("context menu", [&] { return rebuild(*static_cast<WebWindow*>(data), menu, hit); });
  return show ? FALSE : TRUE;
}

}  // namespace

void watch_context_menu(WebWindow& w) { connect_signal(w, w.view.get(), "context-menu", on_context_menu); }

}  // namespace mirva::platform::gtk
