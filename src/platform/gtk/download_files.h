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
// a page suggested: valid UTF-8 in NFKC form (fullwidth letters and dots are
// plain ones), no folder separators, no control or invisible formatting
// characters (a right-to-left override can dress "exe.txt" up), none of the
// characters that show as nothing ("setup.exe" and a Hangul filler or a blank
// Braille pattern after it still shows as "setup.exe"), no leading dot (hidden
// files, ".."), no leading or trailing blanks or trailing dots, at most
// kMaxNameBytes bytes (the extension kept). `fallback` when nothing is left.
inline constexpr std::size_t kMaxNameBytes = 180;
std::string safe_file_name(std::string_view suggested, std::string_view fallback = "download");

// The user's download folder (XDG_DOWNLOAD_DIR), else ~/Downloads.
std::filesystem::path download_folder();

// `name` itself, then "stem (1).ext", "stem (2).ext", ...
std::string numbered_name(const std::string& name, int number);

// A file descriptor, closed with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept;
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Where a download is written while it runs. The engine writes its file, and
// its own intermediate file beside it, in a folder made for this download
// alone, that did not exist a moment before: nothing anyone planted in the
// download folder (a link to a file elsewhere, a user's file under the
// engine's intermediate name) is ever written through or moved aside.
struct Reservation {
  std::filesystem::path final_path;  // where the file is meant to end up
  std::filesystem::path part;        // the private folder: final_path + ".part"
  std::filesystem::path file;        // what the engine writes: part / final_path's name
  OwnedFd folder;                    // `part` as it was made, whatever takes its name since
};

// Picks the first numbered name whose final file does not exist and whose
// ".part" folder this call could make (mode 0700; making a folder never
// follows a link nor reuses anything there). Creates the download folder if
// needed. Never touches an existing file.
Result<Reservation> reserve_download(const std::filesystem::path& folder, const std::string& name);

// Whether the file written in `reserved` is a program, by its bytes
// (is_program_body); an error when it is not a regular file there.
Result<bool> written_program(const Reservation& reserved);

// Moves the written file out of its private folder to its final name, or to
// the next free numbered name if that one appeared meanwhile (skipping names
// another download holds); never replaces an existing file, and moves nothing
// but a regular file. Then removes the private folder. Returns the path the
// file got. On failure the folder is left to discard_download.
Result<std::filesystem::path> publish_download(const Reservation& reserved, const std::string& name);

// Removes the written file, what the engine keeps beside it while writing, and
// the private folder. Nothing else: something put in the folder by another
// hand stays, and so does the folder then.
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
