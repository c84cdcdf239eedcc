#pragma once
// One shell on the in-memory engine, built once per fuzzing process.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/testing/test_engine.h"
#include "shell/config.h"
#include "shell/menu.h"
#include "shell/shell.h"

namespace mirva::fuzzing {

inline std::filesystem::path scratch_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("mirva-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline platform::AppConfig site_config() {
  return shell::make_app_config("https://www.mirva.fr/auth/login", {"https://www.mirva.fr", "https://mirva.fr"});
}

struct Shell {
  std::unique_ptr<platform::testing::TestEngine> engine;
  std::optional<platform::App> app;

  // `work_areas`: the monitors the engine reports, when not its default.
  explicit Shell(const std::filesystem::path& dir, std::optional<std::vector<platform::Rect>> work_areas = {})
      : engine(std::make_unique<platform::testing::TestEngine>(dir)) {
    if (work_areas) engine->monitor_work_areas = std::move(*work_areas);
    auto built = shell::build_app(*engine, site_config());
    if (!built) __builtin_trap();
    app.emplace(std::move(built.value()));
    if (app->run() != 0) __builtin_trap();
    shell::open_journal_window(app->handle());
  }
};

}  // namespace mirva::fuzzing
