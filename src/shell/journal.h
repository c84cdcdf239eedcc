#pragma once
// The diagnostic journal: a bounded, numbered, in-memory list of short events
// from the page and the shell. One per process, in the managed state.
//
// Threads: everything here may be called from any thread (the journal takes
// its own lock), so that work off the event loop can report what it does.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mirva::shell {

struct JournalEntry {
  std::uint64_t seq = 0;
  std::string kind;
  std::string detail;
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// Stored entries never change, so readers can share them instead of copying
// every text while the lock is held.
using SharedEntry = std::shared_ptr<const JournalEntry>;

// A list as JSON text: an array of {"seq":..,"kind":..,"detail":..}, keys in
// that order, written straight to text without a JSON tree.
// Invalid UTF-8 is written as U+FFFD, as the JSON library's replace mode does.
std::string to_json_text(const std::vector<JournalEntry>& entries);
std::string to_json_text(const std::vector<SharedEntry>& entries);

class Journal {
 public:
  static constexpr std::size_t kCapacity = 400;
  static constexpr std::size_t kMaxDetailBytes = 500;
  static constexpr std::size_t kMaxKindBytes = 500;

  // Never refuses: the detail is masked (login code values), both texts are
  // cut to 500 bytes on a character boundary, the entry is numbered and
  // stored; the oldest entry beyond 400 goes.
  void append(std::string_view kind, std::string_view detail);
  [[nodiscard]] std::vector<JournalEntry> entries_after(std::uint64_t after) const;
  // The same entries, shared rather than copied: what the read command uses.
  [[nodiscard]] std::vector<SharedEntry> shared_entries_after(std::uint64_t after) const;
  // Empties the store; numbering goes on where it was.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<SharedEntry> entries_;
  std::uint64_t next_seq_ = 0;
};

// The masking and cutting the journal applies, exposed for tests and benches.
// Masks the value (up to the next '&') after every "code=", and after every
// other key that percent-decodes to "code" ("c%6Fde=", "%63ode="): the server
// reads those as the same key.
std::string mask_login_codes(std::string_view detail);
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

// One entry as one line of text, "seq kind detail", without the line end.
// Line breaks and other control characters in the texts are written as
// escapes (and a backslash as two), so no text can start a line of its own.
std::string dump_line(const JournalEntry& entry);

}  // namespace mirva::shell
