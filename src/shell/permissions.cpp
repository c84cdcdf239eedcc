#include "shell/permissions.h"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/capability.h"
#include "platform/file_io.h"
#include "shell/journal.h"
#include "shell/navigation.h"

namespace mirva::shell {

namespace {

using platform::PermissionKind;

struct KindText {
  PermissionKind kind;
  std::string_view word;
  std::string_view phrase;
};

constexpr std::array<KindText, 12> kKinds{{
    {PermissionKind::notifications, "notifications", "souhaite vous envoyer des notifications."},
    {PermissionKind::geolocation, "géolocalisation", "souhaite connaître votre position."},
    {PermissionKind::camera, "caméra", "souhaite utiliser votre caméra."},
    {PermissionKind::microphone, "microphone", "souhaite utiliser votre microphone."},
    {PermissionKind::camera_and_microphone, "caméra+microphone", "souhaite utiliser votre caméra et votre microphone."},
    {PermissionKind::screen, "écran", "souhaite voir le contenu de votre écran."},
    {PermissionKind::clipboard, "presse-papiers", "souhaite lire le contenu de votre presse-papiers."},
    {PermissionKind::device_info, "appareils", "souhaite connaître les caméras et microphones de cet ordinateur."},
    {PermissionKind::pointer_lock, "pointeur", "souhaite masquer et capturer le pointeur de la souris."},
    {PermissionKind::media_keys, "contenus-protégés", "souhaite lire des contenus protégés."},
    {PermissionKind::website_data, "données-site", "souhaite accéder à ses données enregistrées sur ce site."},
    {PermissionKind::other, "autre", ""},
}};

const KindText& text_of(PermissionKind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return kKinds.back();
}

constexpr const char* kJournalKind = "permission";

void journal(const platform::AppHandle& app, PermissionKind kind, const std::string& origin, bool allowed) {
  if (auto* j = app.state<Journal>()) {
    j->append(kJournalKind, std::string(permission_word(kind)) + " " + origin + (allowed ? " accordée" : " refusée"));
  }
}

// An origin as the file keeps it: http(s), and already in its serialized
// form (no path, no credentials, lower-case host, no default port).
bool is_origin_text(const std::string& text) {
  auto parsed = url::Url::parse(text);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return false;
  return parsed->origin() == text;
}

void report_store_failure(const std::string& what, std::string reason) {
  // The reason names a path, which may hold anything: it stays one line.
  for (char& c : reason) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  std::fprintf(stderr, "mirva-desktop: %s: %s\n", what.c_str(), reason.c_str());
}

}  // namespace

std::string_view permission_word(PermissionKind kind) { return text_of(kind).word; }

std::optional<PermissionKind> permission_of_word(std::string_view word) {
  for (const auto& k : kKinds) {
    if (k.word == word && k.kind != PermissionKind::other) return k.kind;
  }
  return std::nullopt;
}

std::string_view permission_phrase(PermissionKind kind) { return text_of(kind).phrase; }

std::string permission_question(const url::Url& origin, PermissionKind kind) {
  return origin.hostname() + " " + std::string(permission_phrase(kind));
}

// ---- the store ----

PermissionStore::Answers PermissionStore::parse(std::string_view text) {
  Answers out;
  if (text.size() > kMaxFileBytes) return out;
  const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  for (const auto& [origin, entry] : doc.items()) {
    if (!entry.is_object() || !is_origin_text(origin)) continue;
    for (const auto& [word, value] : entry.items()) {
      if (!value.is_boolean() || !permission_of_word(word)) continue;
      if (out.size() >= kMaxEntries) return out;
      out.insert_or_assign({origin, word}, value.get<bool>());
    }
  }
  return out;
}

std::string PermissionStore::document(const Answers& answers) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [key, allowed] : answers) doc[key.first][key.second] = allowed;
  return doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void PermissionStore::load() {
  answers_.clear();
  if (file_.empty()) return;
  auto text = platform::file_io::read_regular_file(file_, kMaxFileBytes);
  if (!text) return;
  answers_ = parse(text.value());
}

std::optional<bool> PermissionStore::answer(std::string_view origin, PermissionKind kind) const {
  auto it = answers_.find(std::pair<std::string, std::string>(origin, permission_word(kind)));
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

platform::Result<void> PermissionStore::remember(const std::string& origin, PermissionKind kind, bool allowed) {
  if (kind == PermissionKind::other || !is_origin_text(origin)) {
    return platform::make_error(platform::ErrorKind::invalid_argument, "not an answer that can be kept: " + origin);
  }
  const std::pair<std::string, std::string> key{origin, std::string(permission_word(kind))};
  if (!answers_.contains(key) && answers_.size() >= kMaxEntries) {
    return platform::make_error(platform::ErrorKind::too_large, "too many remembered answers");
  }
  answers_.insert_or_assign(key, allowed);
  if (file_.empty()) return {};
  return platform::file_io::save_private_file(file_, document(answers_));
}

platform::Result<void> PermissionStore::forget_all() {
  answers_.clear();
  if (file_.empty()) return {};
  std::error_code ec;
  // remove() takes away a link itself, never what it points to.
  std::filesystem::remove(file_, ec);
  if (ec)
    return platform::make_error(platform::ErrorKind::io,
                                platform::file_io::utf8_text(file_) + ": cannot remove: " + ec.message());
  return {};
}

// ---- the hook ----

void open_permission_store(const platform::AppHandle& app) {
  auto* permissions = app.state<Permissions>();
  if (permissions == nullptr) return;
  permissions->store = PermissionStore(app.config_dir() / kPermissionsFileName);
  permissions->store.load();
}

namespace {

// Whether the request may be put to the user at all.
bool askable(const platform::AppHandle& app, const platform::PermissionRequest& request) {
  const url::Url* service = site_origin(app);
  return request.top_document && request.kind != PermissionKind::other && app.state<Permissions>() != nullptr &&
         service != nullptr && (request.origin.scheme() == "http" || request.origin.scheme() == "https") &&
         platform::same_origin_parts(request.origin, *service);
}

}  // namespace

platform::PermissionState permission_state(const platform::AppHandle& app, const platform::PermissionRequest& request) {
  if (!askable(app, request)) return platform::PermissionState::denied;
  const auto known = app.state<Permissions>()->store.answer(request.origin.origin(), request.kind);
  if (!known) return platform::PermissionState::prompt;
  return *known ? platform::PermissionState::granted : platform::PermissionState::denied;
}

void decide_permission(const platform::AppHandle& app, const platform::PermissionRequest& request,
                       platform::PermissionReply reply) {
  const std::string origin = request.origin.origin();
  auto* permissions = app.state<Permissions>();
  auto main = app.get_window(kMainLabel);
  if (!askable(app, request) || main == nullptr) {
    journal(app, request.kind, origin, false);
    reply.refuse();
    return;
  }
  if (auto known = permissions->store.answer(origin, request.kind)) {
    journal(app, request.kind, origin, *known);
    if (*known) {
      reply.allow();
    } else {
      reply.refuse();
    }
    return;
  }
  const std::pair<std::string, std::string> key{origin, std::string(permission_word(request.kind))};
  auto [waiting, first] = permissions->waiting.try_emplace(key);
  if (waiting->second.size() >= Permissions::kMaxWaiting) {
    journal(app, request.kind, origin, false);
    reply.refuse();
    return;
  }
  waiting->second.push_back(std::move(reply));
  if (!first) return;  // the dialog on screen answers this one too
  const platform::Question question{permission_question(request.origin, request.kind), "Autoriser", "Refuser"};
  // The hook is given the application; the answer, later, finds it again
  // through the window's own handle.
  std::weak_ptr<platform::Window> window = main;
  const PermissionKind kind = request.kind;
  main->ask(question, [window, key, origin, kind](platform::Answer answer) {
    auto w = window.lock();
    if (!w) return;  // the replies went with the application: refused
    const platform::AppHandle app = w->app();
    auto* permissions = app.state<Permissions>();
    if (permissions == nullptr) return;
    auto node = permissions->waiting.extract(key);
    if (node.empty()) return;
    const bool allowed = answer == platform::Answer::accepted;
    // A dialog closed without a choice is refused this time and asked again next time.
    if (answer != platform::Answer::dismissed) {
      if (auto kept = permissions->store.remember(origin, kind, allowed); !kept) {
        report_store_failure("cannot save the permissions", kept.error().message);
      }
    }
    journal(app, kind, origin, allowed);
    for (const auto& reply : node.mapped()) {
      if (allowed) {
        reply.allow();
      } else {
        reply.refuse();
      }
    }
  });
}

void reset_permissions(const platform::AppHandle& app) {
  auto* permissions = app.state<Permissions>();
  if (permissions == nullptr) return;
  if (auto removed = permissions->store.forget_all(); !removed) {
    report_store_failure("cannot forget the permissions", removed.error().message);
  }
  if (auto* j = app.state<Journal>()) j->append(kJournalKind, "réinitialisées");
  app.forget_engine_permissions();
}

}  // namespace mirva::shell
