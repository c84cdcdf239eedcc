// The zoom each remembered window keeps between runs, in a file of its own
// beside the window state, and the history and reload requests of windows.
#include "platform/window_settings.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/testing/test_engine.h"
#include "platform/window_keys.h"

namespace mirva::platform {
namespace {

std::filesystem::path temp_dir() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("mirva-wset-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

AppConfig two_windows() {
  AppConfig config;
  config.identity.identifier = "org.example";
  config.identity.package_name = "example";
  config.windows.resize(2);
  config.windows[0].label = "main";
  config.windows[1].label = "other";  // not remembered
  return config;
}

class WindowSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    app_.reset();
    engine_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path file() const { return dir_ / "org.example" / window_settings::kFileName; }
  void write_file(const std::string& text) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A new run of the application on the same configuration folder.
  testing::TestEngine& start(bool with_window_state = true) {
    app_.reset();
    engine_ = std::make_unique<testing::TestEngine>(dir_);
    Builder builder;
    if (with_window_state) builder.plugin(Facility::window_state).remember_windows({"main"});
    auto app = builder.build(*engine_, two_windows());
    EXPECT_TRUE(app.has_value());
    app_.emplace(std::move(app.value()));
    EXPECT_EQ(app_->run(), 0);
    return *engine_;
  }
  AppHandle handle() const { return app_->handle(); }

  std::filesystem::path dir_ = temp_dir();
  std::unique_ptr<testing::TestEngine> engine_;
  std::optional<App> app_;
};

TEST(WindowSettingsFile, DamagedValuesReadAsTheDefaultAndOthersAreBroughtWithinTheSteps) {
  const struct {
    const char* text;
    double zoom;
  } cases[] = {
      {R"({"main":{"zoom":1.25}})", 1.25},
      {R"({"main":{"zoom":1.33}})", 1.33},  // between steps: kept as it is
      {R"({"main":{"zoom":5}})", 3.0},
      {R"({"main":{"zoom":0.05}})", 0.3},
      {R"({"main":{"zoom":1e308}})", 1.0},
      {R"({"main":{"zoom":1e999}})", 1.0},  // beyond any double
      {R"({"main":{"zoom":-2}})", 1.0},
      {R"({"main":{"zoom":0}})", 1.0},
      {R"({"main":{"zoom":"2"}})", 1.0},
      {R"({"main":{"zoom":null}})", 1.0},
      {R"({"main":{"zoom":[2]}})", 1.0},
      {R"({"main":{"zoom":true}})", 1.0},
      {R"({"main":2})", 1.0},
      {R"({"main":{}})", 1.0},
      {R"({"main":{"zoom":2},"main":{"zoom":"x"}})", 1.0},  // the last of a repeated key
      {R"([{"main":{"zoom":2}}])", 1.0},
      {R"({"main":{"zoom":2})", 1.0},  // cut short
      {"", 1.0},
      {"\xff\xfe{}", 1.0},
  };
  for (const auto& c : cases) {
    const auto parsed = window_settings::parse(c.text, {"main"});
    const double zoom = parsed.contains("main") ? parsed.at("main").zoom : 1.0;
    EXPECT_DOUBLE_EQ(zoom, c.zoom) << c.text;
  }
  // Labels that are not asked for are left out.
  EXPECT_TRUE(window_settings::parse(R"({"stray":{"zoom":2}})", {"main"}).empty());
  // A text larger than any this program writes is not read.
  std::string huge = R"({"main":{"zoom":2},"pad":")" + std::string(window_settings::kMaxFileBytes, 'x') + "\"}";
  EXPECT_TRUE(window_settings::parse(huge, {"main"}).empty());
}

TEST(WindowSettingsFile, WhatIsWrittenReadsBackTheSame) {
  const window_settings::ByLabel settings{{"main", {1.75}}, {"journal", {0.67}}};
  EXPECT_EQ(window_settings::parse(window_settings::document(settings), {"main", "journal"}), settings);
}

TEST_F(WindowSettingsTest, TheZoomSurvivesARestartForRememberedWindowsOnly) {
  auto& first = start();
  EXPECT_EQ(first.created_zoom.at("main"), 1.0);
  EXPECT_EQ(first.created_zoom.at("other"), 1.0);
  first.zoom("main", 1.5);
  first.zoom("other", 2.0);
  first.run_posted();
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_EQ(nlohmann::json::parse(read_file()), nlohmann::json::parse(R"({"main":{"zoom":1.5}})"));
#ifndef _WIN32
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(file()).permissions() & perms::all, perms::owner_read | perms::owner_write);
#endif
  // The window state keeps its size and place only.
  ASSERT_TRUE(handle().state<WindowStateStore>()->save().has_value());
  std::ifstream state(dir_ / "org.example" / ".window-state.json");
  EXPECT_EQ(nlohmann::json::parse(state, nullptr, false)["main"].count("zoom"), 0u);

  auto& second = start();
  EXPECT_EQ(second.created_zoom.at("main"), 1.5);
  EXPECT_EQ(second.created_zoom.at("other"), 1.0);
}

TEST_F(WindowSettingsTest, ABurstOfChangesIsWrittenOnceWithItsLastValue) {
  auto& engine = start();
  for (double z : {1.1, 1.25, 1.5, 1.75, 1.5}) engine.zoom("main", z);
  EXPECT_EQ(engine.delayed_posts, 1u);
  EXPECT_FALSE(std::filesystem::exists(file()));
  engine.run_posted();
  EXPECT_EQ(nlohmann::json::parse(read_file()), nlohmann::json::parse(R"({"main":{"zoom":1.5}})"));
  // The same level again is no change; a new one is a new burst.
  engine.zoom("main", 1.5);
  EXPECT_EQ(engine.delayed_posts, 1u);
  engine.zoom("main", 2.0);
  EXPECT_EQ(engine.delayed_posts, 2u);
}

TEST_F(WindowSettingsTest, AChangeStillWaitingIsWrittenWhenTheApplicationExits) {
  auto& engine = start();
  engine.zoom("main", 0.8);
  handle().exit(0);
  EXPECT_EQ(nlohmann::json::parse(read_file()), nlohmann::json::parse(R"({"main":{"zoom":0.8}})"));
  // The timer that finds nothing left to write leaves the file alone.
  std::filesystem::remove(file());
  engine.run_posted();
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(WindowSettingsTest, AFileThatIsNoRegularFileOrIsDamagedOpensAtTheDefault) {
  // A link to a good file, a FIFO, a folder and a damaged file: each read as nothing.
  const auto elsewhere = dir_ / "elsewhere.json";
  std::ofstream(elsewhere) << R"({"main":{"zoom":2}})";
  // Wine has no symbolic links, and Windows makes them only for
  // administrators: the planted-link cases are the POSIX build's.
  const std::function<void()> plant[] = {
#ifndef _WIN32
      [&] { std::filesystem::create_symlink(elsewhere, file()); },
      [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); },
#endif
      [&] { std::filesystem::create_directories(file()); },
      [&] { write_file(R"({"main":{"zoom":NaN}})"); },
      [&] { write_file(std::string(window_settings::kMaxFileBytes + 1, ' ') + R"({"main":{"zoom":2}})"); },
  };
  for (std::size_t i = 0; i < std::size(plant); ++i) {
    std::filesystem::remove_all(dir_ / "org.example");
    std::filesystem::create_directories(dir_ / "org.example");
    plant[i]();
    auto& engine = start();
    EXPECT_EQ(engine.created_zoom.at("main"), 1.0) << i;
  }
#ifndef _WIN32
  // Once the user zooms, a good file replaces a planted link without
  // writing through it.
  std::filesystem::remove_all(dir_ / "org.example");
  std::filesystem::create_directories(dir_ / "org.example");
  std::filesystem::create_symlink(elsewhere, file());
  auto& engine = start();
  engine.zoom("main", 1.1);
  engine.run_posted();
  EXPECT_FALSE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(nlohmann::json::parse(read_file()), nlohmann::json::parse(R"({"main":{"zoom":1.1}})"));
  std::ifstream untouched(elsewhere);
  EXPECT_EQ(nlohmann::json::parse(untouched), nlohmann::json::parse(R"({"main":{"zoom":2}})"));
#endif
}

TEST_F(WindowSettingsTest, WithoutTheWindowStateNothingIsRememberedOrWritten) {
  write_file(R"({"main":{"zoom":2}})");
  auto& engine = start(/*with_window_state=*/false);
  EXPECT_EQ(engine.created_zoom.at("main"), 1.0);
  engine.zoom("main", 1.5);
  engine.run_posted();
  EXPECT_EQ(engine.delayed_posts, 0u);
  EXPECT_EQ(nlohmann::json::parse(read_file()), nlohmann::json::parse(R"({"main":{"zoom":2}})"));
}

TEST_F(WindowSettingsTest, ReloadAndHistoryAreWindowRequests) {
  auto& engine = start();
  auto main = handle().get_window("main");
  ASSERT_TRUE(main);
  main->reload();
  main->reload(/*bypass_cache=*/true);
  main->go_back();
  main->go_forward();
  const std::vector<testing::Request> expected{
      {"reload", "main", ""}, {"reload_bypassing_cache", "main", ""}, {"back", "main", ""}, {"forward", "main", ""}};
  std::vector<testing::Request> seen;
  for (const auto& r : engine.requests) {
    if (r.kind == "reload" || r.kind == "reload_bypassing_cache" || r.kind == "back" || r.kind == "forward") {
      seen.push_back(r);
    }
  }
  EXPECT_EQ(seen, expected);
  // A window that is gone asks nothing of the engine.
  main->close();
  const auto before = engine.requests.size();
  main->reload();
  main->go_back();
  EXPECT_EQ(engine.requests.size(), before);
}

}  // namespace
}  // namespace mirva::platform
