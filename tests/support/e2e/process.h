#pragma once
// Child processes of an end-to-end test, and waiting on conditions with a
// hang guard. Every child is told to end when the test process dies, so a
// test killed by its timeout leaves no X server or site server behind.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirva::e2e {

struct SpawnOptions {
  int stdout_fd = -1;                 // the child's standard output, else this process's
  std::filesystem::path stderr_path;  // the child's standard error goes to this file, when set
  int keep_fd = -1;                   // a descriptor the child inherits (e.g. Xvfb's -displayfd)
  int stdin_fd = -1;                  // the child's standard input, else this process's
};

// Starts `argv` (looked up on PATH); -1 when it could not start.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Runs a command line to its end; its exit status, -1 when it could not run
// or did not exit normally.
int run_command(const std::vector<std::string>& argv, std::string* output = nullptr);
// Starts a command line without waiting; `finished` polls it.
int start_command(const std::vector<std::string>& argv, const std::filesystem::path& stderr_path = {});
// The exit status once the process ended (-1 when killed by a signal).
std::optional<int> finished(int pid);
// Waits for the process to end; past `guard` it is killed and nullopt returned.
std::optional<int> exit_status(int pid, std::chrono::milliseconds guard = std::chrono::seconds(30));
// SIGTERM, then SIGKILL if it does not end within `guard`; reaps it.
void stop(int pid, std::chrono::milliseconds guard = std::chrono::seconds(10));

// Polls `done` every few milliseconds until it holds; false once `guard` has
// passed. A hang guard, not a timing: a wait ends on its condition.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds guard);

// How the support code reports what went wrong (a server or X server that
// did not start): standard error unless the test framework takes it.
void set_failure_reporter(std::function<void(const std::string&)> report);
void report_failure(const std::string& what);

// Ends, as a crash would (SIGKILL), the web engine's page processes that
// this process started; how many there were.
int kill_web_processes();

// A loopback port where nothing listens (for now).
int unused_port();

std::string read_text(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text, bool executable = false);
// One line from a descriptor, without its line end; empty at end of input.
std::string read_line(int fd);

}  // namespace mirva::e2e
