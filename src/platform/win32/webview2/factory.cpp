// The WebView2 factory: finds the runtime, makes the one environment (the
// profile, the local scheme) and a controller per window.
//
// NOT RUN AGAINST THE REAL RUNTIME: compiled with MinGW and logic-tested
// under Wine on fake COM objects only (tests/win32/webview2_test.cpp). The
// interfaces are declared by hand; webview2_api.h lists what must be checked
// against the SDK before the first run on Windows.
#include "platform/win32/webview2/factory.h"

#include <shlobj.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/win32/webview2/com.h"
#include "platform/win32/webview2/view.h"

namespace mirva::platform::win32::webview2 {

std::string missing_runtime_text() {
  return "Cette application a besoin de « Microsoft Edge WebView2 Runtime », qui n'est pas installé sur cet "
         "ordinateur.\n\nInstallez-le depuis la page de Microsoft :\n"
         "https://developer.microsoft.com/fr-fr/microsoft-edge/webview2/\npuis relancez l'application.";
}

namespace {

using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

struct LibraryDeleter {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

// The profile folder: %LOCALAPPDATA%\<identifier>. An identifier that is not
// one plain folder name is refused rather than let out of that folder.
Result<std::wstring> profile_folder(const Identity& identity) {
  const std::wstring id = widen(identity.identifier);
  if (id.empty() || id == L"." || id == L".." || id.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos) {
    return make_error(ErrorKind::invalid_argument, "the identifier is no folder name: " + identity.identifier);
  }
  PWSTR base = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  std::wstring folder = SUCCEEDED(hr) && base != nullptr ? std::wstring(base) : std::wstring();
  CoTaskMemFree(base);
  if (folder.empty()) return make_error(ErrorKind::io, "the local application data folder is unknown");
  folder += L"\\";
  folder += id;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(folder), ec);
  if (ec) return make_error(ErrorKind::io, "cannot create the web profile folder: " + ec.message());
  return folder;
}

LPWSTR copy_for_caller(const wchar_t* text) {
  const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out != nullptr) memcpy(out, text, bytes);
  return out;
}

// The local scheme as the runtime must know it: "app://localhost/..." keeps
// its host (so the page's URL is the one the core calls a local page) and
// counts as secure, as on Linux.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = copy_for_caller(L"app");
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    // None: no other origin may request the embedded pages.
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

 private:
  ~SchemeRegistration() override = default;
};

// The environment's options, read by the runtime: only the local scheme.
class Options final : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return empty(value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override { return empty(value); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE
  GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    // An array the caller frees with CoTaskMemFree, each entry a reference
    // the caller releases.
    auto** array = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (array == nullptr) return E_OUTOFMEMORY;
    array[0] = new SchemeRegistration();
    *count = 1;
    *registrations = array;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return E_NOTIMPL;
  }

 private:
  ~Options() override = default;
  static HRESULT empty(LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = copy_for_caller(L"");
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  std::atomic<ULONG> refs_{1};
};

using Done = std::function<void(Result<std::unique_ptr<WebView>>)>;

// What the factory's callbacks share with it; `gone` once the factory is.
struct Shared {
  bool gone = false;
  enum class Stage { none, creating, ready, failed } stage = Stage::none;
  ComPtr<ICoreWebView2Environment> environment;
  Error failure;
  std::deque<std::pair<WebViewParams, Done>> waiting;
  std::vector<std::function<void()>> cancels;
};

void make_controller(const std::shared_ptr<Shared>& shared, WebViewParams params, Done done) {
  auto finish = std::make_shared<Done>(std::move(done));
  std::weak_ptr<Shared> weak = shared;
  auto handler =
      Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>::make(
          [weak, params, finish](HRESULT hr, ICoreWebView2Controller* raw) {
            if (!*finish) return S_OK;
            Done call = std::move(*finish);
            *finish = nullptr;
            ComPtr<ICoreWebView2Controller> controller(raw);
            auto held = weak.lock();
            if (!held || held->gone) {
              if (controller) controller->Close();
              return S_OK;
            }
            if (FAILED(hr) || !controller) {
              call(make_error(ErrorKind::failed, "WebView2 could not make the window's view"));
              return S_OK;
            }
            held->cancels.push_back(make_view(held->environment, std::move(controller), params, std::move(call)));
            return S_OK;
          });
  if (FAILED(shared->environment->CreateCoreWebView2Controller(params.parent, handler.get())) && *finish) {
    Done call = std::move(*finish);
    *finish = nullptr;
    call(make_error(ErrorKind::failed, "WebView2 refused to make the window's view"));
  }
}

class Factory final : public WebViewFactory {
 public:
  Factory(Identity identity, CreateEnvironment create, bool injected)
      : identity_(std::move(identity)), create_(std::move(create)), injected_(injected) {}
  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;
  ~Factory() override {
    shared_->gone = true;
    // Views still being made go now; their windows never get them.
    auto cancels = std::move(shared_->cancels);
    for (auto& cancel : cancels) cancel();
    shared_->waiting.clear();
  }

  Result<void> available() override {
    if (injected_) return {};
    if (!loader_) {
      loader_.reset(LoadLibraryW(L"WebView2Loader.dll"));
      if (!loader_) return make_error(ErrorKind::unavailable, missing_runtime_text());
    }
    auto version = reinterpret_cast<BrowserVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(loader_.get(), "GetAvailableCoreWebView2BrowserVersionString")));
    auto create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(loader_.get(), "CreateCoreWebView2EnvironmentWithOptions")));
    if (version == nullptr || create == nullptr) return make_error(ErrorKind::unavailable, missing_runtime_text());
    // The loader is there; the runtime may not be: it then has no version.
    LPWSTR found = nullptr;
    const HRESULT hr = version(nullptr, &found);
    const bool installed = SUCCEEDED(hr) && found != nullptr && *found != L'\0';
    CoTaskMemFree(found);
    if (!installed) return make_error(ErrorKind::unavailable, missing_runtime_text());
    create_ = [create](PCWSTR folder, ICoreWebView2EnvironmentOptions* options,
                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
      return create(nullptr, folder, options, done);
    };
    return {};
  }

  void create(WebViewParams params, Done done) override {
    switch (shared_->stage) {
      case Shared::Stage::ready:
        make_controller(shared_, std::move(params), std::move(done));
        return;
      case Shared::Stage::failed:
        done(shared_->failure);
        return;
      case Shared::Stage::creating:
        shared_->waiting.emplace_back(std::move(params), std::move(done));
        return;
      case Shared::Stage::none:
        shared_->waiting.emplace_back(std::move(params), std::move(done));
        start_environment();
        return;
    }
  }

 private:
  void start_environment() {
    shared_->stage = Shared::Stage::creating;
    if (!create_ && !available()) {
      fail(make_error(ErrorKind::unavailable, missing_runtime_text()));
      return;
    }
    auto folder = profile_folder(identity_);
    if (!folder) {
      fail(folder.error());
      return;
    }
    std::weak_ptr<Shared> weak = shared_;
    auto answered = std::make_shared<bool>(false);
    auto handler =
        Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>::make(
            [weak, answered](HRESULT hr, ICoreWebView2Environment* environment) {
              // Once only, whatever the runtime does.
              if (std::exchange(*answered, true)) return S_OK;
              auto held = weak.lock();
              if (!held || held->gone) return S_OK;
              if (FAILED(hr) || environment == nullptr) {
                fail(*held,
                     make_error(ErrorKind::unavailable, "WebView2 could not start (error " +
                                                            std::to_string(static_cast<unsigned long>(hr)) + ")"));
                return S_OK;
              }
              held->environment = ComPtr<ICoreWebView2Environment>(environment);
              held->stage = Shared::Stage::ready;
              auto waiting = std::move(held->waiting);
              for (auto& [params, done] : waiting) make_controller(held, std::move(params), std::move(done));
              return S_OK;
            });
    auto* options = new Options();
    const HRESULT hr = create_(folder->c_str(), static_cast<ICoreWebView2EnvironmentOptions*>(options), handler.get());
    options->Release();
    if (FAILED(hr) && !std::exchange(*answered, true)) {
      fail(make_error(ErrorKind::unavailable,
                      "WebView2 could not start (error " + std::to_string(static_cast<unsigned long>(hr)) + ")"));
    }
  }

  void fail(Error error) { fail(*shared_, std::move(error)); }
  static void fail(Shared& shared, Error error) {
    shared.stage = Shared::Stage::failed;
    shared.failure = error;
    auto waiting = std::move(shared.waiting);
    for (auto& entry : waiting) entry.second(error);
  }

  Identity identity_;
  CreateEnvironment create_;
  bool injected_ = false;
  Library loader_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace

std::unique_ptr<WebViewFactory> make_factory(const Identity& identity) {
  return std::make_unique<Factory>(identity, nullptr, false);
}

std::unique_ptr<WebViewFactory> make_factory(const Identity& identity, CreateEnvironment create_environment) {
  return std::make_unique<Factory>(identity, std::move(create_environment), true);
}

}  // namespace mirva::platform::win32::webview2
