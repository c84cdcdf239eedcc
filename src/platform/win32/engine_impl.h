#pragma once
// Inside the Windows engine: the engine object, its windows and its menu
// bar. Only the engine's own sources include this (it pulls <windows.h> in).
#include <windows.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/loop_thread.h"
#include "platform/win32/handles.h"
#include "platform/win32/web_view.h"
#include "platform/win32/win32_engine.h"

namespace mirva::platform::win32 {

class EngineImpl;

// Runs `body`, dropping whatever it throws: nothing unwinds into the system's
// code that called a window procedure.
template <class F>
void guarded(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirva: %s: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "mirva: %s: unknown error\n", where);
  }
}

// What a menu item does when chosen.
struct MenuCommand {
  bool predefined = false;
  PredefinedKind kind = PredefinedKind::separator;
  std::string id;     // plain items
  std::string label;  // as shown (the about box's title)
  // The shortcut shown; bound only when the view does not keep its keys.
  std::optional<Accelerator> accelerator;
  bool bound = false;
};

// The menu bar's items take command ids from here on, in model order, so the
// same id means the same item in every window's bar.
inline constexpr WORD kFirstCommand = 100;
// More items than any bar has: a model beyond it is refused, not cut.
inline constexpr std::size_t kMaxCommands = 4096;

// A question on screen (ask), in a small window owned by the one it is for.
struct OpenQuestion {
  HWND hwnd = nullptr;
  std::function<void(Answer)> answered;
};

struct Win32Window {
  EngineImpl* engine = nullptr;
  std::string label;
  WindowSpec description;  // what the view was made for; outlives the view
  HWND hwnd = nullptr;
  DWORD style = 0;
  std::unique_ptr<WebView> view;
  // Asked before the view existed, replayed once it does; the newest
  // kMaxWaiting only, so that deep links handed over again and again while
  // the view is being made hold nothing without bound. None once making the
  // view failed: it will never come.
  static constexpr std::size_t kMaxWaiting = 32;
  std::deque<WindowRequest> waiting;
  bool view_failed = false;
  Brush background;
  // Last size and position while neither maximized nor minimized: what the
  // window state keeps, since those states are never restored.
  WindowGeometry normal_geometry;
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  // The inner size for an outer one and back, for this window's frame and bar.
  [[nodiscard]] RECT outer_for_client(int width, int height) const;
  WindowGeometry measure();
};

class EngineImpl final : public Win32Engine {
 public:
  explicit EngineImpl(Win32EngineOptions options);
  ~EngineImpl() override;

  // ---- Engine ----
  Result<void> start(EngineHost& host, const AppConfig& config) override;
  int run_loop() override;
  void exit(int code) override;
  void restart() override;
  Result<void> create_window(const WindowSpec& window_spec, std::optional<WindowGeometry> restore) override;
  void window_request(std::string_view label, const WindowRequest& request) override;
  std::optional<WindowGeometry> geometry(std::string_view label) override;
  std::vector<Rect> work_areas() override;
  Result<void> set_menu(const Menu& menu) override;
  [[nodiscard]] MenuConvention menu_convention() const override { return MenuConvention::windows; }
  void open_url(const std::string& url) override;
  void ask(std::string_view label, const Question& question, std::function<void(Answer)> answered) override;
  void forget_permissions() override {}
  std::filesystem::path config_dir(const Identity& identity) override;
  std::vector<url::Url> startup_deep_links() override;
  void post(std::function<void()> work) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  std::chrono::steady_clock::time_point now() override {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
  }
  [[nodiscard]] bool handed_over() const override { return handed_over_; }
  [[nodiscard]] bool hand_over_failed() const override { return hand_over_failed_; }

  // ---- used by the windows and menus ----
  EngineHost* host() { return tearing_down_ ? nullptr : host_; }
  // The words of the engine's own widgets (English before start()).
  [[nodiscard]] const UiTexts& texts() const {
    static const UiTexts kEnglish;
    return host_ != nullptr ? host_->texts() : kEnglish;
  }
  Win32Window* find_window(std::string_view label);
  Win32Window* window_of(HWND hwnd);
  void close_window(Win32Window& w);
  void close_all_windows();
  void window_destroyed(Win32Window& w);
  void command(const std::string& label, WORD id);
  void layout_changed();
  // A key the view took (kViewKeyMessage): true when a bound menu key
  // matches it, its command then posted for the window `label`.
  bool view_key(const std::string& label, WORD vk, LPARAM modifiers);
  void answer(HWND question, Answer answer);

  // The message-only window's procedure: posted work and timers.
  LRESULT on_loop_message(UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void quit_loop(int code);
  void run_posted();
  void destroy_windows_silently();
  void rebuild_accelerators();
  void install_menu(Win32Window& w);
  void menu_action(Win32Window* w, const MenuCommand& command);
  void perform(Win32Window& w, const WindowRequest& request);
  void view_created(Win32Window& w, Result<std::unique_ptr<WebView>> made);
  bool deliver_deep_links(const std::string& message);
  [[nodiscard]] std::vector<std::string> arguments_utf8() const;

  Win32EngineOptions options_;
  std::vector<std::wstring> args_;
  EngineHost* host_ = nullptr;
  Identity identity_;
  std::vector<std::string> schemes_;
  bool com_ready_ = false;

  WindowHandle loop_window_;  // message-only: posted work and timers
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  bool wake_pending_ = false;  // under posted_mutex_
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;

  std::map<std::string, std::unique_ptr<Win32Window>, std::less<>> windows_;
  std::optional<Menu> menu_;
  std::vector<MenuCommand> commands_;  // index: id - kFirstCommand
  AccelTable accelerators_;
  std::vector<OpenQuestion> questions_;
  HICON icon_big_ = nullptr;  // shared resources: the system frees them
  HICON icon_small_ = nullptr;

  std::unique_ptr<InstanceLock> instance_;
  bool started_ = false;
  bool handed_over_ = false;
  bool hand_over_failed_ = false;
  bool loop_running_ = false;
  bool quit_requested_ = false;
  bool tearing_down_ = false;
  int exit_code_ = 0;
};

// ---- the menu bar (menu_bar.cpp) ----

// What an item shows: its label with every "&" doubled (never a mnemonic),
// then its shortcut after a tab, in `texts`' words.
std::wstring menu_text(std::string_view label, const std::optional<Accelerator>& accelerator,
                       const UiTexts& texts = UiTexts{});
// "Ctrl+Shift+H": the platform's one spelling of shortcuts (shortcut_text).
std::wstring accelerator_text(const Accelerator& accelerator, const UiTexts& texts = UiTexts{});
// The key table entry for `accelerator` on the keyboard layout `layout`, or
// nothing when the layout cannot type it as a shortcut.
std::optional<ACCEL> to_accel(const Accelerator& accelerator, HKL layout, WORD command);
// Builds the bar for `menu`, appending each item's command to `commands`.
Result<MenuHandle> build_menu_bar(const Menu& menu, std::vector<MenuCommand>& commands,
                                  const UiTexts& texts = UiTexts{});
// The key table of `commands` (those whose keys the view does not keep);
// empty when none has a key.
AccelTable build_accelerators(const std::vector<MenuCommand>& commands, HKL layout);

// Non-option arguments after the program name; everything after "--" is one.
std::vector<std::string> operands(const std::vector<std::string>& args);
// The arguments a restart passes on: the program, then the options before
// any "--" (the deep links were handled by this process already).
std::vector<std::wstring> restart_arguments(const std::vector<std::wstring>& args);

}  // namespace mirva::platform::win32
