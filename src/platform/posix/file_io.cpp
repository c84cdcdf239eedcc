#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace mirva::platform::file_io {

namespace {

// Closes on every path out, keeping errno as the failing call left it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, reporting whether the last writes made it (some file systems
  // only tell at close).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

Error failure(const std::filesystem::path& path, const char* what, int error) {
  return make_error(ErrorKind::io, path.string() + ": " + what + ": " + std::strerror(error));
}

std::string random_suffix() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // No entropy yet (early boot): the name only has to be fresh, since the
    // file is created exclusively; a taken name is retried.
    static std::atomic<std::uint64_t> counter{0};
    bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<std::uint64_t>(::getpid()) << 32) ^ (++counter * 0x9e3779b97f4a7c15ULL);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) out += kHex[(bits >> (4 * i)) & 0xf];
  return out;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return failure(path, "cannot open", errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(path, "cannot inspect", errno);
  if (!S_ISREG(st.st_mode)) return make_error(ErrorKind::invalid_argument, path.string() + ": not a regular file");
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return make_error(ErrorKind::too_large, path.string() + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  // The file may grow between fstat and read: one byte more than allowed
  // tells that it did.
  std::string text(max_bytes + 1, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(path, "cannot read", errno);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_bytes)
    return make_error(ErrorKind::too_large, path.string() + ": larger than " + std::to_string(max_bytes) + " bytes");
  text.resize(used);
  return text;
}

Result<void> make_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return failure(partial, "cannot create the folder", errno);
  }
  // EEXIST says nothing of what is there: it has to be a folder.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return failure(dir, "cannot inspect", errno);
  if (!S_ISDIR(st.st_mode)) return make_error(ErrorKind::invalid_argument, dir.string() + ": not a folder");
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..")
    return make_error(ErrorKind::invalid_argument, path.string() + ": not a file name");
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // Every later step names files relative to this folder, so the temporary
  // file and the rename land in the same place even if the path changes.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failure(folder, "cannot open the folder", errno);

  std::string temp_name;
  int temp_fd = -1;
  for (int attempt = 0; attempt < 16 && temp_fd < 0; ++attempt) {
    temp_name = name.string() + ".tmp-" + random_suffix();
    temp_fd = ::openat(dir.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (temp_fd < 0 && errno != EEXIST) break;
  }
  if (temp_fd < 0) return failure(folder, "cannot create a temporary file", errno);
  Fd temp(temp_fd);
  auto abandon = [&](const char* what) {
    const int error = errno;
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return failure(folder / temp_name, what, error);
  };
  if (!write_all(temp.get(), contents)) return abandon("cannot write");
  if (::fsync(temp.get()) != 0) return abandon("cannot sync");
  if (!temp.close()) return abandon("cannot write");
  if (::renameat(dir.get(), temp_name.c_str(), dir.get(), name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return failure(path, "cannot replace", error);
  }
  // The rename itself reaches the disk with the folder's own sync; the new
  // file is in place either way, so a failure here is not reported.
  (void)::fsync(dir.get());
  return {};
}

}  // namespace mirva::platform::file_io
