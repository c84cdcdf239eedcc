// Page command calls as the page-side bridge sends them: arbitrary request
// text through the platform's bounds, parsing, access control and routing,
// from the site and from the journal page; and the same bytes as the
// arguments of each command.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/engine.h"
#include "shell_harness.h"

namespace {

// What the platform must accept as a call to `debug_clear`, which reads no
// argument: an object with that command name and, if any, object arguments,
// within the size and depth bounds.
bool is_clear_request(const std::string& text) {
  if (text.size() > mirva::platform::kMaxRequestBytes) return false;
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  if (deepest > mirva::platform::kMaxRequestDepth) return false;
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  const auto cmd = doc.find("cmd");
  if (cmd == doc.end() || *cmd != "debug_clear") return false;
  const auto args = doc.find("args");
  return args == doc.end() || args->is_object();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mirva::fuzzing::Shell shell(mirva::fuzzing::scratch_dir());
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto& engine = *shell.engine;
  const char* journal_page = "app://localhost/journal.html";

  (void)engine.invoke_raw("main", "https://www.mirva.fr/explore", text);
  const auto raw = engine.invoke_raw("journal", journal_page, text);
  if (is_clear_request(text) && !raw.ok) __builtin_trap();
  if (raw.text.rfind("reply called", 0) == 0) __builtin_trap();

  (void)engine.invoke("main", "https://www.mirva.fr/explore", "debug_log", text);
  (void)engine.invoke("journal", journal_page, "debug_read", text);
  return 0;
}
