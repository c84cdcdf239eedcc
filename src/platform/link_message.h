#pragma once
// What reaches the process from outside at launch: the arguments a launch was
// started with, and the message a later launch sends the running instance.
// That message is a JSON array of strings: the launch's deep links (URLs) and
// the options it passes on ("--journal"). Both are hostile input; which of the
// links are the application's own, and which options it takes, is for the
// platform core to judge.
//
// Threads: pure functions of their input; any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace mirva::platform {

struct LinkMessage {
  std::vector<url::Url> links;
  std::vector<std::string> options;
};

// Longest option a message may carry, its leading "--" included.
inline constexpr std::size_t kMaxOptionBytes = 64;

// The message's links and options, or nothing unless it is a JSON array whose
// every item is a string that parses as a URL or reads as an option: "--"
// then lower-case letters, digits and dashes, at most kMaxOptionBytes in all.
// A message is taken whole or not at all.
std::optional<LinkMessage> parse_link_message(std::string_view text);
// The message that carries `links`, then `options`.
std::string link_message(const std::vector<url::Url>& links, const std::vector<std::string>& options = {});
// The arguments that parse as URLs, in order; the others (paths, words) are no links.
std::vector<url::Url> links_among(const std::vector<std::string>& args);
// Those of `known` that the command line `args` (program first) gives before
// a "--", each once, in the order given.
std::vector<std::string> options_among(const std::vector<std::string>& args, std::span<const std::string> known);

}  // namespace mirva::platform
