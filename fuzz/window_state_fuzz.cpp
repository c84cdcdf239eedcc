// Arbitrary bytes as the window-state file, read at start-up on one of a few
// monitor layouts. What is restored must keep the rules (within the window's
// minimum and the screen, a position only where the title bar is on a
// monitor); the file saved then holds only the shell's windows and reads back
// to exactly what was restored.
#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "shell_harness.h"

namespace {

using mirva::platform::Rect;
using mirva::platform::Size;
using mirva::platform::WindowGeometry;

const std::array<std::vector<Rect>, 4> kLayouts{{
    {},                                               // unknown
    {{0, 0, 1920, 1080}},                             // one screen
    {{0, 27, 1280, 693}, {-2560, -300, 2560, 1440}},  // a laptop under a panel, a large screen beside
    {{0, 0, 800, 600}},                               // smaller than the main window's minimum
}};

struct Window {
  const char* label;
  Size min;      // the shell's minimum size for it
  Size initial;  // its configured size
};
const std::array<Window, 2> kWindows{{{"main", {1024, 700}, {1280, 800}}, {"journal", {360, 320}, {520, 680}}}};

// The rules, checked from the outside.
bool keeps_the_rules(const WindowGeometry& g, const Window& w, const std::vector<Rect>& areas) {
  using mirva::platform::window_state::kMaxSize;
  using mirva::platform::window_state::kTitleStripGrip;
  using mirva::platform::window_state::kTitleStripHeight;
  if (g.x.has_value() != g.y.has_value()) return false;
  if (g.width < w.min.width || g.height < w.min.height || g.width > kMaxSize || g.height > kMaxSize) return false;
  if (!g.x) {
    if (areas.empty()) return true;
    const Rect& primary = areas.front();
    return g.width <= std::max<double>(w.min.width, primary.width) &&
           g.height <= std::max<double>(w.min.height, primary.height);
  }
  return std::any_of(areas.begin(), areas.end(), [&](const Rect& a) {
    const double visible = std::min<double>(*g.x + g.width, a.x + a.width) - std::max(*g.x, a.x);
    return *g.y >= a.y && *g.y + kTitleStripHeight <= a.y + a.height && visible >= kTitleStripGrip &&
           g.width <= std::max<double>(w.min.width, a.width) && g.height <= std::max<double>(w.min.height, a.height);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto dir = mirva::fuzzing::scratch_dir();
  const auto file = dir / "fr.mirva.desktop" / ".window-state.json";
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The layout follows the input's length, so each kind of file meets each layout.
  const auto& areas = kLayouts[size % kLayouts.size()];

  mirva::fuzzing::Shell first(dir, areas);
  std::array<WindowGeometry, kWindows.size()> created;
  for (std::size_t i = 0; i < kWindows.size(); ++i) {
    const auto& restored = first.engine->restored.at(kWindows[i].label);
    if (restored && !keeps_the_rules(*restored, kWindows[i], areas)) __builtin_trap();
    // Without a saved entry the window opens at its configured size, placed
    // by the system: that is what gets saved.
    created[i] = restored.value_or(
        WindowGeometry{std::nullopt, std::nullopt, kWindows[i].initial.width, kWindows[i].initial.height});
  }
  auto* store = first.app->handle().state<mirva::platform::WindowStateStore>();
  if (store == nullptr || !store->save().has_value()) __builtin_trap();

  std::ifstream in(file, std::ios::binary);
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object() || doc.size() != kWindows.size()) __builtin_trap();
  for (const auto& w : kWindows) {
    if (!doc.contains(w.label)) __builtin_trap();
  }

  mirva::fuzzing::Shell second(dir, areas);
  for (std::size_t i = 0; i < kWindows.size(); ++i) {
    const auto& restored = second.engine->restored.at(kWindows[i].label);
    if (!restored || !keeps_the_rules(*restored, kWindows[i], areas)) __builtin_trap();
    // A restored geometry comes back as it was. The configured size, saved
    // without a position, comes back fitted to the primary monitor.
    WindowGeometry expected = created[i];
    if (!first.engine->restored.at(kWindows[i].label) && !areas.empty()) {
      const auto& w = kWindows[i];
      expected.width = std::max<double>(w.min.width, std::min<double>(w.initial.width, areas.front().width));
      expected.height = std::max<double>(w.min.height, std::min<double>(w.initial.height, areas.front().height));
    }
    if (*restored != expected) __builtin_trap();
  }
  return 0;
}
