#pragma once
// Where a download lands and under which name: the parts of saving a file
// that need no web engine (GLib and POSIX only), so they are tested alone.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace mirva::platform::gtk {

// A name that is safe as one file in the download folder, whatever a server or
// a page suggested: valid UTF-8, no folder separators, no control or invisible
// formatting characters (a right-to-left override can dress "exe.txt" up), no
// leading dot (hidden files, ".."), no leading or trailing blanks or trailing
// dots, at most kMaxNameBytes bytes (the extension kept). `fallback` when
// nothing is left.
inline constexpr std::size_t kMaxNameBytes = 180;
std::string safe_file_name(std::string_view suggested, std::string_view fallback = "download");

// The user's download folder (XDG_DOWNLOAD_DIR), else ~/Downloads.
std::filesystem::path download_folder();

// `name` itself, then "stem (1).ext", "stem (2).ext", ...
std::string numbered_name(const std::string& name, int number);

struct Reservation {
  std::filesystem::path final_path;  // where the file is meant to end up
  std::filesystem::path part;        // where it is written meanwhile: final_path + ".part"
};

// Picks the first numbered name whose final file does not exist and whose
// ".part" this call could create exclusively (empty). Creates the folder if
// needed. Never touches an existing file.
Result<Reservation> reserve_download(const std::filesystem::path& folder, const std::string& name);

// Renames `reserved.part` to its final name, or to the next free numbered name
// if that one appeared meanwhile; never replaces an existing file. Returns the
// path the file got. On failure the .part is left to the caller.
Result<std::filesystem::path> publish_download(const Reservation& reserved, const std::string& name);

// Removes the .part and what the engine may keep beside it while writing.
void discard_download(const Reservation& reserved);

// A finished download as it was put in place. Handed to the system later only
// while the very same file (device and inode, a regular file, not a link) is
// still at that path: another program may have moved it, or put something
// else under its name, since.
struct SavedFile {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
};
std::optional<SavedFile> saved_file(const std::filesystem::path& path);
bool still_there(const SavedFile& file);

}  // namespace mirva::platform::gtk
