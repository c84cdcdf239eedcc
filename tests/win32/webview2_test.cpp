// The WebView2 glue's logic, on fake COM objects built from the same hand
// declarations (no WebView2 runtime exists under Wine). Every fake counts its
// references: once the view or the factory goes, the glue must hold none.
#include <gtest/gtest.h>
#include <shlwapi.h>

#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/page/scripts.h"
#include "platform/win32/webview2/com.h"
#include "platform/win32/webview2/factory.h"
#include "platform/win32/webview2/view.h"

namespace mirva::platform::win32::webview2 {
namespace {

// ---- Reference-counted fakes.

template <class Primary, class... Also>
class Fake : public Primary {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(Primary)) ||
        ((IsEqualIID(riid, __uuidof(Also))) || ...)) {
      *out = static_cast<Primary*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The test's own reference is the one it starts with.
  [[nodiscard]] ULONG refs() const { return refs_; }

 protected:
  virtual ~Fake() = default;

 private:
  ULONG refs_ = 1;
};

template <class T>
using Own = ComPtr<T>;

template <class T, class... A>
Own<T> make(A&&... args) {
  return Own<T>::adopt(new T(std::forward<A>(args)...));
}

LPWSTR dup(const std::string& text) {
  const std::wstring wide = widen(text);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = L'\0';
  return out;
}

#define NOT_USED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// Handlers by event name, removed by token.
class Events {
 public:
  HRESULT add(const std::string& name, IUnknown* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = ++next_;
    handlers_[name].emplace(token->value, ComPtr<IUnknown>(handler));
    return S_OK;
  }
  HRESULT remove(const std::string& name, EventRegistrationToken token) {
    handlers_[name].erase(token.value);
    return S_OK;
  }
  template <class H, class... A>
  int fire(const std::string& name, A... args) {
    int count = 0;
    auto copy = handlers_[name];
    for (auto& [token, handler] : copy) {
      static_cast<H*>(handler.get())->Invoke(args...);
      ++count;
    }
    return count;
  }
  [[nodiscard]] std::size_t live() const {
    std::size_t n = 0;
    for (const auto& [name, map] : handlers_) n += map.size();
    return n;
  }

 private:
  std::map<std::string, std::map<__int64, ComPtr<IUnknown>>> handlers_;
  __int64 next_ = 0;
};

class FakeSettings : public Fake<ICoreWebView2Settings> {
 public:
  std::map<std::string, BOOL> values;
#define SETTING(name)                                      \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* v) override { \
    *v = values[#name];                                    \
    return S_OK;                                           \
  }                                                        \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL v) override {  \
    values[#name] = v;                                     \
    return S_OK;                                           \
  }
  SETTING(IsScriptEnabled)
  SETTING(IsWebMessageEnabled)
  SETTING(AreDefaultScriptDialogsEnabled)
  SETTING(IsStatusBarEnabled)
  SETTING(AreDevToolsEnabled)
  SETTING(AreDefaultContextMenusEnabled)
  SETTING(AreHostObjectsAllowed)
  SETTING(IsZoomControlEnabled)
  SETTING(IsBuiltInErrorPageEnabled)
#undef SETTING
};

class FakeWeb : public Fake<ICoreWebView2_4, ICoreWebView2, ICoreWebView2_2, ICoreWebView2_3> {
 public:
  Events events;
  Own<FakeSettings> settings = make<FakeSettings>();
  std::string source = "https://www.mirva.fr/";
  std::vector<std::string> scripts;
  std::deque<ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> script_done;
  std::vector<std::string> executed, posted_json, navigated, shown_html, filters;
  int reloads = 0;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    *out = settings.get();
    settings->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = dup(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigated.push_back(narrow(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    shown_html.push_back(narrow(html));
    return S_OK;
  }
#define EVENT(name, type)                                                             \
  HRESULT STDMETHODCALLTYPE add_##name(type* h, EventRegistrationToken* t) override { \
    return events.add(#name, h, t);                                                   \
  }                                                                                   \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken t) override { return events.remove(#name, t); }
  EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  EVENT(WebResourceResponseReceived, IUnknown)
  EVENT(DOMContentLoaded, IUnknown)
  EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
  EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
#undef EVENT
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    scripts.push_back(narrow(script));
    script_done.emplace_back(done);
    return S_OK;
  }
  NOT_USED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    executed.push_back(narrow(script));
    return S_OK;
  }
  NOT_USED(CapturePreview, int, IStream*, ICoreWebView2CapturePreviewCompletedHandler*)
  HRESULT STDMETHODCALLTYPE Reload() override {
    ++reloads;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    posted_json.push_back(narrow(json));
    return S_OK;
  }
  NOT_USED(PostWebMessageAsString, LPCWSTR)
  NOT_USED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  NOT_USED(get_BrowserProcessId, UINT32*)
  NOT_USED(get_CanGoBack, BOOL*)
  NOT_USED(get_CanGoForward, BOOL*)
  NOT_USED(GoBack)
  NOT_USED(GoForward)
  NOT_USED(GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
  NOT_USED(Stop)
  NOT_USED(get_DocumentTitle, LPWSTR*)
  NOT_USED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  NOT_USED(RemoveHostObjectFromScript, LPCWSTR)
  NOT_USED(OpenDevToolsWindow)
  NOT_USED(get_ContainsFullScreenElement, BOOL*)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    filters.push_back(narrow(uri));
    return S_OK;
  }
  NOT_USED(NavigateWithWebResourceRequest, IUnknown*)
  NOT_USED(get_CookieManager, IUnknown**)
  NOT_USED(get_Environment, ICoreWebView2Environment**)
  NOT_USED(TrySuspend, IUnknown*)
  NOT_USED(Resume)
  NOT_USED(get_IsSuspended, BOOL*)
  NOT_USED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR, int)
  NOT_USED(ClearVirtualHostNameToFolderMapping, LPCWSTR)

  // Completes the oldest script still being added.
  bool complete_script(HRESULT hr = S_OK) {
    if (script_done.empty()) return false;
    auto done = script_done.front();
    script_done.pop_front();
    done->Invoke(hr, L"id");
    return true;
  }
};

class FakeController : public Fake<ICoreWebView2Controller2, ICoreWebView2Controller> {
 public:
  explicit FakeController(Own<FakeWeb> web) : web(std::move(web)) {}
  Own<FakeWeb> web;
  Events events;
  RECT bounds{};
  double zoom = 1.0;
  std::optional<COREWEBVIEW2_COLOR> background;
  int closed = 0;
  int focused = 0;

  NOT_USED(get_IsVisible, BOOL*)
  NOT_USED(put_IsVisible, BOOL)
  NOT_USED(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT b) override {
    bounds = b;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* z) override {
    *z = zoom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double z) override {
    zoom = z;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* h,
                                                  EventRegistrationToken* t) override {
    return events.add("ZoomFactorChanged", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken t) override {
    return events.remove("ZoomFactorChanged", t);
  }
  NOT_USED(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    ++focused;
    return S_OK;
  }
  NOT_USED(add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_MoveFocusRequested, EventRegistrationToken)
  NOT_USED(add_GotFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_GotFocus, EventRegistrationToken)
  NOT_USED(add_LostFocus, ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*)
  NOT_USED(remove_LostFocus, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                                      EventRegistrationToken* t) override {
    return events.add("AcceleratorKeyPressed", h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken t) override {
    return events.remove("AcceleratorKeyPressed", t);
  }
  NOT_USED(get_ParentWindow, HWND*)
  NOT_USED(put_ParentWindow, HWND)
  NOT_USED(NotifyParentWindowPositionChanged)
  HRESULT STDMETHODCALLTYPE Close() override {
    ++closed;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    *out = web.get();
    web->AddRef();
    return S_OK;
  }
  NOT_USED(get_DefaultBackgroundColor, COREWEBVIEW2_COLOR*)
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    background = c;
    return S_OK;
  }
};

class FakeResponse : public Fake<ICoreWebView2WebResourceResponse> {
 public:
  int status = 0;
  std::string headers;
  std::string body;
};

class FakeEnvironment : public Fake<ICoreWebView2Environment> {
 public:
  std::deque<ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>> pending;
  std::vector<Own<FakeResponse>> responses;

  HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    pending.emplace_back(handler);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    auto response = make<FakeResponse>();
    response->status = status;
    response->headers = narrow(headers);
    if (content != nullptr) {
      char buffer[256];
      ULONG read = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) response->body.append(buffer, read);
    }
    responses.push_back(response);
    *out = response.get();
    response->AddRef();
    return S_OK;
  }
};

// ---- Event arguments.

class NavStarting : public Fake<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavStarting(std::string uri, UINT64 id, bool user, bool redirected = false)
      : uri(std::move(uri)), id(id), user(user), redirected(redirected) {}
  std::string uri;
  UINT64 id;
  bool user, redirected;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = dup(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
    *v = redirected ? TRUE : FALSE;
    return S_OK;
  }
  NOT_USED(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    *v = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    *v = id;
    return S_OK;
  }
};

class NavCompleted : public Fake<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavCompleted(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)
      : id(id), success(success), status(status) {}
  UINT64 id;
  bool success;
  COREWEBVIEW2_WEB_ERROR_STATUS status;
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
    *v = success ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
    *v = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    *v = id;
    return S_OK;
  }
};

class Message : public Fake<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  Message(std::string source, std::optional<std::string> text) : source(std::move(source)), text(std::move(text)) {}
  std::string source;
  std::optional<std::string> text;  // nothing: the page posted an object
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = dup(source);
    return S_OK;
  }
  NOT_USED(get_WebMessageAsJson, LPWSTR*)
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!text) {
      *out = nullptr;
      return E_INVALIDARG;
    }
    *out = dup(*text);
    return S_OK;
  }
};

class Features : public Fake<ICoreWebView2WindowFeatures> {
 public:
  HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* v) override {
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* v) override {
    *v = TRUE;
    return S_OK;
  }
  NOT_USED(get_Left, UINT32*)
  NOT_USED(get_Top, UINT32*)
  HRESULT STDMETHODCALLTYPE get_Height(UINT32* v) override {
    *v = 300;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Width(UINT32* v) override {
    *v = 400;
    return S_OK;
  }
};

class NewWindow : public Fake<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindow(std::string uri, bool user) : uri(std::move(uri)), user(user) {}
  std::string uri;
  bool user;
  BOOL handled = FALSE;
  Own<Features> features = make<Features>();
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = dup(uri);
    return S_OK;
  }
  NOT_USED(put_NewWindow, ICoreWebView2*)
  NOT_USED(get_NewWindow, ICoreWebView2**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v;
    return S_OK;
  }
  NOT_USED(get_Handled, BOOL*)
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    *v = user ? TRUE : FALSE;
    return S_OK;
  }
  NOT_USED(GetDeferral, ICoreWebView2Deferral**)
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** out) override {
    *out = features.get();
    features->AddRef();
    return S_OK;
  }
};

class ProcessFailed : public Fake<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind(kind) {}
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
    *v = kind;
    return S_OK;
  }
};

class Deferral : public Fake<ICoreWebView2Deferral> {
 public:
  int completed = 0;
  HRESULT STDMETHODCALLTYPE Complete() override {
    ++completed;
    return S_OK;
  }
};

class PermissionAsked : public Fake<ICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionAsked(std::string uri, COREWEBVIEW2_PERMISSION_KIND kind) : uri(std::move(uri)), kind(kind) {}
  std::string uri;
  COREWEBVIEW2_PERMISSION_KIND kind;
  std::optional<COREWEBVIEW2_PERMISSION_STATE> state;
  Own<Deferral> deferral = make<Deferral>();
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = dup(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* v) override {
    *v = kind;
    return S_OK;
  }
  NOT_USED(get_IsUserInitiated, BOOL*)
  NOT_USED(get_State, COREWEBVIEW2_PERMISSION_STATE*)
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE v) override {
    state = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    *out = deferral.get();
    deferral->AddRef();
    return S_OK;
  }
};

class KeyPressed : public Fake<ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  KeyPressed(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key) : kind(kind), key(key) {}
  COREWEBVIEW2_KEY_EVENT_KIND kind;
  UINT key;
  std::optional<BOOL> handled;
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* v) override {
    *v = kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* v) override {
    *v = key;
    return S_OK;
  }
  NOT_USED(get_KeyEventLParam, INT*)
  NOT_USED(get_PhysicalKeyStatus, COREWEBVIEW2_PHYSICAL_KEY_STATUS*)
  NOT_USED(get_Handled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v;
    return S_OK;
  }
};

class Request : public Fake<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri) : uri(std::move(uri)) {}
  std::string uri;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = dup(uri);
    return S_OK;
  }
  NOT_USED(put_Uri, LPCWSTR)
  NOT_USED(get_Method, LPWSTR*)
};

class ResourceRequested : public Fake<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceRequested(std::string uri) : request(make<Request>(std::move(uri))) {}
  ~ResourceRequested() override = default;
  Own<Request> request;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    *out = request.get();
    request->AddRef();
    return S_OK;
  }
  NOT_USED(get_Response, ICoreWebView2WebResourceResponse**)
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    response = ComPtr<ICoreWebView2WebResourceResponse>(r);
    return S_OK;
  }
};

// ---- A host that records what it is told.

class RecordingHost : public EngineHost {
 public:
  std::vector<std::string> log;
  std::function<bool(const NavigationRequest&)> allow = [](const NavigationRequest&) { return true; };
  NewWindowResponse new_window_answer = NewWindowResponse::deny;
  std::optional<ErrorPage> error_page;
  bool reload_after_crash = false;
  std::map<std::string, std::string> assets;
  // What the command handler does before it answers (a navigation, say).
  std::function<void()> during_invoke;
  struct Call {
    std::string label, page_url, request;
  };
  std::vector<Call> calls;
  std::vector<NewWindowRequest> new_windows;
  std::vector<NavigationRequest> navigations;
  std::vector<PermissionRequest> permissions;
  // Each permission request's reply, kept for the test to answer.
  std::vector<PermissionReply> replies;
  UiTexts ui;

  bool ready() override { return true; }
  void page_load(std::string_view label, const PageLoadEvent& e) override {
    static const char* kinds[] = {"started", "finished", "failed", "crashed", "hung"};
    log.push_back(std::string(label) + " " + kinds[static_cast<int>(e.kind)] + " " + e.url.href());
  }
  std::optional<ErrorPage> load_failed(std::string_view label, const PageLoadEvent& e) override {
    log.push_back(std::string(label) + " failed " + e.url.href() + " " + std::to_string(static_cast<int>(e.failure)));
    return error_page;
  }
  bool page_crashed(std::string_view label, const url::Url& url) override {
    log.push_back(std::string(label) + " crashed " + url.href());
    return reload_after_crash;
  }
  bool navigation(std::string_view, const NavigationRequest& request) override {
    navigations.push_back(request);
    return allow(request);
  }
  NewWindowResponse new_window(std::string_view, const NewWindowRequest& request) override {
    new_windows.push_back(request);
    return new_window_answer;
  }
  DownloadDecision download(std::string_view, const DownloadRequest&) override { return DownloadDecision::refuse; }
  void download_event(std::string_view, const DownloadEvent&) override {}
  void resource_problem(std::string_view, const ResourceProblem&) override {}
  void refused(std::string_view, const PageRefusal&) override {}
  bool notification(std::string_view, const url::Url&) override { return true; }
  void invoke(std::string_view label, std::string_view page_url, std::string_view request,
              std::function<void(bool, std::string)> reply) override {
    calls.push_back({std::string(label), std::string(page_url), std::string(request)});
    if (during_invoke) during_invoke();
    reply(true, "{\"n\":" + std::to_string(calls.size()) + "}");
  }
  void permission(std::string_view, const PermissionRequest& request, PermissionReply reply) override {
    permissions.push_back(request);
    replies.push_back(std::move(reply));
  }
  PermissionState permission_state(std::string_view, const PermissionRequest&) override {
    return PermissionState::denied;
  }
  [[nodiscard]] bool opens_in_browser(const url::Url&) const override { return false; }
  HandOver open_in_browser(std::string_view, const std::string&) override { return HandOver::refused; }
  void menu_event(std::string_view) override {}
  void zoom_changed(std::string_view label, double zoom) override {
    log.push_back(std::string(label) + " zoom " + std::to_string(zoom));
  }
  [[nodiscard]] double window_zoom(std::string_view) const override { return 1.0; }
  void window_closed(std::string_view, const WindowGeometry&) override {}
  void window_activated(std::string_view) override {}
  bool deep_links_opened(std::vector<url::Url>, std::vector<std::string>) override { return false; }
  [[nodiscard]] std::vector<std::string> hand_over_options() const override { return {}; }
  [[nodiscard]] std::vector<url::Url> deep_links_among(std::vector<url::Url>) const override { return {}; }
  [[nodiscard]] const UiTexts& texts() const override { return ui; }
  std::optional<std::string> asset(std::string_view path) override {
    auto it = assets.find(std::string(path));
    if (it == assets.end()) return std::nullopt;
    return it->second;
  }
};

Identity test_identity() {
  Identity identity;
  identity.identifier = "fr.mirva.webview2-test";
  return identity;
}

// A factory on fakes and one window's view made through it.
struct Rig {
  Own<FakeWeb> web = make<FakeWeb>();
  Own<FakeController> controller = make<FakeController>(web);
  Own<FakeEnvironment> environment = make<FakeEnvironment>();
  RecordingHost host;
  WindowSpec window;
  std::wstring profile;
  std::unique_ptr<WebViewFactory> factory;
  std::unique_ptr<WebView> view;
  int done_calls = 0;
  std::optional<Error> error;
  HWND parent = nullptr;

  Rig() {
    window.config.label = "main";
    window.config.background = Rgba{10, 20, 30, 255};
    window.init_script = "window.appInit = 1;";
  }

  void start(double zoom = 1.5) {
    factory = make_factory(test_identity(), [this](PCWSTR folder, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
      profile = folder;
      return done->Invoke(S_OK, environment.get());
    });
    WebViewParams params{parent, "main", &window, &host, zoom};
    factory->create(params, [this](Result<std::unique_ptr<WebView>> result) {
      ++done_calls;
      if (result) {
        view = std::move(*result);
      } else {
        error = result.error();
      }
    });
  }
  // Hands the controller over and lets every script in.
  void open(double zoom = 1.5) {
    start(zoom);
    ASSERT_EQ(environment->pending.size(), 1u);
    auto handler = environment->pending.front();
    environment->pending.pop_front();
    handler->Invoke(S_OK, controller.get());
    while (web->complete_script()) {
    }
    ASSERT_EQ(done_calls, 1);
    ASSERT_TRUE(view) << (error ? error->message : "");
  }

  void navigate(const std::string& uri, UINT64 id, bool user, NavStarting** out = nullptr) {
    auto args = make<NavStarting>(uri, id, user);
    web->events.fire<ICoreWebView2NavigationStartingEventHandler>("NavigationStarting", web.get(), args.get());
    if (out != nullptr) *out = args.get();
    last_cancel = args->cancel;
  }
  void complete(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN) {
    auto args = make<NavCompleted>(id, success, status);
    web->events.fire<ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted", web.get(), args.get());
  }
  void message(const std::string& source, std::optional<std::string> text) {
    auto args = make<Message>(source, std::move(text));
    web->events.fire<ICoreWebView2WebMessageReceivedEventHandler>("WebMessageReceived", web.get(), args.get());
  }
  BOOL last_cancel = FALSE;

  // Everything given to the glue is released and every handler removed.
  void expect_all_released() {
    view.reset();
    factory.reset();
    EXPECT_EQ(web->events.live(), 0u);
    EXPECT_EQ(controller->events.live(), 0u);
    EXPECT_EQ(web->refs(), 2u);  // the test's and the fake controller's
    EXPECT_EQ(controller->refs(), 1u);
    EXPECT_EQ(environment->refs(), 1u);
    EXPECT_EQ(web->settings->refs(), 1u);
  }
};

// ---- The view's setup.

TEST(WebView2View, SetsUpTheViewAndReleasesEverythingItWasGiven) {
  Rig rig;
  rig.open(1.5);
  auto& s = rig.web->settings->values;
  EXPECT_EQ(s["AreDevToolsEnabled"], FALSE);
  EXPECT_EQ(s["IsStatusBarEnabled"], FALSE);
  EXPECT_EQ(s["AreHostObjectsAllowed"], FALSE);
  EXPECT_EQ(s["IsZoomControlEnabled"], TRUE);
  EXPECT_EQ(s["AreDefaultScriptDialogsEnabled"], TRUE);
  EXPECT_EQ(s["IsWebMessageEnabled"], TRUE);
  ASSERT_TRUE(rig.controller->background.has_value());
  EXPECT_EQ(rig.controller->background->R, 10);
  EXPECT_EQ(rig.controller->background->G, 20);
  EXPECT_EQ(rig.controller->background->B, 30);
  EXPECT_EQ(rig.controller->background->A, 255);
  EXPECT_DOUBLE_EQ(rig.controller->zoom, 1.5);
  EXPECT_EQ(rig.web->filters, std::vector<std::string>{"app://localhost/*"});
  // The profile is the identifier's folder under the local application data.
  EXPECT_EQ(rig.profile.substr(rig.profile.size() - 23), L"\\fr.mirva.webview2-test");

  rig.view->set_bounds(RECT{1, 2, 301, 202});
  EXPECT_EQ(rig.controller->bounds.right, 301);
  rig.view->focus();
  EXPECT_EQ(rig.controller->focused, 1);

  rig.expect_all_released();
  EXPECT_EQ(rig.controller->closed, 1);
}

TEST(WebView2View, AddsThePageScriptsInOrderBeforeTheViewIsGiven) {
  Rig rig;
  rig.start();
  auto handler = rig.environment->pending.front();
  rig.environment->pending.pop_front();
  handler->Invoke(S_OK, rig.controller.get());
  // One at a time: the next is added only once the runtime took the last.
  std::size_t added = 0;
  while (!rig.web->script_done.empty()) {
    EXPECT_EQ(rig.web->scripts.size(), added + 1);
    EXPECT_EQ(rig.done_calls, 0) << "the view was given before its scripts were in";
    rig.web->complete_script();
    ++added;
  }
  EXPECT_EQ(rig.done_calls, 1);
  const std::vector<std::string> expected{
      std::string(page::bridge_page_script()),
      main_frame_only(page::bridge_native_script(native_post_expression())),
      main_frame_only(page::link_opener_script()),
      main_frame_only(page::permission_asks_script()),
      main_frame_only("window.appInit = 1;"),
  };
  EXPECT_EQ(rig.web->scripts, expected);
  rig.expect_all_released();
}

TEST(WebView2View, MainFrameWrapperRunsTheScriptOnlyInTheTopDocument) {
  // The text of the script sits whole inside one block guarded by the top
  // document test; even a last line comment cannot reach the closing brace.
  for (const std::string script : {"a();", "b(); // last line comment", "if (x) { y(); }"}) {
    const std::string wrapped = main_frame_only(script);
    const std::string head = "if (window === window.top) {\n";
    ASSERT_EQ(wrapped.rfind(head, 0), 0u) << wrapped;
    EXPECT_EQ(wrapped.substr(head.size(), script.size()), script);
    EXPECT_EQ(wrapped.substr(head.size() + script.size()), "\n}\n");
  }
}

TEST(WebView2View, DroppedWhileItsScriptsAreAddedWhenTheFactoryGoes) {
  Rig rig;
  rig.start();
  auto handler = rig.environment->pending.front();
  rig.environment->pending.pop_front();
  handler->Invoke(S_OK, rig.controller.get());
  ASSERT_FALSE(rig.web->script_done.empty());
  rig.factory.reset();
  while (rig.web->complete_script()) {
  }
  EXPECT_EQ(rig.done_calls, 0);
  EXPECT_EQ(rig.controller->closed, 1);
  rig.expect_all_released();
}

// ---- Navigation.

TEST(WebView2View, TopLevelNavigationsAreJudgedByTheHost) {
  Rig rig;
  rig.open();
  rig.host.allow = [](const NavigationRequest& r) { return r.url.hostname() == "www.mirva.fr"; };
  struct Case {
    std::string uri;
    bool user;
    BOOL cancelled;
  };
  const Case cases[] = {
      {"https://www.mirva.fr/journal", true, FALSE},
      {"https://evil.example/", false, TRUE},
      {"not a url", false, TRUE},
  };
  UINT64 id = 1;
  for (const auto& c : cases) {
    rig.navigate(c.uri, id++, c.user);
    EXPECT_EQ(rig.last_cancel, c.cancelled) << c.uri;
  }
  ASSERT_EQ(rig.host.navigations.size(), 2u);  // the unparsable one never reaches the host
  EXPECT_TRUE(rig.host.navigations[0].user_gesture);
  EXPECT_FALSE(rig.host.navigations[1].user_gesture);

  // A frame's navigation is not the page's: the host never hears of it.
  auto frame = make<NavStarting>("https://ads.example/frame", 9, true);
  rig.web->events.fire<ICoreWebView2NavigationStartingEventHandler>("FrameNavigationStarting", rig.web.get(),
                                                                    frame.get());
  EXPECT_EQ(rig.host.navigations.size(), 2u);
  EXPECT_EQ(frame->cancel, FALSE);
  rig.expect_all_released();
}

TEST(WebView2View, LoadsReportStartedFinishedAndFailedWithTheErrorPage) {
  struct Case {
    bool success;
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    std::vector<std::string> log;
    bool error_page_shown;
  };
  const std::string url = "https://www.mirva.fr/";
  const Case cases[] = {
      {true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, {"main started " + url, "main finished " + url}, false},
      {false,
       COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED,
       {"main started " + url, "main failed " + url + " " + std::to_string(static_cast<int>(LoadFailure::not_found))},
       true},
      {false,
       COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED,
       {"main started " + url, "main failed " + url + " " + std::to_string(static_cast<int>(LoadFailure::certificate))},
       true},
      // Stopped (a refused redirect, a newer load): no failure to show.
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, {"main started " + url}, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.host.error_page = ErrorPage{"<p>Hors ligne</p>", {}};
    rig.open();
    rig.navigate(url, 7, true);
    rig.complete(7, c.success, c.status);
    EXPECT_EQ(rig.host.log, c.log) << c.status;
    EXPECT_EQ(rig.web->shown_html.size(), c.error_page_shown ? 1u : 0u) << c.status;
    if (c.error_page_shown) {
      EXPECT_EQ(rig.web->shown_html[0], "<p>Hors ligne</p>");
      // The error page's own load is neither judged nor reported.
      const auto judged = rig.host.navigations.size();
      const auto told = rig.host.log.size();
      rig.navigate("about:blank", 8, false);
      rig.complete(8, true);
      EXPECT_EQ(rig.last_cancel, FALSE);
      EXPECT_EQ(rig.host.navigations.size(), judged);
      EXPECT_EQ(rig.host.log.size(), told);
    }
    rig.expect_all_released();
  }
}

TEST(WebView2View, ARefusedNavigationIsNeitherReportedNorFollowedByAnErrorPage) {
  Rig rig;
  rig.host.error_page = ErrorPage{"<p>x</p>", {}};
  rig.host.allow = [](const NavigationRequest&) { return false; };
  rig.open();
  rig.navigate("https://evil.example/", 3, false);
  rig.complete(3, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  rig.complete(3, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
  EXPECT_TRUE(rig.host.log.empty());
  EXPECT_TRUE(rig.web->shown_html.empty());
  rig.expect_all_released();
}

TEST(WebView2View, NewWindowRequestsAreAlwaysHandledAndGoToTheHost) {
  for (const auto answer : {NewWindowResponse::deny, NewWindowResponse::allow}) {
    Rig rig;
    rig.host.new_window_answer = answer;
    rig.open();
    auto args = make<NewWindow>("https://www.mirva.fr/aide", true);
    rig.web->events.fire<ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequested", rig.web.get(), args.get());
    EXPECT_EQ(args->handled, TRUE);
    ASSERT_EQ(rig.host.new_windows.size(), 1u);
    EXPECT_EQ(rig.host.new_windows[0].url.href(), "https://www.mirva.fr/aide");
    EXPECT_TRUE(rig.host.new_windows[0].user_gesture);
    ASSERT_TRUE(rig.host.new_windows[0].size.has_value());
    EXPECT_EQ(*rig.host.new_windows[0].size, (Size{400, 300}));
    // An address that does not parse is still handled, and goes nowhere.
    auto bad = make<NewWindow>("::", false);
    rig.web->events.fire<ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequested", rig.web.get(), bad.get());
    EXPECT_EQ(bad->handled, TRUE);
    EXPECT_EQ(rig.host.new_windows.size(), 1u);
    args.reset();
    bad.reset();
    rig.expect_all_released();
  }
}

// ---- The bridge.

TEST(WebView2View, AMessageReachesInvokeUnparsedWithTheEnginesUrlAndIsAnswered) {
  Rig rig;
  rig.open();
  rig.web->source = "https://www.mirva.fr/journal";
  // The page claims another URL inside its message: only Source counts.
  const std::string raw = R"({"id":1,"cmd":"x","args":{},"url":"app://localhost/"}  )";
  rig.message("https://www.mirva.fr/journal", raw);
  ASSERT_EQ(rig.host.calls.size(), 1u);
  EXPECT_EQ(rig.host.calls[0].label, "main");
  EXPECT_EQ(rig.host.calls[0].page_url, "https://www.mirva.fr/journal");
  EXPECT_EQ(rig.host.calls[0].request, raw);
  ASSERT_EQ(rig.web->posted_json.size(), 1u);
  const auto reply = nlohmann::json::parse(rig.web->posted_json[0]);
  EXPECT_EQ(reply["mirvaReply"], true);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["text"], "{\"n\":1}");
  rig.expect_all_released();
}

TEST(WebView2View, MessagesNotFromTheTopDocumentOrNotTextAreIgnored) {
  Rig rig;
  rig.open();
  rig.web->source = "https://www.mirva.fr/";
  rig.message("https://ads.example/frame", std::string(R"({"id":1})"));  // a frame's
  rig.message("https://www.mirva.fr/", std::nullopt);                    // an object
  rig.message("", std::string(R"({"id":2})"));
  EXPECT_TRUE(rig.host.calls.empty());
  EXPECT_TRUE(rig.web->posted_json.empty());
  rig.expect_all_released();
}

TEST(WebView2View, AReplyIsDroppedWhenThePageNavigatedInBetween) {
  Rig rig;
  rig.open();
  rig.web->source = "https://www.mirva.fr/";
  rig.host.during_invoke = [&] { rig.navigate("https://www.mirva.fr/next", 11, false); };
  rig.message("https://www.mirva.fr/", std::string(R"({"id":1})"));
  EXPECT_EQ(rig.host.calls.size(), 1u);
  EXPECT_TRUE(rig.web->posted_json.empty());
  // The next document's own calls are answered again.
  rig.host.during_invoke = nullptr;
  rig.message("https://www.mirva.fr/", std::string(R"({"id":2})"));
  EXPECT_EQ(rig.web->posted_json.size(), 1u);
  rig.expect_all_released();
}

// ---- Crashes.

// The window the view sits in, answering the view's key messages as the
// engine's window does: 1 when the menu bar takes the key (here Ctrl+[).
struct KeyWindow {
  static inline std::vector<std::pair<WPARAM, LPARAM>> asked;
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message != kViewKeyMessage) return DefWindowProcW(hwnd, message, w, l);
    asked.emplace_back(w, l);
    return w == VK_OEM_4 && l == kViewKeyCtrl ? 1 : 0;
  }
  KeyWindow() {
    WNDCLASSW kind{};
    kind.lpfnWndProc = proc;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = L"mirva-test-keys";
    RegisterClassW(&kind);
    hwnd = CreateWindowExW(0, L"mirva-test-keys", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, kind.hInstance, nullptr);
    asked.clear();
  }
  ~KeyWindow() { DestroyWindow(hwnd); }
  KeyWindow(const KeyWindow&) = delete;
  KeyWindow& operator=(const KeyWindow&) = delete;
  HWND hwnd = nullptr;
};

// Sets the thread's view of the modifier keys, as GetKeyState reads it.
void hold_keys(std::initializer_list<int> keys) {
  BYTE state[256] = {};
  for (const int key : keys) state[key] = 0x80;
  SetKeyboardState(state);
}

TEST(WebView2View, KeysThePageSawFirstReachTheMenuBarWhichMayKeepThem) {
  KeyWindow window;
  ASSERT_NE(window.hwnd, nullptr);
  struct Case {
    COREWEBVIEW2_KEY_EVENT_KIND kind;
    UINT key;
    std::initializer_list<int> held;
    std::optional<std::pair<WPARAM, LPARAM>> asked;
    std::optional<BOOL> handled;
  };
  const Case cases[] = {
      // Ctrl+[ is the bar's: kept from the page.
      {COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN,
       VK_OEM_4,
       {VK_CONTROL},
       std::pair<WPARAM, LPARAM>{VK_OEM_4, kViewKeyCtrl},
       TRUE},
      // Asked, not taken: the page keeps it.
      {COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN,
       'C',
       {VK_CONTROL},
       std::pair<WPARAM, LPARAM>{'C', kViewKeyCtrl},
       std::nullopt},
      {COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN,
       VK_F4,
       {VK_MENU},
       std::pair<WPARAM, LPARAM>{VK_F4, kViewKeyAlt},
       std::nullopt},
      {COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN,
       'H',
       {VK_CONTROL, VK_SHIFT},
       std::pair<WPARAM, LPARAM>{'H', kViewKeyCtrl | kViewKeyShift},
       std::nullopt},
      // A key's release is never the bar's.
      {COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP, VK_OEM_4, {VK_CONTROL}, std::nullopt, std::nullopt},
      {COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP, VK_F4, {VK_MENU}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Rig rig;
    rig.parent = window.hwnd;
    rig.open();
    KeyWindow::asked.clear();
    hold_keys(c.held);
    auto args = make<KeyPressed>(c.kind, c.key);
    ASSERT_EQ(rig.controller->events.fire<ICoreWebView2AcceleratorKeyPressedEventHandler>(
                  "AcceleratorKeyPressed", rig.controller.get(), args.get()),
              1);
    hold_keys({});
    if (c.asked) {
      using Asked = std::vector<std::pair<WPARAM, LPARAM>>;
      EXPECT_EQ(KeyWindow::asked, Asked{*c.asked});
    } else {
      EXPECT_TRUE(KeyWindow::asked.empty());
    }
    EXPECT_EQ(args->handled, c.handled);
    rig.expect_all_released();
  }
}

TEST(WebView2View, PermissionsGoToTheHostNeverAsTheTopDocumentsOwnAndWaitForItsAnswer) {
  struct Case {
    std::string uri;
    COREWEBVIEW2_PERMISSION_KIND kind;
    std::optional<PermissionKind> asked;  // nothing: refused before the host
    std::optional<bool> answer;           // nothing: the reply is dropped unanswered
    COREWEBVIEW2_PERMISSION_STATE state;
  };
  const Case cases[] = {
      {"https://www.mirva.fr", COREWEBVIEW2_PERMISSION_KIND_CAMERA, PermissionKind::camera, true,
       COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      {"https://www.mirva.fr", COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, PermissionKind::notifications, false,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"https://ailleurs.example", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, PermissionKind::clipboard, std::nullopt,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {"https://www.mirva.fr", COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS, PermissionKind::other, true,
       COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      {"pas une adresse", COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, std::nullopt, std::nullopt,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    Rig rig;
    rig.open();
    auto args = make<PermissionAsked>(c.uri, c.kind);
    rig.web->events.fire<ICoreWebView2PermissionRequestedEventHandler>("PermissionRequested", rig.web.get(),
                                                                       args.get());
    if (!c.asked) {
      EXPECT_TRUE(rig.host.permissions.empty());
      EXPECT_EQ(args->state, c.state);
      rig.expect_all_released();
      continue;
    }
    ASSERT_EQ(rig.host.permissions.size(), 1u);
    EXPECT_EQ(rig.host.permissions[0].kind, *c.asked);
    EXPECT_EQ(rig.host.permissions[0].origin.href(), c.uri + "/");
    EXPECT_FALSE(rig.host.permissions[0].top_document);
    // The event has returned; the page waits for the answer.
    EXPECT_EQ(args->state, std::nullopt);
    EXPECT_EQ(args->deferral->completed, 0);
    if (c.answer) {
      *c.answer ? rig.host.replies[0].allow() : rig.host.replies[0].refuse();
    }
    rig.host.replies.clear();
    EXPECT_EQ(args->state, c.state);
    EXPECT_EQ(args->deferral->completed, 1);
    rig.expect_all_released();
  }
}

TEST(WebView2View, ARendererCrashGoesToTheHostWhichMayAskForAReload) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    bool host_reloads;
    std::string logged;
    int reloads;
  };
  const Case cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, true, "main crashed https://www.mirva.fr/", 1},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, false, "main crashed https://www.mirva.fr/", 0},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, true, "main hung https://www.mirva.fr/", 0},
      {static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(6), true, "", 0},  // the GPU's: recovers by itself
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.host.reload_after_crash = c.host_reloads;
    rig.open();
    auto args = make<ProcessFailed>(c.kind);
    rig.web->events.fire<ICoreWebView2ProcessFailedEventHandler>("ProcessFailed", rig.web.get(), args.get());
    EXPECT_EQ(rig.host.log, c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
    EXPECT_EQ(rig.web->reloads, c.reloads);
    rig.expect_all_released();
  }
}

// ---- The local scheme.

TEST(WebView2View, TheLocalSchemeServesAssetsAndRefusesTheRest) {
  struct Case {
    std::string uri;
    int status;  // 0: not answered (not the local scheme's)
    std::string content_type;
    std::string body;
  };
  const Case cases[] = {
      {"app://localhost/journal.html", 200, "text/html; charset=utf-8", "<h1>Journal</h1>"},
      {"app://localhost/", 200, "text/html; charset=utf-8", "<p>index</p>"},
      {"app://localhost/app%2Ejs", 200, "text/javascript; charset=utf-8", "go()"},
      {"app://localhost/logo.png", 200, "image/png", std::string("\x89PNG\0\x01", 6)},
      {"app://localhost/missing.html", 404, "", ""},
      {"app://elsewhere/journal.html", 0, "", ""},
  };
  Rig rig;
  rig.host.assets = {{"/journal.html", "<h1>Journal</h1>"},
                     {"/index.html", "<p>index</p>"},
                     {"/app.js", "go()"},
                     {"/logo.png", std::string("\x89PNG\0\x01", 6)}};
  rig.open();
  for (const auto& c : cases) {
    auto args = make<ResourceRequested>(c.uri);
    rig.environment->responses.clear();
    rig.web->events.fire<ICoreWebView2WebResourceRequestedEventHandler>("WebResourceRequested", rig.web.get(),
                                                                        args.get());
    if (c.status == 0) {
      EXPECT_FALSE(args->response) << c.uri;
      continue;
    }
    ASSERT_EQ(rig.environment->responses.size(), 1u) << c.uri;
    const auto& response = rig.environment->responses[0];
    EXPECT_EQ(static_cast<ICoreWebView2WebResourceResponse*>(response.get()), args->response.get()) << c.uri;
    EXPECT_EQ(response->status, c.status) << c.uri;
    EXPECT_EQ(response->body, c.body) << c.uri;
    if (!c.content_type.empty()) {
      EXPECT_EQ(response->headers, "Content-Type: " + c.content_type) << c.uri;
    }
  }
  rig.environment->responses.clear();
  rig.expect_all_released();
}

// ---- The factory.

TEST(WebView2Factory, WithoutTheLoaderItIsNotAvailableAndSaysWhatToInstall) {
  // Wine has no WebView2Loader.dll: the case of a machine without the runtime.
  auto factory = make_factory(test_identity());
  const auto result = factory->available();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::unavailable);
  EXPECT_EQ(result.error().message, missing_runtime_text());
  EXPECT_NE(result.error().message.find("Microsoft Edge WebView2 Runtime"), std::string::npos);
  EXPECT_NE(result.error().message.find("https://developer.microsoft.com/"), std::string::npos);
  EXPECT_NE(result.error().message.find("Installez"), std::string::npos);

  // Asked for a view anyway, it answers with the same text, once.
  int calls = 0;
  std::string message;
  factory->create(WebViewParams{}, [&](Result<std::unique_ptr<WebView>> r) {
    ++calls;
    if (!r) message = r.error().message;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(message, missing_runtime_text());
}

TEST(WebView2Factory, AnEnvironmentFailureReachesEveryWindowOnceAsAnError) {
  enum class How { returns_failure, reports_failure, reports_twice, reports_no_environment };
  for (const How how : {How::returns_failure, How::reports_failure, How::reports_twice, How::reports_no_environment}) {
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> kept;
    auto factory = make_factory(test_identity(), [&](PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
      kept = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(done);
      return how == How::returns_failure ? E_FAIL : S_OK;
    });
    int calls[2] = {0, 0};
    int errors = 0;
    for (int window = 0; window < 2; ++window) {
      factory->create(WebViewParams{}, [&, window](Result<std::unique_ptr<WebView>> r) {
        ++calls[window];
        if (!r) ++errors;
      });
    }
    if (how != How::returns_failure) {
      ASSERT_TRUE(kept);
      EXPECT_EQ(calls[0] + calls[1], 0) << "answered before the runtime did";
      kept->Invoke(how == How::reports_no_environment ? S_OK : E_FAIL, nullptr);
      if (how == How::reports_twice) kept->Invoke(E_FAIL, nullptr);
    }
    EXPECT_EQ(calls[0], 1) << static_cast<int>(how);
    EXPECT_EQ(calls[1], 1) << static_cast<int>(how);
    EXPECT_EQ(errors, 2) << static_cast<int>(how);
    // A window asked for later gets the same answer at once.
    int later = 0;
    factory->create(WebViewParams{}, [&](Result<std::unique_ptr<WebView>> r) { later += r ? 100 : 1; });
    EXPECT_EQ(later, 1);
  }
}

TEST(WebView2Factory, TheOptionsRegisterTheLocalSchemeWithItsHost) {
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
  bool asked = false;
  auto factory = make_factory(test_identity(), [&](PCWSTR, ICoreWebView2EnvironmentOptions* options,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
    ComPtr<ICoreWebView2EnvironmentOptions4> fourth =
        ComPtr<ICoreWebView2EnvironmentOptions>(options).query<ICoreWebView2EnvironmentOptions4>();
    if (!fourth) return E_NOINTERFACE;
    asked = true;
    return fourth->GetCustomSchemeRegistrations(&count, &registrations);
  });
  factory->create(WebViewParams{}, [](Result<std::unique_ptr<WebView>>) {});
  ASSERT_TRUE(asked);
  ASSERT_EQ(count, 1u);
  auto registration = ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(registrations[0]);
  CoTaskMemFree(registrations);
  EXPECT_EQ(take_string([&](LPWSTR* out) { return registration->get_SchemeName(out); }), "app");
  BOOL authority = FALSE;
  BOOL secure = FALSE;
  registration->get_HasAuthorityComponent(&authority);
  registration->get_TreatAsSecure(&secure);
  EXPECT_EQ(authority, TRUE);
  EXPECT_EQ(secure, TRUE);
}

TEST(WebView2Factory, AnIdentifierThatIsNoFolderNameIsRefused) {
  for (const std::string id : {"", "..", "a\\b", "a/b", "c:x"}) {
    Identity identity;
    identity.identifier = id;
    bool created = false;
    auto factory = make_factory(identity, [&](PCWSTR, ICoreWebView2EnvironmentOptions*,
                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*) {
      created = true;
      return S_OK;
    });
    std::optional<ErrorKind> kind;
    factory->create(WebViewParams{}, [&](Result<std::unique_ptr<WebView>> r) {
      if (!r) kind = r.error().kind;
    });
    EXPECT_FALSE(created) << id;
    EXPECT_EQ(kind, ErrorKind::invalid_argument) << id;
  }
}

TEST(WebView2Factory, AControllerArrivingAfterTheFactoryIsClosedAndReleased) {
  Rig rig;
  rig.start();
  ASSERT_EQ(rig.environment->pending.size(), 1u);
  auto handler = rig.environment->pending.front();
  rig.environment->pending.pop_front();
  rig.factory.reset();
  handler->Invoke(S_OK, rig.controller.get());
  handler.reset();
  EXPECT_EQ(rig.done_calls, 0);
  EXPECT_EQ(rig.controller->closed, 1);
  EXPECT_EQ(rig.controller->refs(), 1u);
  EXPECT_EQ(rig.environment->refs(), 1u);
}

}  // namespace
}  // namespace mirva::platform::win32::webview2
