#include "shell/navigation.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "platform/capability.h"
#include "shell/fatal.h"
#include "shell/journal.h"

namespace mirva::shell {

namespace {

void journal(const platform::AppHandle& app, std::string_view kind, const std::string& detail) {
  if (auto* j = app.state<Journal>()) j->append(kind, detail);
}

bool ends_with_download_suffix(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c); });
  return tail == ".exe" || tail == ".msi" || tail == ".dmg";
}

bool is_internal(const url::Url& target, const url::Url& origin) {
  if (ends_with_download_suffix(target.pathname())) return false;
  const std::string& scheme = target.scheme();
  if (scheme == "about" || scheme == "data" || scheme == "blob") return true;
  // Scheme, host (same form and value) and effective port.
  return platform::same_origin_parts(target, origin);
}

}  // namespace

url::Url service_origin(const std::vector<platform::WindowConfig>& windows) {
  auto main = std::find_if(windows.begin(), windows.end(), [](const auto& w) { return w.label == kMainLabel; });
  if (main == windows.end()) fatal("fenêtre main");
  if (main->url.kind != platform::WindowUrl::Kind::external) fatal("la fenêtre main charge une URL distante");
  auto parsed = url::Url::parse(main->url.value);
  if (!parsed) fatal("la fenêtre main charge une URL distante");
  parsed->set_pathname("");
  parsed->set_search("");
  parsed->set_hash("");
  return *parsed;
}

bool allow_navigation(const platform::AppHandle& app, const url::Url& target) {
  const url::Url origin = service_origin(app.config().windows);
  const std::string href = target.href();
  if (is_internal(target, origin)) {
    journal(app, "navigation", "interne " + href);
    return true;
  }
  journal(app, "navigation", "externe " + href);
  auto* opener = app.state<platform::UrlOpener>();
  if (opener == nullptr) fatal("ouvreur d'URL absent");
  opener->open_url(href);
  return false;
}

platform::NewWindowResponse handle_new_window(const platform::AppHandle& app,
                                              const platform::NewWindowRequest& request) {
  if (allow_navigation(app, request.url)) {
    if (auto main = app.get_window(kMainLabel)) main->navigate(request.url);
  }
  return platform::NewWindowResponse::deny;
}

void handle_deep_link(const platform::AppHandle& app, const url::Url& link) {
  journal(app, "lien", link.href());
  const url::Url origin = service_origin(app.config().windows);
  if (link.scheme() != "mirva-desktop") return;
  if (link.host_kind() == url::HostKind::none || link.host_value() != "auth") return;
  if (link.pathname() != "/callback") return;
  const std::string query = link.query().value_or("");
  const auto pairs = url::parse_form_urlencoded(query);
  const bool has_code = std::any_of(pairs.begin(), pairs.end(),
                                    [](const auto& p) { return p.first == "code" && !p.second.empty(); });
  if (!has_code) return;
  url::Url callback = origin;
  callback.set_pathname("/auth/callback");
  callback.set_search("");
  callback.set_hash("");
  auto target = url::Url::parse(callback.href() + "?" + query);
  if (!target) return;
  auto main = app.get_window(kMainLabel);
  if (!main) return;
  main->navigate(*target);
  main->show();
  main->focus();
}

void handle_deep_link_payload(const platform::AppHandle& app, const std::string& payload) {
  const auto doc = nlohmann::json::parse(payload, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return;
  std::vector<url::Url> links;
  links.reserve(doc.size());
  for (const auto& item : doc) {
    if (!item.is_string()) return;
    auto parsed = url::Url::parse(item.get_ref<const std::string&>());
    if (!parsed) return;
    links.push_back(std::move(*parsed));
  }
  for (const auto& link : links) handle_deep_link(app, link);
}

}  // namespace mirva::shell
