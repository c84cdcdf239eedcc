#include "platform/link_message.h"

#include <nlohmann/json.hpp>

namespace mirva::platform {

std::optional<std::vector<url::Url>> parse_link_message(std::string_view text) {
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<url::Url> links;
  links.reserve(doc.size());
  for (const auto& item : doc) {
    if (!item.is_string()) return std::nullopt;
    auto parsed = url::Url::parse(item.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    links.push_back(std::move(*parsed));
  }
  return links;
}

std::string link_message(const std::vector<url::Url>& links) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& link : links) list.push_back(link.href());
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<url::Url> links_among(const std::vector<std::string>& args) {
  std::vector<url::Url> links;
  for (const auto& arg : args) {
    if (auto parsed = url::Url::parse(arg)) links.push_back(std::move(*parsed));
  }
  return links;
}

}  // namespace mirva::platform
