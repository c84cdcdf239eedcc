#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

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
  std::array<char, 4096> chunk{};
  bool finished = false;
};

namespace {

constexpr const char* kSocketName = "instance.sock";
constexpr const char* kLockName = "instance.lock";
// A flood of connections from this user must not exhaust our descriptors.
constexpr std::size_t kMaxReaders = 8;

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

enum class Sent { yes, not_yet, never };

Sent send_message(const std::filesystem::path& socket_path, const std::string& payload) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (path.size() >= sizeof(address.sun_path)) return Sent::never;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Sent::never;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The instance holds the lock but may not be listening yet.
    return (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) ? Sent::not_yet : Sent::never;
  }
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != ::getuid()) {
    return Sent::never;
  }
  std::size_t done = 0;
  while (done < payload.size()) {
    const ssize_t n = ::send(fd, payload.data() + done, payload.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Sent::never;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // The instance closes its end once it has read the message whole; waiting
  // for that keeps a fast exit from racing the delivery.
  char byte = 0;
  while (::recv(fd, &byte, 1, 0) > 0) {
  }
  return Sent::yes;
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
  ::close(fd);
  if (lock_error != EWOULDBLOCK) return nullptr;

  for (int attempt = 0; attempt < 50; ++attempt) {
    switch (send_message(dir / kSocketName, payload)) {
      case Sent::yes:
        outcome = Outcome::handed_over;
        return nullptr;
      case Sent::never:
        return nullptr;
      case Sent::not_yet:
        g_usleep(100 * 1000);
        break;
    }
  }
  return nullptr;
}

SingleInstance::SingleInstance(std::filesystem::path folder, int lock_fd)
    : folder_(std::move(folder)), socket_path_(folder_ / kSocketName), lock_fd_(lock_fd) {}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::listen(std::function<void(std::string)> on_message) {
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
  incoming_ = SignalConnection(service_.get(),
                               g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this));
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
  for (auto& reader : readers_) {
    reader->finished = true;
    reader->timeout.reset();
    g_cancellable_cancel(reader->cancellable.get());
    g_io_stream_close(G_IO_STREAM(reader->connection.get()), nullptr, nullptr);
  }
  readers_.clear();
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

namespace {

void finish(const std::shared_ptr<SingleInstance::Reader>& reader, bool deliver);
void read_more(const std::shared_ptr<SingleInstance::Reader>& reader);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<SingleInstance::Reader>> holder(
      static_cast<std::shared_ptr<SingleInstance::Reader>*>(data));
  guarded("single-instance read", [&] {
    GError* raw_error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw_error);
    GErrorPtr error(raw_error);
    const auto& reader = *holder;
    if (reader->finished || reader->owner_alive.expired()) return;
    if (n < 0) {
      finish(reader, false);
    } else if (n == 0) {
      finish(reader, true);
    } else {
      reader->data.append(reader->chunk.data(), static_cast<std::size_t>(n));
      if (reader->data.size() > SingleInstance::kMaxMessage) {
        finish(reader, false);
      } else {
        read_more(reader);
      }
    }
  });
}

void read_more(const std::shared_ptr<SingleInstance::Reader>& reader) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(reader->connection.get()));
  g_input_stream_read_async(in, reader->chunk.data(), reader->chunk.size(), G_PRIORITY_DEFAULT,
                            reader->cancellable.get(), on_read, new std::shared_ptr<SingleInstance::Reader>(reader));
}

}  // namespace

// Friend-free access to the owner's list: the reader removes itself.
struct ReaderAccess {
  static void done(SingleInstance& owner, const std::shared_ptr<SingleInstance::Reader>& reader, bool deliver);
};

namespace {

void finish(const std::shared_ptr<SingleInstance::Reader>& reader, bool deliver) {
  reader->finished = true;
  reader->timeout.reset();
  g_cancellable_cancel(reader->cancellable.get());
  g_io_stream_close(G_IO_STREAM(reader->connection.get()), nullptr, nullptr);
  if (reader->owner_alive.expired()) return;
  ReaderAccess::done(*reader->owner, reader, deliver);
}

}  // namespace

void SingleInstance::accept(GSocketConnection* connection) {
  GError* raw_error = nullptr;
  auto credentials = adopt(g_socket_get_credentials(g_socket_connection_get_socket(connection), &raw_error));
  GErrorPtr error(raw_error);
  const bool same_user = credentials && g_credentials_get_unix_user(credentials.get(), nullptr) == ::getuid();
  if (!same_user || readers_.size() >= kMaxReaders) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return;
  }
  auto reader = std::make_shared<Reader>();
  reader->owner = this;
  reader->owner_alive = alive_;
  reader->connection = retain(connection);
  reader->cancellable = adopt(g_cancellable_new());
  // A peer that never finishes its message is dropped, not waited for.
  reader->timeout = SourceId(g_timeout_add(
      kReadTimeoutMs,
      [](gpointer data) -> gboolean {
        guarded("single-instance timeout", [&] {
          auto* raw = static_cast<Reader*>(data);
          raw->timeout.forget();
          if (raw->finished || raw->owner_alive.expired()) return;
          for (auto& r : raw->owner->readers_) {
            if (r.get() == raw) {
              auto keep = r;
              finish(keep, false);
              break;
            }
          }
        });
        return G_SOURCE_REMOVE;
      },
      reader.get()));
  readers_.push_back(reader);
  read_more(reader);
}

void ReaderAccess::done(SingleInstance& owner, const std::shared_ptr<SingleInstance::Reader>& reader, bool deliver) {
  owner.readers_.remove(reader);
  if (deliver && owner.on_message_) {
    auto on_message = owner.on_message_;  // the owner may go away inside
    on_message(std::move(reader->data));
  }
}

}  // namespace mirva::platform::gtk
