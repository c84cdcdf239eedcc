#pragma once
// File operations for files that sit in a folder other local processes can
// write to: what is found there may be a link, a FIFO, a device or a huge
// file, and a name the program is about to use may already be taken.
//
// The functions are declared here without any system header; each system has
// its own implementation file (posix/file_io.cpp on Linux).
//
// Threads: any thread; the calls share no state but an atomic counter.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace mirva::platform::file_io {

// The contents of `path` when it is a regular file of at most `max_bytes`
// bytes. A symbolic link at `path` is not followed, and whatever else is
// there (a FIFO, a device, a folder) is never waited on: each is an error, as
// is a larger file. A missing file is an error too.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// Makes `dir` and the missing folders above it, each new one private to the
// user. An existing folder (or a link to one) is used as it is.
Result<void> make_private_directories(const std::filesystem::path& dir);

// Replaces the file `path` with `contents`, so that a reader sees either the
// old file or the new one whole, even after a crash. The new file is made
// beside `path` under a fresh random name, exclusively and without following
// any link (mode 0600), written, synced, then renamed over `path`; a link
// planted at `path` is replaced, never followed. On failure the new file is
// removed and `path` is left as it was.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// A path as UTF-8 text, and back, for what messages and the journal show:
// a path's string() is the system's narrow encoding, which on Windows is the
// ANSI code page (and throws on a name it cannot spell).
inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The program's own small files: the folder made private if missing, then
// the file replaced atomically.
inline Result<void> save_private_file(const std::filesystem::path& path, std::string_view contents) {
  if (auto made = make_private_directories(path.parent_path()); !made) return made;
  return write_file_atomically(path, contents);
}

}  // namespace mirva::platform::file_io
