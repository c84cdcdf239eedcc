#include "shell/error_page.h"

#include <string_view>

#include "shell/journal.h"

namespace mirva::shell {

namespace {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Every `{{name}}` of `page` becomes `value`, which is never read again: a
// value holding a placeholder stays as it is.
void fill(std::string& page, std::string_view name, const std::string& value) {
  const std::string key = "{{" + std::string(name) + "}}";
  for (auto at = page.find(key); at != std::string::npos; at = page.find(key, at + value.size())) {
    page.replace(at, key.size(), value);
  }
}

}  // namespace

const char* failure_reason(platform::LoadFailure failure) {
  switch (failure) {
    case platform::LoadFailure::offline:
      return "Pas de connexion réseau";
    case platform::LoadFailure::not_found:
      return "L'adresse du serveur est introuvable";
    case platform::LoadFailure::refused:
      return "Le serveur refuse la connexion";
    case platform::LoadFailure::timeout:
      return "Le serveur ne répond pas";
    case platform::LoadFailure::certificate:
      return "Le certificat du site n'est pas valide";
    case platform::LoadFailure::other:
      break;
  }
  return "La page n'a pas pu être chargée";
}

std::optional<platform::ErrorPage> make_error_page(const platform::AppHandle& app, const platform::PageLoadEvent& event,
                                                   std::chrono::milliseconds retry_every) {
  const std::string& scheme = event.url.scheme();
  if (scheme != "http" && scheme != "https" && scheme != platform::kLocalScheme) return std::nullopt;
  auto page = app.config().assets.get("/error.html");
  if (!page) return std::nullopt;
  fill(*page, "adresse", escape_html(event.url.href()));
  fill(*page, "raison", escape_html(failure_reason(event.failure)));
  return platform::ErrorPage{std::move(*page), retry_every};
}

void journal_page_trouble(const platform::AppHandle& app, platform::Window& /*window*/,
                          const platform::PageLoadEvent& event) {
  if (event.kind != platform::PageLoadEvent::Kind::crashed && event.kind != platform::PageLoadEvent::Kind::hung) return;
  if (auto* journal = app.state<Journal>()) journal->append("page", page_event_detail(event));
}

std::string page_event_detail(const platform::PageLoadEvent& event) {
  const std::string url = event.url.href();
  switch (event.kind) {
    case platform::PageLoadEvent::Kind::started:
      return "début " + url;
    case platform::PageLoadEvent::Kind::finished:
      return "fin " + url;
    case platform::PageLoadEvent::Kind::failed:
      return "échec " + url + " " + failure_reason(event.failure);
    case platform::PageLoadEvent::Kind::crashed:
      return "plantage " + url;
    case platform::PageLoadEvent::Kind::hung:
      return "bloquée " + url;
  }
  return url;
}

std::string resource_problem_detail(const platform::ResourceProblem& problem) {
  if (problem.status == 0) {
    const char* reason = problem.failure == platform::LoadFailure::other ? "La ressource n'a pas pu être chargée"
                                                                         : failure_reason(problem.failure);
    return "échec " + problem.url + " " + reason;
  }
  if (problem.status < 400) return {};
  return std::to_string(problem.status) + " " + problem.url;
}

void journal_resource_problem(const platform::AppHandle& app, platform::Window& window,
                              const platform::ResourceProblem& problem) {
  // The page's own reports go through the command `debug_log`, granted by
  // window and page: the engine's reports of a page are let through to the
  // journal on the same terms, and bounded like them.
  if (!app.allows("debug_log", window.label(), problem.page)) return;
  const std::string detail = resource_problem_detail(problem);
  if (detail.empty()) return;
  if (auto* journal = app.state<Journal>()) journal->append("http", detail);
}

}  // namespace mirva::shell
