// Deep-link notifications with arbitrary payload text.
#include <cstdint>
#include <string>

#include "shell_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mirva::fuzzing::Shell shell(mirva::fuzzing::scratch_dir());
  shell.engine->deep_link(std::string(reinterpret_cast<const char*>(data), size));
  shell.engine->requests.clear();
  return 0;
}
