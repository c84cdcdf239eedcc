#include "platform/download_strip.h"

#include <algorithm>

namespace mirva::platform {

namespace {

bool finished(DownloadRowState state) {
  return state == DownloadRowState::done || state == DownloadRowState::cancelled;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of a line break starting at `at` (LF, CR, VT, FF, NEL, LS,
// PS), or 0.
std::size_t line_break(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
  const std::string_view rest = text.substr(at);
  if (rest.substr(0, 2) == "\xC2\x85") return 2;
  if (rest.substr(0, 3) == "\xE2\x80\xA8" || rest.substr(0, 3) == "\xE2\x80\xA9") return 3;
  return 0;
}

void trim_spaces(std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(s.find_last_not_of(' ') + 1);
  s.erase(0, first);
}

}  // namespace

StripChanges strip_changes(const std::vector<StripRow>& rows, std::chrono::steady_clock::time_point now,
                           std::chrono::milliseconds fold_after) {
  StripChanges changes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const StripRow& row = rows[i];
    if (row.folded || !finished(row.state)) continue;
    const auto due = row.shown_since + fold_after;
    if (now >= due) {
      (row.state == DownloadRowState::done ? changes.fold : changes.close).push_back(i);
    } else if (!changes.next || due < *changes.next) {
      changes.next = due;
    }
  }
  return changes;
}

std::vector<std::size_t> rows_to_drop(const std::vector<DownloadRowState>& rows, std::size_t max_rows) {
  std::vector<std::size_t> drop;
  std::size_t kept = rows.size();
  for (const bool first_pass : {true, false}) {
    for (std::size_t i = 0; i < rows.size() && kept >= max_rows; ++i) {
      if (rows[i] == DownloadRowState::running || finished(rows[i]) != first_pass) continue;
      drop.push_back(i);
      --kept;
    }
  }
  std::sort(drop.begin(), drop.end());
  return drop;
}

std::string folded_downloads_text(const UiTexts& texts, std::size_t count) {
  if (count == 0) return "";
  if (count == 1) return texts.download_folded_one;
  std::string text = texts.download_folded_many;
  const std::string number = std::to_string(count);
  for (auto at = text.find("{n}"); at != std::string::npos; at = text.find("{n}", at + number.size())) {
    text.replace(at, 3, number);
  }
  return text;
}

std::string one_line(std::string_view text, std::size_t max_bytes) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (line_break(text, i) > 0) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      line += ' ';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      line += ' ';  // a C1 control character
      ++i;
    } else {
      line += text[i];
    }
  }
  trim_spaces(line);
  if (line.size() <= max_bytes) return line;
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  if (max_bytes < kEllipsis.size()) return "";
  std::size_t cut = max_bytes - kEllipsis.size();
  while (cut > 0 && continuation(line[cut])) --cut;
  line.erase(cut);
  trim_spaces(line);
  return line + std::string(kEllipsis);
}

}  // namespace mirva::platform
