// Resources of the main window's page that went wrong, as the engine tells
// them, on the in-memory engine: the journal's words, and who gets in.
#include <gtest/gtest.h>

#include "param_name.h"
#include "shell/error_page.h"
#include "shell/journal.h"
#include "shell/menu.h"
#include "shell/navigation.h"
#include "shell_fixture.h"

namespace mirva::shell {
namespace {

using platform::LoadFailure;
using testing_support::ShellFixture;

const std::string kMask = "\u2022\u2022\u2022";
const std::string kPage = "https://www.mirva.fr/explore/events";

struct ProblemCase {
  const char* name;
  const char* url;
  int status;
  LoadFailure failure;
  const char* detail;  // empty: nothing journaled
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class ResourceProblems : public ShellFixture, public ::testing::WithParamInterface<ProblemCase> {};
class ResourceReports : public ShellFixture {};

TEST_P(ResourceProblems, AreJournaledAsTheirHttpEntry) {
  const auto& c = GetParam();
  ASSERT_EQ(start(), 0);
  engine().resource_problem(kMainLabel, kPage, c.url, c.status, c.failure);
  const std::vector<std::string> expected =
      *c.detail == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.detail};
  EXPECT_EQ(details("http"), expected);
  // Nothing else is written for it.
  EXPECT_EQ(entries().size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResourceProblems,
    ::testing::Values(ProblemCase{"image_404", "https://www.mirva.fr/img/a.png", 404, LoadFailure::other,
                                  "404 https://www.mirva.fr/img/a.png"},
                      ProblemCase{"xhr_500", "https://www.mirva.fr/api/x?y=1", 500, LoadFailure::other,
                                  "500 https://www.mirva.fr/api/x?y=1"},
                      ProblemCase{"status_beats_failure", "https://cdn.example/a.js", 503, LoadFailure::refused,
                                  "503 https://cdn.example/a.js"},
                      ProblemCase{"refused", "http://127.0.0.1:9999/a.css", 0, LoadFailure::refused,
                                  "échec http://127.0.0.1:9999/a.css Le serveur refuse la connexion"},
                      ProblemCase{"unknown_host", "https://absent.example/a.js", 0, LoadFailure::not_found,
                                  "échec https://absent.example/a.js L'adresse du serveur est introuvable"},
                      ProblemCase{"other_failure", "https://cdn.example/font.woff2", 0, LoadFailure::other,
                                  "échec https://cdn.example/font.woff2 La ressource n'a pas pu être chargée"},
                      ProblemCase{"login_code_masked", "https://www.mirva.fr/auth/callback?code=secret&state=2", 401,
                                  LoadFailure::other,
                                  "401 https://www.mirva.fr/auth/callback?code=\u2022\u2022\u2022&state=2"},
                      ProblemCase{"failure_code_masked", "https://api.mirva.fr/x?c%6Fde=secret", 0,
                                  LoadFailure::timeout, "échec https://api.mirva.fr/x?c%6Fde=\u2022\u2022\u2022"},
                      // No problem at all: an engine that tells too much writes nothing.
                      ProblemCase{"redirect_status", "https://www.mirva.fr/old", 302, LoadFailure::other, ""},
                      ProblemCase{"ok_status", "https://www.mirva.fr/ok", 200, LoadFailure::other, ""}),
    ::mirva::testing_support::NameBy<&ProblemCase::name>());

// The engine's reports of a page reach the journal only where the page's own
// would: a document the page capability does not let write to the journal
// gets nothing in, nor does a window without the hook.
TEST_F(ResourceReports, OnlyPagesThatMayWriteToTheJournalGetEntriesIn) {
  ASSERT_EQ(start(), 0);
  engine().resource_problem(kMainLabel, "https://evil.example/", "https://evil.example/a.png", 404);
  engine().resource_problem(kMainLabel, "http://www.mirva.fr/", "http://www.mirva.fr/a.png", 404);
  open_journal_window(handle());
  engine().resource_problem(kJournalLabel, "app://localhost/journal.html", "app://localhost/x.png", 404);
  engine().resource_problem(kJournalLabel, kPage, "https://www.mirva.fr/a.png", 404);
  EXPECT_TRUE(details("http").empty());
  engine().resource_problem(kMainLabel, kPage, "https://www.mirva.fr/a.png", 404);
  EXPECT_EQ(details("http"), std::vector<std::string>{"404 https://www.mirva.fr/a.png"});
}

// Whatever an engine passes, the hook gets a bounded address, cut on a
// character's first byte.
TEST_F(ResourceReports, TheAddressReachesTheHookBounded) {
  ASSERT_EQ(start(), 0);
  std::vector<std::string> seen;
  platform::WindowSpec window_spec;
  window_spec.config = handle().config().windows.front();
  window_spec.config.label = "autre";
  window_spec.on_resource_problem = [&seen](const platform::AppHandle&, platform::Window&,
                                            const platform::ResourceProblem& problem) { seen.push_back(problem.url); };
  ASSERT_TRUE(handle().create_window(std::move(window_spec)).has_value());
  constexpr std::size_t kMax = platform::ResourceProblem::kMaxAddressBytes;
  // "é" (two bytes) across the bound, then an address right at it.
  const std::string across = "https://www.mirva.fr/" + std::string(kMax - 22, 'a') + "\xC3\xA9" + "zzz";
  const std::string at = "https://www.mirva.fr/" + std::string(kMax - 21, 'b');
  engine().resource_problem("autre", kPage, across, 404);
  engine().resource_problem("autre", kPage, at, 404);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], across.substr(0, kMax - 1));
  EXPECT_EQ(seen[1], at);
}

}  // namespace
}  // namespace mirva::shell
