// The download strip's rules: which rows fold and when, which go to make
// room, what the folded line says, and a blocked download's reason as one
// line.
#include "platform/download_strip.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "param_name.h"

namespace mirva::platform {
namespace {

using namespace std::chrono_literals;
using State = DownloadRowState;
using Clock = std::chrono::steady_clock;

// Fixed origin for every instant in the tables. Case times are milliseconds after it, so expected
// instants are rebuilt by the same addition.
constexpr Clock::time_point kStart{std::chrono::hours(1000)};

// ---- folding ----

struct Shown {
  State state;
  bool folded;
  int since_ms;  // after kStart
};

// One row of the folding table. It holds the shown rows, the instant strip_changes is asked at,
// the fold delay, the expected indices to fold and to close, and the next instant to look again,
// all in ms after kStart.
struct FoldCase {
  const char* what;
  std::vector<Shown> rows;  // oldest first
  int now_ms;
  int fold_after_ms;
  std::vector<std::size_t> fold;
  std::vector<std::size_t> close;
  // nullopt when no unfolded done or cancelled row is still waiting.
  std::optional<int> next_ms;
};

// Lets gtest name a failing case by its description rather than dumping its bytes.
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.what; }

class Folding : public testing::TestWithParam<FoldCase> {};

TEST_P(Folding, DoneRowsFoldCancelledOnesGoTheOthersStay) {
  const auto& c = GetParam();
  std::vector<StripRow> rows;
  // Each StripRow gets the state, the folded flag and the absolute instant the row was shown.
  for (const auto& r : c.rows) rows.push_back({r.state, r.folded, kStart + std::chrono::milliseconds(r.since_ms)});
  const auto changes =
      strip_changes(rows, kStart + std::chrono::milliseconds(c.now_ms), std::chrono::milliseconds(c.fold_after_ms));
  EXPECT_EQ(changes.fold, c.fold);
  EXPECT_EQ(changes.close, c.close);
  if (c.next_ms) {
    ASSERT_TRUE(changes.next.has_value());
    EXPECT_EQ(*changes.next, kStart + std::chrono::milliseconds(*c.next_ms));
  } else {
    EXPECT_FALSE(changes.next.has_value());
  }
}

// In "each by its own time", the delay is 5000 and the strip is asked at 5500. The done row shown
// at 0 folds, and the cancelled row shown at 500 is due exactly then and closes. The done row
// shown at 3000 is due at 8000, which becomes next, and the running row never counts. In "a
// shorter delay", the row shown at 40 with delay 50 gives next 90.
INSTANTIATE_TEST_SUITE_P(
    Table, Folding,
    testing::Values(
        FoldCase{"empty strip", {}, 0, 5000, {}, {}, std::nullopt},
        FoldCase{"done, not yet", {{State::done, false, 0}}, 4999, 5000, {}, {}, 5000},
        FoldCase{"done, just due", {{State::done, false, 0}}, 5000, 5000, {0}, {}, std::nullopt},
        FoldCase{"done, long past", {{State::done, false, 0}}, 60000, 5000, {0}, {}, std::nullopt},
        FoldCase{"already folded stays folded", {{State::done, true, 0}}, 60000, 5000, {}, {}, std::nullopt},
        FoldCase{
            "cancelled goes instead of folding", {{State::cancelled, false, 0}}, 5000, 5000, {}, {0}, std::nullopt},
        FoldCase{"running, failed and blocked never change",
                 {{State::running, false, 0}, {State::failed, false, 0}, {State::blocked, false, 0}},
                 60000,
                 5000,
                 {},
                 {},
                 std::nullopt},
        FoldCase{"each by its own time",
                 {{State::done, false, 0},
                  {State::running, false, 0},
                  {State::done, false, 3000},
                  {State::cancelled, false, 500}},
                 5500,
                 5000,
                 {0},
                 {3},
                 8000},
        FoldCase{"opened again: counted from the opening",
                 {{State::done, false, 10000}, {State::done, false, 10000}},
                 14000,
                 5000,
                 {},
                 {},
                 15000},
        FoldCase{"a shorter delay", {{State::done, false, 0}, {State::done, false, 40}}, 50, 50, {0}, {}, 90},
        FoldCase{"the earliest of several to come",
                 {{State::done, false, 2000}, {State::cancelled, false, 1000}, {State::done, true, 0}},
                 100,
                 5000,
                 {},
                 {},
                 6000}),
    testing_support::NameBy<&FoldCase::what>());

// ---- making room ----

struct DropCase {
  // Rows are oldest first. dropped holds the expected indices into rows, in ascending order.
  const char* what;
  std::vector<State> rows;  // oldest first
  std::vector<std::size_t> dropped;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.what; }

class RowsToDrop : public testing::TestWithParam<DropCase> {};

TEST_P(RowsToDrop, FinishedRowsGoFirstThenFailedOnesAndRunningOnesNever) {
  const auto& c = GetParam();
  // The bound is 4 in every case, and rows_to_drop must leave room for one more row.
  const auto dropped = rows_to_drop(c.rows, 4);
  EXPECT_EQ(dropped, c.dropped);
  // Never a running row; and room for the new one unless only running rows are left.
  std::size_t running = 0;
  for (const std::size_t i : dropped) EXPECT_NE(c.rows.at(i), State::running) << i;
  for (const State s : c.rows) running += s == State::running ? 1 : 0;
  // Either fewer than four rows remain, so a new one fits, or at least four running rows remain,
  // which may never be dropped.
  EXPECT_TRUE(c.rows.size() - dropped.size() < 4 || running >= 4);
}

// One-letter names keep each table case on one line.
constexpr State R = State::running;
constexpr State D = State::done;
constexpr State C = State::cancelled;
constexpr State F = State::failed;
constexpr State B = State::blocked;

// In "finished ones first, then the oldest failed", six rows with bound 4 must lose three so that
// three remain. Done row 1 and cancelled row 4 go first, then the oldest failed row, 0. Blocked
// row 2, running row 3 and failed row 5 stay.
INSTANTIATE_TEST_SUITE_P(
    Table, RowsToDrop,
    testing::Values(DropCase{"empty", {}, {}}, DropCase{"room left", {D, D, D}, {}},
                    DropCase{"full of finished", {D, D, D, D}, {0}},
                    DropCase{"finished between running", {R, D, R, D}, {1}}, DropCase{"all running", {R, R, R, R}, {}},
                    DropCase{"over the bound already", {D, R, D, D, D, D}, {0, 2, 3}},
                    DropCase{"running beyond the bound", {R, R, R, R, D}, {4}},
                    DropCase{"a failed row outlives newer finished ones", {F, D, D, C}, {1}},
                    DropCase{"a cancelled row is finished", {B, C, F, R}, {1}},
                    DropCase{"failed and blocked go when nothing else can", {F, R, B, R}, {0}},
                    DropCase{"finished ones first, then the oldest failed", {F, D, B, R, C, F}, {0, 1, 4}}),
    testing_support::NameBy<&DropCase::what>());

// ---- the folded line's words ----

UiTexts french() {
  // Only the two texts the folded line uses are set. A default UiTexts gives the English wording
  // in the table.
  UiTexts t;
  t.download_folded_one = "1 téléchargement terminé";
  t.download_folded_many = "{n} téléchargements terminés";
  return t;
}

struct WordCase {
  std::size_t count;
  const char* french;
  const char* english;
};

// Cases are printed by their count, matching the test names built from it below.
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.count; }

class FoldedWords : public testing::TestWithParam<WordCase> {};

TEST_P(FoldedWords, OneIsSingularMoreArePlural) {
  const auto& c = GetParam();
  // Each count is checked against the French texts and against the defaults.
  EXPECT_EQ(folded_downloads_text(french(), c.count), c.french);
  EXPECT_EQ(folded_downloads_text(UiTexts{}, c.count), c.english);
}

// A count of zero gives an empty line in both languages.
INSTANTIATE_TEST_SUITE_P(Table, FoldedWords,
                         testing::Values(WordCase{0, "", ""},
                                         WordCase{1, "1 téléchargement terminé", "1 finished download"},
                                         WordCase{2, "2 téléchargements terminés", "2 finished downloads"},
                                         WordCase{4, "4 téléchargements terminés", "4 finished downloads"},
                                         WordCase{12, "12 téléchargements terminés", "12 finished downloads"},
                                         WordCase{1000, "1000 téléchargements terminés", "1000 finished downloads"}),
                         [](const auto& info) { return std::to_string(info.param.count); });

TEST(FoldedWords, EveryPlaceholderIsFilled) {
  UiTexts t;
  // Every {n} is replaced, not just the first: with 3, "{n} of {n}" becomes "3 of 3".
  t.download_folded_many = "{n} of {n}";
  EXPECT_EQ(folded_downloads_text(t, 3), "3 of 3");
  t.download_folded_many = "{n}{n}";
  EXPECT_EQ(folded_downloads_text(t, 10), "1010");
}

// ---- a reason as one line ----

struct LineCase {
  // max_bytes bounds the result in bytes. When the text is cut, those bytes include the three of
  // the ellipsis.
  const char* what;
  std::string text;
  std::size_t max_bytes;
  std::string line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

class OneLine : public testing::TestWithParam<LineCase> {};

TEST_P(OneLine, IsTheFirstLineWithinTheBound) {
  const auto& c = GetParam();
  const std::string line = one_line(c.text, c.max_bytes);
  EXPECT_EQ(line, c.line);
  // Whatever the case, the line never exceeds max_bytes.
  EXPECT_LE(line.size(), c.max_bytes);
}

// A reason with non-ASCII letters, reused as the expected line.
const std::string kWhy = "Le site n'a pas été ouvert par un clic.";

// In "cut inside a three-byte character", bound 7 leaves 4 bytes before the 3-byte ellipsis. "ab"
// takes 2, and the first € would need 3 more, so only "ab" is kept. A bound of 2 cannot hold the
// ellipsis, so the result is empty. Literals are split after hex escapes because an escape such as
// \x01 would otherwise swallow the hex digit that follows.
INSTANTIATE_TEST_SUITE_P(
    Table, OneLine,
    testing::Values(LineCase{"as it is", kWhy, 300, kWhy}, LineCase{"empty", "", 300, ""},
                    LineCase{"blanks trimmed", "  " + kWhy + " \t", 300, kWhy},
                    LineCase{"up to the line feed", kWhy + "\nsecond", 300, kWhy},
                    LineCase{"up to the carriage return", kWhy + "\r\nsecond", 300, kWhy},
                    LineCase{"up to a next line", kWhy + "\xC2\x85second", 300, kWhy},
                    LineCase{"up to a line separator", kWhy + "\xE2\x80\xA8second", 300, kWhy},
                    LineCase{"up to a paragraph separator", kWhy + "\xE2\x80\xA9second", 300, kWhy},
                    LineCase{"nothing before the break", "\nsecond", 300, ""},
                    LineCase{"tabs and other controls as spaces",
                             "a\tb\x01"
                             "c\x7F"
                             "d",
                             300, "a b c d"},
                    LineCase{"C1 controls as spaces",
                             "a\xC2\x9B"
                             "b",
                             300, "a b"},
                    LineCase{"accents kept", "é\xC2\xA0à", 300, "é\xC2\xA0à"},
                    LineCase{"cut with an ellipsis", "abcdefghij", 8, "abcde\xE2\x80\xA6"},
                    LineCase{"cut between two characters", "aéééé", 8, "aéé\xE2\x80\xA6"},
                    LineCase{"cut inside a three-byte character", "ab€€€", 7, "ab\xE2\x80\xA6"},
                    LineCase{"no blank before the ellipsis", "abcd    efgh", 8, "abcd\xE2\x80\xA6"},
                    LineCase{"exactly the bound", "abcdefgh", 8, "abcdefgh"},
                    LineCase{"a bound too small for an ellipsis", "abcdef", 2, ""}),
    testing_support::NameBy<&LineCase::what>());

TEST(OneLine, AHugeTextStaysWithinTheDefaultBound) {
  // One mebibyte of a single letter, far over the default bound.
  const std::string huge(1 << 20, 'x');
  const std::string line = one_line(huge);
  // The default bound is reached exactly, and the last three bytes are the ellipsis.
  EXPECT_EQ(line.size(), kMaxBlockedReasonBytes);
  EXPECT_EQ(line.substr(line.size() - 3), "\xE2\x80\xA6");
}

}  // namespace
}  // namespace mirva::platform
