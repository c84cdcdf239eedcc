/*
 * Gives each test a shell built by build_app on a fresh in-memory TestEngine, with a temporary
 * configuration folder made when the fixture is constructed and removed in TearDown. start() drops
 * any previous App and builds a new engine over the same folder, so files written by an earlier
 * run are read by the next one, then runs the App and returns its exit code. The accessors read
 * the Journal kept as application state and filter its entries by kind.
 */
#pragma once
// A shell built on the in-memory engine, with its own configuration folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>

#include "platform/testing/test_engine.h"
#include "shell/config.h"
#include "shell/journal.h"
#include "shell/shell.h"

namespace mirva::shell::testing_support {

// Two random_device draws make up the folder name so that separate runs get distinct folders.
inline std::filesystem::path make_temp_dir() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("mirva-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline platform::AppConfig site_config(std::string start = "https://www.mirva.fr/auth/login") {
  return make_app_config(
      std::move(start), {"https://www.mirva.fr", "https://mirva.fr", "http://localhost:5173", "http://127.0.0.1:5173"});
}

class ShellFixture : public ::testing::Test {
 protected:
  // The App is released before the engine it was built on, and the folder is removed with an
  // error_code overload, so a failed cleanup never throws or fails the test.
  void TearDown() override {
    app_.reset();
    engine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Builds and runs the shell (setup included) on a fresh engine that shares
  // the configuration folder with earlier ones, as a restarted process would.
  int start(std::vector<std::string> args = {}, platform::AppConfig config = site_config(), RunOptions options = {}) {
    // The old App is dropped before engine_ is replaced, because that App was built over the
    // previous engine.
    app_.reset();
    engine_ = std::make_unique<platform::testing::TestEngine>(dir_, std::move(args));
    auto app = build_app(*engine_, std::move(config), options);
    EXPECT_TRUE(app.has_value());
    if (!app.has_value()) return -1;
    app_.emplace(std::move(app.value()));
    return app_->run();
  }

  platform::AppHandle handle() const { return app_->handle(); }
  Journal& journal() const { return *handle().state<Journal>(); }
  std::vector<JournalEntry> entries() const { return journal().entries_after(0); }
  std::vector<std::string> details(std::string_view kind) const {
    std::vector<std::string> out;
    for (const auto& e : entries()) {
      if (e.kind == kind) out.push_back(e.detail);
    }
    return out;
  }
  platform::testing::TestEngine& engine() { return *engine_; }

  std::filesystem::path dir_ = make_temp_dir();
  std::unique_ptr<platform::testing::TestEngine> engine_;
  std::optional<platform::App> app_;
};

}  // namespace mirva::shell::testing_support
