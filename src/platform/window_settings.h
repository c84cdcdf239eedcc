#pragma once
// The window-settings file: what a remembered window keeps between runs
// beside its size and place (those are the window state's, window_state.h),
// as a JSON object of label -> {"zoom": number}.
//
// What is read back is checked before use, as for the window state: the file
// may be damaged, left by another version or written by someone else. A value
// that is no number, not finite or far out of any zoom's range is ignored
// (the window opens at the default zoom); one merely beyond the zoom steps is
// brought within them.
//
// Threads: the functions here touch no shared state; any thread. The core
// that uses them is loop-only.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mirva::platform::window_settings {

inline constexpr const char* kFileName = ".window-settings.json";
// A bigger file is not one this program wrote: it is ignored.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;
// No zoom is ever written beyond this: a larger one is a damaged entry, not
// one to clamp.
inline constexpr double kMaxPlausibleZoom = 100;

struct Settings {
  double zoom = 1.0;
  friend bool operator==(const Settings&, const Settings&) = default;
};

using ByLabel = std::map<std::string, Settings, std::less<>>;

// The entries of the file's text for `labels`; anything else in it is left
// out, and a damaged value reads as its default.
ByLabel parse(std::string_view text, const std::vector<std::string>& labels);
// The file's text for `settings`.
std::string document(const ByLabel& settings);

// Reads the file: only a regular file of at most kMaxFileBytes, never through
// a link, never waiting on a FIFO or device. Anything else means no entries.
ByLabel load(const std::filesystem::path& file, const std::vector<std::string>& labels);
// Replaces the file atomically (creating its folder); on failure the previous
// file is left whole.
Result<void> save(const std::filesystem::path& file, const ByLabel& settings);

}  // namespace mirva::platform::window_settings
