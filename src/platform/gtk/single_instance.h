#pragma once
// One running instance per user and application identifier. The first
// instance holds a lock and listens on a Unix socket in a folder only this
// user can enter; a later launch finds the lock taken, sends its deep links
// through the socket and ends once the instance has acknowledged them.
//
// On the socket a launch sends its message and shuts its side for writing;
// the instance answers one byte, kAccepted once it has taken the message or
// kRefused, and closes. A connection closed without an answer was dropped
// (full, slow, or the instance is ending): the launch tries again.
#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "platform/gtk/glib_ptr.h"

namespace mirva::platform::gtk {

class SingleInstance {
 public:
  enum class Outcome {
    primary,        // this process is the instance; listen() to receive
    handed_over,    // the instance acknowledged the payload: this launch is done
    not_delivered,  // an instance runs but did not take the payload: this launch failed
    standalone,     // no single-instance guarantee could be had: run anyway
  };

  // Largest message accepted. A peer must send it whole, and shut its side,
  // within kReadTimeoutMs of connecting.
  static constexpr std::size_t kMaxMessage = 64 * 1024;
  static constexpr unsigned kReadTimeoutMs = 1000;
  // How long a launch keeps trying to hand over, from its first attempt;
  // covers an instance that holds the lock but is not listening yet.
  static constexpr std::chrono::milliseconds kHandOverTimeout{5000};
  // Connections read at once, so that a flood of them cannot exhaust our
  // descriptors; a newer one pushes out an older one.
  static constexpr std::size_t kMaxReaders = 8;

  static constexpr char kAccepted = 0x06;
  static constexpr char kRefused = 0x15;

  // The folder holding the lock and the socket: $XDG_RUNTIME_DIR/<identifier>,
  // else /tmp/<identifier>-<uid>.
  static std::filesystem::path folder_for(const std::string& identifier);

  // `payload` is what a later launch sends (this launch's deep links as JSON).
  static std::unique_ptr<SingleInstance> acquire(const std::string& identifier, const std::string& payload,
                                                 Outcome& outcome);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts accepting later launches' messages on the thread-default main
  // context; each complete message is handed to `on_message` there, which
  // returns whether it took it (the launch is told either way).
  bool listen(std::function<bool(std::string)> on_message);
  // Stops listening and lets a new process become the instance (restart).
  void release();

 private:
  struct Reader;  // one connection being read
  enum class Answer { none, accepted, refused };

  SingleInstance(std::filesystem::path folder, int lock_fd);
  static gboolean on_incoming(GSocketService* service, GSocketConnection* connection, GObject* source, gpointer self);
  static void on_read(GObject* source, GAsyncResult* result, gpointer data);
  static void read_more(const std::shared_ptr<Reader>& reader);
  static void finish(const std::shared_ptr<Reader>& reader, Answer answer);
  static void complete(const std::shared_ptr<Reader>& reader);
  void accept(GSocketConnection* connection);

  std::filesystem::path folder_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  GObjectPtr<GSocketService> service_;
  SignalConnection incoming_;
  std::function<bool(std::string)> on_message_;
  std::list<std::shared_ptr<Reader>> readers_;  // oldest first
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mirva::platform::gtk
