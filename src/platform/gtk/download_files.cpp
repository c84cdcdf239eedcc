#include "platform/gtk/download_files.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/gtk/glib_ptr.h"
#include "platform/program_bytes.h"

namespace mirva::platform::gtk {

namespace {

// More numbered names than anyone keeps of one file: past this, saving fails
// rather than probing the folder without end.
constexpr int kMaxNumber = 999;
constexpr std::size_t kMaxExtensionBytes = 16;

// Default-ignorable characters that are not formatting characters, and the
// blank letters: each shows as nothing at all.
bool shows_as_nothing(gunichar c) {
  return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) ||
         c == 0x2800 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFA0 || (c >= 0xE0100 && c <= 0xE01EF);
}

bool dropped(gunichar c) {
  if (shows_as_nothing(c)) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
      return true;
    default:
      return false;
  }
}

bool blank(gunichar c) { return g_unichar_isspace(c) || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR; }

// The byte length of the longest prefix of `text` (valid UTF-8) that fits in `max` bytes.
std::size_t utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// The extension kept apart when numbering or shortening: ".pdf" of
// "rapport.pdf"; none for "archive" or a long tail after the last dot.
std::size_t extension_start(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return name.size();
  return dot;
}

bool exists_here(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::filesystem::path part_of(const std::filesystem::path& final_path) {
  auto part = final_path;
  part += ".part";
  return part;
}

// Moves `name` of the folder `from` to `to` without ever replacing it: EEXIST
// when it exists.
int rename_no_replace(int from, const std::string& name, const std::filesystem::path& to) {
  if (::renameat2(from, name.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without the flag: a hard link fails the same way on an
  // existing name.
  if (::linkat(from, name.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return errno;
  ::unlinkat(from, name.c_str(), 0);
  return 0;
}

// What the engine may leave in the private folder: its destination, and the
// intermediate file it writes first (and the backup it would make of one it
// found there, which in a fresh folder it never does).
std::vector<std::string> engine_files(const Reservation& reserved) {
  const std::string name = reserved.file.filename().string();
  return {name, name + ".wkdownload", name + ".wkdownload~"};
}

void remove_private_folder(const Reservation& reserved) {
  if (reserved.folder.get() >= 0) {
    for (const auto& name : engine_files(reserved)) ::unlinkat(reserved.folder.get(), name.c_str(), 0);
  }
  // Only if empty: never what another hand put in it.
  ::rmdir(reserved.part.c_str());
}

std::string normalized(const std::string& text) {
  GCharPtr nfkc(g_utf8_normalize(text.c_str(), static_cast<gssize>(text.size()), G_NORMALIZE_NFKC));
  return nfkc ? std::string(nfkc.get()) : std::string();
}

// Without what is dropped, folder separators as "_".
std::string filtered(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (dropped(c)) continue;
    if (c == '/' || c == '\\') {
      out.push_back('_');
      continue;
    }
    char buffer[6];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
  }
  return out;
}

}  // namespace

std::string safe_file_name(std::string_view suggested, std::string_view fallback) {
  // NUL would end the text early below; it is a control character anyway.
  std::string bytes(suggested);
  std::erase(bytes, '\0');
  GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  // Compatibility forms become what they stand for ("ｅｘｅ" is "exe", "․" is
  // "."), so the ending below is the one people read; once more after the
  // filtering, for what it joined.
  std::string out = filtered(normalized(valid ? valid.get() : ""));
  out = filtered(normalized(out));

  // Leading blanks and dots, then trailing blanks and dots, as many as there are.
  auto front = [&]() -> gunichar { return out.empty() ? 0 : g_utf8_get_char(out.c_str()); };
  while (!out.empty() && (front() == '.' || blank(front()))) {
    out.erase(0, static_cast<std::size_t>(g_utf8_next_char(out.c_str()) - out.c_str()));
  }
  while (!out.empty()) {
    const char* last = g_utf8_find_prev_char(out.c_str(), out.c_str() + out.size());
    if (last == nullptr) break;
    const gunichar c = g_utf8_get_char(last);
    if (c != '.' && !blank(c)) break;
    out.erase(static_cast<std::size_t>(last - out.c_str()));
  }

  if (out.size() > kMaxNameBytes) {
    const std::size_t dot = extension_start(out);
    const std::string extension = out.substr(dot);
    const std::string stem = out.substr(0, dot);
    out = stem.substr(0, utf8_prefix(stem, kMaxNameBytes - extension.size())) + extension;
  }
  if (out.empty()) return fallback.empty() ? std::string("download") : safe_file_name(fallback, "download");
  return out;
}

std::filesystem::path download_folder() {
  const std::filesystem::path home = g_get_home_dir();
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // xdg-user-dirs points a folder the user turned off at the home folder.
  if (special != nullptr && *special != '\0') {
    const std::filesystem::path folder = special;
    if (folder.is_absolute() && folder.lexically_normal() != home.lexically_normal()) return folder;
  }
  return home / "Downloads";
}

std::string numbered_name(const std::string& name, int number) {
  if (number <= 0) return name;
  const std::size_t dot = extension_start(name);
  return name.substr(0, dot) + " (" + std::to_string(number) + ")" + name.substr(dot);
}

OwnedFd::OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Reservation> reserve_download(const std::filesystem::path& folder, const std::string& name) {
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    return make_error(ErrorKind::io, "cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  for (int number = 0; number <= kMaxNumber; ++number) {
    Reservation r;
    r.final_path = folder / numbered_name(name, number);
    r.part = part_of(r.final_path);
    r.file = r.part / r.final_path.filename();
    if (exists_here(r.final_path)) continue;
    if (::mkdir(r.part.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return make_error(ErrorKind::io, "cannot create " + r.part.string() + ": " + std::strerror(errno));
    }
    r.folder = OwnedFd(::open(r.part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (r.folder.get() < 0) {
      const int error = errno;
      ::rmdir(r.part.c_str());
      return make_error(ErrorKind::io, "cannot open " + r.part.string() + ": " + std::strerror(error));
    }
    return r;
  }
  return make_error(ErrorKind::already_exists, "no free name for " + name + " in " + folder.string());
}

Result<bool> written_program(const Reservation& reserved) {
  const OwnedFd file(::openat(reserved.folder.get(), reserved.file.filename().c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return make_error(ErrorKind::io, "cannot read " + reserved.file.string());
  }
  return is_program_body([&](std::uint64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(file.get(), bytes.data() + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  });
}

Result<std::filesystem::path> publish_download(const Reservation& reserved, const std::string& name) {
  const std::filesystem::path folder = reserved.final_path.parent_path();
  const std::string written = reserved.file.filename().string();
  struct stat st {};
  if (reserved.folder.get() < 0 || ::fstatat(reserved.folder.get(), written.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return make_error(ErrorKind::io, reserved.file.string() + " is not a file");
  }
  int error = rename_no_replace(reserved.folder.get(), written, reserved.final_path);
  std::filesystem::path target = reserved.final_path;
  for (int number = 1; error == EEXIST && number <= kMaxNumber; ++number) {
    target = folder / numbered_name(name, number);
    // Another download holds that name for itself.
    if (target == reserved.final_path || exists_here(part_of(target))) continue;
    error = rename_no_replace(reserved.folder.get(), written, target);
  }
  if (error != 0) {
    return make_error(ErrorKind::io,
                      "cannot move " + reserved.file.string() + " into place: " +
                          (error == EEXIST ? std::string("no free name") : std::string(std::strerror(error))));
  }
  remove_private_folder(reserved);
  return target;
}

void discard_download(const Reservation& reserved) {
  if (reserved.part.empty()) return;
  remove_private_folder(reserved);
}

std::optional<SavedFile> saved_file(const std::filesystem::path& path) {
  struct stat st {};
  if (!path.is_absolute() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return SavedFile{path, st.st_dev, st.st_ino};
}

bool still_there(const SavedFile& file) {
  const auto now = saved_file(file.path);
  return now && now->device == file.device && now->inode == file.inode;
}

}  // namespace mirva::platform::gtk
