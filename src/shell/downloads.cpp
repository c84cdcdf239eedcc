#include "shell/downloads.h"

#include <array>
#include <string>

#include "platform/capability.h"
#include "shell/journal.h"
#include "shell/navigation.h"

namespace mirva::shell {

namespace {

constexpr const char* kKind = "téléchargement";

void journal(const platform::AppHandle& app, const std::string& detail) {
  if (auto* j = app.state<Journal>()) j->append(kKind, detail);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// http(s) of the service origin, or a blob: URL that a page of it made. The
// second value says whether the system browser could open the URL at all.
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
  return {};
}

}  // namespace

bool names_installer(std::string_view text) {
  const std::string decoded = percent_decode(text);
  if (decoded.size() < 4) return false;
  std::string tail = decoded.substr(decoded.size() - 4);
  for (auto& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 3> kSuffixes{".exe", ".msi", ".dmg"};
  for (auto suffix : kSuffixes) {
    if (tail == suffix) return true;
  }
  return false;
}

platform::DownloadDecision decide_download(const platform::AppHandle& app, const platform::DownloadRequest& request) {
  const std::string href = request.url.href();
  const Source source = source_of(request.url, service_origin(app.config().windows));
  const bool installer =
      names_installer(source.web ? request.url.pathname() : std::string()) || names_installer(request.suggested_name);
  auto* opener = app.state<platform::UrlOpener>();
  // A frame, a script or another site gets nothing; neither does an installer
  // that only exists inside this process (a blob), which no browser can open.
  if (!request.top_document || !request.user_gesture || !source.service || (installer && (!source.web || !opener))) {
    journal(app, "refusé " + href);
    return platform::DownloadDecision::refuse;
  }
  if (installer) {
    journal(app, "navigateur " + href);
    opener->open_url(href);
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
  }
  journal(app, std::string(word) + " " + event.url.href() + " " + event.file.string());
}

}  // namespace mirva::shell
