#include "platform/find_status.h"

#include <string_view>

namespace mirva::platform {

namespace {

// Each "{name}" in `text` replaced by `value`.
std::string with_number(std::string text, std::string_view name, std::uint32_t value) {
  const std::string number = std::to_string(value);
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + number.size())) {
    text.replace(at, name.size(), number);
  }
  return text;
}

}  // namespace

void FindPosition::restart() {
  matches_.reset();
  ++counts_pending_;
  offset_ = 0;
  searching_ = true;
}

void FindPosition::counted(std::uint32_t matches) {
  if (counts_pending_ > 0) --counts_pending_;
  // An answer to an older search: a newer one's is on its way.
  if (counts_pending_ > 0 || !searching_) return;
  matches_ = matches;
  if (matches > 0 && matches <= kMaxFindMatches) {
    const auto n = static_cast<std::int64_t>(matches);
    offset_ = ((offset_ % n) + n) % n;
  }
}

void FindPosition::not_found() {
  if (!searching_) return;
  matches_ = 0;
  offset_ = 0;
}

void FindPosition::step(bool forward) {
  if (!searching_) return;
  offset_ += forward ? 1 : -1;
  if (matches_ && *matches_ > 0 && *matches_ <= kMaxFindMatches) {
    const auto n = static_cast<std::int64_t>(*matches_);
    offset_ = ((offset_ % n) + n) % n;
  }
}

void FindPosition::clear() {
  matches_.reset();
  offset_ = 0;
  searching_ = false;
  // A count still on its way is for nothing shown now; one that never comes
  // (its page went) must not hold back the next search's.
  counts_pending_ = 0;
}

std::optional<std::uint32_t> FindPosition::current() const {
  if (!matches_ || *matches_ == 0 || *matches_ > kMaxFindMatches) return std::nullopt;
  return static_cast<std::uint32_t>(offset_) + 1;
}

std::string find_status_text(const UiTexts& texts, std::optional<std::uint32_t> matches,
                             std::optional<std::uint32_t> current, std::uint32_t limit) {
  if (!matches) return {};
  if (*matches == 0) return texts.find_no_match;
  if (*matches > limit) return with_number(texts.find_too_many, "{n}", limit);
  if (current && *current >= 1 && *current <= *matches) {
    return with_number(with_number(texts.find_position, "{i}", *current), "{n}", *matches);
  }
  if (*matches == 1) return texts.find_one_match;
  return with_number(texts.find_matches, "{n}", *matches);
}

}  // namespace mirva::platform
