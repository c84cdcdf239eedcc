#pragma once
#include <string_view>

namespace mirva::shell {

// Ends the process at once with a short message on stderr: for states that
// only a wrong build configuration (or a broken lock) can produce.
[[noreturn]] void fatal(std::string_view message);

}  // namespace mirva::shell
