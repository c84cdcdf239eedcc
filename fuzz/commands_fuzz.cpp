// Page command calls with arbitrary argument text, through the platform's
// routing and the shell's handler, from the site and from the journal page.
#include <cstdint>
#include <string>

#include "shell_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mirva::fuzzing::Shell shell(mirva::fuzzing::scratch_dir());
  const std::string args(reinterpret_cast<const char*>(data), size);
  auto& engine = *shell.engine;
  auto log = engine.invoke("main", "https://www.mirva.fr/explore", "debug_log", args);
  auto read = engine.invoke("journal", "app://localhost/journal.html", "debug_read", args);
  auto clear = engine.invoke("journal", "app://localhost/journal.html", "debug_clear", args);
  if (!clear.ok) __builtin_trap();  // clearing reads no argument: only a non-object can fail it
  (void)log;
  (void)read;
  return 0;
}
