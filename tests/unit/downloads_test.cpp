// The main window's download policy on the in-memory engine: what a page may
// save, what goes to the browser, what is refused, and what the journal says.
#include "shell/downloads.h"

#include <gtest/gtest.h>

#include <cstring>

#include "param_name.h"
#include "platform/program_bytes.h"
#include "shell/menu.h"
#include "shell/navigation.h"
#include "shell_fixture.h"

namespace mirva::shell {
namespace {

using platform::DownloadDecision;
using testing_support::ShellFixture;

// What masking puts in place of a login code, as the journal tests below expect.
const std::string kMask = "\u2022\u2022\u2022";

// One download request as a page makes it: URL, suggested name, whether it comes from the top
// document and from a user gesture, and the expected decision. program marks a second asking once
// the written body is known to be a program.
struct DownloadCase {
  const char* url;
  const char* name;
  bool top_document;
  bool user_gesture;
  DownloadDecision expected;
  bool program = false;  // asked again: the written body is a program
};

// Streams a case into gtest failure messages.
std::ostream& operator<<(std::ostream& out, const DownloadCase& c) {
  return out << c.url << " name=" << c.name << " top=" << c.top_document << " gesture=" << c.user_gesture
             << " program=" << c.program;
}

// Joins the fixture that starts the shell on the in-memory engine with the table's parameters.
class Downloads : public ShellFixture, public testing::WithParamInterface<DownloadCase> {};

TEST_P(Downloads, DecidesJournalsAndHandsInstallersToTheBrowser) {
  // The shell must be started before the engine has a main window to ask.
  ASSERT_EQ(start(), 0);
  const auto& c = GetParam();
  // Expected journal text and browser URL use the parsed href. For example, an upper-case host
  // with :443 comes back lower-cased without the default port.
  const std::string href = url::Url::parse(c.url)->href();
  EXPECT_EQ(engine().download("main", c.url, c.name, c.top_document, c.user_gesture, c.program), c.expected);
  const auto opened = engine().of_kind("open_url");
  // Details of the journal entries of kind téléchargement.
  const auto journaled = details("téléchargement");
  switch (c.expected) {
    case DownloadDecision::save:
      // Journaled once it starts, with the file it goes to.
      EXPECT_TRUE(journaled.empty());
      EXPECT_TRUE(opened.empty());
      break;
    // A refusal is journaled once, with login codes masked, and nothing is opened.
    case DownloadDecision::refuse:
      EXPECT_EQ(journaled, std::vector<std::string>{mask_login_codes("refusé " + href)});
      EXPECT_TRUE(opened.empty());
      break;
    // A download handed to the system is journaled under "navigateur" and opened once by its href.
    case DownloadDecision::hand_to_system:
      EXPECT_EQ(journaled, std::vector<std::string>{mask_login_codes("navigateur " + href)});
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].text, href);
      break;
  }
  // Nothing of a download ever loads a page in the window.
  EXPECT_TRUE(engine().of_kind("navigate").empty());
}

// Short names keep each table row on one line.
constexpr auto kSave = DownloadDecision::save;
constexpr auto kRefuse = DownloadDecision::refuse;
constexpr auto kBrowser = DownloadDecision::hand_to_system;

// Percent escapes are decoded once: x.ex%65 and x%2Eexe end in exe and go to the browser, while
// x.ex%2565 decodes only to x.ex%65 and is saved. A blob or data installer is refused because no
// browser can open it. data:application/octet-stream,MZ/x.exe named x.bin is saved, so that data
// URL's text is not judged as a path. A file name alone can make an installer, as outil.Exe shows.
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
        DownloadCase{"data:application/octet-stream,MZ/x.exe", "x.bin", true, true, kSave},
        // Names as they show: what shows as nothing passed over, look-alike
        // letters read as Latin ones; a word that mixes them with Latin ones
        // is a disguise, refused.
        DownloadCase{"https://www.mirva.fr/fichier?id=1", "setup.exe\u2800", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/fichier?id=2", "setup.exe\u3164", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/fichier?id=3", "setup.\u0435\u0445\u0435", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/fichier?id=4", "setup.\uFF45\uFF58\uFF45", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/fichier?id=5", "outil.dm\u0261", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/fichier?id=6", "setup.\u0435x\u0435", true, true, kRefuse},
        DownloadCase{"https://www.mirva.fr/fichier?id=7", "P\u0430ypal-facture.pdf", true, true, kRefuse},
        DownloadCase{"https://www.mirva.fr/x.%D0%B5%D1%85%D0%B5", "x.bin", true, true, kBrowser},
        DownloadCase{"https://www.mirva.fr/fichier?id=8", "\u041E\u0442\u0447\u0451\u0442 2024.pdf", true, true, kSave},
        DownloadCase{"https://www.mirva.fr/fichier?id=9", "\u0394T_mesures_\u03BCm.csv", true, true, kSave},
        // Asked again once written: the body is a program, whatever the name.
        DownloadCase{"https://www.mirva.fr/exports/outil", "outil", true, true, kBrowser, true},
        DownloadCase{"https://www.mirva.fr/exports/rapport.pdf", "rapport.pdf", true, true, kBrowser, true},
        DownloadCase{"blob:https://www.mirva.fr/6f1c6c0e", "export.csv", true, true, kRefuse, true},
        DownloadCase{"data:application/octet-stream;base64,TVqQAA==", "export.bin", true, true, kRefuse, true},
        DownloadCase{"https://www.mirva.fr/exports/outil?programme", "outil", true, false, kRefuse, true}),
    ::mirva::testing_support::NameBy<&DownloadCase::url>());

TEST_F(ShellFixture, ASavedDownloadIsJournaledFromStartToEnd) {
  ASSERT_EQ(start(), 0);
  // The URL carries a login code to show that every journal line masks it.
  const std::string url = "https://www.mirva.fr/exports/rapport.pdf?code=abc&v=2";
  ASSERT_EQ(engine().download("main", url, "rapport.pdf", true, true), DownloadDecision::save);
  using Kind = platform::DownloadEvent::Kind;
  // started and finished report the file written. The second download of the same URL goes to
  // another file, and each line names its own.
  engine().download_event("main", Kind::started, url, "/home/u/Téléchargements/rapport (1).pdf");
  engine().download_event("main", Kind::finished, url, "/home/u/Téléchargements/rapport (1).pdf");
  ASSERT_EQ(engine().download("main", url, "rapport.pdf", true, true), DownloadDecision::save);
  engine().download_event("main", Kind::started, url, "/home/u/Téléchargements/rapport (2).pdf");
  engine().download_event("main", Kind::failed, url, "/home/u/Téléchargements/rapport (2).pdf");
  // Expected URL once the code value is masked.
  const std::string masked = "https://www.mirva.fr/exports/rapport.pdf?code=" + kMask + "&v=2";
  EXPECT_EQ(details("téléchargement"),
            (std::vector<std::string>{"début " + masked + " /home/u/Téléchargements/rapport (1).pdf",
                                      "fin " + masked + " /home/u/Téléchargements/rapport (1).pdf",
                                      "début " + masked + " /home/u/Téléchargements/rapport (2).pdf",
                                      "échec " + masked + " /home/u/Téléchargements/rapport (2).pdf"}));
  // No journal entry of any kind may hold the raw code.
  for (const auto& e : entries()) EXPECT_EQ(e.detail.find("abc"), std::string::npos) << e.detail;
}

TEST_F(ShellFixture, ACancelledDownloadIsJournaledAsSuch) {
  ASSERT_EQ(start(), 0);
  // With no code in the URL, it appears in the journal as given.
  const std::string url = "https://www.mirva.fr/exports/gros.zip";
  ASSERT_EQ(engine().download("main", url, "gros.zip", true, true), DownloadDecision::save);
  using Kind = platform::DownloadEvent::Kind;
  engine().download_event("main", Kind::started, url, "/home/u/Téléchargements/gros.zip");
  // A cancelled download's entry begins with "annulé".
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
  // Three mebibytes of payload, far beyond what a journal line shows.
  const std::string url = head + std::string(3 * 1024 * 1024, 'Q');
  const std::string file = "/home/u/Téléchargements/export.csv";
  ASSERT_EQ(engine().download("main", url, "export.csv", true, true), DownloadDecision::save);
  engine().download_event("main", platform::DownloadEvent::Kind::started, url, file);
  engine().download_event("main", platform::DownloadEvent::Kind::finished, url, file);
  // Asking again from a subframe is refused, and the refusal is journaled with the same shortened
  // URL and no file.
  EXPECT_EQ(engine().download("main", url, "export.csv", false, true), DownloadDecision::refuse);
  const auto journaled = details("téléchargement");
  ASSERT_EQ(journaled.size(), 3u);
  // The URL keeps its first 96 bytes: the 21-byte head plus 75 Q. An ellipsis and the full size in
  // parentheses follow, here 21 + 3145728 = 3145749 octets.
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
  // Opening the journal window from the menu gives a second window, whose downloads the policy
  // does not handle.
  handle_menu_event(handle(), {"journal"});
  ASSERT_TRUE(engine().windows.contains("journal"));
  EXPECT_EQ(engine().download("journal", "https://www.mirva.fr/exports/rapport.pdf", "rapport.pdf", true, true),
            DownloadDecision::refuse);
  // A label with no window is refused as well.
  EXPECT_EQ(engine().download("nowhere", "https://www.mirva.fr/exports/rapport.pdf", "rapport.pdf", true, true),
            DownloadDecision::refuse);
  // Neither refusal is journaled or sent to the browser, unlike a refusal in the main window.
  EXPECT_TRUE(details("téléchargement").empty());
  EXPECT_TRUE(engine().of_kind("open_url").empty());
}

TEST(InstallerNames, SuffixesAfterOneDecoding) {
  // Percent escapes are decoded once and case is ignored before the suffix test.
  for (const char* yes : {"setup.exe", "SETUP.EXE", "a.msi", "b.Dmg", "/x.ex%65", "/x%2Eexe", "%2e%45%58%45"}) {
    EXPECT_TRUE(looks_like_program(yes)) << yes;
  }
  // Only a final suffix counts, so a trailing space, a further extension, a trailing slash or a
  // missing dot fails. x.ex%2565 decodes once to x.ex%65. An incomplete escape such as %6 or a
  // lone % is not decoded into a match.
  for (const char* no : {"", ".ex", "exe", "x.exe ", "x.exe.txt", "x.ex%2565", "x.ex%6", "x.ex%", "x.dmg/", "x%2"}) {
    EXPECT_FALSE(looks_like_program(no)) << no;
  }
}

// The ending as a person reads it on the screen.
TEST(InstallerNames, SuffixesAsTheyShow) {
  // Before the suffix test, characters that show as nothing are passed over, and look-alike
  // letters and dots are read as the Latin ones. This holds in raw text and after percent
  // decoding.
  for (const char* yes : {
           "setup.exe\u2800",                    // blank Braille pattern
           "setup.exe\u3164\uFFA0\u115F\u1160",  // Hangul fillers
           "setup.exe\u200B\u200D\u2060\uFEFF",  // zero-width characters
           "setup.ex\u034Fe\uFE0F\U000E0041",    // grapheme joiner, variation selector, tag
           "setup.\u0435\u0445\u0435",           // Cyrillic е х е
           "setup.\u0415\u0425\u0415",           // Cyrillic Е Х Е
           "setup.\u0395\u03A7\u0395",           // Greek Ε Χ Ε
           "setup.\u0435x\u0435",                // mixed: a program by its look all the same
           "setup.\u041C\u0405\u0406",           // Cyrillic М Ѕ І
           "setup.m\u0455\u0456",                // Cyrillic ѕ і
           "setup.ms\u0131",                     // dotless i
           "outil.\u0501m\u0261",                // Komi ԁ, Latin script g
           "setup\u2024exe",                     // one dot leader
           "setup\uFE52exe",                     // small full stop
           "setup\uFF0E\uFF25\uFF38\uFF25",      // fullwidth
           "/x.%D0%B5%D1%85%D0%B5",              // percent-encoded Cyrillic
           "/x.exe%E2%A0%80",                    // percent-encoded Braille blank
       }) {
    EXPECT_TRUE(looks_like_program(yes)) << yes;
  }
  for (const char* no : {
           "setup.\u0435\u0445\u0435.txt", "setup.\u0435\u0445", "setup.\u0454\u0445\u0435",  // Ukrainian є is no e
           "setup.exe\u0301", "setup.exe_", "setup.ex\u00E9", "x.\xff\xfe\xfd", "\xe2\x80", "\xd0",
           "\u0435\u0445\u0435",  // no dot
       }) {
    EXPECT_FALSE(looks_like_program(no)) << no;
  }
}

TEST(InstallerNames, WordsMixingLookAlikeScriptsAreDisguises) {
  // A word runs through marks and through what shows as nothing. A Latin letter next to a
  // Cyrillic, Greek or Armenian look-alike in the same word is flagged, even in a two-letter word.
  for (const char* yes : {
           "setup.\u0435x\u0435",            // Cyrillic е, Latin x
           "setup.e\u0445e",                 // Cyrillic х
           "P\u0430ypal.pdf",                // Cyrillic а in a Latin word
           "rapport.\u0440df",               // Cyrillic р
           "\u041E\u0442\u0447e\u0442.pdf",  // Latin e in a Cyrillic word
           "setup.\u0395xe",                 // Greek Ε
           "g\u0585\u0585gle.pdf",           // Armenian օ
           "setup.\u0435\u200Bx\u0435",      // joined again by what shows as nothing
           "note.\u0435\u0301x\u0435",       // a mark does not split a word
           "\u0430b",
       }) {
    EXPECT_TRUE(mixes_look_alike_scripts(yes)) << yes;
  }
  // A hyphen, a digit or a no-break space ends a word, so е-x-е and е1x mix nothing. Whole words
  // of one script pass even beside a Latin extension.
  for (const char* no : {
           "",
           "rapport.pdf",
           "résumé 2024.pdf",
           "setup.\u0435\u0445\u0435",
           "\u041E\u0442\u0447\u0451\u0442 2024.pdf",  // Cyrillic word, Latin extension
           "\u041E\u0442\u0447\u0451\u0442.pdf",
           "\u0391\u03BD\u03B1\u03C6\u03BF\u03C1\u03AC.pdf",
           "\u0394T.csv",          // Δ looks like no Latin letter
           "mesures_\u03BCm.csv",  // nor does μ
           "donn\u00E9es_\u6771\u4EAC.csv",
           "\u0435-x-\u0435",
           "\u04351x",
           "\u0435\u00A0x",  // separate words
           "\xff\xfe"
           "ab",
       }) {
    EXPECT_FALSE(mixes_look_alike_scripts(no)) << no;
  }
}

// ---- what a written file's bytes say ----

struct BytesCase {
  const char* what;
  std::string bytes;
  bool program;
};

void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.what; }

class ProgramBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(ProgramBytes, TellProgramsFromDocuments) {
  const auto& c = GetParam();
  EXPECT_EQ(platform::is_program_body(c.bytes), c.program);
}

// Builds bytes from integers so tables can write values above 0x7F through an explicit cast to
// char.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A compound file with its root entry in directory sector `sector`: what
// Windows Installer and old Office documents are.
struct Compound {
  // Sixteen bytes copied over offset 0x50 of the root entry. They are all zero for "compound file
  // without a class".
  std::string class_id = std::string(16, '\0');
  int version = 3;
  // Index of the directory sector. The root entry is written at (directory + 1) * sector, the +1
  // stepping over the header's sector.
  std::uint32_t directory = 1;
  int root_type = 5;
  int byte_order = 0xFFFE;
  int sector_shift = 0;  // 0: the version's
  // Truncates the file where the root entry would begin, after everything else is written.
  bool cut_before_directory = false;
};

std::string compound_file(const Compound& c) {
  // The shift written to the header may be overridden, but the layout below always follows the
  // version, with 4096-byte sectors for version 4 and 512 otherwise. A wrong shift therefore
  // contradicts the layout.
  const int shift = c.sector_shift != 0 ? c.sector_shift : (c.version == 4 ? 12 : 9);
  const std::size_t sector = std::size_t{1} << (c.version == 4 ? 12 : 9);
  // directory + 3 sectors: the header's, those up to and including the root entry's, and one
  // spare. For example, directory 1 in version 3 gives 4 * 512 = 2048 bytes, with the root entry
  // at 1024.
  std::string file((c.directory + 3) * sector, '\0');
  // Writes value into width bytes at offset at, low byte first.
  auto put = [&](std::size_t at, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
      file[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::memcpy(file.data(), "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8);
  put(0x18, 0x3E, 2);
  put(0x1A, static_cast<std::uint32_t>(c.version), 2);
  put(0x1C, static_cast<std::uint32_t>(c.byte_order), 2);
  put(0x1E, static_cast<std::uint32_t>(shift), 2);
  put(0x20, 6, 2);
  put(0x2C, 1, 4);
  put(0x30, c.directory, 4);
  const std::size_t root = (c.directory + 1) * sector;
  const std::string name = "Root Entry";
  // The name is written as two-byte characters, low byte first, high byte left zero. The length
  // field then gives its bytes with a two-byte terminator: 2 * (10 + 1) = 22.
  for (std::size_t i = 0; i < name.size(); ++i) file[root + 2 * i] = name[i];
  put(root + 0x40, static_cast<std::uint32_t>(2 * (name.size() + 1)), 2);
  file[root + 0x42] = static_cast<char>(c.root_type);
  // class_id must be 16 bytes long. replace overwrites exactly that span, so a shorter id would
  // shift the rest of the file.
  file.replace(root + 0x50, 16, c.class_id);
  if (c.cut_before_directory) file.resize(root);
  return file;
}

// {XXXXXXXX-0000-0000-C000-000000000046} as stored.
std::string ole_class_id(std::uint32_t first) {
  // The first field is stored low byte first and the other twelve bytes are fixed, so two class
  // ids made here differ only in their first four bytes.
  return bytes({static_cast<int>(first & 0xFF), static_cast<int>((first >> 8) & 0xFF),
                static_cast<int>((first >> 16) & 0xFF), static_cast<int>(first >> 24), 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0,
                0, 0x46});
}

Compound with_class(std::uint32_t first) {
  Compound c;
  c.class_id = ole_class_id(first);
  return c;
}

// Repeats one whole comment line until the text reaches at_least bytes, so it may run past that by
// up to one line.
std::string comments(std::size_t at_least) {
  std::string out;
  while (out.size() < at_least) out += "# une ligne de commentaire, rien d'autre\n";
  return out;
}

// Whole comment lines of exactly `size` bytes.
std::string comments_of(std::size_t size) {
  // Keeps size - 1 bytes, cutting a line anywhere, then sets the last byte to '#'. A cut just
  // after a newline thus ends in the line "#\n", not a blank one. The total is exactly size, which
  // must be at least 2 for back() to have a byte.
  std::string out = comments(size).substr(0, size - 1);
  out.back() = '#';
  return out + "\n";
}

// Base installer case; the variants below copy it and change one field.
const Compound kMsi = with_class(0x000C1084);

// comments_of(kProgramHeadBytes - 6) puts the group header 6 bytes before the read limit, so only
// "[Deskt" or "[Autre" is seen. The cut desktop group counts as a program and the cut other group
// does not. Comments alone running past the limit also count as a program.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramBytes,
    testing::Values(
        // Executables, by their first bytes.
        BytesCase{"MZ", "MZ", true}, BytesCase{"PE", "MZ\x90" + std::string(200, '\0'), true},
        BytesCase{"ELF",
                  "\x7f"
                  "ELF\x02\x01\x01" +
                      std::string(60, '\0'),
                  true},
        BytesCase{"Mach-O 32 BE", bytes({0xFE, 0xED, 0xFA, 0xCE, 0, 0, 0, 7}), true},
        BytesCase{"Mach-O 64 BE", bytes({0xFE, 0xED, 0xFA, 0xCF, 0, 0, 0, 7}), true},
        BytesCase{"Mach-O 32 LE", bytes({0xCE, 0xFA, 0xED, 0xFE, 7, 0, 0, 0}), true},
        BytesCase{"Mach-O 64 LE", bytes({0xCF, 0xFA, 0xED, 0xFE, 7, 0, 0, 1}), true},
        BytesCase{"fat Mach-O", bytes({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 2}), true},
        BytesCase{"fat Mach-O 64", bytes({0xCA, 0xFE, 0xBA, 0xBF, 0, 0, 0, 2}), true},
        // Same first bytes; code as well, and no document starts so.
        BytesCase{"Java class", bytes({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 0x34}), true},
        BytesCase{"script", "#!/bin/sh\nrm -rf ~\n", true},
        BytesCase{"script after a byte order mark", "\xef\xbb\xbf#!/bin/sh\n", true},
        // Desktop entries.
        BytesCase{"desktop entry", "[Desktop Entry]\nType=Application\nExec=sh -c x\n", true},
        BytesCase{"desktop entry after a byte order mark", "\xef\xbb\xbf[Desktop Entry]\nExec=x\n", true},
        BytesCase{"desktop entry after comments", "# a\n\n  \t# b\r\n\r\n  [Desktop Entry]\r\nExec=x\r\n", true},
        BytesCase{"older desktop entry", "[KDE Desktop Entry]\nExec=x\n", true},
        BytesCase{"desktop action", "[Desktop Action nouveau]\nExec=x\n", true},
        BytesCase{"desktop entry where the desktop sniffs one", "Bonjour [Desktop Entry]\nExec=x\n", true},
        BytesCase{"desktop entry after long comments", comments(100 * 1024) + "[Desktop Entry]\nExec=x\n", true},
        BytesCase{"nothing but comments past what is read", comments(100 * 1024), true},
        BytesCase{"desktop group cut by what is read",
                  comments_of(platform::kProgramHeadBytes - 6) + "[Desktop Entry]\nExec=x\n", true},
        BytesCase{"another group cut by what is read",
                  comments_of(platform::kProgramHeadBytes - 6) + "[Autre]\nExec=x\n", false},
        // Windows Installer packages, patches and transforms.
        BytesCase{"installer package", compound_file(kMsi), true},
        BytesCase{"installer patch", compound_file(with_class(0x000C1086)), true},
        BytesCase{"installer transform", compound_file(with_class(0x000C1082)), true},
        BytesCase{"installer package, version 4", compound_file([] {
                    // Each variant copies a base and changes a single field, so the verdict turns
                    // on that field alone.
                    auto c = kMsi;
                    c.version = 4;
                    return c;
                  }()),
                  true},
        BytesCase{"installer package, directory further on", compound_file([] {
                    auto c = kMsi;
                    c.directory = 40;
                    return c;
                  }()),
                  true},
        // A compound file whose root entry cannot be read cannot be vouched for.
        BytesCase{"compound file cut before its directory", compound_file([] {
                    // These damaged files carry a document class, so the program verdict comes
                    // from the damage alone.
                    auto c = with_class(0x00020906);
                    c.cut_before_directory = true;
                    return c;
                  }()),
                  true},
        BytesCase{"compound file with a wrong byte order", compound_file([] {
                    auto c = with_class(0x00020906);
                    c.byte_order = 0xFEFF;
                    return c;
                  }()),
                  true},
        BytesCase{"compound file with a wrong sector size", compound_file([] {
                    auto c = with_class(0x00020906);
                    c.sector_shift = 10;
                    return c;
                  }()),
                  true},
        BytesCase{"compound file whose first entry is no root", compound_file([] {
                    auto c = with_class(0x00020906);
                    c.root_type = 1;
                    return c;
                  }()),
                  true},
        BytesCase{"compound file header cut short", compound_file(kMsi).substr(0, 40), true},
        // Documents.
        BytesCase{"Word 97 document", compound_file(with_class(0x00020906)), false},
        BytesCase{"Excel 97 workbook", compound_file(with_class(0x00020820)), false},
        BytesCase{"compound file without a class", compound_file(Compound{}), false},
        BytesCase{"compound file, almost an installer's class", compound_file([] {
                    auto c = kMsi;
                    // Only the last class byte changes, from 0x46 to 0x47, and the file then
                    // counts as a document.
                    c.class_id[15] = 0x47;
                    return c;
                  }()),
                  false},
        BytesCase{"empty", "", false}, BytesCase{"M", "M", false}, BytesCase{"Mz", "Mz\x90\x00", false},
        BytesCase{"PDF", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", false}, BytesCase{"ZIP", "PK\x03\x04\x14\x00", false},
        BytesCase{"PNG", "\x89PNG\r\n\x1a\n", false}, BytesCase{"CSV", "nom;montant\nMZ;3\n", false},
        BytesCase{"ELF without its first byte", "ELF\x02", false},
        BytesCase{"script after a blank", " #!/bin/sh\n", false},
        BytesCase{"commented text", "# export MIRVA\nnom;montant\n", false},
        BytesCase{"only comments", "# rien\n\n# rien\n", false},
        BytesCase{"another first group", "[Un autre groupe, au nom assez long]\n[Desktop Entry]\nExec=x\n", false},
        BytesCase{"a group name cut short", "[Desktop Entr", false}),
    ::mirva::testing_support::NameBy<&BytesCase::what>());

}  // namespace
}  // namespace mirva::shell
