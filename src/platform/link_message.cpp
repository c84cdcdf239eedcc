/*
 * Turns launch input into links and options: parse_link_message reads the JSON array a later
 * launch sends and link_message writes one, while links_among and options_among pick the same two
 * kinds out of a command line. Parsing sorts each string into an option or a URL, and drops the
 * whole message at the first item that is neither.
 */
#include "platform/link_message.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace mirva::platform {

namespace {

bool reads_as_option(std::string_view text) {
  // There must be at least one character after the dashes, so "--" alone is no option. "--journal"
  // passes; "--Journal" fails on the capital.
  if (text.size() < 3 || text.size() > kMaxOptionBytes || !text.starts_with("--")) return false;
  return std::all_of(text.begin() + 2, text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

std::optional<LinkMessage> parse_link_message(std::string_view text) {
  // With exceptions off, malformed JSON comes back discarded instead of throwing. An empty array
  // gives an empty message.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  LinkMessage message;
  message.links.reserve(doc.size());
  for (const auto& item : doc) {
    if (!item.is_string()) return std::nullopt;
    const auto& value = item.get_ref<const std::string&>();
    // No URL begins with a dash (a scheme begins with a letter): the two
    // readings never overlap.
    if (reads_as_option(value)) {
      message.options.push_back(value);
      continue;
    }
    auto parsed = url::Url::parse(value);
    if (!parsed) return std::nullopt;
    message.links.push_back(std::move(*parsed));
  }
  return message;
}

std::string link_message(const std::vector<url::Url>& links, const std::vector<std::string>& options) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& link : links) list.push_back(link.href());
  for (const auto& option : options) list.push_back(option);
  // The replace handler writes U+FFFD for invalid UTF-8 in an option instead of throwing.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<url::Url> links_among(const std::vector<std::string>& args) {
  std::vector<url::Url> links;
  for (const auto& arg : args) {
    if (auto parsed = url::Url::parse(arg)) links.push_back(std::move(*parsed));
  }
  return links;
}

std::vector<std::string> options_among(const std::vector<std::string>& args, std::span<const std::string> known) {
  std::vector<std::string> options;
  // Starts at 1 to skip the program name. Example:
  // {"app","--journal","x","--journal","--","--other"} with both options known gives only
  // {"--journal"}.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    const bool is_known = std::find(known.begin(), known.end(), args[i]) != known.end();
    if (is_known && std::find(options.begin(), options.end(), args[i]) == options.end()) options.push_back(args[i]);
  }
  return options;
}

}  // namespace mirva::platform
