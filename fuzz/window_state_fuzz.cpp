// Arbitrary bytes as the window-state file, read at start-up; then a save
// must produce a file that reads back to the same geometry.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "shell_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto dir = mirva::fuzzing::scratch_dir();
  const auto file = dir / "fr.mirva.desktop" / ".window-state.json";
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  mirva::fuzzing::Shell first(dir);
  auto* store = first.app->handle().state<mirva::platform::WindowStateStore>();
  if (store == nullptr || !store->save().ok()) __builtin_trap();
  const auto saved = store->saved("main");
  mirva::fuzzing::Shell second(dir);
  auto expected = saved;
  if (expected) {
    // Restoring never goes below the window's minimum size.
    expected->width = std::max(expected->width, 1024.0);
    expected->height = std::max(expected->height, 700.0);
  }
  if (second.engine->restored.at("main") != expected) __builtin_trap();
  return 0;
}
