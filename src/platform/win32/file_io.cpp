// The program's files on Windows. What the Linux side guards against with
// O_NOFOLLOW and fstat is here a reparse point (a symbolic link or a
// junction), a folder, a named pipe or a device (CON, NUL) found at the path:
// each is refused without being followed or waited on.
#include "platform/file_io.h"

#include <windows.h>

#include <random>
#include <string>

namespace mirva::platform::file_io {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (*this) CloseHandle(handle_);
  }
  [[nodiscard]] HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closes now, reporting whether the last writes made it.
  bool close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// A path in messages, as UTF-8: path::string() would throw on a name the
// ANSI code page cannot spell.
std::string shown(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

Error failure(const std::filesystem::path& path, const char* what, DWORD error) {
  return make_error(ErrorKind::io, shown(path) + ": " + what + ": Windows error " + std::to_string(error));
}

std::wstring random_suffix() {
  // Only has to be fresh: the file is created exclusively, and a taken name
  // is retried.
  static thread_local std::mt19937_64 bits{std::random_device{}() ^
                                           (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                                           static_cast<std::uint64_t>(GetTickCount64())};
  const std::uint64_t value = bits();
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring out;
  for (int i = 0; i < 16; ++i) out += kHex[(value >> (4 * i)) & 0xf];
  return out;
}

bool write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused
  // below; a folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return failure(path, "cannot open", GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) !=
          0) {
    return make_error(ErrorKind::invalid_argument, shown(path) + ": not a regular file");
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) {
    return make_error(ErrorKind::too_large, shown(path) + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  // The file may grow between the size check and the read: one byte more
  // than allowed tells that it did.
  std::string text(max_bytes + 1, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const std::size_t left = text.size() - used;
    DWORD got = 0;
    if (!ReadFile(file.get(), text.data() + used, left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left), &got,
                  nullptr)) {
      return failure(path, "cannot read", GetLastError());
    }
    if (got == 0) break;
    used += got;
  }
  if (used > max_bytes)
    return make_error(ErrorKind::too_large, shown(path) + ": larger than " + std::to_string(max_bytes) + " bytes");
  text.resize(used);
  return text;
}

// New folders take the access rights of the folder they are made in; under
// the user's profile (%APPDATA%, %LOCALAPPDATA%) that is the user alone.
Result<void> make_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // "C:" and "\\server\share" name no folder to make.
    if (partial == partial.root_name() || partial == partial.root_path()) continue;
    if (!CreateDirectoryW(partial.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
        return failure(partial, "cannot create the folder", error);
      }
    }
  }
  // "Already exists" says nothing of what is there: it has to be a folder.
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure(dir, "cannot inspect", GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return make_error(ErrorKind::invalid_argument, shown(dir) + ": not a folder");
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..")
    return make_error(ErrorKind::invalid_argument, shown(path) + ": not a file name");
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  std::filesystem::path temp_path;
  HANDLE created = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 16 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temp_path = folder / (name.wstring() + L".tmp-" + random_suffix());
    // CREATE_NEW never opens what is there, a link included. No sharing:
    // nothing else reads or writes it before it is renamed into place.
    created = CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
  }
  if (created == INVALID_HANDLE_VALUE) return failure(folder, "cannot create a temporary file", error);
  Handle temp(created);
  auto abandon = [&](const char* what) {
    const DWORD failed = GetLastError();
    if (temp) temp.close();
    DeleteFileW(temp_path.c_str());
    return failure(temp_path, what, failed);
  };
  if (!write_all(temp.get(), contents)) return abandon("cannot write");
  if (!FlushFileBuffers(temp.get())) return abandon("cannot sync");
  if (!temp.close()) return abandon("cannot write");
  // Renaming replaces a link planted at `path` by the file, never writes
  // through it; a folder there makes the rename fail.
  if (!MoveFileExW(temp_path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD failed = GetLastError();
    DeleteFileW(temp_path.c_str());
    return failure(path, "cannot replace", failed);
  }
  return {};
}

}  // namespace mirva::platform::file_io
