#pragma once
// What pages may ask of the user (notifications, location, camera, ...):
// only the service's own top document is ever asked about, in French, and
// each answer is remembered per origin and permission in a small file next to
// the window state.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app.h"
#include "platform/result.h"

namespace mirva::shell {

inline constexpr const char* kPermissionsFileName = ".permissions.json";

// The permission as the journal and the file name it: one short word that
// never changes ("notifications", "géolocalisation", ...); "autre" for
// PermissionKind::other, which is never asked about nor remembered.
std::string_view permission_word(platform::PermissionKind kind);
// The kind a word names, if any ("autre" names none).
std::optional<platform::PermissionKind> permission_of_word(std::string_view word);
// What the dialog says after the host name: "souhaite vous envoyer des notifications."
std::string_view permission_phrase(platform::PermissionKind kind);
// The dialog's whole sentence for `origin`.
std::string permission_question(const url::Url& origin, platform::PermissionKind kind);

// The remembered answers, by origin ("https://www.mirva.fr") and permission.
// Read once; every change is written through at once (a new file renamed
// over the old one).
class PermissionStore {
 public:
  // Anything larger was not written by this program: it is ignored whole.
  static constexpr std::size_t kMaxFileBytes = 16 * 1024;
  // More entries than a service could ever collect: the rest is ignored.
  static constexpr std::size_t kMaxEntries = 64;

  PermissionStore() = default;
  explicit PermissionStore(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads the file: only a regular file of at most kMaxFileBytes, never
  // through a link, never waiting on a FIFO. A missing or damaged file, or
  // one of another shape, means no answers.
  void load();
  [[nodiscard]] std::optional<bool> answer(std::string_view origin, platform::PermissionKind kind) const;
  // Remembers and saves; on failure the answer still holds for this run.
  platform::Result<void> remember(const std::string& origin, platform::PermissionKind kind, bool allowed);
  // Forgets every answer; the file goes.
  platform::Result<void> forget_all();
  [[nodiscard]] std::size_t size() const { return answers_.size(); }
  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

  // The file's text and back, exposed for tests. `parse` keeps only entries
  // of http(s) origins, written as origins, with a known permission word and
  // a true/false answer; a text that is not such a document gives nothing.
  using Answers = std::map<std::pair<std::string, std::string>, bool, std::less<>>;
  static Answers parse(std::string_view text);
  static std::string document(const Answers& answers);

 private:
  std::filesystem::path file_;
  Answers answers_;
};

// The main window's permission hook. The service origin's top document is
// asked about a permission it has no answer for yet (one dialog per origin
// and permission at a time); a remembered answer is applied without a
// dialog; a frame, another origin or a permission the shell cannot name is
// refused without one. Every decision is journaled ("permission").
void decide_permission(const platform::AppHandle& app, const platform::PermissionRequest& request,
                       platform::PermissionReply reply);

// The main window's permission query hook: the service's top document is
// told its remembered answer (prompt when there is none); a frame or another
// origin is told denied, since its request would be refused.
platform::PermissionState permission_state(const platform::AppHandle& app, const platform::PermissionRequest& request);

// Forgets every remembered answer (the menu's "Réinitialiser les autorisations").
void reset_permissions(const platform::AppHandle& app);

// Opens the store in the application's configuration folder: called once, at setup.
void open_permission_store(const platform::AppHandle& app);

// The managed state behind the hook: the store and the questions on screen.
struct Permissions {
  // Requests that may wait for one dialog; a page asking more often than
  // that while it is on screen is refused at once.
  static constexpr std::size_t kMaxWaiting = 32;

  PermissionStore store;
  // Requests waiting for the dialog already shown for their origin and word.
  std::map<std::pair<std::string, std::string>, std::vector<platform::PermissionReply>, std::less<>> waiting;
};

}  // namespace mirva::shell
