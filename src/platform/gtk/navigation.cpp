// Judging the top-level document's navigations: the navigation hook is asked
// about every URL the main frame loads, once, with the user's gesture joined
// from the action that started it; new-window requests go to the application.
#include <utility>

#include "platform/gtk/engine_impl.h"

namespace mirva::platform::gtk {

namespace {

// WebKitGTK asks `decide-policy` NAVIGATION_ACTION for every frame and does
// not say which frame navigates (2.50 has no frame in WebKitNavigationAction;
// its "frame name" is the link's target name). What it does attribute to the
// top-level frame, with the URL: the start of the main resource's load
// (`resource-load-started` for the view's main resource), each redirect of it
// (LOAD_REDIRECTED, when the view's URI is the new hop) and its response
// decision (`is_main_frame_main_resource`). LOAD_STARTED itself is no use:
// for page-initiated loads the view's URI is still the old document's then
// (checked on 2.50). Hence:
//
//  - http(s) and the local scheme are judged at those three points: the first
//    URL, every redirect hop, and the final response if it was not judged yet.
//    A refusal stops the load (or ignores the response), so the document never
//    commits. Frames inside the page never get there, so a payment or video
//    iframe from another origin loads unjudged. The price: the request for a
//    refused http(s) target has gone out before it is judged.
//  - Every other scheme (mailto:, tel:, file:, the deep-link scheme, ...) is
//    judged on the navigation action itself, whatever the frame: such a target
//    leaves the web engine anyway and there is no later point to judge it at.
//  - about:, data:, blob: and javascript: stay inside the document that made
//    them and are only judged when the top-level frame loads them.
bool judged_on_action(const std::string& uri) {
  const auto colon = uri.find(':');
  if (colon == std::string::npos) return true;
  std::string scheme = uri.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return !(scheme == "http" || scheme == "https" || scheme == kLocalScheme || scheme == "about" || scheme == "data" ||
           scheme == "blob" || scheme == "javascript");
}

// A target that does not even parse is not loaded. `activation`: the input
// event that vouches for it, 0 for none.
bool navigation_allowed(WebWindow& w, const std::string& uri, std::uint64_t activation) {
  auto parsed = url::Url::parse(uri);
  if (!parsed) return false;
  return w.engine->host().navigation(w.label, NavigationRequest{std::move(*parsed), activation != 0, activation});
}

// WebKit calls every request a script makes while it runs for one input
// event a gesture. The event is the one GTK delivered last.
std::uint64_t activation_of(const WebWindow& w, bool user_gesture) { return user_gesture ? w.input_events : 0; }

// Navigation actions carry the gesture but not the frame; the main frame's
// load events carry the frame but not the gesture. The actions of the last
// moments are kept, by URL, to join the two.
void remember_action(WebWindow& w, const std::string& uri, std::uint64_t activation) {
  constexpr std::size_t kKept = 16;
  if (w.recent_actions.size() == kKept) w.recent_actions.pop_front();
  w.recent_actions.emplace_back(uri, activation);
}

std::uint64_t activation_for(const WebWindow& w, const std::string& uri) {
  for (auto it = w.recent_actions.rbegin(); it != w.recent_actions.rend(); ++it) {
    if (it->first == uri) return it->second;
  }
  return 0;
}

void report_page_load(WebWindow& w, PageLoadEvent::Kind kind, const std::string& uri) {
  auto parsed = url::Url::parse(uri);
  if (!parsed) return;
  w.engine->host().page_load(w.label, PageLoadEvent{kind, std::move(*parsed)});
}

void report_new_window(WebWindow& w, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto parsed = url::Url::parse(uri != nullptr ? uri : "");
  if (!parsed) return;
  // The answer is the application's business: its hook opens what it wants
  // where it wants. The engine never makes a webview for a page.
  const std::uint64_t activation = activation_of(w, webkit_navigation_action_is_user_gesture(action) != FALSE);
  (void)w.engine->host().new_window(w.label,
                                    NewWindowRequest{std::move(*parsed), std::nullopt, activation != 0, activation});
}

// Ctrl/Shift-click and middle-click ask for a new window; WebKit leaves that
// to the embedder and reports a plain link navigation.
bool asks_for_new_window(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  return (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 ||
         webkit_navigation_action_get_mouse_button(action) == 2;
}

// Judges one URL of the top-level frame's current load; false stops it, so
// no more than the request itself reaches a refused target. (WebKit has
// already cancelled the page's own requests in flight when a top-level load
// starts, as a browser does; stopping costs the page nothing more.)
void judge_main_frame_url(WebWindow& w, WebKitWebView* view, const std::string& uri, std::uint64_t activation) {
  if (w.load.silent || w.load.refused || judged_on_action(uri) || uri == w.load.allowed_url) return;
  if (navigation_allowed(w, uri, activation)) {
    w.load.allowed_url = uri;
  } else {
    w.load.refused = true;
    webkit_web_view_stop_loading(view);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent stage, gchar* uri, GError* error, gpointer data) {
  return guarded("load failure", [&]() -> gboolean {
    auto& w = *static_cast<WebWindow*>(data);
    if (w.load.silent) return TRUE;
    return handle_load_failure(w, uri != nullptr ? uri : "", stage, error);
  });
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  return guarded("navigation decision", [&]() -> gboolean {
    auto& w = *static_cast<WebWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // A response that would become a file is a download, whatever its frame.
      if (decide_download_response(w, response)) return TRUE;
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || w.load.silent) return FALSE;
      const char* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const std::string uri = raw != nullptr ? raw : "";
      w.load.active = true;
      if (!w.load.refused && !judged_on_action(uri) && uri != w.load.allowed_url) {
        if (navigation_allowed(w, uri, activation_for(w, uri))) {
          w.load.allowed_url = uri;
        } else {
          w.load.refused = true;
        }
      }
      if (w.load.refused) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (!w.load.started_reported) {
        w.load.started_reported = true;
        report_page_load(w, PageLoadEvent::Kind::started, uri);
      }
      return FALSE;
    }

    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || asks_for_new_window(action)) {
      report_new_window(w, action);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    const std::string uri = raw != nullptr ? raw : "";
    const std::uint64_t activation = activation_of(w, webkit_navigation_action_is_user_gesture(action) != FALSE);
    remember_action(w, uri, activation);
    if (judged_on_action(uri) && !navigation_allowed(w, uri, activation)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    (void)view;
    return FALSE;
  });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded("load event", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        w.load = MainFrameLoad{};
        w.load.active = true;
        if (!begin_load(w)) {
          w.load.silent = true;
          break;
        }
        // A link the application already allowed is not asked about again.
        w.load.allowed_url = std::exchange(w.prejudged_url, std::string());
        break;
      case WEBKIT_LOAD_REDIRECTED:
        // A redirect is the server's doing, never the user's.
        judge_main_frame_url(w, view, view_uri(view), 0);
        break;
      case WEBKIT_LOAD_COMMITTED:
        if (w.load.silent) break;
        document_committed(w, view_uri(view));
        // Documents that come without a response decision (the back-forward
        // cache, WebKit's own error pages) still start.
        if (!w.load.refused && !w.load.started_reported) {
          w.load.started_reported = true;
          report_page_load(w, PageLoadEvent::Kind::started, view_uri(view));
        }
        break;
      case WEBKIT_LOAD_FINISHED: {
        w.recovery.wanted_url.clear();
        const bool report = w.load.started_reported && !w.load.refused;
        w.load = MainFrameLoad{};
        if (report) report_page_load(w, PageLoadEvent::Kind::finished, view_uri(view));
        break;
      }
    }
  });
}

void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
  guarded("resource load", [&] {
    if (webkit_web_view_get_main_resource(view) != resource) return;
    const char* raw = webkit_web_resource_get_uri(resource);
    const std::string uri = raw != nullptr ? raw : "";
    auto& w = *static_cast<WebWindow*>(data);
    judge_main_frame_url(w, view, uri, activation_for(w, uri));
  });
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  guarded("new window request", [&] { report_new_window(*static_cast<WebWindow*>(data), action); });
  return nullptr;
}

// Before WebKit passes the event to the page: every press counts, whatever
// the page then does with it. A double click is its two presses.
gboolean on_user_press(GtkWidget*, GdkEvent* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS) ++static_cast<WebWindow*>(data)->input_events;
  return FALSE;
}

}  // namespace

void watch_navigation(WebWindow& w) {
  connect_signal(w, w.view.get(), "decide-policy", on_decide_policy);
  connect_signal(w, w.view.get(), "load-changed", on_load_changed);
  connect_signal(w, w.view.get(), "resource-load-started", on_resource_load_started);
  connect_signal(w, w.view.get(), "load-failed", on_load_failed);
  connect_signal(w, w.view.get(), "create", on_create);
  connect_signal(w, w.view.get(), "button-press-event", on_user_press);
  connect_signal(w, w.view.get(), "key-press-event", on_user_press);
}

void follow_leaving_link(WebWindow& w, const std::string& url, bool user_gesture) {
  // The error page's own link, to the address it stands for.
  if (retry_from_error_page(w, url)) return;
  if (!navigation_allowed(w, url, activation_of(w, user_gesture))) return;
  w.prejudged_url = url;
  webkit_web_view_load_uri(w.view.get(), url.c_str());
}

}  // namespace mirva::platform::gtk
