// Compiled once per configuration (service, development site, test site).
#include "shell/config.h"
#include "shell/config_values.h"

namespace mirva::shell {

platform::AppConfig app_config() {
  std::vector<std::string> origins;
  for (const char* origin : kRemoteOrigins) origins.emplace_back(origin);
  return make_app_config(kStartUrl, std::move(origins));
}

}  // namespace mirva::shell
