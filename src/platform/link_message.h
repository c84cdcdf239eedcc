#pragma once
// Deep links as they reach the process from outside: the arguments a launch
// was started with, and the message a later launch sends the running instance
// (a JSON array of URL strings). Both are hostile input; which of the links
// are the application's own is for the platform core to judge.
//
// Threads: pure functions of their input; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace mirva::platform {

// The links of a message, or nothing unless it is a JSON array whose every
// item is a string that parses as a URL: a message is taken whole or not at all.
std::optional<std::vector<url::Url>> parse_link_message(std::string_view text);
// The message that carries `links`.
std::string link_message(const std::vector<url::Url>& links);
// The arguments that parse as URLs, in order; the others (paths, words) are no links.
std::vector<url::Url> links_among(const std::vector<std::string>& args);

}  // namespace mirva::platform
