#include "platform/gtk/download_files.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirva::platform::gtk {

namespace {

// More numbered names than anyone keeps of one file: past this, saving fails
// rather than probing the folder without end.
constexpr int kMaxNumber = 999;
constexpr std::size_t kMaxExtensionBytes = 16;

bool dropped(gunichar c) {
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

// Renames without ever replacing `to`: EEXIST when it exists.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without the flag: a hard link fails the same way on an
  // existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::string safe_file_name(std::string_view suggested, std::string_view fallback) {
  // NUL would end the text early below; it is a control character anyway.
  std::string bytes(suggested);
  std::erase(bytes, '\0');
  char* valid_raw = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string valid = valid_raw != nullptr ? valid_raw : "";
  g_free(valid_raw);

  std::string out;
  out.reserve(valid.size());
  for (const char* p = valid.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (dropped(c)) continue;
    if (c == '/' || c == '\\') {
      out.push_back('_');
      continue;
    }
    char buffer[6];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
  }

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

Result<Reservation> reserve_download(const std::filesystem::path& folder, const std::string& name) {
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    return make_error(ErrorKind::io, "cannot create " + folder.string() + ": " + std::strerror(errno));
  }
  for (int number = 0; number <= kMaxNumber; ++number) {
    Reservation r;
    r.final_path = folder / numbered_name(name, number);
    r.part = part_of(r.final_path);
    if (exists_here(r.final_path)) continue;
    const int fd = ::open(r.part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return make_error(ErrorKind::io, "cannot create " + r.part.string() + ": " + std::strerror(errno));
    }
    ::close(fd);
    return r;
  }
  return make_error(ErrorKind::already_exists, "no free name for " + name + " in " + folder.string());
}

Result<std::filesystem::path> publish_download(const Reservation& reserved, const std::string& name) {
  const std::filesystem::path folder = reserved.final_path.parent_path();
  int error = rename_no_replace(reserved.part, reserved.final_path);
  if (error == 0) return reserved.final_path;
  for (int number = 1; error == EEXIST && number <= kMaxNumber; ++number) {
    const std::filesystem::path target = folder / numbered_name(name, number);
    // Another download holds that name for itself.
    if (target == reserved.final_path || exists_here(part_of(target))) continue;
    error = rename_no_replace(reserved.part, target);
    if (error == 0) return target;
  }
  return make_error(ErrorKind::io,
                    "cannot move " + reserved.part.string() + " into place: " +
                        (error == EEXIST ? std::string("no free name") : std::string(std::strerror(error))));
}

void discard_download(const Reservation& reserved) {
  if (reserved.part.empty()) return;
  ::unlink(reserved.part.c_str());
  // WebKit writes beside its destination and renames at the end.
  auto writing = reserved.part;
  writing += ".wkdownload";
  ::unlink(writing.c_str());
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
