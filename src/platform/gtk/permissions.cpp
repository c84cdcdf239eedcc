// What pages ask of the user: WebKit's permission requests go to the
// application with what the engine knows of them, notifications it shows
// bring their window forward when clicked, and the application's questions
// are dialogs attached to a window.
//
// WebKitGTK does not say which frame asked for a permission: a request object
// tells its kind (and for user media, which devices), nothing of its frame or
// origin. What is known: the view's URI is the top-level document's, and
// WebKit's Permissions Policy already keeps frames of another origin from
// asking for the policy-controlled features (location, camera, microphone,
// screen, ...) unless the top document delegated them. What is added here:
// the top document's page-world wrapper (permission_asks.js) tells, through
// the isolated world, just before it asks; a request is the top document's
// only when such a word of its kind came first, lately, and each word is
// taken by one request. A frame's request gets no word and is reported as a
// frame's, whatever its origin.
#include <algorithm>

#include "platform/gtk/engine_impl.h"

namespace mirva::platform::gtk {

namespace {

// From the page's call to WebKit's request: one hop of IPC, within the same
// turn of the loop normally; a word left unused longer is forgotten.
constexpr gint64 kAskLife = 5 * G_USEC_PER_SEC;
constexpr std::size_t kMaxAsks = 16;

struct Classified {
  PermissionKind kind = PermissionKind::other;
  const char* ask = nullptr;  // the wrapper's word for it; none: never the top document's
};

Classified classify(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::notifications, "notifications"};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::geolocation, "geolocation"};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return {PermissionKind::screen, "screen"};
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return {PermissionKind::camera_and_microphone, "user-media"};
    if (video) return {PermissionKind::camera, "user-media"};
    if (audio) return {PermissionKind::microphone, "user-media"};
    return {};
  }
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {PermissionKind::clipboard, "clipboard"};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {PermissionKind::device_info, "device-info"};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {PermissionKind::pointer_lock, "pointer-lock"};
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {PermissionKind::media_keys, "media-keys"};
  // Storage access is asked by a frame of another site by its very nature.
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return {PermissionKind::website_data, nullptr};
  return {};
}

std::optional<url::Url> take_frame_ask(WebWindow& w, const char* kind) {
  if (kind == nullptr) return std::nullopt;
  const gint64 now = g_get_monotonic_time();
  auto& asks = w.frame_asks;
  std::erase_if(asks, [now](const auto& a) { return a.until < now; });
  const auto it = std::find_if(asks.begin(), asks.end(), [&](const auto& a) { return a.kind == kind; });
  if (it == asks.end()) return std::nullopt;
  url::Url origin = it->origin;
  asks.erase(it);
  return origin;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  // Held until answered; an answer that never comes is a refusal (the reply's
  // last copy going unanswered), so an exception below refuses too.
  std::shared_ptr<WebKitPermissionRequest> held(static_cast<WebKitPermissionRequest*>(g_object_ref(request)),
                                                [](WebKitPermissionRequest* r) { g_object_unref(r); });
  PermissionReply reply([held](bool allowed) {
    if (allowed) {
      webkit_permission_request_allow(held.get());
    } else {
      webkit_permission_request_deny(held.get());
    }
  });
  guarded("permission request", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    const Classified what = classify(request);
    const char* uri = webkit_web_view_get_uri(view);
    auto page = url::Url::parse(uri != nullptr ? uri : "");
    if (!page) {
      reply.refuse();
      return;
    }
    auto origin = url::Url::parse(page->origin());
    if (!origin) origin = page;  // an opaque origin ("null"): the page's URL tells what it is
    const bool top = take_page_ask(w, what.ask);
    // A frame's request is the frame's origin's when the frame said so; one
    // that said nothing (it went round its page-world wrapper) stays under
    // the page's, as a frame's.
    if (!top) {
      if (auto frame = take_frame_ask(w, what.ask)) origin = std::move(*frame);
    }
    w.engine->host().permission(w.label, PermissionRequest{what.kind, std::move(*origin), top}, std::move(reply));
  });
  return TRUE;
}

// The Permissions API's names of what the application can answer for.
std::optional<PermissionKind> queried_kind(std::string_view name) {
  if (name == "notifications") return PermissionKind::notifications;
  if (name == "geolocation") return PermissionKind::geolocation;
  if (name == "camera") return PermissionKind::camera;
  if (name == "microphone") return PermissionKind::microphone;
  if (name == "display-capture") return PermissionKind::screen;
  if (name == "clipboard-read") return PermissionKind::clipboard;
  return std::nullopt;
}

// A query, unlike a request, names the querying document's origin; it is
// taken as the top document's when it is that document's origin (a frame of
// the same origin cannot be told from it).
gboolean on_query_permission_state(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer data) {
  return guarded("permission query", [&]() -> gboolean {
    auto& w = *static_cast<WebWindow*>(data);
    const char* name = webkit_permission_state_query_get_name(query);
    const auto kind = queried_kind(name != nullptr ? name : "");
    WebKitSecurityOrigin* asking = webkit_permission_state_query_get_security_origin(query);
    if (!kind || asking == nullptr) return FALSE;  // WebKit's own answer: prompt
    GCharPtr asking_text(webkit_security_origin_to_string(asking));
    auto origin = url::Url::parse(asking_text ? asking_text.get() : "");
    const char* uri = webkit_web_view_get_uri(view);
    auto page = url::Url::parse(uri != nullptr ? uri : "");
    if (!origin) return FALSE;
    const bool top = page && page->origin() == origin->origin();
    const PermissionState state = w.engine->host().permission_state(w.label, PermissionRequest{*kind, *origin, top});
    webkit_permission_state_query_finish(query, state == PermissionState::granted  ? WEBKIT_PERMISSION_STATE_GRANTED
                                                : state == PermissionState::denied ? WEBKIT_PERMISSION_STATE_DENIED
                                                                                   : WEBKIT_PERMISSION_STATE_PROMPT);
    return TRUE;
  });
}

// Notifications are shown by WebKit's own handler (the desktop's
// notification service); a click on one brings the window that showed it
// forward.
struct NotificationOwner {
  WebKitEngine* engine;
  std::weak_ptr<int> alive;
  std::string label;
};

void on_notification_clicked(WebKitNotification*, gpointer data) {
  guarded("notification click", [&] {
    auto* owner = static_cast<NotificationOwner*>(data);
    if (owner->alive.expired()) return;
    owner->engine->present_window(owner->label);
  });
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer data) {
  return guarded("notification", [&]() -> gboolean {
    auto& w = *static_cast<WebWindow*>(data);
    // Only a page allowed to notify gets here; how often is the
    // application's to bound. Dropped means handled: nothing is shown.
    auto page = url::Url::parse(view_uri(view));
    auto origin = page ? url::Url::parse(page->origin()) : std::nullopt;
    if (!origin || !w.engine->host().notification(w.label, *origin)) return TRUE;
    auto* owner = new NotificationOwner{w.engine, w.engine->alive_token(), w.label};
    g_signal_connect_data(
        notification, "clicked", G_CALLBACK(on_notification_clicked), owner,
        [](gpointer p, GClosure*) { delete static_cast<NotificationOwner*>(p); }, GConnectFlags(0));
    return FALSE;
  });
}

void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
  guarded("question answer", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    auto it = std::find_if(w.questions.begin(), w.questions.end(),
                           [&](const auto& q) { return q->dialog.get() == GTK_WIDGET(dialog); });
    if (it == w.questions.end()) return;
    std::unique_ptr<OpenQuestion> question = std::move(*it);
    w.questions.erase(it);
    const Answer answer = response == GTK_RESPONSE_ACCEPT   ? Answer::accepted
                          : response == GTK_RESPONSE_REJECT ? Answer::refused
                                                            : Answer::dismissed;
    question->close();
    if (question->answered) question->answered(answer);
  });
}

}  // namespace

OpenQuestion::~OpenQuestion() { close(); }

void OpenQuestion::close() {
  connection = SignalConnection();
  if (auto widget = std::move(dialog)) gtk_widget_destroy(widget.get());
}

void watch_permissions(WebWindow& w, std::string start_url) {
  w.start_url = std::move(start_url);
  connect_signal(w, w.view.get(), "permission-request", on_permission_request);
  connect_signal(w, w.view.get(), "show-notification", on_show_notification);
  connect_signal(w, w.view.get(), "query-permission-state", on_query_permission_state);
}

bool take_page_ask(WebWindow& w, const char* kind) {
  if (kind == nullptr) return false;
  const gint64 now = g_get_monotonic_time();
  auto& asks = w.permission_asks;
  std::erase_if(asks, [now](const auto& a) { return a.second < now; });
  const auto it = std::find_if(asks.begin(), asks.end(), [&](const auto& a) { return a.first == kind; });
  if (it == asks.end()) return false;
  asks.erase(it);
  return true;
}

void note_frame_ask(WebWindow& w, const std::string& kind, const std::string& origin) {
  static constexpr const char* kWords[] = {"notifications", "geolocation", "user-media",   "screen",
                                           "clipboard",     "device-info", "pointer-lock", "media-keys"};
  if (std::none_of(std::begin(kWords), std::end(kWords), [&](const char* word) { return kind == word; })) return;
  auto parsed = url::Url::parse(origin);
  // Only a web origin, in its own written form: anything else is not one.
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->origin() != origin) return;
  const gint64 now = g_get_monotonic_time();
  auto& asks = w.frame_asks;
  std::erase_if(asks, [now](const auto& a) { return a.until < now; });
  if (asks.size() >= kMaxAsks) asks.pop_front();
  asks.push_back({kind, std::move(*parsed), now + kAskLife});
}

void note_activation(WebWindow& w) {
  w.activation_at = g_get_monotonic_time();
  w.history_activation = true;
  vouch_for_activation(w);
}

void note_permission_ask(WebWindow& w, const std::string& kind) {
  static constexpr const char* kWords[] = {"notifications", "geolocation",  "user-media", "screen", "clipboard",
                                           "device-info",   "pointer-lock", "media-keys", "print"};
  if (std::none_of(std::begin(kWords), std::end(kWords), [&](const char* word) { return kind == word; })) return;
  const gint64 now = g_get_monotonic_time();
  auto& asks = w.permission_asks;
  std::erase_if(asks, [now](const auto& a) { return a.second < now; });
  if (asks.size() >= kMaxAsks) asks.pop_front();
  asks.emplace_back(kind, now + kAskLife);
}

void WebKitEngine::ask(std::string_view label, const Question& question, std::function<void(Answer)> answered) {
  loop_thread::check("WebKitEngine::ask");
  WebWindow* w = find_window(label);
  if (w == nullptr || tearing_down_) {
    // Never inside the caller: the answer may call it again.
    post([answered = std::move(answered)] {
      if (answered) answered(Answer::dismissed);
    });
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(w->window.get(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", question.text.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), question.refuse.c_str(), GTK_RESPONSE_REJECT, question.accept.c_str(),
                         GTK_RESPONSE_ACCEPT, nullptr);
  if (const char* title = gtk_window_get_title(w->window.get())) gtk_window_set_title(GTK_WINDOW(dialog), title);
  // GTK names a question dialog by its type ("Question", in the system's
  // language): a screen reader announces the application's own words
  // instead, then reads the question from the dialog's text.
  if (AtkObject* accessible = gtk_widget_get_accessible(dialog)) {
    atk_object_set_name(accessible, host().texts().question_title.c_str());
    atk_object_set_description(accessible, question.text.c_str());
  }
  auto open = std::make_unique<OpenQuestion>();
  open->dialog = retain(dialog);
  open->answered = std::move(answered);
  const gulong id = g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), w);
  open->connection = SignalConnection(dialog, id);
  w->questions.push_back(std::move(open));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

std::vector<std::string> WebKitEngine::questions(std::string_view label) {
  loop_thread::check("WebKitEngine::questions");
  std::vector<std::string> out;
  WebWindow* w = find_window(label);
  if (w == nullptr) return out;
  for (const auto& q : w->questions) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_object_get_property(G_OBJECT(q->dialog.get()), "text", &value);
    const char* text = g_value_get_string(&value);
    out.emplace_back(text != nullptr ? text : "");
    g_value_unset(&value);
  }
  return out;
}

bool WebKitEngine::respond(std::string_view label, Answer answer) {
  loop_thread::check("WebKitEngine::respond");
  WebWindow* w = find_window(label);
  if (w == nullptr || w->questions.empty()) return false;
  const gint response = answer == Answer::accepted  ? GTK_RESPONSE_ACCEPT
                        : answer == Answer::refused ? GTK_RESPONSE_REJECT
                                                    : GTK_RESPONSE_DELETE_EVENT;
  gtk_dialog_response(GTK_DIALOG(w->questions.front()->dialog.get()), response);
  return true;
}

void WebKitEngine::forget_permissions() {
  loop_thread::check("WebKitEngine::forget_permissions");
  // A web process keeps the notification answers it was given (and WebKit
  // grants again from them without asking) for as long as it lives; a new one
  // starts from what `initialize-notification-permissions` gives it, which
  // here is nothing. So each page starts over in a new process.
  post([this] {
    for (auto& [label, w] : windows_) restart_page_process(*w);
  });
}

// A web process asks nothing for a notification permission it was given at
// its start, and a page reads `Notification.permission` from it: each new one
// is given what the application answers for the origin of each window's page.
void WebKitEngine::watch_notification_permissions() {
  auto on_initialize = +[](WebKitWebContext* context, gpointer data) {
    guarded("notification permissions", [&] {
      auto& engine = *static_cast<WebKitEngine*>(data);
      if (engine.host_ == nullptr || engine.tearing_down_) return;
      GList* allowed = nullptr;
      GList* denied = nullptr;
      for (const auto& [label, w] : engine.windows_) {
        // Before its first load starts, a view has no URI yet: its page is the one it was created for.
        const char* uri = webkit_web_view_get_uri(w->view.get());
        auto page = url::Url::parse(uri != nullptr ? uri : w->start_url);
        if (!page || (page->scheme() != "http" && page->scheme() != "https")) continue;
        auto origin = url::Url::parse(page->origin());
        if (!origin) continue;
        const std::string text = origin->origin();
        const PermissionState state =
            engine.host_->permission_state(label, PermissionRequest{PermissionKind::notifications, *origin, true});
        if (state == PermissionState::prompt) continue;
        WebKitSecurityOrigin* security = webkit_security_origin_new_for_uri(text.c_str());
        if (security == nullptr) continue;
        if (state == PermissionState::granted) {
          allowed = g_list_prepend(allowed, security);
        } else {
          denied = g_list_prepend(denied, security);
        }
      }
      webkit_web_context_initialize_notification_permissions(context, allowed, denied);
      g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
      g_list_free_full(denied, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
    });
  };
  const gulong id =
      g_signal_connect(context_.get(), "initialize-notification-permissions", G_CALLBACK(on_initialize), this);
  notification_permissions_ = SignalConnection(context_.get(), id);
}

void WebKitEngine::present_window(const std::string& label) {
  WebWindow* w = find_window(label);
  if (w == nullptr) return;
  gtk_widget_show(GTK_WIDGET(w->window.get()));
  gtk_window_present(w->window.get());
}

}  // namespace mirva::platform::gtk
