#include "platform/win32/testing/fake_web_view.h"

#include <fstream>

#include "platform/win32/handles.h"
#include "platform/win32/web_view.h"

namespace mirva::platform::win32 {

namespace {

constexpr wchar_t kViewClass[] = L"MirvaFakeView";
constexpr UINT kDeliver = WM_APP + 7;

const char* edit_name(PredefinedKind kind) {
  switch (kind) {
    case PredefinedKind::undo:
      return "undo";
    case PredefinedKind::redo:
      return "redo";
    case PredefinedKind::cut:
      return "cut";
    case PredefinedKind::copy:
      return "copy";
    case PredefinedKind::paste:
      return "paste";
    case PredefinedKind::select_all:
      return "select_all";
    default:
      return "other";
  }
}

class FakeWebView;

// Hands the view over on a later turn of the loop, as WebView2 does.
struct Pending {
  std::unique_ptr<FakeWebView> view;
  std::function<void(Result<std::unique_ptr<WebView>>)> done;
};

class FakeWebView final : public WebView {
 public:
  FakeWebView(std::filesystem::path log, std::string label, EngineHost* host)
      : log_(std::move(log)), label_(std::move(label)), host_(host) {}
  ~FakeWebView() override {
    if (hwnd_ != nullptr) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
  }

  void attach(HWND hwnd) { hwnd_ = hwnd; }

  void navigate(const std::string& url) override {
    shown_ = url;
    record("navigate " + url);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
  void eval(const std::string& script) override { record("eval " + std::to_string(script.size())); }
  void go_back() override { record("back"); }
  void go_forward() override { record("forward"); }
  void reload(bool bypass_cache) override { record(bypass_cache ? "reload bypassing cache" : "reload"); }
  void edit(PredefinedKind command) override { record(std::string("edit ") + edit_name(command)); }
  void set_bounds(const RECT& bounds) override {
    MoveWindow(hwnd_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
  }
  void focus() override { SetFocus(hwnd_); }

  void record(const std::string& line) {
    // Opened for each line: the test reads it while the program runs, and a
    // restarted program adds to it.
    std::ofstream out(log_, std::ios::app | std::ios::binary);
    out << label_ << ' ' << line << '\n';
  }
  void set_shown(std::string url) { shown_ = std::move(url); }

  LRESULT on_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint{};
        const HDC dc = BeginPaint(hwnd, &paint);
        RECT area{};
        GetClientRect(hwnd, &area);
        const Brush dark(CreateSolidBrush(RGB(12, 12, 12)));
        FillRect(dc, &area, dark.get());
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(160, 160, 160));
        area.left += 16;
        area.top += 16;
        // An address may hold "&": drawn as it is, never as a mnemonic.
        const std::wstring text = widen(shown_);
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_NOPREFIX | DT_SINGLELINE);
        EndPaint(hwnd, &paint);
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return 0;
      case WM_KEYDOWN:
        if (wparam == VK_F12 && host_ != nullptr) {
          record("relaunch");
          host_->menu_event("relaunch");
          return 0;
        }
        break;
      case kDeliver: {
        std::unique_ptr<Pending> pending(reinterpret_cast<Pending*>(lparam));
        if (pending && pending->done) pending->done(std::unique_ptr<WebView>(std::move(pending->view)));
        return 0;
      }
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

 private:
  std::filesystem::path log_;
  std::string label_;
  EngineHost* host_;
  HWND hwnd_ = nullptr;
  std::string shown_;
};

LRESULT CALLBACK view_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* view = reinterpret_cast<FakeWebView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (view == nullptr) {
    if (message == kDeliver) delete reinterpret_cast<Pending*>(lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return view->on_message(hwnd, message, wparam, lparam);
}

class FakeFactory final : public WebViewFactory {
 public:
  explicit FakeFactory(std::filesystem::path log) : log_(std::move(log)) {
    WNDCLASSEXW view_class{};
    view_class.cbSize = sizeof view_class;
    view_class.lpfnWndProc = view_proc;
    view_class.hInstance = GetModuleHandleW(nullptr);
    view_class.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    view_class.lpszClassName = kViewClass;
    RegisterClassExW(&view_class);
  }

  Result<void> available() override { return {}; }

  void create(WebViewParams params, std::function<void(Result<std::unique_ptr<WebView>>)> done) override {
    auto view = std::make_unique<FakeWebView>(log_, params.label, params.host);
    const HWND hwnd = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 1, 1, params.parent,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) {
      done(make_error(ErrorKind::failed, "cannot create the fake view"));
      return;
    }
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view.get()));
    view->attach(hwnd);
    std::string start = params.window != nullptr ? params.window->config.url.value : "";
    view->set_shown(start);
    view->record("create " + start + " pid " + std::to_string(GetCurrentProcessId()));
    auto* pending = new Pending{std::move(view), std::move(done)};
    if (PostMessageW(hwnd, kDeliver, 0, reinterpret_cast<LPARAM>(pending)) == 0) {
      auto owned = std::unique_ptr<Pending>(pending);
      owned->done(make_error(ErrorKind::failed, "cannot post to the fake view"));
    }
  }

 private:
  std::filesystem::path log_;
};

}  // namespace

std::shared_ptr<WebViewFactory> make_fake_web_view_factory(std::filesystem::path log) {
  return std::make_shared<FakeFactory>(std::move(log));
}

}  // namespace mirva::platform::win32
