#pragma once
// End-to-end support: a private X display, a private home with a recording
// default URL handler, loopback fixture servers, and a driver that runs test
// steps on the event loop while the shell runs for real.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/instance.h"
#include "e2e/process.h"
#include "e2e/session.h"
#include "platform/app.h"
#include "platform/gtk/gtk_engine.h"
#include "shell/journal.h"
#include "shell/shell.h"

namespace mirva::e2e {

// Set up once per test process (each test runs in a process of its own):
// an X server and a home of its own, with the URL recorder.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static const std::filesystem::path& home();
  static std::string display();
};

// URLs handed to the system's default handler so far, in order.
std::vector<std::string> opened_urls();

// Test steps that run on the event loop: each `wait` polls its condition until
// true (or fails the test after its timeout and ends the loop); each `then`
// runs once. When the last step is done the loop is asked to exit.
class Driver {
 public:
  Driver& wait(std::string what, std::function<bool()> done,
               std::chrono::milliseconds timeout = std::chrono::seconds(25));
  Driver& then(std::function<void()> action);
  // `finish` is called once at the end (normally: close the windows or exit).
  void start(std::function<void()> finish);
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  struct Step {
    std::string what;
    std::function<bool()> done;
    std::function<void()> action;
    std::chrono::milliseconds timeout{0};
  };
  static int tick(void* self);
  std::vector<Step> steps_;
  std::size_t index_ = 0;
  std::chrono::steady_clock::time_point step_started_;
  std::function<void()> finish_;
  bool failed_ = false;
  bool done_ = false;
};

// One shell, for real, on the GTK engine.
class ShellRun {
 public:
  ShellRun(platform::AppConfig config, std::vector<std::string> args = {}, shell::RunOptions options = {},
           platform::GtkEngineOptions engine_options = {});
  ~ShellRun();
  platform::AppHandle handle() const { return app_->handle(); }
  platform::GtkEngine& engine() { return *engine_; }
  int run() { return app_->run(); }

  [[nodiscard]] std::vector<shell::JournalEntry> entries() const;
  [[nodiscard]] bool has(std::string_view kind, std::string_view detail) const;
  [[nodiscard]] bool has_containing(std::string_view kind, std::string_view part) const;
  [[nodiscard]] std::size_t count(std::string_view kind, std::string_view detail) const;
  [[nodiscard]] std::string dump() const;

  // Evaluates a script in a window's current page (fire and forget).
  void eval(const char* label, std::string script) const;
  // A condition for Driver::wait: evaluates `script` in the window's page on
  // each poll and holds once a result came back as true.
  std::function<bool()> evaluates_true(const char* label, std::string script);
  // A condition for Driver::wait that holds once the page of `label` has
  // been through its bridge once more: the command `debug_log` asked of it
  // now has been answered (granted or refused), so every call the page made
  // before has been handled by the shell.
  std::function<bool()> settled(const char* label);

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::unique_ptr<platform::GtkEngine> engine_;
  std::optional<platform::App> app_;
};

// A clock for the engine under which hand-overs to the system are never
// rate-limited: for tests that drive many of them by script.
std::function<std::chrono::steady_clock::time_point()> unlimited_clock();

// The first visible widget of any open window (popups included) that `match`
// accepts, or nullptr. Loop-only.
GtkWidget* find_in_windows(const std::function<bool(GtkWidget*)>& match);

// The engine's own widgets, found in every open window by their text: a
// visible label showing `text`, and a visible button labelled `text`, which
// is then clicked. Loop-only, like the steps that call them.
bool shows_label(const std::string& text);
bool press_button(const std::string& text);

// The X window id of the toplevel titled `title` (exact), or empty.
std::string find_window(const std::string& title);
// The whole screen, or only the X window `window` (an id of find_window);
// returns the picture's file.
std::filesystem::path screenshot(const std::string& name, const std::string& window = "root");

}  // namespace mirva::e2e
