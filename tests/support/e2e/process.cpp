/*
 * Starts child processes, waits on them with a hang guard and ends them, for end-to-end tests,
 * along with small file, descriptor, port and failure-report helpers. `spawn` is the one place
 * that forks; `run_command` and `start_command` are built on it, and `finished`, `exit_status` and
 * `stop` reap what it started. Polling goes through `wait_for`, which keeps calling a condition
 * until it holds or the guard runs out. The failure reporter is one function shared by every
 * caller, stored in a function-local static made on first use.
 */
#include "process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace mirva::e2e {

using namespace std::chrono_literals;

namespace {
std::function<void(const std::string&)>& reporter() {
  static std::function<void(const std::string&)> report;
  return report;
}
}  // namespace

void set_failure_reporter(std::function<void(const std::string&)> report) { reporter() = std::move(report); }

// An empty reporter, the state before any `set_failure_reporter` call, sends the message to
// standard error.
void report_failure(const std::string& what) {
  if (reporter()) {
    reporter()(what);
  } else {
    std::fprintf(stderr, "%s\n", what.c_str());
  }
}

pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return -1;
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in the child of a threaded process.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The path is turned into a string here because the child, after fork, must not allocate.
  const std::string err = options.stderr_path.string();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // The parent gets the child's pid here, or -1 when fork failed.
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Without this check, a parent that ended between fork and prctl would leave a child that is
  // never told to end.
  if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
  // dup2 does not copy close-on-exec to the target, so a pipe end opened with O_CLOEXEC still
  // reaches the program as its standard input or output.
  if (options.stdin_fd >= 0) ::dup2(options.stdin_fd, STDIN_FILENO);
  if (options.stdout_fd >= 0) ::dup2(options.stdout_fd, STDOUT_FILENO);
  if (!err.empty()) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::dup2(fd, STDERR_FILENO);
  }
  // Clearing every descriptor flag drops close-on-exec, so this one descriptor survives execvp
  // while the others opened with O_CLOEXEC do not.
  if (options.keep_fd >= 0) ::fcntl(options.keep_fd, F_SETFD, 0);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

int run_command(const std::vector<std::string>& argv, std::string* output) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  SpawnOptions options;
  options.stdout_fd = fds[1];
  // The child now holds the write end as its standard output, and the pipe's own copy closes at
  // exec.
  const pid_t pid = spawn(argv, options);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  // The output is read to its end before waitpid, so a child that fills the pipe cannot block
  // against a parent waiting for it to exit. Read returns 0 once every write end is closed, which
  // is why the parent closes its own copy first.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // The pipe is closed even when spawn failed, and only then is -1 returned.
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output != nullptr) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int start_command(const std::vector<std::string>& argv, const std::filesystem::path& stderr_path) {
  SpawnOptions options;
  options.stderr_path = stderr_path;
  return spawn(argv, options);
}

std::optional<int> finished(int pid) {
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs and -1 on error, and both give nullopt.
  // Once a child is reaped, later calls also give nullopt.
  if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<int> exit_status(int pid, std::chrono::milliseconds guard) {
  std::optional<int> code;
  // The lambda stores each poll's result in `code`, so the status seen on the last successful poll
  // is the one returned.
  if (!wait_for([&] { return (code = finished(pid)).has_value(); }, guard)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return code;
}

void stop(int pid, std::chrono::milliseconds guard) {
  // kill with pid 0 or -1 would signal the whole process group or every process this user may
  // signal, so those pids are skipped.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  exit_status(pid, guard);
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds guard) {
  const auto end = std::chrono::steady_clock::now() + guard;
  // The condition is checked before the clock, so even a zero guard evaluates it once. A condition
  // that holds at the last poll still wins.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string read_text(const std::filesystem::path& path) {
  // A file that cannot be opened yields empty text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::filesystem::path& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  // owner_all replaces the mode, giving rwx for the owner and nothing for others.
  if (executable) std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

int kill_web_processes() {
  // Parent of each process, and its name, from /proc.
  std::map<pid_t, std::pair<pid_t, std::string>> processes;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  while (const dirent* entry = ::readdir(proc)) {
    // atoi gives 0 for non-numeric entries such as "self", and those are skipped.
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name sits between the first '(' and the last ')', and it may itself contain parentheses
    // or spaces. After the last ')' come a space, the state letter, a space and the parent pid.
    // For "42 (a b) S 7 ...", the name is "a b" and the parent is 7.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    processes[pid] = {parent, text.substr(open + 1, close - open - 1)};
  }
  ::closedir(proc);
  auto descends_from_us = [&](pid_t pid) {
    // At most 16 steps up the parent chain, stopping at init (pid 1) or at a pid missing from the
    // snapshot.
    for (int hops = 0; hops < 16 && pid > 1; ++hops) {
      auto it = processes.find(pid);
      if (it == processes.end()) return false;
      pid = it->second.first;
      if (pid == ::getpid()) return true;
    }
    return false;
  };
  int killed = 0;
  for (const auto& [pid, info] : processes) {
    // The kernel cuts a process name to 15 characters, so the name is matched by prefix. Only
    // processes whose ancestor chain reaches this process are killed.
    if (info.second.rfind("WebKitWebProces", 0) == 0 && descends_from_us(pid) && ::kill(pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

int unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Binding port 0 lets the kernel choose a free port, and getsockname reads it back. Once the
  // socket is closed, another program may take that port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  // 0 when no socket could be made or bound.
  return port;
}

}  // namespace mirva::e2e
