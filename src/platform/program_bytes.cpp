#include "platform/program_bytes.h"

#include <algorithm>
#include <array>

namespace mirva::platform {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// First bytes of executables, as a loader (or the desktop's type sniffing)
// reads them.
constexpr std::array<std::string_view, 10> kProgramMagic = {
    std::string_view("MZ"),
    std::string_view("\x7f"
                     "ELF"),
    std::string_view("\xfe\xed\xfa\xce", 4),  // Mach-O, 32-bit, big-endian
    std::string_view("\xfe\xed\xfa\xcf", 4),  // 64-bit, big-endian
    std::string_view("\xce\xfa\xed\xfe", 4),  // 32-bit, little-endian
    std::string_view("\xcf\xfa\xed\xfe", 4),  // 64-bit, little-endian
    std::string_view("\xca\xfe\xba\xbe", 4),  // fat Mach-O, or a Java class file
    std::string_view("\xca\xfe\xba\xbf", 4),  // fat Mach-O, 64-bit
    std::string_view("#!"),
    // Not for the kernel, but the desktop takes it for a shell script all the same.
    std::string_view("\xef\xbb\xbf#!"),
};

// ---- desktop entries ----

constexpr std::string_view kDesktopGroup = "[Desktop Entry]";
constexpr std::array<std::string_view, 3> kDesktopGroups = {kDesktopGroup, "[KDE Desktop Entry]", "[Desktop Action"};
// shared-mime-info finds a desktop entry by "[Desktop Entry]" at offsets 0 to 32.
constexpr std::size_t kDesktopSniffOffset = 32;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// `head` is the file's beginning; `whole` says nothing follows it.
bool is_desktop_entry(std::string_view head, bool whole) {
  const auto found = head.find(kDesktopGroup);
  if (found != std::string_view::npos && found <= kDesktopSniffOffset) return true;
  if (starts_with(head, "\xef\xbb\xbf")) head.remove_prefix(3);
  while (!head.empty()) {
    const auto end = head.find('\n');
    const bool complete = end != std::string_view::npos;
    std::string_view line = head.substr(0, end);
    head.remove_prefix(complete ? end + 1 : head.size());
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    // A line cut by the end of what was read says nothing yet.
    if (!complete && !whole) {
      return line.empty() || line.front() == '#' ||
             std::any_of(kDesktopGroups.begin(), kDesktopGroups.end(),
                         [&](std::string_view group) { return starts_with(group, line) || starts_with(line, group); });
    }
    if (line.empty() || line.front() == '#') continue;
    return std::any_of(kDesktopGroups.begin(), kDesktopGroups.end(),
                       [&](std::string_view group) { return starts_with(line, group); });
  }
  // Only blank and comment lines: in a file that goes on past them, its first
  // group is still to come.
  return !whole;
}

// ---- Windows Installer files: compound files (structured storage) ----

constexpr std::string_view kCompoundMagic("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8);
constexpr std::size_t kCompoundHeaderBytes = 0x34;
constexpr std::size_t kDirectoryEntryBytes = 128;
constexpr std::uint8_t kRootStorage = 5;
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFF9;

// The root entry's class id of a package {000C1084-...}, a patch {000C1086-...}
// and a transform {000C1082-...}, all ending -0000-0000-C000-000000000046, as
// stored (the first three fields little-endian).
constexpr std::array<std::string_view, 3> kInstallerClassIds = {
    std::string_view("\x84\x10\x0c\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46", 16),
    std::string_view("\x86\x10\x0c\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46", 16),
    std::string_view("\x82\x10\x0c\x00\x00\x00\x00\x00\xc0\x00\x00\x00\x00\x00\x00\x46", 16),
};

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
  return value;
}

// A compound file is an installer when its root entry (the first entry of its
// first directory sector) carries an installer's class id. One that cannot be
// read that far is not taken for a document: an installer's reader would not
// read it either, and a document's writer never makes one.
bool is_installer(std::string_view head, const ReadAt& read) {
  if (head.size() < kCompoundHeaderBytes) return true;
  const std::uint32_t byte_order = little_endian(head, 0x1C, 2);
  const std::uint32_t sector_shift = little_endian(head, 0x1E, 2);
  const std::uint32_t directory = little_endian(head, 0x30, 4);
  if (byte_order != 0xFFFE || (sector_shift != 9 && sector_shift != 12) || directory > kMaxRegularSector) return true;
  const std::uint64_t offset = (static_cast<std::uint64_t>(directory) + 1) << sector_shift;
  const std::string entry = read(offset, kDirectoryEntryBytes);
  if (entry.size() < kDirectoryEntryBytes) return true;
  if (static_cast<std::uint8_t>(entry[0x42]) != kRootStorage) return true;
  const std::string_view class_id = std::string_view(entry).substr(0x50, 16);
  return std::find(kInstallerClassIds.begin(), kInstallerClassIds.end(), class_id) != kInstallerClassIds.end();
}

}  // namespace

bool is_program_body(const ReadAt& read) {
  const std::string head = read(0, kProgramHeadBytes);
  if (std::any_of(kProgramMagic.begin(), kProgramMagic.end(),
                  [&](std::string_view magic) { return starts_with(head, magic); }))
    return true;
  if (starts_with(head, kCompoundMagic)) return is_installer(head, read);
  return is_desktop_entry(head, head.size() < kProgramHeadBytes);
}

bool is_program_body(std::string_view bytes) {
  return is_program_body([bytes](std::uint64_t offset, std::size_t size) {
    if (offset >= bytes.size()) return std::string();
    return std::string(bytes.substr(static_cast<std::size_t>(offset), size));
  });
}

}  // namespace mirva::platform
