/*
 * Stores the journal's entries and writes them out as text. append masks login-code values, trims
 * both texts on UTF-8 boundaries, numbers the entry and drops the oldest one past capacity.
 * Readers get shared pointers to the immutable entries, found by index from their consecutive
 * numbers. to_json_text writes a JSON array by hand, turning invalid UTF-8 into U+FFFD, and
 * dump_line writes one escaped line per entry. append, the reads and clear all take the lock
 * through lock_or_die, which ends the process if it cannot be taken.
 */
#include "shell/journal.h"

#include <system_error>
#include <utility>

#include "shell/fatal.h"
#include "url/url.h"

namespace mirva::shell {

namespace {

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

// Bytes of the UTF-8 sequence at s[i]: {length, true} when valid; otherwise
// the length of its longest valid-looking start, which becomes one U+FFFD (the
// JSON library's replacement rule).
std::pair<std::size_t, bool> utf8_sequence(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // Only C2–DF, E0–EF and F0–F4 start a sequence: C0 and C1 would be overlong two-byte forms,
  // F5–FF would pass U+10FFFF, and a stray continuation byte 80–BF lands in the else branch as one
  // bad byte.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // Only the second byte's range narrows. E0 needs A0 or more and F0 needs 90 or more, since
    // shorter forms are overlong. ED stops at 9F, and F4 stops at 8F, which caps the value at
    // U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < len; ++k) {
    // A sequence cut short by the end of the text counts as the k bytes seen, so E2 82 at the end
    // gives {2, false}, one U+FFFD.
    if (i + k >= s.size()) return {k, false};
    const unsigned char b = byte(i + k);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0U) == 0x80U;
    // The bad byte is not counted, so the caller reads it again as a fresh start: E2 41 gives one
    // U+FFFD, then a plain A.
    if (!fits) return {k, false};
  }
  return {len, true};
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy runs of plain ASCII at once.
    std::size_t j = i;
    while (j < s.size()) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++j;
    }
    out.append(s.substr(i, j - i));
    if (j == s.size()) break;
    const auto c = static_cast<unsigned char>(s[j]);
    if (c >= 0x80) {
      const auto [len, valid] = utf8_sequence(s, j);
      if (valid) {
        out.append(s.substr(j, len));
      } else {
        out.append("\xEF\xBF\xBD");
      }
      i = j + len;
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4U]);
        out.push_back(kHex[c & 0xFU]);
    }
    i = j + 1;
  }
  out.push_back('"');
}

template <class List, class Get>
std::string write_json_text(const List& entries, Get get) {
  // Reserves once for the usual size: 2 for the brackets, plus each entry's texts and 48 bytes for
  // its keys, punctuation and number. Escapes can make the text longer, which costs only a
  // reallocation.
  std::size_t estimate = 2;
  for (const auto& e : entries) estimate += get(e).kind.size() + get(e).detail.size() + 48;
  std::string out;
  out.reserve(estimate);
  out.push_back('[');
  bool first = true;
  for (const auto& item : entries) {
    const JournalEntry& e = get(item);
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"seq\":");
    out.append(std::to_string(e.seq));
    out.append(",\"kind\":");
    append_json_string(out, e.kind);
    out.append(",\"detail\":");
    append_json_string(out, e.detail);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::string to_json_text(const std::vector<JournalEntry>& entries) {
  // Both overloads share write_json_text; each accessor returns a reference to the entry or to its
  // pointee, so no entry is copied.
  return write_json_text(entries, [](const JournalEntry& e) -> const JournalEntry& { return e; });
}

std::string to_json_text(const std::vector<SharedEntry>& entries) {
  return write_json_text(entries, [](const SharedEntry& e) -> const JournalEntry& { return *e; });
}

namespace {

// Where a key of a query-like text starts, looking back from its '='.
bool ends_key(char c) {
  return c == '?' || c == '&' || c == ';' || c == '#' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
         c == '"' || c == '\'' || c == ',';
}

bool is_code_key(std::string_view detail, std::size_t equals) {
  const std::string_view before = detail.substr(0, equals);
  // Any key whose last letters are "code" counts, so "auth_code=" and "zipcode=" are masked as
  // well.
  if (before.ends_with("code")) return true;
  std::size_t start = equals;
  while (start > 0 && !ends_key(detail[start - 1])) --start;
  const std::string_view key = detail.substr(start, equals - start);
  // Only a key with an escape in it can decode to "code" without being it.
  return key.find('%') != std::string_view::npos && key.size() <= 12 && url::percent_decode(key) == "code";
}

}  // namespace

std::string mask_login_codes(std::string_view detail) {
  std::size_t equals = detail.find('=');
  if (equals == std::string_view::npos) return std::string(detail);
  std::string out;
  out.reserve(detail.size() + kMask.size());
  std::size_t copied = 0;
  while (equals != std::string_view::npos) {
    if (!is_code_key(detail, equals)) {
      equals = detail.find('=', equals + 1);
      continue;
    }
    out.append(detail.substr(copied, equals + 1 - copied));
    out.append(kMask);
    // A value runs to the next '&'; with none left it runs to the end, and the masked text is
    // complete. Example: "a=1&code=xyz&b=2" becomes "a=1&code=•••&b=2".
    const std::size_t amp = detail.find('&', equals + 1);
    if (amp == std::string_view::npos) return out;
    // The '&' is copied with the next stretch, and the search for '=' resumes there.
    copied = amp;
    equals = detail.find('=', amp);
  }
  out.append(detail.substr(copied));
  return out;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t n = std::min(text.size(), max_bytes);
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0U) == 0x80U) --n;
  return text.substr(0, n);
}

namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out.append("\\\\");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out.append("\\x");
      out.push_back(kHex[c >> 4U]);
      out.push_back(kHex[c & 0xFU]);
      continue;
    }
    // U+0085, U+2028 and U+2029 end a line for many readers too.
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\xC2\x85") || rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
      const bool nel = rest[0] == '\xC2';
      out.append(nel ? "\\u0085" : (rest[2] == '\xA8' ? "\\u2028" : "\\u2029"));
      // The loop's ++i covers the first byte; this skips the rest: 1 more for the two-byte NEL and
      // 2 for the three-byte separators.
      i += nel ? 1 : 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace

std::string dump_line(const JournalEntry& entry) {
  std::string line = std::to_string(entry.seq);
  line.push_back(' ');
  append_escaped(line, entry.kind);
  line.push_back(' ');
  append_escaped(line, entry.detail);
  return line;
}

void Journal::append(std::string_view kind, std::string_view detail) {
  auto lock = lock_or_die(mutex_);
  // The number is taken under the same lock as the push, so the deque holds consecutive numbers in
  // order, starting at 1.
  const std::uint64_t seq = ++next_seq_;
  std::string masked = mask_login_codes(detail);
  // Masking comes first because it can lengthen the detail; the cut then bounds the stored bytes
  // whatever the mask added.
  masked.resize(cut_to_bytes(masked, kMaxDetailBytes).size());
  entries_.push_back(std::make_shared<const JournalEntry>(
      JournalEntry{seq, std::string(cut_to_bytes(kind, kMaxKindBytes)), std::move(masked)}));
  while (entries_.size() > kCapacity) entries_.pop_front();
}

std::vector<SharedEntry> Journal::shared_entries_after(std::uint64_t after) const {
  auto lock = lock_or_die(mutex_);
  std::vector<SharedEntry> out;
  // Numbers are consecutive from the front, so the first wanted entry's index
  // is known without a scan.
  if (entries_.empty() || after >= entries_.back()->seq) return out;
  const std::uint64_t front = entries_.front()->seq;
  // The index is the distance from the front's number. With entries 101 to 500 stored and after =
  // 150, start is 50, the entry numbered 151. An after below the front returns everything still
  // stored.
  const std::size_t start = after < front ? 0 : static_cast<std::size_t>(after - front + 1);
  out.reserve(entries_.size() - start);
  for (std::size_t i = start; i < entries_.size(); ++i) out.push_back(entries_[i]);
  return out;
}

std::vector<JournalEntry> Journal::entries_after(std::uint64_t after) const {
  std::vector<JournalEntry> out;
  for (const auto& e : shared_entries_after(after)) out.push_back(*e);
  return out;
}

void Journal::clear() {
  auto lock = lock_or_die(mutex_);
  // next_seq_ stays, so a reader's last-seen number never matches a later, different entry, and
  // the numbers in the deque stay consecutive for shared_entries_after.
  entries_.clear();
}

}  // namespace mirva::shell
