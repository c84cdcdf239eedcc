#pragma once
// One running instance per user and application identifier. The instance
// owns a named mutex, Local\<identifier>-<user SID>, and serves a named pipe,
// \\.\pipe\<identifier>-<user SID>; a later launch finds the mutex owned,
// sends its deep links through the pipe and ends once the instance has
// acknowledged them.
//
// The pipe is in message mode: a launch writes its whole message as one pipe
// message, whose end is the end of the message, and reads one byte back,
// kAccepted once the instance has taken the message or kRefused. A connection
// closed without an answer was dropped (full, slow, or the instance is
// ending): the launch tries again.
//
// Only the current user reaches either object: both carry a DACL naming that
// user (and SYSTEM); the pipe rejects remote clients and is created as the
// name's first instance, so that no other process can hold the name before
// us; each side checks that the process at the other end runs as the same
// user before trusting it with a message.
//
// Threads: acquire, listen, release and the destructor on the loop thread
// (the mutex belongs to the thread that acquired it). The pipe is served by a
// thread of this object's own, which never waits for the loop.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mirva::platform::win32 {

class SingleInstance {
 public:
  enum class Outcome {
    primary,        // this process is the instance; listen() to receive
    handed_over,    // the instance acknowledged the payload: this launch is done
    not_delivered,  // an instance runs but did not take the payload: this launch failed
    standalone,     // no single-instance guarantee could be had: run anyway
  };

  // Largest message accepted. A peer must send it whole within
  // kReadTimeoutMs of connecting.
  static constexpr std::size_t kMaxMessage = 64 * 1024;
  static constexpr unsigned kReadTimeoutMs = 1000;
  // How long a launch keeps trying to hand over, from its first attempt;
  // covers an instance that owns the mutex but is not listening yet.
  static constexpr std::chrono::milliseconds kHandOverTimeout{5000};
  // Connections read at once, so that a flood of them cannot exhaust our
  // handles; a newer one pushes out an older one.
  static constexpr std::size_t kMaxReaders = 8;

  static constexpr char kAccepted = 0x06;
  static constexpr char kRefused = 0x15;

  // "<identifier>-<user SID>", the name shared by the mutex and the pipe, or
  // nothing for an identifier that cannot name them (empty, too long, with a
  // backslash or a control character, not UTF-8) or when the user's SID
  // cannot be read.
  static std::optional<std::wstring> object_name(const std::string& identifier);
  static std::wstring pipe_path(const std::wstring& object_name) { return L"\\\\.\\pipe\\" + object_name; }
  static std::wstring mutex_name(const std::wstring& object_name) { return L"Local\\" + object_name; }

  // `payload` is what a later launch sends (this launch's deep links as JSON).
  static std::unique_ptr<SingleInstance> acquire(const std::string& identifier, const std::string& payload,
                                                 Outcome& outcome);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts accepting later launches' messages. Each complete message is
  // handed to `on_message` on the loop, through `post_to_loop` (called from
  // the pipe's thread; it must queue the task, not run it); `on_message`
  // returns whether it took the message, and the launch is told either way.
  // False if the pipe cannot be served (its name is held by another process,
  // or this instance was released): the process then runs as if standalone.
  bool listen(std::function<void(std::function<void()>)> post_to_loop, std::function<bool(std::string)> on_message);
  // Stops listening and lets a new process become the instance at once
  // (restart). Messages not yet answered are dropped unanswered, so their
  // launches try again and reach the next instance.
  void release();

  // Tests: called in a launch each time a hand-over attempt found nobody
  // listening or was dropped, before it tries again.
  static void set_retry_observer(void (*observer)());

 private:
  struct Server;  // the pipe's thread and what it shares with the loop

  SingleInstance(std::wstring object_name, void* mutex);

  std::wstring object_name_;
  void* mutex_;  // HANDLE: <windows.h> stays out of this header
  std::shared_ptr<Server> server_;
};

}  // namespace mirva::platform::win32
