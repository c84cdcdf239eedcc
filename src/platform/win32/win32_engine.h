#pragma once
// The Windows engine: Win32 windows with a menu bar, hosting one WebView each
// (web_view.h). Nothing of <windows.h> shows through this header, so `main`
// and the tests pick the engine without pulling the system's macros into
// their includes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine.h"

namespace mirva::platform::win32 {

class WebViewFactory;

// One running instance per user. Which side of it this launch is.
enum class InstanceOutcome { primary, handed_over, not_delivered, standalone };

// The running instance's hold on "one per user", as the engine uses it.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  // Starts taking later launches' messages; `post_to_loop` carries each to
  // the loop, where `on_message` judges it (false: refused).
  virtual bool listen(std::function<void(std::function<void()>)> post_to_loop,
                      std::function<bool(std::string)> on_message) = 0;
  // Lets a new process become the instance (restart).
  virtual void release() = 0;
};

struct Win32EngineOptions {
  // Makes each window's web content. Shared, so that this struct can be
  // built where the factory's type is not known.
  std::shared_ptr<WebViewFactory> web_views;
  // Replaces the system's default URL handler (tests record instead).
  std::function<void(const std::string& url)> open_url;
  // Replaces the monotonic clock that rate limits read.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // Replaces %APPDATA%\<identifier> (tests keep their state apart).
  std::filesystem::path config_dir;
  // One running instance per user; a second launch hands its deep links over.
  bool single_instance = true;
  // Made with the identifier and this launch's message (the JSON array of
  // its deep links); nothing: every launch runs on its own.
  std::function<std::unique_ptr<InstanceLock>(const std::string& identifier, const std::string& payload,
                                              InstanceOutcome& outcome)>
      acquire_instance;
  bool register_url_schemes = true;
  // Writes the deep-link schemes to the user's registry for `executable`.
  std::function<Result<void>(const std::vector<std::string>& schemes, const std::filesystem::path& executable)>
      register_schemes;
  // The icon group in the executable's resources; 0 for the system's.
  int window_icon_resource = 0;
  // The arguments, program first; empty: the process's own command line.
  std::vector<std::wstring> arguments;
};

class Win32Engine : public Engine {
 public:
  // As on Linux: start() found the running instance and handed it this
  // launch's deep links (run_loop() returns 0 at once), or could not
  // (run_loop() returns 1; the caller tells the user).
  [[nodiscard]] virtual bool handed_over() const = 0;
  [[nodiscard]] virtual bool hand_over_failed() const = 0;
};

std::unique_ptr<Win32Engine> make_win32_engine(Win32EngineOptions options);

// Writes UTF-8 `text` where the user who started this windowed program reads
// it: the console it was started from, else the standard streams.
void print_to_console(std::string_view text, bool error);

// The arguments of a command line as the system reads them (program first).
std::vector<std::wstring> split_command_line(const std::wstring& line);
// One command line whose CommandLineToArgvW reading gives back `args` exactly.
std::wstring quote_command_line(const std::vector<std::wstring>& args);

}  // namespace mirva::platform::win32
