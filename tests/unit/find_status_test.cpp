// What the find bar says: the current match's place among the page's, kept
// by the bar itself from the engine's counts and the steps it takes.
#include "platform/find_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirva::platform {
namespace {

// French wording in which each of the five templates reads differently, so every expected string
// shows which template find_status_text chose and how {n} and {i} were filled.
UiTexts french() {
  UiTexts t;
  t.find_no_match = "Aucune correspondance";
  t.find_one_match = "1 correspondance";
  t.find_matches = "{n} correspondances";
  t.find_too_many = "Plus de {n} correspondances";
  t.find_position = "{i} sur {n}";
  return t;
}

// One table row: the count and current position given to find_status_text, the cap passed as its
// last argument, and the text expected back. `what` is only a readable label, since the suite
// names its cases by index.
struct WordingCase {
  const char* what;
  std::optional<std::uint32_t> matches;
  std::optional<std::uint32_t> current;
  std::uint32_t limit;
  std::string text;
};

class Wording : public testing::TestWithParam<WordingCase> {};

TEST_P(Wording, NumbersBecomeTheBarsWords) {
  const auto& c = GetParam();
  EXPECT_EQ(find_status_text(french(), c.matches, c.current, c.limit), c.text);
}

// The rows fix the choice. No count gives an empty bar whatever the position, and a count of zero
// gives the no-match text whatever the position. A position is shown only when it lies between 1
// and the count; otherwise the one-match or several-matches text is used. A count above the cap,
// such as 1001 with a cap of 1000 or the engine's too-many value, gives the too-many text filled
// with the cap, not the count. A count of 1000 with a cap of 1000 still shows "999 sur 1000".
INSTANTIATE_TEST_SUITE_P(
    Table, Wording,
    testing::Values(WordingCase{"nothing searched", std::nullopt, std::nullopt, 1000, ""},
                    WordingCase{"not counted yet", std::nullopt, 1, 1000, ""},
                    WordingCase{"none", 0, std::nullopt, 1000, "Aucune correspondance"},
                    WordingCase{"none, whatever the position says", 0, 3, 1000, "Aucune correspondance"},
                    WordingCase{"the only one", 1, 1, 1000, "1 sur 1"},
                    WordingCase{"second of eight", 8, 2, 1000, "2 sur 8"},
                    WordingCase{"last of eight", 8, 8, 1000, "8 sur 8"},
                    WordingCase{"many digits", 1000, 999, 1000, "999 sur 1000"},
                    WordingCase{"position unknown, one", 1, std::nullopt, 1000, "1 correspondance"},
                    WordingCase{"position unknown, several", 8, std::nullopt, 1000, "8 correspondances"},
                    WordingCase{"a position past the matches is not shown", 8, 9, 1000, "8 correspondances"},
                    WordingCase{"a position of zero is not shown", 8, 0, 1000, "8 correspondances"},
                    WordingCase{"past the limit", 1001, 1, 1000, "Plus de 1000 correspondances"},
                    WordingCase{"the engine's 'too many'", 0xffffffffu, std::nullopt, 1000,
                                "Plus de 1000 correspondances"},
                    WordingCase{"another limit", 12, 3, 10, "Plus de 10 correspondances"}),
    [](const auto& info) { return std::to_string(info.index); });

// A default UiTexts gives the English wording, and the three-argument call leaves the cap at its
// default. The "{i}/{n} ({i})" template shows that a placeholder appearing twice is filled both
// times.
TEST(Wording, EveryPlaceholderIsFilledAndTheEnglishDefaultsRead) {
  UiTexts t;
  EXPECT_EQ(find_status_text(t, 8, 2), "2 of 8");
  EXPECT_EQ(find_status_text(t, 8, std::nullopt), "8 matches");
  EXPECT_EQ(find_status_text(t, 0, std::nullopt), "No matches");
  t.find_position = "{i}/{n} ({i})";
  EXPECT_EQ(find_status_text(t, 12, 10), "10/12 (10)");
  // A number that looks like a placeholder is not filled again.
  t.find_position = "{n}{i}";
  EXPECT_EQ(find_status_text(t, 7, 3), "73");
}

// One step of a find bar's life, and what it says after it.
struct Event {
  // Each kind maps to one FindPosition call in the switch below. `matches` is read only by
  // `counted`, and `says` is the text expected right after the call.
  enum Kind { restart, counted, not_found, next, previous, clear } kind;
  std::uint32_t matches = 0;
  std::string says;
};

struct PositionCase {
  const char* what;
  std::vector<Event> events;
};

class Position : public testing::TestWithParam<PositionCase> {};

TEST_P(Position, TheCurrentMatchFollowsTheStepsAndWrapsRound) {
  // Each case gets a fresh FindPosition, and every table case still begins with restart, as a real
  // search would.
  FindPosition position;
  const UiTexts texts = french();
  int i = 0;
  for (const auto& e : GetParam().events) {
    switch (e.kind) {
      case Event::restart:
        position.restart();
        break;
      case Event::counted:
        position.counted(e.matches);
        break;
      case Event::not_found:
        position.not_found();
        break;
      case Event::next:
        position.step(true);
        break;
      case Event::previous:
        position.step(false);
        break;
      case Event::clear:
        position.clear();
        break;
    }
    // The bar text is rebuilt from matches() and current() after every event, and the event's
    // index is printed so a failing row can be found.
    EXPECT_EQ(find_status_text(texts, position.matches(), position.current()), e.says) << "event " << i;
    ++i;
  }
}

using E = Event;
// Restart begins a new search, and its first count places the current match at 1. Steps taken
// before any count are kept as a net offset: next, previous, previous, then a count of 5 gives -1,
// which wraps to 5. Counts are paired with restarts in order, so after two restarts the first
// count is dropped. Clear forgets the pending count, so a late count is ignored and the next
// restart's count is still taken.
INSTANTIATE_TEST_SUITE_P(
    Table, Position,
    testing::Values(
        PositionCase{"a search starts at the first match",
                     {{E::restart, 0, ""}, {E::counted, 8, "1 sur 8"}, {E::next, 0, "2 sur 8"}}},
        PositionCase{"next wraps from the last to the first",
                     {{E::restart, 0, ""},
                      {E::counted, 3, "1 sur 3"},
                      {E::next, 0, "2 sur 3"},
                      {E::next, 0, "3 sur 3"},
                      {E::next, 0, "1 sur 3"}}},
        PositionCase{"previous wraps from the first to the last",
                     {{E::restart, 0, ""},
                      {E::counted, 8, "1 sur 8"},
                      {E::previous, 0, "8 sur 8"},
                      {E::previous, 0, "7 sur 8"},
                      {E::next, 0, "8 sur 8"}}},
        PositionCase{"steps taken before the count arrive are kept",
                     {{E::restart, 0, ""},
                      {E::next, 0, ""},
                      {E::previous, 0, ""},
                      {E::previous, 0, ""},
                      {E::counted, 5, "5 sur 5"}}},
        PositionCase{"a new text starts again at the first",
                     {{E::restart, 0, ""},
                      {E::counted, 8, "1 sur 8"},
                      {E::next, 0, "2 sur 8"},
                      {E::restart, 0, ""},
                      {E::counted, 3, "1 sur 3"}}},
        PositionCase{"the count of an older text is not taken for the newer one",
                     {{E::restart, 0, ""},
                      {E::restart, 0, ""},
                      {E::counted, 8, ""},
                      {E::counted, 2, "1 sur 2"},
                      {E::next, 0, "2 sur 2"}}},
        PositionCase{"nothing found",
                     {{E::restart, 0, ""},
                      {E::not_found, 0, "Aucune correspondance"},
                      {E::next, 0, "Aucune correspondance"},
                      {E::counted, 0, "Aucune correspondance"}}},
        PositionCase{
            "one match stays the first",
            {{E::restart, 0, ""}, {E::counted, 1, "1 sur 1"}, {E::next, 0, "1 sur 1"}, {E::previous, 0, "1 sur 1"}}},
        PositionCase{"too many to place",
                     {{E::restart, 0, ""},
                      {E::counted, 0xffffffffu, "Plus de 1000 correspondances"},
                      {E::next, 0, "Plus de 1000 correspondances"}}},
        PositionCase{"cleared: nothing said, and a late count is not taken",
                     {{E::restart, 0, ""}, {E::clear, 0, ""}, {E::counted, 4, ""}, {E::next, 0, ""}}},
        PositionCase{"a count lost with its page does not hold the next search back",
                     {{E::restart, 0, ""},
                      {E::clear, 0, ""},
                      {E::restart, 0, ""},
                      {E::counted, 6, "1 sur 6"},
                      {E::next, 0, "2 sur 6"}}}),
    [](const auto& info) { return std::to_string(info.index); });

// With 7 matches, the 5000 forward steps land at 5000 % 7 + 1 = 3, since 5000 is 714 × 7 + 2.
// Twelve steps back give ((4988 % 7) + 7) % 7 + 1 = 5; the added 7 keeps the expected value in
// range if the net offset is negative.
TEST(Position, ManyStepsWithoutACountStayBounded) {
  FindPosition position;
  position.restart();
  for (int i = 0; i < 5000; ++i) position.step(true);
  position.counted(7);
  EXPECT_EQ(position.current(), std::optional<std::uint32_t>(5000 % 7 + 1));
  for (int i = 0; i < 12; ++i) position.step(false);
  EXPECT_EQ(position.current(), std::optional<std::uint32_t>(((5000 - 12) % 7 + 7) % 7 + 1));
}

}  // namespace
}  // namespace mirva::platform
