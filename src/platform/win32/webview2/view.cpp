#include "platform/win32/webview2/view.h"

#include <shlwapi.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/page/scripts.h"

namespace mirva::platform::win32::webview2 {

namespace {

// The platform's half of the bridge has no script world of its own here:
// WebView2 runs every script added on document creation in the page's world.
// So that half is page code like any other, and nothing it says is believed:
//  - the caller's URL is the message's Source, which the runtime gives for the
//    document that posted, never the `url` the half writes;
//  - only command calls pass (`request`). Its other messages (a leaving link,
//    a click vouching for a download, a permission ask, history keys) tell
//    what the user did, which a page script could make up in this world: they
//    are answered at once and never sent;
//  - a page can post by itself, bypassing the half's limits: the size and
//    depth are the core's checks anyway, and the host answers each call before
//    returning, so nothing queues on this side.
// Replies come back in the order of the calls (each message gets exactly one
// reply, at once), so the half matches them by order. A page that posts by
// itself only muddles its own replies, never another document's.
constexpr const char* kNativePost = R"js((function () {
  var webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== "function") return null;
  var send = webview.postMessage.bind(webview);
  var waiting = [];
  webview.addEventListener("message", function (event) {
    var reply = event.data;
    if (!reply || reply.mirvaReply !== true) return;
    var next = waiting.shift();
    if (!next) return;
    if (reply.ok === true) next.resolve(String(reply.text));
    else next.reject(new Error(String(reply.text)));
  });
  return function (message) {
    if (!message || typeof message.request !== "string") return Promise.resolve("null");
    return new Promise(function (resolve, reject) {
      waiting.push({ resolve: resolve, reject: reject });
      send(message.request);
    });
  };
})())js";

std::optional<url::Url> parse_url(const std::string& text) { return url::Url::parse(text); }

std::string edit_script(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::undo:
      return "document.execCommand('undo')";
    case PredefinedKind::redo:
      return "document.execCommand('redo')";
    case PredefinedKind::cut:
      return "document.execCommand('cut')";
    case PredefinedKind::copy:
      return "document.execCommand('copy')";
    case PredefinedKind::paste:
      return "document.execCommand('paste')";
    case PredefinedKind::select_all:
      return "document.execCommand('selectAll')";
    default:
      return {};
  }
}

class View;

// What a view's handlers hold: they may be called after the view is gone
// (a completion already queued), and then do nothing.
struct Alive {
  View* view = nullptr;
};

class View final : public WebView {
 public:
  View(ComPtr<ICoreWebView2Environment> environment, ComPtr<ICoreWebView2Controller> controller,
       ComPtr<ICoreWebView2> web, WebViewParams params)
      : environment_(std::move(environment)),
        controller_(std::move(controller)),
        web_(std::move(web)),
        params_(std::move(params)),
        alive_(std::make_shared<Alive>(Alive{this})) {}

  View(const View&) = delete;
  View& operator=(const View&) = delete;

  ~View() override {
    alive_->view = nullptr;
    for (auto& undo : subscriptions_) undo();
    for (auto& download : downloads_) download.operation->remove_StateChanged(download.token);
    downloads_.clear();
    if (controller_) controller_->Close();
  }

  Result<void> attach();
  void add_scripts(std::vector<std::string> scripts, std::function<void(Result<void>)> done);

  void navigate(const std::string& url) override { web_->Navigate(widen(url).c_str()); }
  void eval(const std::string& script) override { web_->ExecuteScript(widen(script).c_str(), nullptr); }
  void go_back() override { web_->GoBack(); }
  void go_forward() override { web_->GoForward(); }
  void reload(bool /*bypass_cache*/) override {
    // WebView2 has no reload that skips the cache on this interface.
    web_->Reload();
  }
  void edit(PredefinedKind command) override {
    const std::string script = edit_script(command);
    if (!script.empty()) web_->ExecuteScript(widen(script).c_str(), nullptr);
  }
  void set_bounds(const RECT& bounds) override { controller_->put_Bounds(bounds); }
  void focus() override { controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); }

 private:
  // Registers `body` for one event through `add`; `remove` undoes it when
  // the view goes. The body runs only while the view exists, and no
  // exception of it reaches the runtime.
  template <class Interface, class... Args>
  HRESULT subscribe(const std::type_identity_t<std::function<HRESULT(Interface*, EventRegistrationToken*)>>& add,
                    std::function<void(EventRegistrationToken)> remove,
                    std::type_identity_t<std::function<void(Args...)>> body) {
    std::weak_ptr<Alive> alive = alive_;
    auto handler = Handler<Interface, Args...>::make([alive, body = std::move(body)](Args... args) -> HRESULT {
      auto held = alive.lock();
      if (!held || held->view == nullptr) return S_OK;
      try {
        body(args...);
      } catch (...) {
        // Dropped at the runtime's boundary: the event is simply not handled.
      }
      return S_OK;
    });
    EventRegistrationToken token{};
    const HRESULT hr = add(handler.get(), &token);
    if (SUCCEEDED(hr)) subscriptions_.push_back([remove = std::move(remove), token] { remove(token); });
    return hr;
  }

  EngineHost& host() const { return *params_.host; }
  const std::string& label() const { return params_.label; }
  std::string source() const {
    return take_string([&](LPWSTR* out) { return web_->get_Source(out); });
  }

  void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  void on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  void on_permission(ICoreWebView2PermissionRequestedEventArgs* args);
  void on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_download(ICoreWebView2DownloadStartingEventArgs* args);
  void on_download_state(ICoreWebView2DownloadOperation* operation);
  void reply(std::uint64_t document, bool ok, const std::string& text);

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_;
  WebViewParams params_;
  std::shared_ptr<Alive> alive_;
  std::vector<std::function<void()>> subscriptions_;

  // The document shown: counted up at every top-level navigation, so a reply
  // meant for the document before it is dropped.
  std::uint64_t document_ = 0;
  struct Load {
    std::uint64_t id = 0;
    std::string url;
    bool user_gesture = false;
    bool refused = false;
    bool own = false;  // the engine's own page (an error page): neither judged nor reported
  } load_;
  bool own_page_next_ = false;

  struct Download {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    EventRegistrationToken token{};
    std::string url;
  };
  std::vector<Download> downloads_;
};

Result<void> View::attach() {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(web_->get_Settings(settings.put())) || !settings) {
    return make_error(ErrorKind::failed, "WebView2 gave no settings object");
  }
  settings->put_IsScriptEnabled(TRUE);
  settings->put_IsWebMessageEnabled(TRUE);
  settings->put_AreDefaultScriptDialogsEnabled(TRUE);
  settings->put_IsStatusBarEnabled(FALSE);
  // As on Linux: no inspector in any build.
  settings->put_AreDevToolsEnabled(FALSE);
  // The default menu keeps the editing items the user expects in a text
  // field; with the developer tools off it has no inspector entry either.
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsZoomControlEnabled(TRUE);
  // Failed loads show the application's error page, not the runtime's.
  settings->put_IsBuiltInErrorPageEnabled(FALSE);

  if (params_.parent != nullptr) {
    RECT client{};
    if (GetClientRect(params_.parent, &client)) controller_->put_Bounds(client);
  }
  if (params_.window != nullptr && params_.window->config.background) {
    const Rgba& c = *params_.window->config.background;
    // WebView2 takes only an opaque or a fully transparent colour.
    const COREWEBVIEW2_COLOR colour{static_cast<BYTE>(c.a == 0 ? 0 : 255), c.r, c.g, c.b};
    if (auto second = controller_.query<ICoreWebView2Controller2>()) second->put_DefaultBackgroundColor(colour);
  }
  if (params_.zoom > 0) controller_->put_ZoomFactor(params_.zoom);

  using Web = ICoreWebView2*;
  HRESULT hr = subscribe<ICoreWebView2NavigationStartingEventHandler, Web, ICoreWebView2NavigationStartingEventArgs*>(
      [this](auto* h, auto* t) { return web_->add_NavigationStarting(h, t); },
      [this](EventRegistrationToken t) { web_->remove_NavigationStarting(t); },
      [this](Web, ICoreWebView2NavigationStartingEventArgs* a) { on_navigation_starting(a); });
  if (SUCCEEDED(hr)) {
    hr = subscribe<ICoreWebView2NavigationCompletedEventHandler, Web, ICoreWebView2NavigationCompletedEventArgs*>(
        [this](auto* h, auto* t) { return web_->add_NavigationCompleted(h, t); },
        [this](EventRegistrationToken t) { web_->remove_NavigationCompleted(t); },
        [this](Web, ICoreWebView2NavigationCompletedEventArgs* a) { on_navigation_completed(a); });
  }
  if (SUCCEEDED(hr)) {
    hr = subscribe<ICoreWebView2WebMessageReceivedEventHandler, Web, ICoreWebView2WebMessageReceivedEventArgs*>(
        [this](auto* h, auto* t) { return web_->add_WebMessageReceived(h, t); },
        [this](EventRegistrationToken t) { web_->remove_WebMessageReceived(t); },
        [this](Web, ICoreWebView2WebMessageReceivedEventArgs* a) { on_message(a); });
  }
  if (SUCCEEDED(hr)) {
    hr = subscribe<ICoreWebView2NewWindowRequestedEventHandler, Web, ICoreWebView2NewWindowRequestedEventArgs*>(
        [this](auto* h, auto* t) { return web_->add_NewWindowRequested(h, t); },
        [this](EventRegistrationToken t) { web_->remove_NewWindowRequested(t); },
        [this](Web, ICoreWebView2NewWindowRequestedEventArgs* a) { on_new_window(a); });
  }
  if (SUCCEEDED(hr)) {
    hr = subscribe<ICoreWebView2PermissionRequestedEventHandler, Web, ICoreWebView2PermissionRequestedEventArgs*>(
        [this](auto* h, auto* t) { return web_->add_PermissionRequested(h, t); },
        [this](EventRegistrationToken t) { web_->remove_PermissionRequested(t); },
        [this](Web, ICoreWebView2PermissionRequestedEventArgs* a) { on_permission(a); });
  }
  if (SUCCEEDED(hr)) {
    hr = subscribe<ICoreWebView2ProcessFailedEventHandler, Web, ICoreWebView2ProcessFailedEventArgs*>(
        [this](auto* h, auto* t) { return web_->add_ProcessFailed(h, t); },
        [this](EventRegistrationToken t) { web_->remove_ProcessFailed(t); },
        [this](Web, ICoreWebView2ProcessFailedEventArgs* a) { on_process_failed(a); });
  }
  if (SUCCEEDED(hr)) {
    hr = subscribe<ICoreWebView2WebResourceRequestedEventHandler, Web, ICoreWebView2WebResourceRequestedEventArgs*>(
        [this](auto* h, auto* t) { return web_->add_WebResourceRequested(h, t); },
        [this](EventRegistrationToken t) { web_->remove_WebResourceRequested(t); },
        [this](Web, ICoreWebView2WebResourceRequestedEventArgs* a) { on_resource(a); });
  }
  if (SUCCEEDED(hr)) {
    const std::wstring filter = widen(std::string(kLocalScheme) + "://" + kLocalHost + "/*");
    hr = web_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  if (SUCCEEDED(hr)) {
    hr = subscribe<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                   ICoreWebView2AcceleratorKeyPressedEventArgs*>(
        [this](auto* h, auto* t) { return controller_->add_AcceleratorKeyPressed(h, t); },
        [this](EventRegistrationToken t) { controller_->remove_AcceleratorKeyPressed(t); },
        [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* a) { on_key(a); });
  }
  if (SUCCEEDED(hr)) {
    hr = subscribe<ICoreWebView2ZoomFactorChangedEventHandler, ICoreWebView2Controller*, IUnknown*>(
        [this](auto* h, auto* t) { return controller_->add_ZoomFactorChanged(h, t); },
        [this](EventRegistrationToken t) { controller_->remove_ZoomFactorChanged(t); },
        [this](ICoreWebView2Controller*, IUnknown*) {
          double zoom = 0;
          if (SUCCEEDED(controller_->get_ZoomFactor(&zoom)) && zoom > 0) host().zoom_changed(label(), zoom);
        });
  }
  if (FAILED(hr)) return make_error(ErrorKind::failed, "cannot connect to the WebView2 events");
  // Downloads came with a later runtime: without it WebView2 keeps its own
  // download handling, which saves nothing without the user's choice.
  if (auto fourth = web_.query<ICoreWebView2_4>()) {
    ComPtr<ICoreWebView2_4> held = fourth;
    subscribe<ICoreWebView2DownloadStartingEventHandler, Web, ICoreWebView2DownloadStartingEventArgs*>(
        [held](auto* h, auto* t) { return held->add_DownloadStarting(h, t); },
        [held](EventRegistrationToken t) { held->remove_DownloadStarting(t); },
        [this](Web, ICoreWebView2DownloadStartingEventArgs* a) { on_download(a); });
  }
  return {};
}

void View::add_scripts(std::vector<std::string> scripts, std::function<void(Result<void>)> done) {
  // One at a time, each added once the one before is in: the order the
  // runtime runs them in is then the order given, whatever it does with
  // calls made at once.
  struct Queue {
    std::deque<std::string> left;
    std::function<void(Result<void>)> done;
  };
  auto queue = std::make_shared<Queue>(Queue{{scripts.begin(), scripts.end()}, std::move(done)});
  auto next = std::make_shared<std::function<void()>>();
  std::weak_ptr<Alive> alive = alive_;
  std::weak_ptr<std::function<void()>> weak_next = next;
  *next = [this, queue, alive, weak_next] {
    if (queue->left.empty()) {
      auto done = std::move(queue->done);
      done(Result<void>{});
      return;
    }
    const std::wstring script = widen(queue->left.front());
    queue->left.pop_front();
    auto handler = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::make(
        [queue, alive, keep = weak_next.lock()](HRESULT hr, LPCWSTR) -> HRESULT {
          auto held = alive.lock();
          if (!held || held->view == nullptr || !queue->done) return S_OK;
          if (FAILED(hr)) {
            auto done = std::move(queue->done);
            done(make_error(ErrorKind::failed, "WebView2 refused a page script"));
            return S_OK;
          }
          (*keep)();
          return S_OK;
        });
    if (FAILED(web_->AddScriptToExecuteOnDocumentCreated(script.c_str(), handler.get())) && queue->done) {
      auto done = std::move(queue->done);
      done(make_error(ErrorKind::failed, "cannot add a page script to WebView2"));
    }
  };
  (*next)();
}

void View::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  const std::string uri = take_string([&](LPWSTR* out) { return args->get_Uri(out); });
  UINT64 id = 0;
  args->get_NavigationId(&id);
  BOOL redirected = FALSE;
  args->get_IsRedirected(&redirected);
  // A hop of a load already judged keeps that load's gesture and own-ness.
  const bool same_load = redirected != FALSE && id == load_.id;
  if (std::exchange(own_page_next_, false) || (same_load && load_.own)) {
    ++document_;
    load_ = Load{id, uri, false, false, true};
    return;
  }
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  const bool gesture = same_load ? load_.user_gesture : user != FALSE;
  auto parsed = parse_url(uri);
  // A target that does not even parse is not loaded.
  const bool allowed = parsed && host().navigation(label(), NavigationRequest{*parsed, gesture});
  if (!allowed) {
    args->put_Cancel(TRUE);
    load_ = Load{id, uri, gesture, true, false};
    return;
  }
  ++document_;
  const bool report = !same_load;
  load_ = Load{id, uri, gesture, false, false};
  if (report) host().page_load(label(), PageLoadEvent{PageLoadEvent::Kind::started, std::move(*parsed)});
}

void View::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  UINT64 id = 0;
  args->get_NavigationId(&id);
  if (id != load_.id || load_.refused || load_.own) return;
  auto parsed = parse_url(load_.url);
  if (!parsed) return;
  BOOL success = FALSE;
  args->get_IsSuccess(&success);
  if (success != FALSE) {
    host().page_load(label(), PageLoadEvent{PageLoadEvent::Kind::finished, std::move(*parsed)});
    return;
  }
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  args->get_WebErrorStatus(&status);
  const auto failure = load_failure_of(status);
  if (!failure) return;
  auto page = host().load_failed(label(), PageLoadEvent{PageLoadEvent::Kind::failed, std::move(*parsed), *failure});
  if (!page) return;
  // The error page's own navigation is the engine's: not judged, not told.
  own_page_next_ = true;
  if (FAILED(web_->NavigateToString(widen(page->html).c_str()))) own_page_next_ = false;
}

void View::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  const std::string from = take_string([&](LPWSTR* out) { return args->get_Source(out); });
  // Only the document shown speaks for the page: a message whose sender is
  // not the top-level document (a frame's, arriving here by any route) is
  // not the page's.
  if (from.empty() || from != source()) return;
  LPWSTR raw = nullptr;
  // Anything but a string (an object a page posted) is no call of the bridge.
  const HRESULT hr = args->TryGetWebMessageAsString(&raw);
  if (FAILED(hr) || raw == nullptr) {
    if (raw != nullptr) CoTaskMemFree(raw);
    return;
  }
  const std::string request = narrow(raw);
  CoTaskMemFree(raw);
  const std::uint64_t document = document_;
  std::weak_ptr<Alive> alive = alive_;
  host().invoke(label(), from, request, [alive, document](bool ok, std::string text) {
    auto held = alive.lock();
    if (held && held->view != nullptr) held->view->reply(document, ok, text);
  });
}

void View::reply(std::uint64_t document, bool ok, const std::string& text) {
  // The document that asked is gone: its answer would reach the next one.
  if (document != document_) return;
  const nlohmann::json message{{"mirvaReply", true}, {"ok", ok}, {"text", text}};
  web_->PostWebMessageAsJson(widen(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
}

void View::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // First, whatever follows: WebView2 never opens a window of its own.
  args->put_Handled(TRUE);
  const std::string uri = take_string([&](LPWSTR* out) { return args->get_Uri(out); });
  auto parsed = parse_url(uri);
  if (!parsed) return;
  BOOL user = FALSE;
  args->get_IsUserInitiated(&user);
  NewWindowRequest request{std::move(*parsed), std::nullopt, user != FALSE};
  ComPtr<ICoreWebView2WindowFeatures> features;
  if (SUCCEEDED(args->get_WindowFeatures(features.put())) && features) {
    BOOL has_size = FALSE;
    UINT32 width = 0;
    UINT32 height = 0;
    if (SUCCEEDED(features->get_HasSize(&has_size)) && has_size != FALSE && SUCCEEDED(features->get_Width(&width)) &&
        SUCCEEDED(features->get_Height(&height))) {
      request.size = Size{static_cast<double>(width), static_cast<double>(height)};
    }
  }
  // Whatever the answer, the application's hook opens what it wants where it
  // wants; the page gets no window object either way.
  (void)host().new_window(label(), request);
}

// The page's process sees keys first, so the window's loop never does: the
// presses WebView2 reports here (those with Ctrl or Alt, function keys, ...)
// go to the window, and one that the menu bar takes is kept from the page.
void View::on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  COREWEBVIEW2_KEY_EVENT_KIND kind{};
  UINT key = 0;
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return;
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN && kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN) return;
  LPARAM modifiers = 0;
  if (GetKeyState(VK_CONTROL) < 0) modifiers |= kViewKeyCtrl;
  if (GetKeyState(VK_SHIFT) < 0) modifiers |= kViewKeyShift;
  if (GetKeyState(VK_MENU) < 0) modifiers |= kViewKeyAlt;
  if (params_.parent == nullptr) return;
  if (SendMessageW(params_.parent, kViewKeyMessage, static_cast<WPARAM>(key), modifiers) == 1) {
    args->put_Handled(TRUE);
  }
}

// Every permission a page asks for goes to the application, which answers
// it: WebView2 never shows its own prompt. WebView2 does not say whether the
// top document or a frame inside it asked, so no request passes for the top
// document's own.
void View::on_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
  auto refuse = [args] { args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY); };
  COREWEBVIEW2_PERMISSION_KIND kind{};
  const auto origin = url::Url::parse(take_string([&](LPWSTR* out) { return args->get_Uri(out); }));
  if (!origin || FAILED(args->get_PermissionKind(&kind))) return refuse();
  PermissionKind asked = PermissionKind::other;
  switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
      asked = PermissionKind::microphone;
      break;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
      asked = PermissionKind::camera;
      break;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
      asked = PermissionKind::geolocation;
      break;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
      asked = PermissionKind::notifications;
      break;
    case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
      asked = PermissionKind::clipboard;
      break;
    default:
      break;
  }
  const PermissionRequest request{asked, *origin, false};
  // The answer may come later (a question to the user): the event waits for
  // it through a deferral.
  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return refuse();
  ComPtr<ICoreWebView2PermissionRequestedEventArgs> held(args);
  host().permission(
      label(), request, PermissionReply([held, deferral](bool allowed) {
        held->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
        deferral->Complete();
      }));
}

void View::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (FAILED(args->get_ProcessFailedKind(&kind))) return;
  auto page = parse_url(source());
  if (!page) page = parse_url(load_.url);
  if (!page) page = parse_url("about:blank");
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      if (host().page_crashed(label(), *page)) web_->Reload();
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      host().page_load(label(), PageLoadEvent{PageLoadEvent::Kind::hung, *page});
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // Every view of the environment is gone with it: nothing here can load
      // the page again.
      (void)host().page_crashed(label(), *page);
      return;
    default:
      // A frame's, a utility's or the GPU's: the runtime recovers by itself.
      return;
  }
}

void View::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  const std::string uri = take_string([&](LPWSTR* out) { return request->get_Uri(out); });
  auto parsed = parse_url(uri);
  // "app" is not a special scheme: its host parses as an opaque host.
  if (!parsed || parsed->scheme() != kLocalScheme || parsed->host_kind() != url::HostKind::opaque ||
      parsed->host_value() != kLocalHost) {
    return;
  }
  std::string path = url::percent_decode(parsed->pathname());
  if (path.empty() || path == "/") path = "/index.html";
  auto body = host().asset(path);
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!body) {
    environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
  } else {
    ComPtr<IStream> stream = ComPtr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()), static_cast<UINT>(body->size())));
    if (!stream) return;
    const std::wstring headers = widen(std::string("Content-Type: ") + content_type_for(path));
    environment_->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(), response.put());
  }
  if (response) args->put_Response(response.get());
}

void View::on_download(ICoreWebView2DownloadStartingEventArgs* args) {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) return;
  // The runtime's own download bar stays hidden: the hook decides.
  args->put_Handled(TRUE);
  const std::string uri = take_string([&](LPWSTR* out) { return operation->get_Uri(out); });
  const std::string path = take_string([&](LPWSTR* out) { return args->get_ResultFilePath(out); });
  auto parsed = parse_url(uri);
  if (!parsed) {
    args->put_Cancel(TRUE);
    return;
  }
  // WebView2 tells neither the frame nor whether the user asked: both stay
  // false, which the hook reads as the least trusted download.
  DownloadRequest request{*parsed, narrow(std::filesystem::path(widen(path)).filename().wstring()), false, false};
  if (host().download(label(), request) != DownloadDecision::save) {
    args->put_Cancel(TRUE);
    return;
  }
  EventRegistrationToken token{};
  std::weak_ptr<Alive> alive = alive_;
  auto handler = Handler<ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*, IUnknown*>::make(
      [alive](ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
        auto held = alive.lock();
        if (held && held->view != nullptr) held->view->on_download_state(sender);
        return S_OK;
      });
  if (SUCCEEDED(operation->add_StateChanged(handler.get(), &token))) {
    downloads_.push_back(Download{operation, token, uri});
  }
  host().download_event(label(),
                        DownloadEvent{DownloadEvent::Kind::started, *parsed, std::filesystem::path(widen(path))});
}

void View::on_download_state(ICoreWebView2DownloadOperation* operation) {
  auto it = std::find_if(downloads_.begin(), downloads_.end(),
                         [&](const Download& d) { return d.operation.get() == operation; });
  if (it == downloads_.end()) return;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  if (FAILED(operation->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
  const std::string file = take_string([&](LPWSTR* out) { return operation->get_ResultFilePath(out); });
  auto parsed = parse_url(it->url);
  it->operation->remove_StateChanged(it->token);
  downloads_.erase(it);
  if (!parsed) return;
  const auto kind =
      state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ? DownloadEvent::Kind::finished : DownloadEvent::Kind::failed;
  host().download_event(label(), DownloadEvent{kind, std::move(*parsed), std::filesystem::path(widen(file))});
}

}  // namespace

std::string main_frame_only(std::string_view script) {
  // A block, not a function: the script's top-level `var` and functions stay
  // globals of the page as they are on Linux. The newline before the closing
  // brace keeps a last line comment from swallowing it. `window.top` cannot be
  // redefined by a page, and no page script has run yet anyway.
  std::string text = "if (window === window.top) {\n";
  text += script;
  text += "\n}\n";
  return text;
}

std::string native_post_expression() { return kNativePost; }

std::optional<LoadFailure> load_failure_of(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return std::nullopt;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return LoadFailure::certificate;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return LoadFailure::timeout;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return LoadFailure::not_found;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return LoadFailure::refused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return LoadFailure::offline;
    default:
      return LoadFailure::other;
  }
}

std::function<void()> make_view(ComPtr<ICoreWebView2Environment> environment,
                                ComPtr<ICoreWebView2Controller> controller, WebViewParams params,
                                std::function<void(Result<std::unique_ptr<WebView>>)> done) {
  ComPtr<ICoreWebView2> web;
  if (FAILED(controller->get_CoreWebView2(web.put())) || !web) {
    controller->Close();
    done(make_error(ErrorKind::failed, "WebView2 made a controller without a view"));
    return [] {};
  }
  std::optional<std::string> init_script;
  if (params.window != nullptr) init_script = params.window->init_script;
  auto view = std::make_unique<View>(std::move(environment), std::move(controller), std::move(web), std::move(params));
  if (auto attached = view->attach(); !attached) {
    done(attached.error());
    return [] {};
  }
  // As on Linux: the page's half of the bridge in every frame (a frame's
  // calls then reject, having no platform half to reach), the rest in the
  // top-level document only, the platform's scripts before the window's own.
  std::vector<std::string> scripts;
  scripts.emplace_back(page::bridge_page_script());
  scripts.push_back(main_frame_only(page::bridge_native_script(kNativePost)));
  scripts.push_back(main_frame_only(page::link_opener_script()));
  scripts.push_back(main_frame_only(page::permission_asks_script()));
  if (init_script) scripts.push_back(main_frame_only(*init_script));
  // Held here until every script is in; the returned cancel drops it.
  auto pending = std::make_shared<std::unique_ptr<View>>(std::move(view));
  View* raw = pending->get();
  raw->add_scripts(std::move(scripts), [pending, done = std::move(done)](Result<void> added) {
    std::unique_ptr<View> ready = std::move(*pending);
    if (!ready) return;
    if (!added) {
      done(added.error());
      return;
    }
    done(std::unique_ptr<WebView>(std::move(ready)));
  });
  std::weak_ptr<std::unique_ptr<View>> weak = pending;
  return [weak] {
    if (auto held = weak.lock()) held->reset();
  };
}

}  // namespace mirva::platform::win32::webview2
