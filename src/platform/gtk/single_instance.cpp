#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace mirva::platform::gtk {

struct SingleInstance::Reader {
  SingleInstance* owner = nullptr;
  std::weak_ptr<int> owner_alive;
  GObjectPtr<GSocketConnection> connection;
  GObjectPtr<GCancellable> cancellable;
  SourceId timeout;
  std::string data;
  std::array<char, 16 * 1024> chunk{};
  bool finished = false;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSocketName = "instance.sock";
constexpr const char* kLockName = "instance.lock";
constexpr unsigned kRetryPauseUs = 50 * 1000;

// The folder must be ours alone: the socket's protection is the folder's mode,
// since connecting to a Unix socket needs search access to its folder.
bool make_private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

enum class Attempt {
  accepted,
  refused,   // the instance said no, or is not one we may talk to: no point trying again
  again,     // not listening yet, or dropped us before answering
  too_late,  // the time given to the whole hand-over ran out
};

timeval until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  const auto us = std::max<std::chrono::microseconds::rep>(left.count(), 1000);
  return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

bool timed_out(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

Attempt hand_over_once(const std::filesystem::path& socket_path, const std::string& payload,
                       Clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof(address.sun_path)) return Attempt::refused;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Attempt::refused;
  FdCloser closer{fd};
  // Every blocking call below ends by the deadline, whatever the peer does.
  const timeval limit = until(deadline);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The instance holds the lock but may not be listening yet, or its
    // backlog is full for a moment.
    const int error = errno;
    return (error == ENOENT || error == ECONNREFUSED || error == EINTR || timed_out(error)) ? Attempt::again
                                                                                            : Attempt::refused;
  }
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::getuid()) {
    return Attempt::refused;
  }
  std::size_t done = 0;
  while (done < payload.size()) {
    const ssize_t n = ::send(fd, payload.data() + done, payload.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && timed_out(errno)) return Attempt::too_late;
    if (n <= 0) return Attempt::again;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char answer = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n == 1) return answer == SingleInstance::kAccepted ? Attempt::accepted : Attempt::refused;
    if (n == 0) return Attempt::again;
    if (errno == EINTR) continue;
    return timed_out(errno) ? Attempt::too_late : Attempt::again;
  }
}

}  // namespace

std::filesystem::path SingleInstance::folder_for(const std::string& identifier) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / identifier;
  return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::getuid()));
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& identifier, const std::string& payload,
                                                        Outcome& outcome) {
  outcome = Outcome::standalone;
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier[0] == '.') return nullptr;
  const auto dir = folder_for(identifier);
  if (!make_private_folder(dir)) return nullptr;

  const auto lock_path = dir / kLockName;
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  // A lock rather than the socket file decides who is the instance: the
  // kernel drops it when its holder dies, so there is never a stale owner,
  // and two launches at once cannot both win.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    outcome = Outcome::primary;
    return std::unique_ptr<SingleInstance>(new SingleInstance(dir, fd));
  }
  const int lock_error = errno;
  FdCloser lock{fd};
  if (lock_error != EWOULDBLOCK) return nullptr;

  // From here on an instance runs: this launch either hands over or fails,
  // never starts a second one beside it.
  outcome = Outcome::not_delivered;
  if (payload.size() > kMaxMessage) return nullptr;  // it would refuse it anyway
  const auto deadline = Clock::now() + kHandOverTimeout;
  for (;;) {
    switch (hand_over_once(dir / kSocketName, payload, deadline)) {
      case Attempt::accepted:
        outcome = Outcome::handed_over;
        return nullptr;
      case Attempt::refused:
      case Attempt::too_late:
        return nullptr;
      case Attempt::again:
        break;
    }
    if (Clock::now() >= deadline) return nullptr;
    // The instance may have ended meanwhile; then this launch becomes it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock.fd = -1;
      outcome = Outcome::primary;
      return std::unique_ptr<SingleInstance>(new SingleInstance(dir, fd));
    }
    g_usleep(kRetryPauseUs);
  }
}

SingleInstance::SingleInstance(std::filesystem::path folder, int lock_fd)
    : folder_(std::move(folder)), socket_path_(folder_ / kSocketName), lock_fd_(lock_fd) {}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::listen(std::function<bool(std::string)> on_message) {
  if (lock_fd_ < 0) return false;
  on_message_ = std::move(on_message);
  // Left by an instance that died: we hold the lock, so nobody serves it.
  ::unlink(socket_path_.c_str());
  service_ = adopt(g_socket_service_new());
  auto address = adopt(g_unix_socket_address_new(socket_path_.c_str()));
  GError* raw_error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    service_.reset();
    return false;
  }
  ::chmod(socket_path_.c_str(), 0600);
  incoming_ =
      SignalConnection(service_.get(), g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this));
  g_socket_service_start(service_.get());
  return true;
}

void SingleInstance::release() {
  alive_ = std::make_shared<int>(0);  // pending reads of the old connections see their owner gone
  incoming_.disconnect();
  if (service_) {
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    service_.reset();
    ::unlink(socket_path_.c_str());
  }
  // Dropped unanswered: their launches try again, and reach whoever is the
  // instance next.
  auto readers = std::move(readers_);
  readers_.clear();
  for (auto& reader : readers) finish(reader, Answer::none);
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

gboolean SingleInstance::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  return guarded("single-instance connection", [&]() -> gboolean {
    static_cast<SingleInstance*>(self)->accept(connection);
    return TRUE;
  });
}

void SingleInstance::accept(GSocketConnection* connection) {
  GError* raw_error = nullptr;
  auto credentials = adopt(g_socket_get_credentials(g_socket_connection_get_socket(connection), &raw_error));
  GErrorPtr error(raw_error);
  const bool same_user = credentials && g_credentials_get_unix_user(credentials.get(), nullptr) == ::getuid();
  if (!same_user) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return;
  }
  // Full: a newcomer pushes out the oldest connection that has sent nothing
  // (else the oldest), so idle connections held open by someone else cannot
  // keep a real launch out. Its launch, if it was one, tries again.
  if (readers_.size() >= kMaxReaders) {
    auto idle = std::find_if(readers_.begin(), readers_.end(), [](const auto& r) { return r->data.empty(); });
    const auto victim = idle != readers_.end() ? *idle : readers_.front();  // a copy: finish() unlinks it
    finish(victim, Answer::none);
  }
  auto reader = std::make_shared<Reader>();
  reader->owner = this;
  reader->owner_alive = alive_;
  reader->connection = retain(connection);
  reader->cancellable = adopt(g_cancellable_new());
  // A peer that does not finish its message in time is dropped, not waited for.
  reader->timeout = SourceId(g_timeout_add_full(
      G_PRIORITY_DEFAULT, kReadTimeoutMs,
      [](gpointer data) -> gboolean {
        guarded("single-instance timeout", [&] {
          if (auto r = static_cast<std::weak_ptr<Reader>*>(data)->lock()) {
            r->timeout.forget();
            finish(r, Answer::none);
          }
        });
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Reader>(reader), [](gpointer data) { delete static_cast<std::weak_ptr<Reader>*>(data); }));
  readers_.push_back(reader);
  read_more(reader);
}

void SingleInstance::read_more(const std::shared_ptr<Reader>& reader) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(reader->connection.get()));
  g_input_stream_read_async(in, reader->chunk.data(), reader->chunk.size(), G_PRIORITY_DEFAULT,
                            reader->cancellable.get(), on_read, new std::shared_ptr<Reader>(reader));
}

void SingleInstance::on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Reader>> holder(static_cast<std::shared_ptr<Reader>*>(data));
  guarded("single-instance read", [&] {
    GError* raw_error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
    GErrorPtr error(raw_error);
    const auto& reader = *holder;
    if (reader->finished) return;
    if (reader->owner_alive.expired()) {
      finish(reader, Answer::none);
    } else if (n < 0) {
      finish(reader, Answer::none);
    } else if (n == 0) {
      complete(reader);
    } else {
      reader->data.append(reader->chunk.data(), static_cast<std::size_t>(n));
      if (reader->data.size() > kMaxMessage) {
        finish(reader, Answer::refused);
      } else {
        read_more(reader);
      }
    }
  });
}

void SingleInstance::finish(const std::shared_ptr<Reader>& reader, Answer answer) {
  if (reader->finished) return;
  reader->finished = true;
  reader->timeout.reset();
  g_cancellable_cancel(reader->cancellable.get());
  if (answer != Answer::none) {
    // One byte into an empty socket buffer: it never has to wait.
    const char byte = answer == Answer::accepted ? kAccepted : kRefused;
    g_socket_send_with_blocking(g_socket_connection_get_socket(reader->connection.get()), &byte, 1, FALSE, nullptr,
                                nullptr);
  }
  g_io_stream_close(G_IO_STREAM(reader->connection.get()), nullptr, nullptr);
  if (!reader->owner_alive.expired()) reader->owner->readers_.remove(reader);
}

void SingleInstance::complete(const std::shared_ptr<Reader>& reader) {
  // Off the list before the message goes out: its handler may release or
  // destroy this instance, and must not find the reader still there.
  reader->timeout.reset();
  bool taken = false;
  if (!reader->owner_alive.expired()) {
    SingleInstance& owner = *reader->owner;
    owner.readers_.remove(reader);
    if (owner.on_message_) {
      auto on_message = owner.on_message_;  // the owner may go away inside
      taken = guarded("single-instance message", [&] { return on_message(std::move(reader->data)); });
    }
  }
  // Only now, once the message was taken, may the launch end as handed over.
  finish(reader, taken ? Answer::accepted : Answer::refused);
}

}  // namespace mirva::platform::gtk
