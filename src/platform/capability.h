#pragma once
// Access control of page command calls: which window, showing which page, may
// call which command. Pure and immutable once built, so any thread may ask.
#include <string_view>
#include <vector>

#include "platform/config.h"
#include "platform/result.h"
#include "url/url.h"

namespace mirva::platform {

// True when `page` is one of the embedded pages (served on the local scheme).
bool is_local_page(const url::Url& page);

class Capability {
 public:
  // Parses every remote origin once; an origin that does not parse is a build
  // configuration error.
  static Result<Capability> build(const std::vector<Grant>& grants);

  // The rule: collect the grants naming `command`, keep those listing the
  // window label (exact), then allow when one of them covers the page: local
  // pages by the local flag, remote pages by an origin with equal scheme, host
  // (same kind and value) and effective port.
  [[nodiscard]] bool allows(std::string_view command, std::string_view window_label, const url::Url& page) const;

 private:
  struct CompiledGrant {
    std::vector<std::string> commands;
    std::vector<std::string> windows;
    bool local_pages = false;
    std::vector<url::Url> origins;
  };
  std::vector<CompiledGrant> grants_;
};

// Same scheme, same host kind and value, same effective port (none == none).
bool same_origin_parts(const url::Url& a, const url::Url& b);

}  // namespace mirva::platform
