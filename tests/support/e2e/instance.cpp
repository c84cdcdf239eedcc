/*
 * Fakes a running single instance for end-to-end tests. The constructor takes the lock file in the
 * folder and, unless told not to listen, binds a Unix socket there and starts a thread that runs
 * serve. Each connection is read until the peer stops sending, and the bytes are stored in
 * messages_ under mutex_. The connection is then answered as Answer says: one accepted or refused
 * byte, a close with no byte, or held open until the destructor.
 */
#include "instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/gtk/single_instance.h"

namespace mirva::e2e {

FakeInstance::FakeInstance(std::filesystem::path folder, Answer answer) : folder_(std::move(folder)), answer_(answer) {
  std::filesystem::create_directories(folder_);
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
  lock_ = ::open((folder_ / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // LOCK_NB makes flock fail at once instead of waiting, so locked_ is false when another process
  // already holds the lock.
  locked_ = lock_ >= 0 && ::flock(lock_, LOCK_EX | LOCK_NB) == 0;
  const auto socket_path = folder_ / "instance.sock";
  ::unlink(socket_path.c_str());
  // The socket file was just unlinked, so with not_listening there is no socket at all and
  // connecting to it fails.
  if (answer == Answer::not_listening) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  listener_ = fd;
  thread_ = std::thread([this] { serve(); });
}

FakeInstance::~FakeInstance() {
  stop_ = true;
  // The thread is joined before the listener is closed because serve polls it; the 20 ms poll
  // timeout bounds how long stop_ takes to be noticed.
  if (thread_.joinable()) thread_.join();
  for (int fd : held_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
  ::unlink((folder_ / "instance.sock").c_str());
  if (lock_ >= 0) ::close(lock_);
}

std::vector<std::string> FakeInstance::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

void FakeInstance::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A peer that never ends its message is given up on after 10 seconds, so neither serve nor the
    // destructor's join waits on it forever.
    const timeval guard{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    std::string message;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      message.append(buffer, static_cast<std::size_t>(n));
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
    }
    const char byte = answer_ == Answer::accepted ? platform::gtk::SingleInstance::kAccepted
                                                  : platform::gtk::SingleInstance::kRefused;
    // close_unanswered closes without sending this byte. never sends nothing and keeps the
    // descriptor until the destructor closes it.
    if (answer_ == Answer::accepted || answer_ == Answer::refused) ::send(fd, &byte, 1, MSG_NOSIGNAL);
    if (answer_ == Answer::never) {
      held_.push_back(fd);
    } else {
      ::close(fd);
    }
  }
}

int connect_unix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path too long for sun_path is cut short, and the zeroed address keeps the copy terminated.
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof(address.sun_path) - 1));
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace mirva::e2e
