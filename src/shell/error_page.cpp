/*
 * Turns page-load failures, crashes, hangs, resource errors and page refusals into French text.
 * That text is either an HTML error page, filled from the /error.html asset, or a journal entry.
 * make_error_page escapes the address and the reason, then fills the template's blanks. The
 * journal_* functions build a detail string through page_event_detail, resource_problem_detail or
 * refusal_entry, and append it to the Journal in app state when one is registered; otherwise the
 * entry is dropped.
 */
#include "shell/error_page.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "shell/journal.h"

namespace mirva::shell {

namespace {

// Escapes the five HTML-special characters, so an address or a reason cannot open a tag or leave a
// quoted attribute. For example, a<b becomes a&lt;b. Every other byte, including UTF-8, passes
// unchanged.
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

struct Blank {
  // A view: the name's text must outlive the fill call, as string literals do.
  std::string_view name;
  std::string value;
};

// Every `{{name}}` of the template becomes its value, in one pass over the
// template alone: a value is never read again, so an address holding
// "{{raison}}" shows as it is. Unknown blanks stay.
std::string fill(std::string_view page, std::initializer_list<Blank> blanks) {
  std::string out;
  out.reserve(page.size());
  std::size_t from = 0;
  for (auto at = page.find("{{"); at != std::string_view::npos; at = page.find("{{", from)) {
    out.append(page, from, at - from);
    const auto end = page.find("}}", at + 2);
    const std::string_view name =
        end == std::string_view::npos ? std::string_view() : page.substr(at + 2, end - at - 2);
    const auto* blank = std::find_if(blanks.begin(), blanks.end(), [&](const Blank& b) { return b.name == name; });
    // For an unknown name or an unclosed blank, only the "{{" is copied and scanning resumes right
    // after it. For example, "{{a{{adresse}}" first reads the name "a{{adresse", which is unknown,
    // then finds and fills "{{adresse}}", giving "{{a" followed by the address.
    if (end == std::string_view::npos || blank == blanks.end()) {
      out.append("{{");
      from = at + 2;
      continue;
    }
    out.append(blank->value);
    from = end + 2;
  }
  // The text after the last blank, or the whole template when there are none.
  out.append(page, from);
  return out;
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
  // Reached for LoadFailure::other, and for any value the switch does not name.
  return "La page n'a pas pu être chargée";
}

std::optional<platform::ErrorPage> make_error_page(const platform::AppHandle& app, const platform::PageLoadEvent& event,
                                                   std::chrono::milliseconds retry_every) {
  const std::string& scheme = event.url.scheme();
  // Only http(s) and local-scheme pages get an error page; for any other scheme nothing is made.
  if (scheme != "http" && scheme != "https" && scheme != platform::kLocalScheme) return std::nullopt;
  auto page = app.config().assets.get("/error.html");
  if (!page) return std::nullopt;
  std::string html =
      fill(*page, {{"adresse", escape_html(event.url.href())}, {"raison", escape_html(failure_reason(event.failure))}});
  return platform::ErrorPage{std::move(html), retry_every};
}

void journal_page_trouble(const platform::AppHandle& app, platform::Window& /*window*/,
                          const platform::PageLoadEvent& event) {
  // Only crashes and hangs are journaled here; started, finished and failed loads add no entry.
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
  // A status of 0 is written as a failure with its reason. For LoadFailure::other, the wording
  // speaks of a resource rather than a page.
  if (problem.status == 0) {
    const char* reason = problem.failure == platform::LoadFailure::other ? "La ressource n'a pas pu être chargée"
                                                                         : failure_reason(problem.failure);
    return "échec " + problem.url + " " + reason;
  }
  // Statuses below 400, such as 304, give an empty detail, which the caller drops. A 404 gives
  // "404 " followed by the URL.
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

std::pair<std::string, std::string> refusal_entry(const platform::PageRefusal& refusal) {
  // An empty source is shown as a placeholder, so the entry never ends on a bare space.
  const std::string source = refusal.source.empty() ? std::string("(origine inconnue)") : refusal.source;
  switch (refusal.kind) {
    case platform::PageRefusal::Kind::print:
      return {"page", "impression bloquée " + source};
    case platform::PageRefusal::Kind::dialog:
      return {"page", "dialogue refusé " + source};
    case platform::PageRefusal::Kind::authentication:
      return {"page", "authentification refusée " + source};
    case platform::PageRefusal::Kind::notifications:
      // Notification limits go under the kind "permission"; every other refusal goes under "page".
      return {"permission", "notifications " + source + " limitées"};
  }
  return {"page", "refusé " + source};
}

void journal_refusal(const platform::AppHandle& app, const platform::PageRefusal& refusal) {
  const auto [kind, detail] = refusal_entry(refusal);
  if (auto* journal = app.state<Journal>()) journal->append(kind, detail);
}

}  // namespace mirva::shell
