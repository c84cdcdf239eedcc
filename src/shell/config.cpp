/*
 * Builds the application configuration around a given start URL and list of remote origins. It
 * sets the identity and a single main window that the setup hook creates later, then the deep-link
 * scheme, the command grants and the embedded assets. debug_log is the only grant that receives
 * the remote origins, and it is given only to the main window.
 */
#include "shell/config.h"

#include "platform/menu.h"

namespace mirva::shell {

platform::AppConfig make_app_config(std::string start_url, std::vector<std::string> remote_origins) {
  platform::AppConfig config;
  config.identity = {kProductName, kVersion, kIdentifier, "mirva-desktop", "Coquille desktop MIRVA"};

  platform::WindowConfig main;
  main.label = "main";
  main.create_at_start = false;  // the setup hook creates it, with its scripts and hooks
  main.url = {platform::WindowUrl::Kind::external, std::move(start_url)};
  main.title = "MIRVA";
  main.inner_size = {1280, 800};
  main.min_inner_size = platform::Size{1024, 700};
  main.theme = platform::Theme::dark;
  main.background = platform::Rgba{12, 12, 12, 255};
  config.windows.push_back(std::move(main));

  config.deep_link_schemes = {kDeepLinkScheme};

  // No window labelled journal is configured here; the label appears only in the grants.
  const std::vector<std::string> both{"main", "journal"};
  config.grants = {
      {{"debug_read", "debug_clear"}, both, true, {}},
      // What the platform itself serves to its own pages.
      {{platform::kOpenUrlCommand}, both, true, {}},
      {{"debug_log"}, {"main"}, true, std::move(remote_origins)},
  };
  config.assets = asset_table();
  return config;
}

}  // namespace mirva::shell
