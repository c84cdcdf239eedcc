// The pure parts of a window's download notices: which rows a new one pushes
// out, and how progress reads.
#include "platform/gtk/download_notices.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace mirva::platform::gtk {
namespace {

struct DropCase {
  const char* what;
  std::vector<bool> running;  // oldest first
  std::vector<std::size_t> dropped;
};

class RowsToDrop : public testing::TestWithParam<DropCase> {};

TEST_P(RowsToDrop, TheOldestFinishedGoFirstAndRunningOnesNever) {
  const auto& c = GetParam();
  const auto dropped = rows_to_drop(c.running, 4);
  EXPECT_EQ(dropped, c.dropped);
  // Never a running row; and room for the new one unless only running rows are left.
  std::size_t running = 0;
  for (const std::size_t i : dropped) EXPECT_FALSE(c.running.at(i)) << i;
  for (const bool r : c.running) running += r;
  EXPECT_TRUE(c.running.size() - dropped.size() < 4 || running >= 4);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RowsToDrop,
    testing::Values(DropCase{"empty", {}, {}}, DropCase{"room left", {false, false, false}, {}},
                    DropCase{"full of finished", {false, false, false, false}, {0}},
                    DropCase{"finished between running", {true, false, true, false}, {1}},
                    DropCase{"all running", {true, true, true, true}, {}},
                    DropCase{"over the bound already", {false, true, false, false, false, false}, {0, 2, 3}},
                    DropCase{"running beyond the bound", {true, true, true, true, false}, {4}}),
    [](const auto& info) { return std::to_string(info.index); });

std::string size_text(guint64 bytes) {
  char* text = g_format_size(bytes);
  std::string out = text;
  g_free(text);
  return out;
}

TEST(ProgressText, BytesOfTheTotalWhenTheTotalMakesSense) {
  EXPECT_EQ(progress_text(1500000, 3000000), size_text(1500000) + " / " + size_text(3000000));
  EXPECT_EQ(progress_text(0, 10), size_text(0) + " / " + size_text(10));
  // Unknown, zero, or smaller than what came already: just what came.
  EXPECT_EQ(progress_text(1500000, std::nullopt), size_text(1500000));
  EXPECT_EQ(progress_text(1500000, 0), size_text(1500000));
  EXPECT_EQ(progress_text(1500000, 1000), size_text(1500000));
}

}  // namespace
}  // namespace mirva::platform::gtk
