#pragma once
// The web views of the Windows engine, on Microsoft Edge WebView2.
//
// NOT RUN AGAINST THE REAL RUNTIME: this glue has been compiled with MinGW
// and its logic tested under Wine on fake COM objects (tests/win32/
// webview2_test.cpp); it has never run against WebView2 itself, whose
// interfaces are declared by hand (webview2_api.h lists what is unconfirmed).
//
// Threads: the loop thread only; COM must be initialised there
// (apartment-threaded) before the first `create`.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/config.h"
#include "platform/win32/web_view.h"
#include "platform/win32/webview2/webview2_api.h"

namespace mirva::platform::win32::webview2 {

// The signature of WebView2Loader.dll's CreateCoreWebView2EnvironmentWithOptions.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                     ICoreWebView2EnvironmentOptions* options,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// How the factory makes its one environment: given the profile folder, the
// options and the handler, as the loader's export is.
using CreateEnvironment = std::function<HRESULT(PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

// The views of the installed runtime, found through WebView2Loader.dll next
// to the program or on the DLL search path. The profile is
// %LOCALAPPDATA%\<identity.identifier>.
std::unique_ptr<WebViewFactory> make_factory(const Identity& identity);

// The same with the environment made by `create_environment` (a fake in the
// tests): `available()` then always succeeds, and the profile folder is
// still the identifier's.
std::unique_ptr<WebViewFactory> make_factory(const Identity& identity, CreateEnvironment create_environment);

// The French text shown when the runtime or its loader is missing.
std::string missing_runtime_text();

}  // namespace mirva::platform::win32::webview2
