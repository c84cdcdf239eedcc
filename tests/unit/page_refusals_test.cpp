// What the engine refuses a page by itself (a frame's script dialog or
// sign-in), as the journal tells it.
#include <gtest/gtest.h>

#include "shell/menu.h"
#include "shell/navigation.h"
#include "shell_fixture.h"

namespace mirva::shell {
namespace {

using platform::PageRefusal;
using testing_support::ShellFixture;

struct RefusalCase {
  const char* name;
  PageRefusal::Kind kind;
  const char* origin;
  const char* detail;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PageRefusals : public ShellFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PageRefusals, AreJournaledAsPageEntries) {
  const auto& c = GetParam();
  ASSERT_EQ(start(), 0);
  engine().page_refused(kMainLabel, PageRefusal{c.kind, c.origin});
  EXPECT_EQ(details("page"), std::vector<std::string>{c.detail});
  EXPECT_EQ(entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, PageRefusals,
                         ::testing::Values(RefusalCase{"dialog", PageRefusal::Kind::dialog, "https://cadre.example",
                                                       "dialogue refusé https://cadre.example"},
                                           RefusalCase{"dialog_unknown", PageRefusal::Kind::dialog, "",
                                                       "dialogue refusé (origine inconnue)"},
                                           RefusalCase{"sign_in", PageRefusal::Kind::authentication,
                                                       "http://127.0.0.1:8081",
                                                       "authentification refusée http://127.0.0.1:8081"},
                                           RefusalCase{"sign_in_unknown", PageRefusal::Kind::authentication, "",
                                                       "authentification refusée (origine inconnue)"}),
                         [](const auto& info) { return std::string(info.param.name); });

class PageRefusalReports : public ShellFixture {};

// Whatever the engine passes, the hook gets a bounded origin, cut on a
// character's first byte.
TEST_F(PageRefusalReports, TheOriginReachesTheHookBounded) {
  ASSERT_EQ(start(), 0);
  std::vector<std::string> seen;
  platform::WindowSpec window_spec;
  window_spec.config = handle().config().windows.front();
  window_spec.config.label = "autre";
  window_spec.on_refusal = [&seen](const platform::AppHandle&, const PageRefusal& refusal) {
    seen.push_back(refusal.source);
  };
  ASSERT_TRUE(handle().create_window(std::move(window_spec)).has_value());
  constexpr std::size_t kMax = PageRefusal::kMaxSourceBytes;
  // "é" (two bytes) across the bound, then an origin right at it.
  const std::string across = "https://" + std::string(kMax - 9, 'a') + "\xC3\xA9" + ".example";
  const std::string at = "https://" + std::string(kMax - 8, 'b');
  engine().page_refused("autre", PageRefusal{PageRefusal::Kind::dialog, across});
  engine().page_refused("autre", PageRefusal{PageRefusal::Kind::authentication, at});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], across.substr(0, kMax - 1));
  EXPECT_EQ(seen[1], at);
}

// A window without the hook (the journal viewer) is not journaled.
TEST_F(PageRefusalReports, OnlyTheMainWindowsAreJournaled) {
  ASSERT_EQ(start(), 0);
  open_journal_window(handle());
  engine().page_refused(kJournalLabel, PageRefusal{PageRefusal::Kind::dialog, "app://localhost"});
  engine().page_refused("absent", PageRefusal{PageRefusal::Kind::dialog, "https://x.example"});
  EXPECT_TRUE(details("page").empty());
}

}  // namespace
}  // namespace mirva::shell
