#include "shell/downloads.h"

#include <string>

#include "platform/capability.h"
#include "platform/file_io.h"
#include "shell/journal.h"
#include "shell/navigation.h"

namespace mirva::shell {

namespace {

constexpr const char* kKind = "téléchargement";

void journal(const platform::AppHandle& app, const std::string& detail) {
  if (auto* j = app.state<Journal>()) j->append(kKind, detail);
}

// A data: URL carries its whole file: a page's export of a few megabytes
// would push everything after it out of a journal entry. Its media type and
// first bytes say enough of what it was.
constexpr std::size_t kMaxDataUrlBytes = 96;

std::string journal_url(const url::Url& url) {
  std::string href = url.href();
  if (url.scheme() != "data" || href.size() <= kMaxDataUrlBytes) return href;
  const std::size_t total = href.size();
  href.resize(cut_to_bytes(href, kMaxDataUrlBytes).size());
  return href + "\u2026 (" + std::to_string(total) + " octets)";
}

// http(s) of the service origin, a blob: URL that a page of it made, or a
// data: URL (a page's own bytes: it has no origin, and is only ever taken from
// the top document at the user's click, like the rest). The second value says
// whether the system browser could open the URL at all.
struct Source {
  bool service = false;
  bool web = false;
};

Source source_of(const url::Url& target, const url::Url& origin) {
  const std::string& scheme = target.scheme();
  if (scheme == "http" || scheme == "https") return {platform::same_origin_parts(target, origin), true};
  if (scheme == "blob") {
    auto inner = url::Url::parse(target.pathname());
    const bool web = inner && (inner->scheme() == "http" || inner->scheme() == "https");
    return {web && platform::same_origin_parts(*inner, origin), false};
  }
  if (scheme == "data") return {true, false};
  return {};
}

}  // namespace

platform::DownloadDecision decide_download(const platform::AppHandle& app, const platform::DownloadRequest& request) {
  const std::string href = journal_url(request.url);
  const url::Url* origin = site_origin(app);
  const Source source = origin != nullptr ? source_of(request.url, *origin) : Source{};
  const bool installer = request.program || (source.web && looks_like_program(request.url.pathname())) ||
                         looks_like_program(request.suggested_name);
  auto* opener = app.state<platform::UrlOpener>();
  // A frame, a script or another site gets nothing; neither does an installer
  // that only exists inside this process (a blob, a data: URL), which no
  // browser can open, nor a name dressed up in look-alike letters.
  if (!request.top_document || !request.user_gesture || !source.service ||
      mixes_look_alike_scripts(request.suggested_name) || (installer && (!source.web || !opener))) {
    journal(app, "refusé " + href);
    return platform::DownloadDecision::refuse;
  }
  if (installer) {
    journal(app, "navigateur " + href);
    (void)opener->open_url(request.url.href());
    return platform::DownloadDecision::hand_to_system;
  }
  return platform::DownloadDecision::save;
}

void journal_download(const platform::AppHandle& app, const platform::DownloadEvent& event) {
  const char* word = "début";
  switch (event.kind) {
    case platform::DownloadEvent::Kind::started:
      word = "début";
      break;
    case platform::DownloadEvent::Kind::finished:
      word = "fin";
      break;
    case platform::DownloadEvent::Kind::failed:
      word = "échec";
      break;
    case platform::DownloadEvent::Kind::cancelled:
      word = "annulé";
      break;
  }
  journal(app, std::string(word) + " " + journal_url(event.url) + " " + platform::file_io::utf8_text(event.file));
}

}  // namespace mirva::shell
