// The main window's download policy on the in-memory engine: what a page may
// save, what goes to the browser, what is refused, and what the journal says.
#include "shell/downloads.h"

#include <gtest/gtest.h>

#include "param_name.h"
#include "shell/menu.h"
#include "shell/navigation.h"
#include "shell_fixture.h"

namespace mirva::shell {
namespace {

using platform::DownloadDecision;
using testing_support::ShellFixture;

const std::string kMask = "\u2022\u2022\u2022";

struct DownloadCase {
  const char* url;
  const char* name;
  bool top_document;
  bool user_gesture;
  DownloadDecision expected;
};

std::ostream& operator<<(std::ostream& out, const DownloadCase& c) {
  return out << c.url << " name=" << c.name << " top=" << c.top_document << " gesture=" << c.user_gesture;
}

class Downloads : public ShellFixture, public testing::WithParamInterface<DownloadCase> {};

TEST_P(Downloads, DecidesJournalsAndHandsInstallersToTheBrowser) {
  ASSERT_EQ(start(), 0);
  const auto& c = GetParam();
  const std::string href = url::Url::parse(c.url)->href();
  EXPECT_EQ(engine().download("main", c.url, c.name, c.top_document, c.user_gesture), c.expected);
  const auto opened = engine().of_kind("open_url");
  const auto journaled = details("téléchargement");
  switch (c.expected) {
    case DownloadDecision::save:
      // Journaled once it starts, with the file it goes to.
      EXPECT_TRUE(journaled.empty());
      EXPECT_TRUE(opened.empty());
      break;
    case DownloadDecision::refuse:
      EXPECT_EQ(journaled, std::vector<std::string>{mask_login_codes("refusé " + href)});
      EXPECT_TRUE(opened.empty());
      break;
    case DownloadDecision::hand_to_system:
      EXPECT_EQ(journaled, std::vector<std::string>{mask_login_codes("navigateur " + href)});
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].text, href);
      break;
  }
  // Nothing of a download ever loads a page in the window.
  EXPECT_TRUE(engine().of_kind("navigate").empty());
}

constexpr auto kSave = DownloadDecision::save;
constexpr auto kRefuse = DownloadDecision::refuse;
constexpr auto kBrowser = DownloadDecision::hand_to_system;

INSTANTIATE_TEST_SUITE_P(
    Table, Downloads,
    testing::Values(
        // Origin: http(s) of the service origin, or a blob that a page of it made.
        DownloadCase{"https://www.mirva.fr/exports/rapport.pdf", "rapport.pdf", true, true, kSave},
        DownloadCase{"https://WWW.mirva.fr:443/exports/rapport.pdf", "rapport.pdf", true, true, kSave},
        DownloadCase{"https://www.mirva.fr/dl?file=setup.exe", "rapport.csv", true, true, kSave},
        DownloadCase{"https://www.mirva.fr/x.exe/", "x.exe_", true, true, kSave},
        DownloadCase{"blob:https://www.mirva.fr/6f1c6c0e-1f3a-4bde-9f1a-2a4b0c7d9e11", "export.csv", true, true, kSave},
        DownloadCase{"blob:https://evil.example/6f1c6c0e", "export.csv", true, true, kRefuse},
        DownloadCase{"blob:http://www.mirva.fr/6f1c6c0e", "export.csv", true, true, kRefuse},
        DownloadCase{"blob:null/6f1c6c0e", "export.csv", true, true, kRefuse},
        // A page's own bytes, at the user's click in the top document only.
        DownloadCase{"data:text/plain,bonjour", "bonjour.txt", true, true, kSave},
        DownloadCase{"data:text/csv;base64,YSxiCg==", "export.csv", false, true, kRefuse},
        DownloadCase{"data:text/csv;base64,YSxiCg==", "export.csv", true, false, kRefuse},
        DownloadCase{"http://www.mirva.fr/rapport.pdf", "rapport.pdf", true, true, kRefuse},
        DownloadCase{"https://www.mirva.fr:8443/rapport.pdf", "rapport.pdf", true, true, kRefuse},
        DownloadCase{"https://mirva.fr/rapport.pdf", "rapport.pdf", true, true, kRefuse},
        DownloadCase{"https://www.mirva.fr.evil.example/rapport.pdf", "rapport.pdf", true, true, kRefuse},
        DownloadCase{"https://evil.example/rapport.pdf?code=abc", "rapport.pdf", true, true, kRefuse},
        DownloadCase{"file:///etc/passwd", "passwd", true, true, kRefuse},
        DownloadCase{"ftp://www.mirva.fr/rapport.pdf", "rapport.pdf", true, true, kRefuse},
        // Frame and gesture.
        DownloadCase{"https://www.mirva.fr/exports/rapport.pdf", "rapport.pdf", false, true, kRefuse},
        DownloadCase{"https://www.mirva.fr/exports/rapport.pdf", "rapport.pdf", true, false, kRefuse},
        DownloadCase{"https://www.mirva.fr/exports/rapport.pdf", "rapport.pdf", false, false, kRefuse},
        // Installers, by path (decoded once, any case) or by file name.
        DownloadCase{"https://www.mirva.fr/setup.exe", "setup.exe", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/x.ex%65", "x.bin", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/x%2Eexe", "x.bin", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/x%2eEXE", "x.bin", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/a/Outil.MSI", "outil", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/a/outil.dmg?v=2", "outil", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/download?id=7&code=abc", "outil.Exe", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/x.ex%2565", "x.bin", true, true, kSave},
        // An installer still needs the top document, the gesture and the origin.
        DownloadCase{"https://www.mirva.fr/setup.exe", "setup.exe", true, false, kRefuse},
        DownloadCase{"https://www.mirva.fr/setup.exe", "setup.exe", false, true, kRefuse},
        DownloadCase{"https://evil.example/setup.exe", "setup.exe", true, true, kRefuse},
        // No browser can open a blob of this process: an installer in one is refused.
        DownloadCase{"blob:https://www.mirva.fr/6f1c6c0e", "setup.exe", true, true, kRefuse},
        DownloadCase{"data:application/octet-stream,MZ", "setup.exe", true, true, kRefuse},
        DownloadCase{"data:application/octet-stream,MZ/x.exe", "x.bin", true, true, kSave}),
    ::mirva::testing_support::NameBy<&DownloadCase::url>());

TEST_F(ShellFixture, ASavedDownloadIsJournaledFromStartToEnd) {
  ASSERT_EQ(start(), 0);
  const std::string url = "https://www.mirva.fr/exports/rapport.pdf?code=abc&v=2";
  ASSERT_EQ(engine().download("main", url, "rapport.pdf", true, true), DownloadDecision::save);
  using Kind = platform::DownloadEvent::Kind;
  engine().download_event("main", Kind::started, url, "/home/u/Téléchargements/rapport (1).pdf");
  engine().download_event("main", Kind::finished, url, "/home/u/Téléchargements/rapport (1).pdf");
  ASSERT_EQ(engine().download("main", url, "rapport.pdf", true, true), DownloadDecision::save);
  engine().download_event("main", Kind::started, url, "/home/u/Téléchargements/rapport (2).pdf");
  engine().download_event("main", Kind::failed, url, "/home/u/Téléchargements/rapport (2).pdf");
  const std::string masked = "https://www.mirva.fr/exports/rapport.pdf?code=" + kMask + "&v=2";
  EXPECT_EQ(details("téléchargement"),
            (std::vector<std::string>{"début " + masked + " /home/u/Téléchargements/rapport (1).pdf",
                                      "fin " + masked + " /home/u/Téléchargements/rapport (1).pdf",
                                      "début " + masked + " /home/u/Téléchargements/rapport (2).pdf",
                                      "échec " + masked + " /home/u/Téléchargements/rapport (2).pdf"}));
  for (const auto& e : entries()) EXPECT_EQ(e.detail.find("abc"), std::string::npos) << e.detail;
}

TEST_F(ShellFixture, ACancelledDownloadIsJournaledAsSuch) {
  ASSERT_EQ(start(), 0);
  const std::string url = "https://www.mirva.fr/exports/gros.zip";
  ASSERT_EQ(engine().download("main", url, "gros.zip", true, true), DownloadDecision::save);
  using Kind = platform::DownloadEvent::Kind;
  engine().download_event("main", Kind::started, url, "/home/u/Téléchargements/gros.zip");
  engine().download_event("main", Kind::cancelled, url, "/home/u/Téléchargements/gros.zip");
  EXPECT_EQ(details("téléchargement"),
            (std::vector<std::string>{"début " + url + " /home/u/Téléchargements/gros.zip",
                                      "annulé " + url + " /home/u/Téléchargements/gros.zip"}));
}

// A page's export as a data: URL of a few megabytes: each entry keeps its
// beginning, its size and the file, whatever the journal's own bound.
TEST_F(ShellFixture, ALongDataUrlIsJournaledShortWithItsFile) {
  ASSERT_EQ(start(), 0);
  const std::string head = "data:text/csv;base64,";
  const std::string url = head + std::string(3 * 1024 * 1024, 'Q');
  const std::string file = "/home/u/Téléchargements/export.csv";
  ASSERT_EQ(engine().download("main", url, "export.csv", true, true), DownloadDecision::save);
  engine().download_event("main", platform::DownloadEvent::Kind::started, url, file);
  engine().download_event("main", platform::DownloadEvent::Kind::finished, url, file);
  EXPECT_EQ(engine().download("main", url, "export.csv", false, true), DownloadDecision::refuse);
  const auto journaled = details("téléchargement");
  ASSERT_EQ(journaled.size(), 3u);
  const std::string shown =
      head + std::string(96 - head.size(), 'Q') + "\u2026 (" + std::to_string(url.size()) + " octets)";
  EXPECT_EQ(journaled[0], "début " + shown + " " + file);
  EXPECT_EQ(journaled[1], "fin " + shown + " " + file);
  EXPECT_EQ(journaled[2], "refusé " + shown);
  // A short one is written whole.
  ASSERT_EQ(engine().download("main", "data:,court", "court.txt", false, false), DownloadDecision::refuse);
  EXPECT_EQ(details("téléchargement").back(), "refusé data:,court");
}

TEST_F(ShellFixture, AWindowWithoutADownloadHookSavesNothing) {
  ASSERT_EQ(start(), 0);
  handle_menu_event(handle(), {"journal"});
  ASSERT_TRUE(engine().windows.contains("journal"));
  EXPECT_EQ(engine().download("journal", "https://www.mirva.fr/exports/rapport.pdf", "rapport.pdf", true, true),
            DownloadDecision::refuse);
  EXPECT_EQ(engine().download("nowhere", "https://www.mirva.fr/exports/rapport.pdf", "rapport.pdf", true, true),
            DownloadDecision::refuse);
  EXPECT_TRUE(details("téléchargement").empty());
  EXPECT_TRUE(engine().of_kind("open_url").empty());
}

TEST(InstallerNames, SuffixesAfterOneDecoding) {
  for (const char* yes : {"setup.exe", "SETUP.EXE", "a.msi", "b.Dmg", "/x.ex%65", "/x%2Eexe", "%2e%45%58%45"}) {
    EXPECT_TRUE(looks_like_program(yes)) << yes;
  }
  for (const char* no : {"", ".ex", "exe", "x.exe ", "x.exe.txt", "x.ex%2565", "x.ex%6", "x.ex%", "x.dmg/", "x%2"}) {
    EXPECT_FALSE(looks_like_program(no)) << no;
  }
}

}  // namespace
}  // namespace mirva::shell
