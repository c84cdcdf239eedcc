#pragma once
// One running instance per user and application identifier. The first
// instance holds a lock and listens on a Unix socket in a folder only this
// user can enter; a later launch finds the lock taken, sends its deep links
// through the socket and ends.
#include <gio/gio.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "platform/gtk/glib_ptr.h"

namespace mirva::platform::gtk {

struct ReaderAccess;

class SingleInstance {
 public:
  enum class Outcome {
    primary,      // this process is the instance; listen() to receive
    handed_over,  // another instance took the payload: this launch is done
    standalone,   // no single-instance guarantee could be had: run anyway
  };

  // Largest message accepted, and how long a peer may take to send it.
  static constexpr std::size_t kMaxMessage = 64 * 1024;
  static constexpr unsigned kReadTimeoutMs = 5000;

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
  // context; each complete message is handed to `on_message` there.
  bool listen(std::function<void(std::string)> on_message);
  // Stops listening and lets a new process become the instance (restart).
  void release();

  struct Reader;  // one connection being read

 private:
  friend struct ReaderAccess;
  SingleInstance(std::filesystem::path folder, int lock_fd);
  static gboolean on_incoming(GSocketService* service, GSocketConnection* connection, GObject* source,
                              gpointer self);
  void accept(GSocketConnection* connection);

  std::filesystem::path folder_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  GObjectPtr<GSocketService> service_;
  SignalConnection incoming_;
  std::function<void(std::string)> on_message_;
  std::list<std::shared_ptr<Reader>> readers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mirva::platform::gtk
