/*
 * Sets up what an end-to-end test runs in: an Xvfb display, a private home wired through
 * environment variables, and the fixture site server. Each child is started with `spawn` and
 * reports back over a pipe whose write end the parent closes right away, so `read_line` gets
 * either the child's first line or end of input if the child died. Each destructor stops its child
 * with `stop` and removes what its constructor made. A server on a fixed port first takes an
 * exclusive file lock named after that port. The lock stays held until the destructor closes it,
 * which serializes test runs across build folders.
 */
#include "session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "process.h"

namespace mirva::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Xvfb::Xvfb() {
  int fds[2];
  // When no pipe can be made, pid_ stays -1 and display_ stays empty, so running() is false and
  // the destructor's stop does nothing.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  SpawnOptions options;
  options.keep_fd = fds[1];
  // keep_fd makes the write end survive exec. Xvfb writes the display number it picked into it.
  pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"},
               options);
  ::close(fds[1]);
  // Xvfb writes the number once it accepts clients; end of input if it died.
  const std::string number = read_line(fds[0]);
  ::close(fds[0]);
  // The parent's own write end is already closed, so a Xvfb that exits without writing gives end
  // of input, and so an empty line.
  if (number.empty()) {
    report_failure("Xvfb did not start");
    return;
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() { stop(pid_); }

PrivateHome::PrivateHome(const std::string& name, HomeOptions options) {
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  // mkdtemp replaces the X's in `pattern` with the name of the folder it made. On failure root_
  // stays empty, no variable is set, and the destructor removes nothing.
  if (::mkdtemp(pattern.data()) == nullptr) {
    report_failure("no private home could be made under " + fs::temp_directory_path().string());
    return;
  }
  // The runtime folder is limited to its owner (0700), as the XDG base directory rules require of
  // XDG_RUNTIME_DIR.
  root_ = pattern;
  for (const char* dir : {"config", "data", "cache", "runtime"}) fs::create_directories(root_ / dir);
  ::chmod(runtime().c_str(), 0700);
  ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  ::setenv("XDG_DATA_HOME", data().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
  // Downloads land in this home's own folder, never the user's.
  ::setenv("HOME", root_.c_str(), 1);
  // user-dirs.dirs points the XDG download folder at downloads() under this home.
  write_file(config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads().string() + "\"\n");
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", no_bus().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // Everything below installs the recorder. Without it, the environment is set and nothing else is
  // written.
  if (!options.url_recorder) return;
  ::setenv("MIRVA_E2E_OPENED", (root_ / "opened.txt").c_str(), 1);
  // The script appends its first argument, one per line, to the file named by MIRVA_E2E_OPENED.
  // That is the file opened_urls reads.
  write_file(root_ / "record-url", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$MIRVA_E2E_OPENED\"\n", true);
  // The desktop entry passes one URL (%u) to the script. mimeapps.list below makes that entry the
  // default for each listed type.
  write_file(data() / "applications/mirva-e2e-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (root_ / "record-url").string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                 "x-scheme-handler/tel;text/plain;application/octet-stream;inode/directory;\nNoDisplay=true\n");
  // Files and folders too: what the shell hands over of its downloads.
  write_file(config() / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=mirva-e2e-recorder.desktop\n"
             "x-scheme-handler/https=mirva-e2e-recorder.desktop\n"
             "x-scheme-handler/mailto=mirva-e2e-recorder.desktop\n"
             "x-scheme-handler/tel=mirva-e2e-recorder.desktop\n"
             "text/plain=mirva-e2e-recorder.desktop\n"
             "application/octet-stream=mirva-e2e-recorder.desktop\n"
             "inode/directory=mirva-e2e-recorder.desktop\n");
}

PrivateHome::~PrivateHome() {
  // MIRVA_E2E_KEEP set to any value leaves the folder in place. remove_all gets an error_code so a
  // failure does not throw from the destructor.
  if (root_.empty() || std::getenv("MIRVA_E2E_KEEP") != nullptr) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string PrivateHome::no_bus() const { return "unix:path=" + (root_ / "no-bus").string(); }

std::vector<std::string> PrivateHome::opened_urls() const {
  std::vector<std::string> urls;
  std::ifstream in(root_ / "opened.txt");
  // No recorder file yet gives an empty list.
  for (std::string line; std::getline(in, line);) urls.push_back(line);
  return urls;
}

namespace {

// The system's interpreter when there is one: version-manager shims take a
// second to start.
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// mkstemp creates an empty, uniquely named file that the server later writes its request log into.
// Only its path is kept. An empty path means none could be made.
fs::path log_path() {
  std::string pattern = (fs::temp_directory_path() / "mirva-site-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return {};
  ::close(fd);
  return pattern;
}

}  // namespace

Server::Server(const fs::path& root, int port, bool tls) : tls_(tls), log_(log_path()) {
  int fds[2];
  // On this early return port_ stays 0 and pid_ stays -1. The log file already made is still
  // removed by the destructor.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv{python(), MIRVA_E2E_SUPPORT_DIR "/site_server.py",
                                "--root", root.string(),
                                "--port", std::to_string(port),
                                "--log",  log_.string()};
  if (tls) argv.emplace_back("--tls");
  if (port != 0) {
    // Another run of these tests on this machine (another build folder) may
    // use the fixed port: one test at a time holds it, and its program talks
    // to its own site only.
    const auto lock = fs::temp_directory_path() / ("mirva-e2e-port-" + std::to_string(port) + ".lock");
    // O_CLOEXEC keeps the lock descriptor out of children, so a child cannot go on holding the
    // lock after this object closes it.
    port_lock_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A non-blocking flock is polled for up to 120 s. If it is never taken, the failure is
    // reported and the server starts anyway.
    if (port_lock_ < 0 || !wait_for([&] { return ::flock(port_lock_, LOCK_EX | LOCK_NB) == 0; }, 120s)) {
      report_failure("port " + std::to_string(port) + " stayed in use by another test run");
    }
    // A program of another kind may still hold it for a while.
    argv.insert(argv.end(), {"--wait-port", "60"});
  }
  SpawnOptions options;
  options.stdout_fd = fds[1];
  pid_ = spawn(argv, options);
  ::close(fds[1]);
  // The server's first line is read as "PORT <n>". For "PORT 8443", atoi after the five-character
  // prefix gives 8443. Any other first line, or end of input, leaves port_ at 0 and is reported.
  const std::string line = read_line(fds[0]);
  ::close(fds[0]);
  if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  if (port_ <= 0) report_failure("the fixture server did not start (root " + root.string() + ")");
}

Server::~Server() {
  // The server is stopped before the lock is released, so the next run to take this port's lock
  // never meets this server still on it.
  stop(pid_);
  if (port_lock_ >= 0) ::close(port_lock_);
  std::error_code ec;
  if (!log_.empty()) fs::remove(log_, ec);
}

std::vector<std::string> Server::requests() const {
  std::vector<std::string> targets;
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    // Each log line keeps its text after the first space, so "GET /a?b=1" gives "/a?b=1". Lines
    // without a space are skipped.
    if (space != std::string::npos) targets.push_back(line.substr(space + 1));
  }
  return targets;
}

bool Server::saw(const std::string& target) const {
  // The log is read again on each call and compared by exact text, so a request logged since the
  // last call counts.
  const auto all = requests();
  return std::find(all.begin(), all.end(), target) != all.end();
}

}  // namespace mirva::e2e
