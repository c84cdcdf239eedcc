// Page command calls with arbitrary argument text, through the platform's
// routing and the shell's handler, from the site and from the journal page.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shell_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mirva::fuzzing::Shell shell(mirva::fuzzing::scratch_dir());
  const std::string args(reinterpret_cast<const char*>(data), size);
  auto& engine = *shell.engine;
  auto log = engine.invoke("main", "https://www.mirva.fr/explore", "debug_log", args);
  auto read = engine.invoke("journal", "app://localhost/journal.html", "debug_read", args);
  auto clear = engine.invoke("journal", "app://localhost/journal.html", "debug_clear", args);
  // Clearing reads no argument: only arguments that are not a JSON object can fail it.
  const auto parsed = nlohmann::json::parse(args, nullptr, false);
  if (clear.ok != (args.empty() || (!parsed.is_discarded() && parsed.is_object()))) __builtin_trap();
  (void)log;
  (void)read;
  return 0;
}
