#pragma once
// How a window's strip of downloads keeps its rows, whatever draws it: which
// rows fold into the one line of finished downloads and when, which ones a
// new row pushes out, and the words of that line. A finished download has
// nothing more to say after a few seconds, and four of them took a sixth of
// the page; a running, failed or blocked one still has, and stays in view.
//
// Threads: none; pure functions of their arguments.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui_texts.h"

namespace mirva::platform {

// Rows a strip keeps, folded ones included: past this, a new row pushes out
// old ones, so no page can grow the strip over the view (nor its memory).
// Running rows always stay (their cancel button with them); each of them
// took a click of the user. Folding never shows more lines than this: the
// folded line stands for one row at least.
inline constexpr std::size_t kMaxDownloadRows = 4;

// How long a finished row stays open before it folds.
inline constexpr std::chrono::milliseconds kDownloadFoldAfter{5000};

// A blocked download's reason is one short line: longer is cut here.
inline constexpr std::size_t kMaxBlockedReasonBytes = 300;

enum class DownloadRowState {
  running,
  done,       // saved: it folds, and the folded line opens it again
  cancelled,  // stopped by the user, nothing written: it goes away
  failed,     // ended without its file: stays until closed
  blocked,    // refused before it started: stays until closed
};

struct StripRow {
  DownloadRowState state = DownloadRowState::running;
  bool folded = false;
  // Since when it shows as it is: since it ended, or since the folded line
  // was opened and showed it again.
  std::chrono::steady_clock::time_point shown_since{};
};

struct StripChanges {
  std::vector<std::size_t> fold;   // rows to fold now, oldest first
  std::vector<std::size_t> close;  // rows to take away now, oldest first
  // When the next row is due, if one ever will be.
  std::optional<std::chrono::steady_clock::time_point> next;
};

// What changes in the strip at `now`: done rows shown for `fold_after` fold,
// cancelled ones go; running, failed and blocked rows never change here.
StripChanges strip_changes(const std::vector<StripRow>& rows, std::chrono::steady_clock::time_point now,
                           std::chrono::milliseconds fold_after = kDownloadFoldAfter);

// The rows to drop, oldest first, before one more is added, so that the
// strip keeps `max_rows` with the new one: ended rows the user has nothing
// left to do with (done, cancelled) first, then failed and blocked ones,
// each oldest first; running rows never.
std::vector<std::size_t> rows_to_drop(const std::vector<DownloadRowState>& rows,
                                      std::size_t max_rows = kMaxDownloadRows);

// The folded line's words for `count` finished downloads: "1 finished
// download", "{n} finished downloads"; empty for none.
std::string folded_downloads_text(const UiTexts& texts, std::size_t count);

// `text` as one line of at most `max_bytes` bytes: what comes before its
// first line break, other control characters as spaces, blanks trimmed at
// both ends, and when cut, cut between two characters and ended with "…"
// (within the bound).
std::string one_line(std::string_view text, std::size_t max_bytes = kMaxBlockedReasonBytes);

}  // namespace mirva::platform
