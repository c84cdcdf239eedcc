#include <cmath>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/gtk/bridge_native_js.h"
#include "platform/gtk/bridge_page_js.h"
#include "platform/gtk/engine_impl.h"
#include "platform/gtk/link_opener_js.h"

namespace mirva::platform::gtk {

namespace {

// The platform's own script world and message handler. The handler exists in
// that world only, so page scripts (main world) cannot post to it at all.
constexpr const char* kBridgeWorld = "mirva-bridge";
constexpr const char* kBridgeHandler = "mirvaBridge";

// ---- main-frame navigation judgement ----
//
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
  return !(scheme == "http" || scheme == "https" || scheme == kLocalScheme || scheme == "about" ||
           scheme == "data" || scheme == "blob" || scheme == "javascript");
}

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

// A target that does not even parse is not loaded.
bool navigation_allowed(WebWindow& w, const std::string& uri, bool user_gesture) {
  auto parsed = url::Url::parse(uri);
  if (!parsed) return false;
  return w.engine->host().navigation(w.label, NavigationRequest{std::move(*parsed), user_gesture});
}

// Navigation actions carry the gesture but not the frame; the main frame's
// load events carry the frame but not the gesture. The actions of the last
// moments are kept, by URL, to join the two.
void remember_action(WebWindow& w, const std::string& uri, bool user_gesture) {
  constexpr std::size_t kKept = 16;
  if (w.recent_actions.size() == kKept) w.recent_actions.pop_front();
  w.recent_actions.emplace_back(uri, user_gesture);
}

bool gesture_for(const WebWindow& w, const std::string& uri) {
  for (auto it = w.recent_actions.rbegin(); it != w.recent_actions.rend(); ++it) {
    if (it->first == uri) return it->second;
  }
  return false;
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
  (void)w.engine->host().new_window(
      w.label, NewWindowRequest{std::move(*parsed), std::nullopt,
                                webkit_navigation_action_is_user_gesture(action) != FALSE});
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
void judge_main_frame_url(WebWindow& w, WebKitWebView* view, const std::string& uri, bool user_gesture) {
  if (w.load.refused || judged_on_action(uri) || uri == w.load.allowed_url) return;
  if (navigation_allowed(w, uri, user_gesture)) {
    w.load.allowed_url = uri;
  } else {
    w.load.refused = true;
    webkit_web_view_stop_loading(view);
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  return guarded("load failure", [&]() -> gboolean {
    // TRUE: no error page for a load the application refused.
    return static_cast<WebWindow*>(data)->load.refused ? TRUE : FALSE;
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
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      const std::string uri = raw != nullptr ? raw : "";
      w.load.active = true;
      if (!w.load.refused && !judged_on_action(uri) && uri != w.load.allowed_url) {
        if (navigation_allowed(w, uri, gesture_for(w, uri))) {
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
    const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    remember_action(w, uri, gesture);
    if (judged_on_action(uri) && !navigation_allowed(w, uri, gesture)) {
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
        // A link the application already allowed is not asked about again.
        w.load.allowed_url = std::exchange(w.prejudged_url, std::string());
        break;
      case WEBKIT_LOAD_REDIRECTED:
        // A redirect is the server's doing, never the user's.
        judge_main_frame_url(w, view, view_uri(view), false);
        break;
      case WEBKIT_LOAD_COMMITTED:
        // Documents that come without a response decision (the back-forward
        // cache, WebKit's own error pages) still start.
        if (!w.load.refused && !w.load.started_reported) {
          w.load.started_reported = true;
          report_page_load(w, PageLoadEvent::Kind::started, view_uri(view));
        }
        break;
      case WEBKIT_LOAD_FINISHED: {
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
    judge_main_frame_url(w, view, uri, gesture_for(w, uri));
  });
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  guarded("new window request", [&] { report_new_window(*static_cast<WebWindow*>(data), action); });
  return nullptr;
}

// ---- the bridge ----

// The page's promise waits on this: it is answered exactly once, with an
// error if the application dropped the call without answering.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    send(false, "the command got no reply");
    webkit_script_message_reply_unref(reply_);
  }
  void send(bool ok, const std::string& text) {
    if (sent_) return;
    sent_ = true;
    if (ok) {
      auto value = adopt(jsc_value_new_string(context_.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
  bool sent_ = false;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  auto value = adopt(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(value.get()));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  guarded("bridge call", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    // The URL is the one the platform's isolated world read from the calling
    // document itself; the request text is the page's and is checked here.
    const auto page_url = jsc_value_is_object(message) ? string_property(message, "url") : std::nullopt;
    // A link of the top document leaving its origin: judged now, loaded only
    // if the application keeps it (see the link handler in the bridge script).
    if (auto leave = jsc_value_is_object(message) ? string_property(message, "leave") : std::nullopt) {
      // Read by the isolated world from the click event itself, which a page
      // script cannot make trusted.
      auto gesture = adopt(jsc_value_object_get_property(message, "gesture"));
      const bool user_gesture = gesture && jsc_value_is_boolean(gesture.get()) && jsc_value_to_boolean(gesture.get());
      if (navigation_allowed(w, *leave, user_gesture)) {
        w.prejudged_url = *leave;
        webkit_web_view_load_uri(w.view.get(), leave->c_str());
      }
      pending->send(true, "null");
      return;
    }
    // A real click of the user on a link of the top document.
    if (auto vouch = jsc_value_is_object(message) ? string_property(message, "vouch") : std::nullopt) {
      vouch_for_click(w, *vouch);
      pending->send(true, "null");
      return;
    }
    const auto request = jsc_value_is_object(message) ? string_property(message, "request") : std::nullopt;
    if (!page_url || !request) {
      pending->send(false, "invalid bridge message");
      return;
    }
    // The text goes to the platform core as the page wrote it: bounded,
    // parsed and checked there, once, whatever the engine.
    w.engine->host().invoke(w.label, *page_url, *request,
                            [pending](bool ok, std::string text) {
                              // The host answers at once, on the loop; should an
                              // answer ever come from another thread, it waits
                              // for the loop: WebKit objects are single-threaded.
                              struct Answer {
                                std::shared_ptr<PendingReply> pending;
                                bool ok;
                                std::string text;
                              };
                              g_main_context_invoke_full(
                                  nullptr, G_PRIORITY_DEFAULT,
                                  [](gpointer p) -> gboolean {
                                    auto* a = static_cast<Answer*>(p);
                                    guarded("bridge reply", [&] { a->pending->send(a->ok, a->text); });
                                    return G_SOURCE_REMOVE;
                                  },
                                  new Answer{pending, ok, std::move(text)},
                                  [](gpointer p) { delete static_cast<Answer*>(p); });
                            });
  });
  return TRUE;
}

void add_script(WebKitUserContentManager* content, std::string_view source, WebKitUserContentInjectedFrames frames,
                const char* world) {
  const std::string text(source);
  WebKitUserScript* script =
      world != nullptr ? webkit_user_script_new_for_world(text.c_str(), frames,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                          nullptr, nullptr)
                       : webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// ---- the window ----

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  guarded("window close", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (!w.closing_geometry) w.closing_geometry = w.measure();
  });
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  guarded("window destroy", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    w.destroyed = true;
    w.engine->window_destroyed(w);
  });
}

void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  guarded("window activation", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (gtk_window_is_active(GTK_WINDOW(window))) w.engine->window_activated(w.label);
  });
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  guarded("window configure", [&] { static_cast<WebWindow*>(data)->remember_normal_geometry(); });
  return FALSE;
}

std::string initial_url(const WindowUrl& url) {
  switch (url.kind) {
    case WindowUrl::Kind::external:
    case WindowUrl::Kind::custom:
      return url.value;
    case WindowUrl::Kind::app: {
      std::string_view path = url.value;
      while (!path.empty() && path.front() == '/') path.remove_prefix(1);
      return std::string(kLocalScheme) + "://" + kLocalHost + "/" + std::string(path);
    }
  }
  return url.value;
}

int pixels(double logical) { return static_cast<int>(std::lround(std::max(1.0, logical))); }

bool on_wayland(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  return display != nullptr && g_str_has_prefix(G_OBJECT_TYPE_NAME(display), "GdkWayland");
}

template <class Handler>
void connect(WebWindow& w, gpointer instance, const char* signal, Handler handler, bool after = false) {
  const gulong id = after ? g_signal_connect_after(instance, signal, G_CALLBACK(handler), &w)
                          : g_signal_connect(instance, signal, G_CALLBACK(handler), &w);
  w.connections.emplace_back(instance, id);
}

}  // namespace

WebWindow::~WebWindow() {
  connections.clear();
  if (content && handler_registered) {
    webkit_user_content_manager_unregister_script_message_handler_in_world(content.get(), kBridgeHandler,
                                                                           kBridgeWorld);
  }
  if (window && !destroyed) gtk_widget_destroy(GTK_WIDGET(window.get()));
}

WindowGeometry WebWindow::measure() {
  remember_normal_geometry();
  return normal_geometry;
}

void WebWindow::remember_normal_geometry() {
  GtkWindow* win = window.get();
  if (win == nullptr || !gtk_widget_get_realized(GTK_WIDGET(win))) return;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(win));
  const GdkWindowState state = gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
  if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) != 0) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(win, &width, &height);
  WindowGeometry g;
  g.width = width;
  g.height = height;
  if (!on_wayland(win)) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(win, &x, &y);
    g.x = x;
    g.y = y;
  }
  normal_geometry = g;
}

Result<void> WebKitEngine::create_window(const WindowSpec& window_spec, std::optional<WindowGeometry> restore) {
  if (!context_ || tearing_down_) return make_error(ErrorKind::unavailable, "the GTK engine is not running");
  const WindowConfig& config = window_spec.config;
  if (windows_.contains(config.label)) return make_error(ErrorKind::already_exists, "a window labelled " + config.label + " exists already");

  auto w = std::make_unique<WebWindow>();
  w->engine = this;
  w->label = config.label;

  // Per window, so that one window's initialization script never runs in
  // another. The platform's scripts come first, the bridge before all.
  w->content = adopt(webkit_user_content_manager_new());
  add_script(w->content.get(), gtk_scripts::kBridgePageJs, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
  add_script(w->content.get(), gtk_scripts::kBridgeNativeJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kBridgeWorld);
  add_script(w->content.get(), gtk_scripts::kLinkOpenerJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
  if (window_spec.init_script) {
    add_script(w->content.get(), *window_spec.init_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
  }
  const std::string message_signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  connect(*w, w->content.get(), message_signal.c_str(), on_bridge_message);
  w->handler_registered = webkit_user_content_manager_register_script_message_handler_with_reply(
      w->content.get(), kBridgeHandler, kBridgeWorld);
  if (!w->handler_registered) return make_error(ErrorKind::failed, "cannot register the command bridge");

  w->view = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                "user-content-manager", w->content.get(), nullptr)));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view.get());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  w->window = retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* window = w->window.get();
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, pixels(config.inner_size.width), pixels(config.inner_size.height));
  GdkGeometry hints{};
  int hint_mask = 0;
  if (config.min_inner_size) {
    hints.min_width = pixels(config.min_inner_size->width);
    hints.min_height = pixels(config.min_inner_size->height);
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    hints.max_width = pixels(config.max_inner_size->width);
    hints.max_height = pixels(config.max_inner_size->height);
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(hint_mask));
  gtk_window_set_resizable(window, config.resizable);
  // Without a saved position the system places the window.
  if (restore && restore->x && restore->y) gtk_window_move(window, *restore->x, *restore->y);
  if (icon_) gtk_window_set_icon(window, icon_.get());
  if (config.theme != Theme::system) {
    g_object_set(gtk_widget_get_settings(GTK_WIDGET(window)), "gtk-application-prefer-dark-theme",
                 config.theme == Theme::dark ? TRUE : FALSE, nullptr);
  }
  if (config.background) {
    const Rgba& c = *config.background;
    // Painted by the window and the view alike, so no white flash shows
    // between the window appearing and the page's first paint.
    char css[160];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", unsigned{c.r},
                  unsigned{c.g}, unsigned{c.b}, c.a / 255.0);
    w->css = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(w->css.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(w->css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(w->view.get(), &rgba);
  }

  w->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->box));
  gtk_box_pack_end(w->box, GTK_WIDGET(w->view.get()), TRUE, TRUE, 0);
  if (menu_) install_menu_bar(*w, *menu_);

  connect(*w, window, "delete-event", on_delete_event);
  connect(*w, window, "destroy", on_destroy);
  connect(*w, window, "configure-event", on_configure, /*after=*/true);
  connect(*w, window, "notify::is-active", on_active_changed);
  connect(*w, w->view.get(), "decide-policy", on_decide_policy);
  connect(*w, w->view.get(), "load-changed", on_load_changed);
  connect(*w, w->view.get(), "resource-load-started", on_resource_load_started);
  connect(*w, w->view.get(), "load-failed", on_load_failed);
  connect(*w, w->view.get(), "create", on_create);
  watch_downloads(*w);

  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  gtk_widget_show_all(GTK_WIDGET(w->box));
  gtk_widget_grab_focus(GTK_WIDGET(w->view.get()));
  if (!config.focus) gtk_window_set_focus_on_map(window, FALSE);

  WebWindow& created = *w;
  windows_.emplace(config.label, std::move(w));
  webkit_web_view_load_uri(created.view.get(), initial_url(config.url).c_str());
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(window));
    if (config.focus) gtk_window_present(window);
  }
  return {};
}

void WebKitEngine::window_request(std::string_view label, const WindowRequest& request) {
  // Always from the loop, never inside the caller: requests often come from a
  // hook that WebKit is calling for this very view.
  post([this, label = std::string(label), request] {
    WebWindow* w = find_window(label);
    if (w == nullptr) return;
    switch (request.kind) {
      case WindowRequestKind::show:
        gtk_widget_show(GTK_WIDGET(w->window.get()));
        gtk_window_present(w->window.get());
        break;
      case WindowRequestKind::focus:
        gtk_window_present(w->window.get());
        gtk_widget_grab_focus(GTK_WIDGET(w->view.get()));
        break;
      case WindowRequestKind::navigate:
        webkit_web_view_load_uri(w->view.get(), request.text.c_str());
        break;
      case WindowRequestKind::eval:
        webkit_web_view_evaluate_javascript(w->view.get(), request.text.c_str(),
                                            static_cast<gssize>(request.text.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        break;
      case WindowRequestKind::close:
        close_window(*w);
        break;
    }
  });
}

void WebKitEngine::evaluate(std::string_view label, std::string script,
                            std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  WebWindow* w = find_window(label);
  if (w == nullptr) {
    done(std::nullopt);
    return;
  }
  auto* carried = new Done(std::move(done));
  webkit_web_view_evaluate_javascript(
      w->view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        guarded("script result", [&] {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          std::optional<std::string> json;
          if (value != nullptr) {
            if (char* text = jsc_value_to_json(value, 0)) {
              json = text;
              g_free(text);
            }
            g_object_unref(value);
          }
          if (error != nullptr) g_error_free(error);
          (*finish)(std::move(json));
        });
      },
      carried);
}

std::optional<WindowGeometry> WebKitEngine::geometry(std::string_view label) {
  WebWindow* w = find_window(label);
  if (w == nullptr) return std::nullopt;
  return w->measure();
}

std::vector<Rect> WebKitEngine::work_areas() {
  std::vector<Rect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return areas;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    if (r.width <= 0 || r.height <= 0) continue;
    const Rect area{r.x, r.y, r.width, r.height};
    if (monitor == primary) {
      areas.insert(areas.begin(), area);
    } else {
      areas.push_back(area);
    }
  }
  return areas;
}

}  // namespace mirva::platform::gtk
