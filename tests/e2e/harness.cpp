/*
 * Runs each test against a real shell. A process-wide Environment creates a private home, then a
 * private X server, and points DISPLAY at that server. A Driver queues wait and then steps and
 * runs them from a GLib timeout on the shell's own event loop. ShellRun builds the app on the GTK
 * engine and reads its journal for checks. Free helpers find X windows with xdotool, take
 * screenshots and search the live GTK widgets. Steps must be queued and Driver::start called
 * before ShellRun::run, because ticks only fire while the loop runs.
 */
#include "harness.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <sstream>

namespace mirva::e2e {

namespace {

// One X server and one home for the whole test process.
std::unique_ptr<Xvfb> g_xvfb;
// Created before the X server and destroyed after it.
std::unique_ptr<PrivateHome> g_home;

}  // namespace

void Environment::SetUp() {
  // Problems found inside the harness become failures of the current test.
  set_failure_reporter([](const std::string& what) { ADD_FAILURE() << what; });
  g_home = std::make_unique<PrivateHome>("mirva-e2e");
  g_xvfb = std::make_unique<Xvfb>();
  // On failure, SetUp returns here and DISPLAY is left as it was.
  ASSERT_TRUE(g_xvfb->running());
  ::setenv("DISPLAY", g_xvfb->display().c_str(), 1);
}

void Environment::TearDown() {
  // Reverse order of SetUp: the X server goes first, then the home.
  g_xvfb.reset();
  g_home.reset();
}

// Valid only between SetUp and TearDown.
const std::filesystem::path& Environment::home() { return g_home->root(); }
std::string Environment::display() { return g_xvfb->display(); }

std::vector<std::string> opened_urls() { return g_home->opened_urls(); }

// ---- Driver ----

Driver& Driver::wait(std::string what, std::function<bool()> done, std::chrono::milliseconds timeout) {
  // A wait step has no action; tick tells the two kinds apart by whether `action` is set.
  steps_.push_back({std::move(what), std::move(done), nullptr, timeout});
  return *this;
}

Driver& Driver::then(std::function<void()> action) {
  // A then step never waits, so it has no condition and no timeout.
  steps_.push_back({"", nullptr, std::move(action), {}});
  return *this;
}

void Driver::start(std::function<void()> finish) {
  finish_ = std::move(finish);
  // The first step's timeout counts from here.
  step_started_ = std::chrono::steady_clock::now();
  // Polls every 30 ms and passes `this`, so the Driver must outlive the loop's run.
  g_timeout_add(30, &Driver::tick, this);
}

// In one tick, runs then steps and passes waits whose condition already holds, until a wait does
// not hold. That wait is polled again on the next tick. Each timeout counts from when its step
// became current: a 25 s wait reached at t=10 s fails after t=35 s.
int Driver::tick(void* self_ptr) {
  auto* self = static_cast<Driver*>(self_ptr);
  while (self->index_ < self->steps_.size()) {
    auto& step = self->steps_[self->index_];
    if (step.action) {
      step.action();
    } else if (!step.done()) {
      if (std::chrono::steady_clock::now() - self->step_started_ > step.timeout) {
        ADD_FAILURE() << "timed out waiting for: " << step.what;
        self->failed_ = true;
        self->done_ = true;
        // `finish_` still runs after a timeout, so the loop exits and the test can report; the
        // remaining steps are skipped.
        self->finish_();
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }
    ++self->index_;
    // Restarts the clock for the next step.
    self->step_started_ = std::chrono::steady_clock::now();
  }
  self->done_ = true;
  self->finish_();
  return G_SOURCE_REMOVE;
}

// ---- ShellRun ----

std::function<std::chrono::steady_clock::time_point()> unlimited_clock() {
  // Each read is one hour after the one before, starting one hour after the epoch.
  return [t = std::chrono::steady_clock::time_point{}]() mutable { return t += std::chrono::hours(1); };
}

ShellRun::ShellRun(platform::AppConfig config, std::vector<std::string> args, shell::RunOptions options,
                   platform::GtkEngineOptions engine_options) {
  // argv[0]; the caller's arguments follow it.
  args_.emplace_back("mirva-desktop");
  for (auto& a : args) args_.push_back(std::move(a));
  // Pointers are taken only once `args_` is complete; growing it later could move the strings and
  // leave these pointers dangling.
  for (auto& a : args_) argv_.push_back(a.data());
  // argv ends with a null pointer.
  argv_.push_back(nullptr);
  // The engine is made first; the app is built on it and must not outlive it.
  engine_ = platform::make_gtk_engine(static_cast<int>(args_.size()), argv_.data(), std::move(engine_options));
  auto app = shell::build_app(*engine_, std::move(config), options);
  // If building fails, `app_` stays empty.
  if (!app) {
    ADD_FAILURE() << "the application could not be built: " << app.error().message;
    return;
  }
  app_.emplace(std::move(app.value()));
}

ShellRun::~ShellRun() {
  // Destroyed in reverse order of construction: the app before the engine it runs on.
  app_.reset();
  engine_.reset();
}

std::vector<shell::JournalEntry> ShellRun::entries() const {
  auto* journal = app_->handle().state<shell::Journal>();
  // With no journal, there are no entries.
  return journal ? journal->entries_after(0) : std::vector<shell::JournalEntry>{};
}

bool ShellRun::has(std::string_view kind, std::string_view detail) const { return count(kind, detail) > 0; }

std::size_t ShellRun::count(std::string_view kind, std::string_view detail) const {
  std::size_t n = 0;
  // Counts exact matches of both kind and detail.
  for (const auto& e : entries()) n += (e.kind == kind && e.detail == detail) ? 1 : 0;
  return n;
}

bool ShellRun::has_containing(std::string_view kind, std::string_view part) const {
  for (const auto& e : entries()) {
    // The detail needs only to contain `part`.
    if (e.kind == kind && e.detail.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string ShellRun::dump() const {
  std::ostringstream out;
  for (const auto& e : entries()) out << e.seq << " " << e.kind << " " << e.detail << "\n";
  return out.str();
}

void ShellRun::eval(const char* label, std::string script) const {
  if (auto window = app_->handle().get_window(label)) window->eval(std::move(script));
}

// Polls without blocking: at most one evaluation is in flight at a time, and the poll that starts
// one returns false. Once a result is the string "true", `held` stays true for good. The shared
// Poll lets the engine's callback report to the condition. It captures `this`, so the ShellRun
// must outlive the wait.
std::function<bool()> ShellRun::evaluates_true(const char* label, std::string script) {
  struct Poll {
    bool in_flight = false;
    bool held = false;
  };
  auto poll = std::make_shared<Poll>();
  return [this, label = std::string(label), script = std::move(script), poll] {
    if (poll->held) return true;
    if (!poll->in_flight && app_->handle().get_window(label) != nullptr) {
      poll->in_flight = true;
      engine_->evaluate(label, script, [poll](std::optional<std::string> result) {
        poll->in_flight = false;
        poll->held = poll->held || result == std::optional<std::string>("true");
      });
    }
    return false;
  };
}

std::function<bool()> ShellRun::settled(const char* label) {
  // A counter shared by every ShellRun in the process, so a later call never reuses an earlier
  // call's entry in the page.
  static int next = 0;
  const std::string token = std::to_string(++next);
  // A command no grant names: refused without a journal entry, but only once
  // the shell has read it, after every call the page made before. Asked again
  // should the window show a new document meanwhile.
  return evaluates_true(
      label,
      "(function () { var s = window.__e2eSettled = window.__e2eSettled || {};"
      " if (!(" +
          token +
          " in s)) {"
          "   s[" +
          token +
          "] = false;"
          "   var done = function () { s[" +
          token +
          "] = true; };"
          "   try { window.__BRIDGE__.invoke('e2e_settled', {}).then(done, done); } catch (e) { done(); }"
          " }"
          " return s[" +
          token + "]; })()");
}

std::string find_window(const std::string& title) {
  std::string out;
  // The title is anchored, so only an exact match is found; the ids come back one per line.
  run_command({"xdotool", "search", "--name", "^" + title + "$"}, &out);
  const auto end = out.find('\n');
  // Only the first id, or the whole output when there is no newline (an empty string when nothing
  // matched).
  return end == std::string::npos ? out : out.substr(0, end);
}

std::filesystem::path screenshot(const std::string& name, const std::string& window) {
  std::filesystem::create_directories(MIRVA_SCREENSHOT_DIR);
  // A path, not string concatenation: g++ 12 at -O2 warns falsely on the latter.
  const std::filesystem::path file = std::filesystem::path(MIRVA_SCREENSHOT_DIR) / (name + ".png");
  run_command({"import", "-display", Environment::display(), "-window", window, file.string()});
  return file;
}

namespace {

// The first visible widget under `widget` (itself included) that `match` accepts.
GtkWidget* find_widget(GtkWidget* widget, const std::function<bool(GtkWidget*)>& match) {
  // An invisible widget hides its whole subtree.
  if (widget == nullptr || !gtk_widget_get_visible(widget)) return nullptr;
  if (match(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  // Only the list is freed afterwards; the widgets stay owned by GTK.
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    found = find_widget(GTK_WIDGET(c->data), match);
  }
  g_list_free(children);
  return found;
}

}  // namespace

GtkWidget* find_in_windows(const std::function<bool(GtkWidget*)>& match) {
  // Includes popups and dialogs, since they are toplevels too.
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    found = find_widget(GTK_WIDGET(w->data), match);
  }
  g_list_free(windows);
  return found;
}

bool shows_label(const std::string& text) {
  return find_in_windows([&](GtkWidget* w) { return GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w)); }) !=
         nullptr;
}

bool press_button(const std::string& text) {
  GtkWidget* button = find_in_windows([&](GtkWidget* w) {
    // A button without a text label never matches.
    const char* label = GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
    return label != nullptr && text == label;
  });
  if (button == nullptr) return false;
  // Emits the button's clicked signal right away, as a user click would.
  gtk_button_clicked(GTK_BUTTON(button));
  return true;
}

}  // namespace mirva::e2e
