#pragma once
// The seam inside the Windows engine between a native window (frame, menu
// bar, message loop: src/platform/win32/) and the web content it hosts
// (WebView2: src/platform/win32/webview2/). The window owns one WebView and
// forwards what the application asks of its page; the WebView reports what
// its page does straight to the EngineHost, under the window's label.
//
// Threads: the loop thread only, both sides.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine.h"
#include "platform/menu.h"
#include "platform/result.h"

namespace mirva::platform::win32 {

// A key the web content took before the window's loop saw it (WebView2
// reports them from its own process): the view sends it to its parent window
// as this message, wParam the virtual key, lParam the modifiers below. The
// window answers 1 when one of the menu bar's keys took it; the view then
// keeps the key from the page.
inline constexpr UINT kViewKeyMessage = WM_APP + 40;
inline constexpr LPARAM kViewKeyCtrl = 1;
inline constexpr LPARAM kViewKeyShift = 2;
inline constexpr LPARAM kViewKeyAlt = 4;

class WebView {
 public:
  virtual ~WebView() = default;

  virtual void navigate(const std::string& url) = 0;
  virtual void eval(const std::string& script) = 0;
  virtual void go_back() = 0;
  virtual void go_forward() = 0;
  virtual void reload(bool bypass_cache) = 0;
  // The editing items of the menu bar (undo, redo, cut, copy, paste, select
  // all) act on the page.
  virtual void edit(PredefinedKind command) = 0;
  // The window's client area changed: the view fills `bounds`.
  virtual void set_bounds(const RECT& bounds) = 0;
  virtual void focus() = 0;
};

// What a new WebView is made for. The pointers outlive the view: the engine
// destroys the view before its window and before the host.
struct WebViewParams {
  HWND parent = nullptr;
  std::string label;
  const WindowSpec* window = nullptr;  // its description
  EngineHost* host = nullptr;
  double zoom = 1.0;
};

class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  // Whether the web engine can run here at all; the error is the French text
  // the user is shown (what to install) before the program ends.
  virtual Result<void> available() = 0;
  // Creation is asynchronous on WebView2: `done` is called later, on the
  // loop, exactly once, unless the factory goes first.
  virtual void create(WebViewParams params, std::function<void(Result<std::unique_ptr<WebView>>)> done) = 0;
};

}  // namespace mirva::platform::win32
