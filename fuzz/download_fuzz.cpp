// The main window's download decision with arbitrary URLs, file names and
// attributions. Input: one byte of flags (top document, user gesture), then
// the URL, a NUL, the suggested name.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/capability.h"
#include "shell/navigation.h"
#include "shell_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static mirva::fuzzing::Shell shell(mirva::fuzzing::scratch_dir());
  static const mirva::url::Url origin = mirva::shell::service_origin(shell.app->handle().config().windows);
  if (size < 1) return 0;
  const bool top = (data[0] & 1) != 0;
  const bool gesture = (data[0] & 2) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto nul = rest.find('\0');
  const std::string_view url = rest.substr(0, nul);
  const std::string_view name = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  using mirva::platform::DownloadDecision;
  const DownloadDecision decision = shell.engine->download("main", url, name, top, gesture);
  if (decision != DownloadDecision::refuse) {
    // Nothing but the user's own click in the top document gets anywhere,
    auto parsed = mirva::url::Url::parse(url);
    if (!top || !gesture || !parsed) __builtin_trap();
    // and only for the service origin (its own blobs included), or the
    // top document's own data (an export it wrote, which carries nothing of
    // elsewhere).
    if (parsed->scheme() != "data") {
      auto inner = parsed->scheme() == "blob" ? mirva::url::Url::parse(parsed->pathname()) : parsed;
      if (!inner || !mirva::platform::same_origin_parts(*inner, origin)) __builtin_trap();
    }
    // A browser is only handed what it can open.
    if (decision == DownloadDecision::hand_to_system && (parsed->scheme() == "blob" || parsed->scheme() == "data")) {
      __builtin_trap();
    }
  }
  shell.engine->requests.clear();
  return 0;
}
