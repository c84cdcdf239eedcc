#pragma once
// A stand-in for the web content, for the tests of the engine under Wine
// (where no web engine runs): a dark child window that records what it is
// asked, one line each, to a log file. F12 in it chooses the menu item
// "relaunch", as the application menu does where the bar has one.
#include <filesystem>
#include <memory>

namespace mirva::platform::win32 {

class WebViewFactory;

std::shared_ptr<WebViewFactory> make_fake_web_view_factory(std::filesystem::path log);

}  // namespace mirva::platform::win32
