#include "platform/capability.h"

#include <algorithm>

namespace mirva::platform {

bool is_local_page(const url::Url& page) {
  // "app" is not a special scheme, so its host parses as an opaque host.
  return page.scheme() == kLocalScheme && page.host_kind() == url::HostKind::opaque && page.host_value() == kLocalHost;
}

bool same_origin_parts(const url::Url& a, const url::Url& b) {
  if (a.scheme() != b.scheme()) return false;
  if (a.host_kind() != b.host_kind() || a.host_value() != b.host_value()) return false;
  return a.effective_port() == b.effective_port();
}

Result<Capability> Capability::build(const std::vector<Grant>& grants) {
  Capability cap;
  for (const auto& grant : grants) {
    CompiledGrant compiled{grant.commands, grant.windows, grant.local_pages, {}};
    for (const auto& origin : grant.remote_origins) {
      auto parsed = url::Url::parse(origin);
      if (!parsed || parsed->host_kind() == url::HostKind::none) {
        return make_error(ErrorKind::invalid_argument, "remote origin does not parse: " + origin);
      }
      compiled.origins.push_back(std::move(*parsed));
    }
    cap.grants_.push_back(std::move(compiled));
  }
  return cap;
}

bool Capability::allows(std::string_view command, std::string_view window_label, const url::Url& page) const {
  const bool local = is_local_page(page);
  auto contains = [](const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  for (const auto& grant : grants_) {
    if (!contains(grant.commands, command) || !contains(grant.windows, window_label)) continue;
    if (local) {
      if (grant.local_pages) return true;
      continue;
    }
    for (const auto& origin : grant.origins) {
      if (same_origin_parts(origin, page)) return true;
    }
  }
  return false;
}

}  // namespace mirva::platform
