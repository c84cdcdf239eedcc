// Deep links as they come from outside: the bytes a local process sends the
// running instance, read as the engine reads them and handed to the
// application; and the same bytes as a launch's arguments (split at NUL),
// picked out as the engine picks them, then handed over the same way.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/link_message.h"
#include "shell_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mirva::fuzzing::Shell shell(mirva::fuzzing::scratch_dir());
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  shell.engine->deep_link_message(text);

  std::vector<std::string> args;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> links;
  for (const auto& link : mirva::platform::links_among(args)) links.push_back(link.href());
  shell.engine->deep_link(links);
  shell.engine->requests.clear();
  return 0;
}
