#pragma once
// The page-callable diagnostic commands: debug_log, debug_read, debug_clear.
// Loop-only, like every command handler; the journal they use is not.
#include <string_view>

#include "platform/app.h"
#include "shell/journal.h"

namespace mirva::shell {

// The one command handler: serves the three names (byte for byte) and leaves
// every other name to the platform. The journal is taken from the managed
// state before any argument is read.
platform::CommandOutcome handle_command(const platform::CommandCall& call);

// Same, on an explicit journal (nullptr = none registered).
platform::CommandOutcome run_command(std::string_view name, const platform::CommandArgs& args, Journal* journal);

}  // namespace mirva::shell
