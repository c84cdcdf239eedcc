#pragma once
// What a find bar says of the page's matches: how many, and which one is
// the current. Engines count matches but never tell which one they are on,
// so the bar keeps that itself: a new search starts at the first match from
// the top, and each step to the next or previous one moves it by one,
// wrapping round at either end as the search does.
//
// Threads: none of its own; used on the loop of the window it belongs to.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui_texts.h"

namespace mirva::platform {

// Engines stop counting here: a page with more says "more than".
inline constexpr std::uint32_t kMaxFindMatches = 1000;

class FindPosition {
 public:
  // A search for new text, from the top; its count is asked for next.
  void restart();
  // The engine's count of matches, answering the counts asked for in
  // order: only the answer to the last one asked is kept.
  void counted(std::uint32_t matches);
  // The text searched is nowhere in the page.
  void not_found();
  // The search went on by one match.
  void step(bool forward);
  // Nothing searched any more (an empty text, or the bar closed).
  void clear();

  // Known once the last count came (or nothing was found).
  [[nodiscard]] std::optional<std::uint32_t> matches() const { return matches_; }
  // 1-based; known when the matches are, and not over the engine's limit.
  [[nodiscard]] std::optional<std::uint32_t> current() const;

 private:
  std::optional<std::uint32_t> matches_;
  std::uint32_t counts_pending_ = 0;
  // Steps since the search started, forward positive; brought within one
  // turn of the matches once they are known.
  std::int64_t offset_ = 0;
  bool searching_ = false;
};

// The bar's words for it: "No matches"; "{i} of {n}" with the current
// match; the number of matches alone while the current one is not known;
// "More than {n} matches" past `limit`. Empty when nothing is searched.
std::string find_status_text(const UiTexts& texts, std::optional<std::uint32_t> matches,
                             std::optional<std::uint32_t> current, std::uint32_t limit = kMaxFindMatches);

}  // namespace mirva::platform
