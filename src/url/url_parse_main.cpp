// mirva-url-parse: reads one URL per line from stdin (optionally followed by
// a TAB and a base URL) and prints one JSON object per line with the same
// fields as the JS `URL` interface, or {"failure":true}.

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string_view input = line;
    std::optional<mirva::url::Url> url;
    const std::size_t tab = input.find('\t');
    if (tab == std::string_view::npos) {
      url = mirva::url::Url::parse(input);
    } else {
      url = mirva::url::Url::parse(input.substr(0, tab), input.substr(tab + 1));
    }
    nlohmann::ordered_json out;
    if (!url) {
      out["failure"] = true;
    } else {
      out["href"] = url->href();
      out["origin"] = url->origin();
      out["protocol"] = url->protocol();
      out["username"] = url->username();
      out["password"] = url->password();
      out["host"] = url->host();
      out["hostname"] = url->hostname();
      out["port"] = url->port();
      out["pathname"] = url->pathname();
      out["search"] = url->search();
      out["hash"] = url->hash();
    }
    // Output is always valid UTF-8, but replace rather than throw should
    // that ever change.
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
