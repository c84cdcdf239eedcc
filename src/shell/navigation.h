#pragma once
// Where the site lives, which navigations stay in the main window, and the
// deep-link login callback.
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/config.h"
#include "url/url.h"

namespace mirva::shell {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kJournalLabel = "journal";

// The main window's start URL reduced to scheme, host and port, path "/".
// Ends the process ("fenêtre main", "la fenêtre main charge une URL distante")
// on a configuration that lacks a remote main window.
url::Url service_origin(const std::vector<platform::WindowConfig>& windows);

// The service origin as the running application knows it: computed and
// checked once, when the application is built, and kept in the managed state.
struct SiteOrigin {
  url::Url url;
};
// nullptr when the application was built without one.
const url::Url* site_origin(const platform::AppHandle& app);

// A path or file name that, percent-decoded, ends in ".exe", ".msi" or ".dmg"
// (any case) as a person sees it: characters that show as nothing passed
// over, look-alike letters of other scripts ("е" of Cyrillic, fullwidth
// letters, ...) read as the Latin ones. What looks like a program to download.
bool looks_like_program(std::string_view path);

// A name with a word that mixes Latin letters with Greek, Cyrillic or
// Armenian ones that look like Latin letters ("setup.еxе" with a Cyrillic
// "е"): dressed up as something it is not.
bool mixes_look_alike_scripts(std::string_view name);

// True keeps the navigation in the main window; false hands the URL to the
// system browser, when the system may have it. Journals the decision either
// way.
bool allow_navigation(const platform::AppHandle& app, const platform::NavigationRequest& request);

// The main window's new-window hook: never lets a window be created. A target
// of the service origin loads in the main window; other web targets go to the
// system browser; anything else (about:, data:, blob:, javascript:, ...) is
// refused.
platform::NewWindowResponse handle_new_window(const platform::AppHandle& app,
                                              const platform::NewWindowRequest& request);

void handle_deep_link(const platform::AppHandle& app, const url::Url& link);

// The links of a later launch, each journaled then handled, in order.
void handle_deep_links(const platform::AppHandle& app, const std::vector<url::Url>& links);

}  // namespace mirva::shell
