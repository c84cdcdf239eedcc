#pragma once
// The window-state file: the size and position of each remembered window,
// kept between runs as a JSON object of label -> {width, height, x?, y?}
// (inner size and position in logical pixels).
//
// Whatever is read back is checked before use: the file may be damaged, left
// by another version, written by someone else, or saved on a screen that is
// gone. A bad entry is dropped, a size is fitted between the window's minimum
// and the monitor's work area, and a position is used only where the window's
// title bar lands on a connected monitor; otherwise the system places the
// window.
//
// Threads: the functions here touch no shared state; any thread. The store
// that uses them (WindowStateStore in app.h) is loop-only.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/config.h"
#include "platform/result.h"

namespace mirva::platform {

// A rectangle on the screen in logical pixels: a monitor's work area (the
// monitor less the panels and docks that windows stay off).
struct Rect {
  int x = 0, y = 0;
  int width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

namespace window_state {

inline constexpr const char* kFileName = ".window-state.json";
// A bigger file is not one this program wrote: it is ignored.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;
// No window is larger (logical pixels), whatever the monitors: a size beyond
// it marks a damaged entry, and it bounds a window when the monitors are
// unknown.
inline constexpr double kMaxSize = 16384;
// X11 coordinates are 16-bit: a position beyond this never came from a window.
inline constexpr double kMaxCoordinate = 32767;
// The top strip of a window (about a title bar) that must lie on one
// monitor's work area, at least this wide, for a saved position to be used:
// the user can then still grab and move the window.
inline constexpr int kTitleStripHeight = 32;
inline constexpr int kTitleStripGrip = 64;

using Geometries = std::map<std::string, WindowGeometry, std::less<>>;

// The entries of the file's text for `labels`; anything else in it, and every
// damaged entry, is left out. A position comes with both coordinates or not
// at all.
Geometries parse(std::string_view text, const std::vector<std::string>& labels);
// The file's text for `geometries`.
std::string document(const Geometries& geometries);

// Reads the file: only a regular file of at most kMaxFileBytes, never through
// a link, never waiting on a FIFO or device. Anything else means no entries.
Geometries load(const std::filesystem::path& file, const std::vector<std::string>& labels);
// Replaces the file atomically (creating its folder); on failure the previous
// file is left whole.
Result<void> save(const std::filesystem::path& file, const Geometries& geometries);

// Tells on stderr, in one plain line, that `what` ("window state", ...)
// could not be saved (the previous file is still there: nothing else is to
// be done).
void report_save_failure(const Identity& identity, std::string_view what, std::string reason);

// What a window described by `config` is created with, from its saved
// geometry and the work areas of the connected monitors (the primary first;
// empty when unknown). The size stays within the window's minimum and maximum
// and within the work area it will show on; the position is kept only when
// the window's title strip lies on a work area, and is dropped when the
// monitors are unknown. Fitting a fitted geometry again changes nothing.
WindowGeometry fit(const WindowGeometry& saved, const WindowConfig& config, const std::vector<Rect>& work_areas);

}  // namespace window_state
}  // namespace mirva::platform
