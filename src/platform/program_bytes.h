#pragma once
// Whether a downloaded file is a program, by its bytes rather than its name: a
// server can call an installer "rapport" or nothing at all, and the desktop
// still runs it by what it finds inside. Portable (no system header), so every
// engine judges its finished downloads the same way before showing them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mirva::platform {

// Reads up to `size` bytes of the file at `offset`: fewer at its end, none
// when it cannot.
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t size)>;

// How much of a file's beginning is read for the first group of a desktop
// entry (comment lines may come before it).
inline constexpr std::size_t kProgramHeadBytes = 64 * 1024;

// True for what a system runs rather than shows:
// - a Windows or DOS executable ("MZ"), an ELF file, a Mach-O file of either
//   byte order or width, and a "fat" Mach-O (CAFEBABE, also the first bytes of
//   a Java class file, which the desktop itself takes for application/x-java:
//   code too, and nothing a document starts with);
// - a script with "#!";
// - a desktop entry: its first group, after an optional byte order mark,
//   blank lines and "#" comments, is [Desktop Entry] (or the older and the
//   action spellings), or "[Desktop Entry]" starts in the first 32 bytes as
//   the desktop's own type sniffing looks for it; a beginning of nothing but
//   comments, up to kProgramHeadBytes of a longer file, counts too;
// - a Windows Installer package, patch or transform: a compound file whose
//   root entry has the installer's class id. Any other compound file (an old
//   Word or Excel document) is not, unless its root entry cannot be found.
// Reads at most kProgramHeadBytes from the start and one directory entry.
bool is_program_body(const ReadAt& read);
// The same, for a file held whole in memory.
bool is_program_body(std::string_view bytes);

}  // namespace mirva::platform
