#pragma once
#include <string>
#include <string_view>

namespace mirva::shell {

// The page instrumentation script, as shipped in scripts/instrumentation.js.
std::string_view instrumentation_script();

// The desktop marker for `version`, directly followed by the instrumentation:
// the main window's one initialization script.
std::string compose_init_script(std::string_view version);

}  // namespace mirva::shell
