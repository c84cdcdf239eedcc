// How a saved geometry meets the screens it is restored on, and which windows
// the window state keeps when the application does not say.
#include "platform/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/testing/test_engine.h"

namespace mirva::platform {
namespace {

using window_state::fit;

constexpr std::nullopt_t none = std::nullopt;

WindowConfig with_minimum(double width, double height) {
  WindowConfig config;
  config.min_inner_size = Size{width, height};
  return config;
}

struct FitCase {
  const char* what;
  WindowGeometry saved;
  std::vector<Rect> areas;
  WindowConfig config;
  WindowGeometry expected;
};

const std::vector<Rect> kOneScreen{{0, 0, 1920, 1080}};
// The primary monitor, and a larger one above and to its left.
const std::vector<Rect> kTwoScreens{{0, 0, 1920, 1080}, {-2560, -200, 2560, 1440}};
// Side by side, the second lower: nothing above it.
const std::vector<Rect> kStaggered{{0, 0, 1920, 1080}, {1920, 300, 1280, 1024}};

TEST(WindowStateFit, SizesStayWithinTheWindowAndTheScreenAndPositionsOnIt) {
  const WindowConfig main = with_minimum(1024, 700);
  const WindowConfig plain;
  WindowConfig capped;
  capped.max_inner_size = Size{800, 600};
  const FitCase cases[] = {
      {"fits as it is", {100, 50, 1400, 900}, kOneScreen, main, {100, 50, 1400, 900}},
      {"larger than the work area", {10, 20, 5000, 3000}, kOneScreen, main, {10, 20, 1920, 1080}},
      {"below the minimum", {1, 2, 200, 100}, kOneScreen, main, {1, 2, 1024, 700}},
      {"the minimum wins over a small screen", {0, 0, 1300, 900}, {{0, 0, 800, 600}}, main, {0, 0, 1024, 700}},
      {"the configured maximum", {0, 0, 1000, 1000}, kOneScreen, capped, {0, 0, 800, 600}},
      {"partly off the left edge, title bar still grabbable",
       {-1000, 10, 1400, 900},
       kOneScreen,
       main,
       {-1000, 10, 1400, 900}},
      {"title bar off the right edge", {1900, 10, 1400, 900}, kOneScreen, main, {none, none, 1400, 900}},
      {"title bar above the screen", {10, -10, 1400, 900}, kOneScreen, main, {none, none, 1400, 900}},
      {"title bar on the bottom edge", {10, 1080 - 32, 1400, 900}, kOneScreen, main, {10, 1048, 1400, 900}},
      {"title bar below the bottom edge", {10, 1080 - 31, 1400, 900}, kOneScreen, main, {none, none, 1400, 900}},
      // Narrowed to the screen, the window would show only 20 pixels of it.
      {"on screen only while too wide", {-1900, 10, 3000, 900}, kOneScreen, main, {none, none, 1920, 900}},
      {"far away", {30000, -30000, 1300, 850}, kOneScreen, main, {none, none, 1300, 850}},
      {"on the second monitor", {-2000, -100, 2400, 1300}, kTwoScreens, main, {-2000, -100, 2400, 1300}},
      {"sized to the monitor it is on", {-2500, -150, 3000, 2000}, kTwoScreens, main, {-2500, -150, 2560, 1440}},
      {"in the gap between monitors", {2000, 100, 1300, 1200}, kStaggered, main, {none, none, 1300, 1080}},
      {"no position: sized for the primary monitor",
       {none, none, 3000, 2000},
       kTwoScreens,
       main,
       {none, none, 1920, 1080}},
      {"monitors unknown: no position, only the window's limits",
       {10, 20, 5000, 3000},
       {},
       main,
       {none, none, 5000, 3000}},
      {"monitors unknown: a sane maximum",
       {none, none, 90000, 90000},
       {},
       plain,
       {none, none, window_state::kMaxSize, window_state::kMaxSize}},
      {"empty work areas count as unknown", {10, 20, 1400, 900}, {{0, 0, 0, 0}}, main, {none, none, 1400, 900}},
      {"one pixel on screen, whatever the window's minimum",
       {1919, 10, 1000, 500},
       kOneScreen,
       plain,
       {none, none, 1000, 500}},
      {"too narrow to grab", {100, 10, 40, 40}, kOneScreen, plain, {none, none, 40, 40}},
  };
  for (const auto& c : cases) {
    const WindowGeometry once = fit(c.saved, c.config, c.areas);
    EXPECT_EQ(once, c.expected) << c.what;
    // What is restored is what the next start saves: it must come back as it is.
    EXPECT_EQ(fit(once, c.config, c.areas), once) << c.what;
  }
}

// ---- which windows are kept, by default ----

std::filesystem::path temp_dir() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("mirva-ws-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(WindowStateLabels, WithoutAListTheConfiguredWindowsAreKept) {
  const auto dir = temp_dir();
  const auto file = dir / "org.example" / window_state::kFileName;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << R"({"main":{"width":900,"height":700},"side":{"width":400,"height":300},)"
                         R"("stray":{"width":500,"height":500}})";

  AppConfig config;
  config.identity.identifier = "org.example";
  config.windows.resize(2);
  config.windows[0].label = "main";
  config.windows[1].label = "side";
  config.windows[1].create_at_start = false;
  {
    testing::TestEngine engine(dir);
    Builder builder;
    auto app = builder.plugin(Facility::window_state).build(engine, config);
    ASSERT_TRUE(app.has_value());
    ASSERT_EQ(app.value().run(), 0);
    const AppHandle handle = app.value().handle();
    EXPECT_EQ(engine.restored.at("main"), (WindowGeometry{none, none, 900, 700}));
    auto window_spec_of = [](const WindowConfig& c) {
      WindowSpec window_spec;
      window_spec.config = c;
      return window_spec;
    };
    ASSERT_TRUE(handle.create_window(window_spec_of(config.windows[1])).has_value());
    EXPECT_EQ(engine.restored.at("side"), (WindowGeometry{none, none, 400, 300}));
    WindowConfig stray;
    stray.label = "stray";
    ASSERT_TRUE(handle.create_window(window_spec_of(stray)).has_value());
    EXPECT_FALSE(engine.restored.at("stray"));

    // Saved into a folder that is gone: made again, private.
    std::filesystem::remove_all(file.parent_path());
    ASSERT_TRUE(handle.state<WindowStateStore>()->save().has_value());
  }
  nlohmann::json doc;
  {
    std::ifstream in(file);
    doc = nlohmann::json::parse(in, nullptr, false);
  }
  ASSERT_TRUE(doc.is_object());
  std::vector<std::string> labels;
  for (const auto& [label, entry] : doc.items()) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "side"}));
#ifndef _WIN32
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & perms::all, perms::owner_all);
  EXPECT_EQ(std::filesystem::status(file).permissions() & perms::all, perms::owner_read | perms::owner_write);
#endif
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mirva::platform
