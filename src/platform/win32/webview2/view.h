#pragma once
// One window's WebView2 view, and the pieces of its behaviour that need no
// runtime (kept apart so the tests can read them).
//
// Threads: the loop thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.h"
#include "platform/result.h"
#include "platform/win32/web_view.h"
#include "platform/win32/webview2/com.h"

namespace mirva::platform::win32::webview2 {

// Finishes a view around a new controller: settings, bounds, background,
// zoom, hooks, then the page scripts. `done` gets the view once every script
// is in, so the window's first navigation finds them; it is called exactly
// once, unless the view is dropped first by `cancel`, which the caller keeps:
// calling it drops a view still being made (its factory is going).
std::function<void()> make_view(ComPtr<ICoreWebView2Environment> environment,
                                ComPtr<ICoreWebView2Controller> controller, WebViewParams params,
                                std::function<void(Result<std::unique_ptr<WebView>>)> done);

// `script` made to do nothing outside the top-level document.
std::string main_frame_only(std::string_view script);

// What the page scripts' platform half is given to reach this side: a
// JavaScript expression giving its `post` function (see bridge_native.js).
std::string native_post_expression();

// Why a top-level load failed, or nothing for a load that was only stopped.
std::optional<LoadFailure> load_failure_of(COREWEBVIEW2_WEB_ERROR_STATUS status);

}  // namespace mirva::platform::win32::webview2
