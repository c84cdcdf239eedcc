#include "shell/navigation.h"

#include <algorithm>

#include "platform/capability.h"
#include "shell/fatal.h"
#include "shell/journal.h"

namespace mirva::shell {

namespace {

void journal(const platform::AppHandle& app, std::string_view kind, const std::string& detail) {
  if (auto* j = app.state<Journal>()) j->append(kind, detail);
}

bool is_web(const url::Url& target) { return target.scheme() == "http" || target.scheme() == "https"; }

bool is_internal(const url::Url& target, const url::Url& origin) {
  if (looks_like_program(target.pathname())) return false;
  const std::string& scheme = target.scheme();
  if (scheme == "about" || scheme == "data" || scheme == "blob") return true;
  // Scheme, host (same form and value) and effective port.
  return platform::same_origin_parts(target, origin);
}

// Journals and hands a target that leaves the window to the system; false in
// every case, since the window does not load it.
bool send_out(const platform::AppHandle& app, const std::string& href, bool user_gesture) {
  auto* opener = app.state<platform::UrlOpener>();
  const auto outcome = opener != nullptr ? opener->open_url(href, user_gesture) : platform::HandOver::refused;
  journal(app, "navigation", (outcome == platform::HandOver::opened ? "externe " : "bloquée ") + href);
  return false;
}

}  // namespace

bool looks_like_program(std::string_view path) {
  // The server decodes the path before it picks the file: "/x.ex%65" is
  // "/x.exe" to it, so the suffix is read as the server will read it.
  const std::string decoded = url::percent_decode(path);
  if (decoded.size() < 4) return false;
  std::string tail = decoded.substr(decoded.size() - 4);
  for (auto& c : tail) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return tail == ".exe" || tail == ".msi" || tail == ".dmg";
}

const url::Url* site_origin(const platform::AppHandle& app) {
  const auto* origin = app.state<SiteOrigin>();
  return origin != nullptr ? &origin->url : nullptr;
}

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

bool allow_navigation(const platform::AppHandle& app, const platform::NavigationRequest& request) {
  const url::Url* origin = site_origin(app);
  const std::string href = request.url.href();
  if (origin != nullptr && is_internal(request.url, *origin)) {
    journal(app, "navigation", "interne " + href);
    return true;
  }
  return send_out(app, href, request.user_gesture);
}

platform::NewWindowResponse handle_new_window(const platform::AppHandle& app,
                                              const platform::NewWindowRequest& request) {
  const url::Url* origin = site_origin(app);
  const std::string href = request.url.href();
  if (origin != nullptr && is_web(request.url) && is_internal(request.url, *origin)) {
    journal(app, "navigation", "interne " + href);
    if (auto main = app.get_window(kMainLabel)) main->navigate(request.url);
  } else if (is_web(request.url) || platform::may_hand_to_system(request.url)) {
    send_out(app, href, request.user_gesture);
  } else {
    // A page the engine would make from nothing (data:, blob:, about:,
    // javascript:): shown in the main window it could pass for the site.
    journal(app, "navigation", "bloquée " + href);
  }
  return platform::NewWindowResponse::deny;
}

void handle_deep_link(const platform::AppHandle& app, const url::Url& link) {
  journal(app, "lien", link.href());
  const url::Url* origin = site_origin(app);
  if (origin == nullptr) return;
  if (link.scheme() != "mirva-desktop") return;
  if (link.host_kind() == url::HostKind::none || link.host_value() != "auth") return;
  if (link.pathname() != "/callback") return;
  const std::string query = link.query().value_or("");
  const auto pairs = url::parse_form_urlencoded(query);
  const bool has_code =
      std::any_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "code" && !p.second.empty(); });
  if (!has_code) return;
  url::Url callback = *origin;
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

void handle_deep_links(const platform::AppHandle& app, const std::vector<url::Url>& links) {
  for (const auto& link : links) handle_deep_link(app, link);
}

}  // namespace mirva::shell
