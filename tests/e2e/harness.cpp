#include "harness.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace mirva::e2e {

namespace {

std::filesystem::path g_home;
std::string g_display;
pid_t g_xvfb = -1;

pid_t spawn(const std::vector<std::string>& argv, int stdout_fd = -1, int extra_fd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  (void)extra_fd;
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

void write_file(const std::filesystem::path& path, const std::string& text, bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace

void Environment::SetUp() {
  char tmpl[] = "/tmp/mirva-e2e-XXXXXX";
  g_home = ::mkdtemp(tmpl);
  for (const char* dir : {"config", "data", "cache", "runtime"}) std::filesystem::create_directories(g_home / dir);
  ::chmod((g_home / "runtime").c_str(), 0700);
  ::setenv("XDG_CONFIG_HOME", (g_home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (g_home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (g_home / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (g_home / "runtime").c_str(), 1);
  // Downloads land in this home's own folder, never the user's.
  ::setenv("HOME", g_home.c_str(), 1);
  write_file(g_home / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (g_home / "downloads").string() + "\"\n");
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("MIRVA_E2E_OPENED", (g_home / "opened.txt").c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");

  // The system's default handler for web and mail links, for this home only:
  // a script that writes down what it was given.
  write_file(g_home / "record-url", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$MIRVA_E2E_OPENED\"\n", true);
  write_file(g_home / "data/applications/mirva-e2e-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (g_home / "record-url").string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                 "x-scheme-handler/tel;\nNoDisplay=true\n");
  write_file(g_home / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=mirva-e2e-recorder.desktop\n"
             "x-scheme-handler/https=mirva-e2e-recorder.desktop\n"
             "x-scheme-handler/mailto=mirva-e2e-recorder.desktop\n"
             "x-scheme-handler/tel=mirva-e2e-recorder.desktop\n");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> argv{"Xvfb", "-displayfd", fd, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"};
  g_xvfb = spawn(argv);
  ::close(fds[1]);
  ASSERT_GT(g_xvfb, 0) << "Xvfb did not start";
  const std::string number = read_line(fds[0]);
  ::close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb gave no display";
  g_display = ":" + number;
  ::setenv("DISPLAY", g_display.c_str(), 1);
}

void Environment::TearDown() {
  if (g_xvfb > 0) {
    ::kill(g_xvfb, SIGTERM);
    ::waitpid(g_xvfb, nullptr, 0);
  }
  if (std::getenv("MIRVA_E2E_KEEP") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
  }
}

const std::filesystem::path& Environment::home() { return g_home; }
std::string Environment::display() { return g_display; }

std::vector<std::string> opened_urls() {
  std::vector<std::string> urls;
  std::ifstream in(g_home / "opened.txt");
  for (std::string line; std::getline(in, line);) urls.push_back(line);
  return urls;
}

Server::Server(const std::filesystem::path& root, int port) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // The system's interpreter when there is one: version-manager shims are slow to start.
  const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  pid_ = spawn({python, MIRVA_E2E_SOURCE_DIR "/site_server.py", "--root", root.string(), "--port",
                std::to_string(port)},
               fds[1]);
  ::close(fds[1]);
  const std::string line = read_line(fds[0]);
  ::close(fds[0]);
  if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  EXPECT_GT(port_, 0) << "fixture server did not start";
}

Server::~Server() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

int run_command(const std::vector<std::string>& argv, std::string* output) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = spawn(argv, fds[1]);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output != nullptr) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int start_command(const std::vector<std::string>& argv) { return spawn(argv); }

std::optional<int> finished(int pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- Driver ----

Driver& Driver::wait(std::string what, std::function<bool()> done, std::chrono::milliseconds timeout) {
  steps_.push_back({std::move(what), std::move(done), nullptr, timeout});
  return *this;
}

Driver& Driver::then(std::function<void()> action) {
  steps_.push_back({"", nullptr, std::move(action), {}});
  return *this;
}

Driver& Driver::pause(std::chrono::milliseconds duration) {
  auto until = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return wait(
      "pause",
      [until, duration] {
        if (!*until) *until = std::chrono::steady_clock::now() + duration;
        return std::chrono::steady_clock::now() >= **until;
      },
      duration + std::chrono::seconds(5));
}

void Driver::start(std::function<void()> finish) {
  finish_ = std::move(finish);
  step_started_ = std::chrono::steady_clock::now();
  g_timeout_add(30, &Driver::tick, this);
}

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
        self->finish_();
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }
    ++self->index_;
    self->step_started_ = std::chrono::steady_clock::now();
  }
  self->done_ = true;
  self->finish_();
  return G_SOURCE_REMOVE;
}

// ---- ShellRun ----

std::function<std::chrono::steady_clock::time_point()> unlimited_clock() {
  return [t = std::chrono::steady_clock::time_point{}]() mutable { return t += std::chrono::hours(1); };
}

ShellRun::ShellRun(platform::AppConfig config, std::vector<std::string> args, shell::RunOptions options,
                   platform::GtkEngineOptions engine_options) {
  args_.emplace_back("mirva-desktop");
  for (auto& a : args) args_.push_back(std::move(a));
  for (auto& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  engine_ = platform::make_gtk_engine(static_cast<int>(args_.size()), argv_.data(), std::move(engine_options));
  auto app = shell::build_app(*engine_, std::move(config), options);
  if (!app) {
    ADD_FAILURE() << "the application could not be built: " << app.error().message;
    return;
  }
  app_.emplace(std::move(app.value()));
}

ShellRun::~ShellRun() {
  app_.reset();
  engine_.reset();
}

std::vector<shell::JournalEntry> ShellRun::entries() const {
  auto* journal = app_->handle().state<shell::Journal>();
  return journal ? journal->entries_after(0) : std::vector<shell::JournalEntry>{};
}

bool ShellRun::has(std::string_view kind, std::string_view detail) const { return count(kind, detail) > 0; }

std::size_t ShellRun::count(std::string_view kind, std::string_view detail) const {
  std::size_t n = 0;
  for (const auto& e : entries()) n += (e.kind == kind && e.detail == detail) ? 1 : 0;
  return n;
}

bool ShellRun::has_containing(std::string_view kind, std::string_view part) const {
  for (const auto& e : entries()) {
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

std::string find_window(const std::string& title) {
  std::string out;
  run_command({"xdotool", "search", "--name", "^" + title + "$"}, &out);
  const auto end = out.find('\n');
  return end == std::string::npos ? out : out.substr(0, end);
}

void screenshot(const std::string& name) {
  std::filesystem::create_directories(MIRVA_SCREENSHOT_DIR);
  run_command({"import", "-display", g_display, "-window", "root",
               std::string(MIRVA_SCREENSHOT_DIR) + "/" + name + ".png"});
}

}  // namespace mirva::e2e
