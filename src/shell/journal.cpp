#include "shell/journal.h"

#include <system_error>

#include "shell/fatal.h"

namespace mirva::shell {

namespace {

constexpr std::string_view kCodeKey = "code=";
constexpr std::string_view kMask = "\u2022\u2022\u2022";

// std::mutex cannot be poisoned the way a lock whose holder died can be
// elsewhere; what C++ can observe is a lock that fails to be taken at all
// (std::system_error). That is the journal's one unrecoverable state.
std::unique_lock<std::mutex> lock_or_die(std::mutex& m) {
  try {
    return std::unique_lock<std::mutex>(m);
  } catch (const std::system_error&) {
    fatal("journal");
  }
}

}  // namespace

nlohmann::ordered_json to_json(const JournalEntry& entry) {
  nlohmann::ordered_json j;
  j["seq"] = entry.seq;
  j["kind"] = entry.kind;
  j["detail"] = entry.detail;
  return j;
}

std::string mask_login_codes(std::string_view detail) {
  std::string out;
  std::size_t pos = detail.find(kCodeKey);
  if (pos == std::string_view::npos) return std::string(detail);
  out.reserve(detail.size() + kMask.size());
  std::string_view rest = detail;
  while (pos != std::string_view::npos) {
    out.append(rest.substr(0, pos + kCodeKey.size()));
    out.append(kMask);
    rest.remove_prefix(pos + kCodeKey.size());
    const std::size_t amp = rest.find('&');
    if (amp == std::string_view::npos) return out;
    rest.remove_prefix(amp);
    pos = rest.find(kCodeKey);
  }
  out.append(rest);
  return out;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t n = std::min(text.size(), max_bytes);
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0U) == 0x80U) --n;
  return text.substr(0, n);
}

void Journal::append(std::string_view kind, std::string_view detail) {
  auto lock = lock_or_die(mutex_);
  const std::uint64_t seq = ++next_seq_;
  std::string masked = mask_login_codes(detail);
  masked.resize(cut_to_bytes(masked, kMaxDetailBytes).size());
  entries_.push_back(JournalEntry{seq, std::string(kind), std::move(masked)});
  while (entries_.size() > kCapacity) entries_.pop_front();
}

std::vector<JournalEntry> Journal::entries_after(std::uint64_t after) const {
  auto lock = lock_or_die(mutex_);
  std::vector<JournalEntry> out;
  // Numbers are consecutive from the front, so the first wanted entry's index
  // is known without a scan.
  if (entries_.empty() || after >= entries_.back().seq) return out;
  const std::uint64_t front = entries_.front().seq;
  const std::size_t start = after < front ? 0 : static_cast<std::size_t>(after - front + 1);
  out.reserve(entries_.size() - start);
  for (std::size_t i = start; i < entries_.size(); ++i) out.push_back(entries_[i]);
  return out;
}

void Journal::clear() {
  auto lock = lock_or_die(mutex_);
  entries_.clear();
}

}  // namespace mirva::shell
