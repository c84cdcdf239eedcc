// What the shell does when a page fails, on the in-memory engine: the error
// page it offers, what the journal says, and when a crashed page is brought
// back by itself.
#include <gtest/gtest.h>

#include <chrono>

#include "param_name.h"
#include "shell/error_page.h"
#include "shell/menu.h"
#include "shell_fixture.h"

namespace mirva::shell {
namespace {

using namespace std::chrono_literals;
using platform::LoadFailure;
using testing_support::ShellFixture;

class ErrorPages : public ShellFixture {};

struct ReasonCase {
  const char* name;
  LoadFailure failure;
  const char* reason;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class FailureReasons : public ShellFixture, public ::testing::WithParamInterface<ReasonCase> {};

// The page and the journal give the same plain words.
TEST_P(FailureReasons, AreOnThePageAndInTheJournal) {
  const auto& c = GetParam();
  ASSERT_EQ(start(), 0);
  auto page = engine().load_failed("main", "https://www.mirva.fr/explore", c.failure);
  ASSERT_TRUE(page.has_value());
  std::string escaped;
  for (const char* p = c.reason; *p != '\0'; ++p) escaped += *p == '\'' ? std::string("&#39;") : std::string(1, *p);
  EXPECT_NE(page->html.find("<p class=\"raison\">" + escaped + "</p>"), std::string::npos) << page->html;
  EXPECT_EQ(details("page"), std::vector<std::string>{std::string("échec https://www.mirva.fr/explore ") + c.reason});
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureReasons,
    ::testing::Values(ReasonCase{"offline", LoadFailure::offline, "Pas de connexion réseau"},
                      ReasonCase{"not_found", LoadFailure::not_found, "L'adresse du serveur est introuvable"},
                      ReasonCase{"refused", LoadFailure::refused, "Le serveur refuse la connexion"},
                      ReasonCase{"timeout", LoadFailure::timeout, "Le serveur ne répond pas"},
                      ReasonCase{"certificate", LoadFailure::certificate, "Le certificat du site n'est pas valide"},
                      ReasonCase{"other", LoadFailure::other, "La page n'a pas pu être chargée"}),
    ::mirva::testing_support::NameBy<&ReasonCase::name>());

// The address goes into text and into the retry link: it can close neither.
// The journal masks codes as always.
TEST_F(ErrorPages, TheAddressIsEscapedAndTheJournalMasksCodes) {
  ASSERT_EQ(start(), 0);
  const std::string url = "https://www.mirva.fr/a?q=%22%3E&x=<b>\"'{{raison}}&code=secret";
  auto page = engine().load_failed("main", url, LoadFailure::timeout);
  ASSERT_TRUE(page.has_value());
  const std::string& html = page->html;
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  // Each blank is filled once, from the template alone: the address's own
  // "{{raison}}" is shown as it is, in both places the address goes.
  EXPECT_NE(html.find("{{raison}}"), std::string::npos) << html;
  std::size_t reasons = 0;
  for (auto at = html.find("Le serveur ne répond pas"); at != std::string::npos;
       at = html.find("Le serveur ne répond pas", at + 1)) {
    ++reasons;
  }
  EXPECT_EQ(reasons, 1u) << html;
  const auto link = html.find("<a id=\"reessayer\" href=\"");
  ASSERT_NE(link, std::string::npos);
  const auto start_of_href = link + std::string("<a id=\"reessayer\" href=\"").size();
  const std::string href = html.substr(start_of_href, html.find('"', start_of_href) - start_of_href);
  EXPECT_EQ(href.find_first_of("<>'"), std::string::npos) << href;
  EXPECT_NE(href.find("&amp;x="), std::string::npos) << href;
  EXPECT_EQ(page->retry_every, kErrorRetryEvery);
  const auto journaled = details("page");
  ASSERT_EQ(journaled.size(), 1u);
  EXPECT_EQ(journaled[0].find("secret"), std::string::npos) << journaled[0];
}

// Only what the main window loads gets the page; the viewer keeps the
// engine's own.
TEST_F(ErrorPages, OnlyForTheMainWindowsOwnSchemes) {
  RunOptions options;
  options.error_retry_every = 250ms;
  ASSERT_EQ(start({}, testing_support::site_config(), options), 0);
  auto page = engine().load_failed("main", "http://localhost:5173/", LoadFailure::refused);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->retry_every, 250ms);
  EXPECT_FALSE(engine().load_failed("main", "ftp://www.mirva.fr/x", LoadFailure::other).has_value());
  open_journal_window(handle());
  EXPECT_FALSE(engine().load_failed("journal", "app://localhost/journal.html", LoadFailure::other).has_value());
}

// ---- crashed and stuck pages ----

class Crashes : public ShellFixture {};

TEST_F(Crashes, AreBroughtBackOnceAMinute) {
  ASSERT_EQ(start(), 0);
  const std::string url = "https://www.mirva.fr/explore";
  EXPECT_TRUE(engine().page_crashed("main", url));
  engine().clock += 59s;
  EXPECT_FALSE(engine().page_crashed("main", url)) << "a page that crashes again at once is left stopped";
  engine().clock += 30s;
  EXPECT_FALSE(engine().page_crashed("main", url)) << "still within a minute of the last crash";
  engine().clock += 61s;
  EXPECT_TRUE(engine().page_crashed("main", url));
  // Each window counts its own.
  open_journal_window(handle());
  EXPECT_TRUE(engine().page_crashed("journal", "app://localhost/journal.html"));
  EXPECT_EQ(details("page"), (std::vector<std::string>{"plantage " + url, "plantage " + url, "plantage " + url,
                                                       "plantage " + url, "plantage app://localhost/journal.html"}));
  EXPECT_FALSE(engine().page_crashed("nowhere", url));
}

TEST_F(Crashes, TheViewerJournalsOnlyItsTroubles) {
  ASSERT_EQ(start(), 0);
  open_journal_window(handle());
  using K = platform::PageLoadEvent::Kind;
  engine().page_load("journal", K::started, "app://localhost/journal.html");
  engine().page_load("journal", K::hung, "app://localhost/journal.html");
  engine().page_load("main", K::hung, "https://www.mirva.fr/explore");
  EXPECT_EQ(details("page"),
            (std::vector<std::string>{"bloquée app://localhost/journal.html", "bloquée https://www.mirva.fr/explore"}));
}

}  // namespace
}  // namespace mirva::shell
