#pragma once
// Makes this executable the desktop's handler of the deep-link schemes.
#include <string>
#include <vector>

#include "platform/config.h"

namespace mirva::platform::gtk {

// Idempotent, and every failure is ignored: the application works without it,
// only links of its schemes opened elsewhere would not reach it.
void register_url_schemes(const Identity& identity, const std::vector<std::string>& schemes,
                          const std::string& desktop_entry_id);

// The Exec= value for `path` followed by "%u", quoted as desktop entries need.
std::string desktop_exec_line(const std::string& path);

}  // namespace mirva::platform::gtk
