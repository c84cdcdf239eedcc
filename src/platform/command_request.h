#pragma once
// Inside the core: a page's request text read into a command name and its
// arguments, in one parse. Loop-only, like the routing that uses it.
#include <optional>
#include <string>
#include <string_view>

#include "platform/command_args.h"
#include "platform/result.h"

namespace mirva::platform {

struct CommandRequest {
  std::string cmd;
  // Nothing when the request carries arguments that are not an object: the
  // caller says so only once the command is known to be allowed.
  std::optional<CommandArgs> args;
};

// Checks the size and depth bounds on the raw text, then parses it. The
// error's message is the text the page's promise rejects with.
Result<CommandRequest> parse_command_request(std::string_view text);

}  // namespace mirva::platform
