#pragma once
// The shell's constant configuration, compiled in. Which values a build gets
// (the service, the local development site, the end-to-end test site) is
// chosen when it is configured, never at run time.
#include "platform/config.h"

namespace mirva::shell {

inline constexpr const char* kProductName = "MIRVA";
// The project's version, as written once in the build files.
inline constexpr const char* kVersion = MIRVA_VERSION;
inline constexpr const char* kIdentifier = "fr.mirva.desktop";
inline constexpr const char* kDeepLinkScheme = "mirva-desktop";

// The configuration this build was made with.
platform::AppConfig app_config();

// The same shape around any start URL and remote origins (tests).
platform::AppConfig make_app_config(std::string start_url, std::vector<std::string> remote_origins);

// The embedded pages.
platform::AssetTable asset_table();

}  // namespace mirva::shell
