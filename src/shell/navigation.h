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

// True keeps the navigation in the main window; false hands the URL to the
// system browser. Journals the decision either way.
bool allow_navigation(const platform::AppHandle& app, const url::Url& target);

// The main window's new-window hook: never lets a window be created.
platform::NewWindowResponse handle_new_window(const platform::AppHandle& app,
                                              const platform::NewWindowRequest& request);

void handle_deep_link(const platform::AppHandle& app, const url::Url& link);

// A deep-link notification: a JSON array of URL strings. Anything else, or
// one string that is not a URL, drops the whole notification.
void handle_deep_link_payload(const platform::AppHandle& app, const std::string& payload);

}  // namespace mirva::shell
