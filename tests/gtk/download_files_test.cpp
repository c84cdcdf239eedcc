// Names and files of downloads: what any server or page suggests becomes one
// safe file in the download folder, and no existing file is ever replaced.
#include "platform/gtk/download_files.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "param_name.h"

namespace mirva::platform::gtk {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string suggested;
  std::string expected;
};

class SafeNames : public testing::TestWithParam<NameCase> {};

TEST_P(SafeNames, BecomeOneHarmlessFileName) {
  const auto& c = GetParam();
  const std::string name = safe_file_name(c.suggested);
  EXPECT_EQ(name, c.expected);
  EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr));
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_NE(name.front(), '.');
  EXPECT_LE(name.size(), kMaxNameBytes);
  EXPECT_EQ(safe_file_name(name), name) << "a safe name stays as it is";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SafeNames,
    testing::Values(NameCase{"rapport.pdf", "rapport.pdf"}, NameCase{"résumé 2024.pdf", "résumé 2024.pdf"},
                    NameCase{"../../.bashrc", "_.._.bashrc"}, NameCase{"/etc/passwd", "_etc_passwd"},
                    NameCase{"..\\..\\x.txt", "_.._x.txt"}, NameCase{".hidden", "hidden"},
                    NameCase{" . .profile", "profile"}, NameCase{"...", "download"}, NameCase{"", "download"},
                    NameCase{"   ", "download"}, NameCase{"a\nb\tc\r.txt", "abc.txt"},
                    NameCase{std::string("a\0b.txt", 7), "ab.txt"}, NameCase{"x\x7f\u0085y.txt", "xy.txt"},
                    // A right-to-left override shows "rapportexe.txt" for what is an .exe.
                    NameCase{"rapport\u202Etxt.exe", "rapporttxt.exe"}, NameCase{"a\u200Bb\uFEFF.txt", "ab.txt"},
                    NameCase{"  x.txt  ", "x.txt"}, NameCase{"x.exe.", "x.exe"}, NameCase{"x.exe . .", "x.exe"},
                    NameCase{"\xff\xfe.txt", "\uFFFD\uFFFD.txt"},
                    // What shows as nothing after the ending: Braille blank, Hangul
                    // fillers (U+3164 and its halfwidth form are U+1160 in NFKC),
                    // grapheme joiner, variation selectors, Mongolian free
                    // variation selectors, Khmer inherent vowels.
                    NameCase{"setup.exe\u2800", "setup.exe"}, NameCase{"setup.exe\u3164", "setup.exe"},
                    NameCase{"setup.exe\uFFA0", "setup.exe"}, NameCase{"setup.exe\u115F\u1160", "setup.exe"},
                    NameCase{"set\u034Fup.ex\uFE0Fe\U000E0100", "setup.exe"}, NameCase{"setup.exe\u180B", "setup.exe"},
                    NameCase{"setup.exe\u17B4\u17B5", "setup.exe"}, NameCase{"setup.exe\u2800.", "setup.exe"},
                    NameCase{"\u3164\u2800", "download"}, NameCase{"x.exe\u3000", "x.exe"},
                    // Compatibility forms are what they stand for.
                    NameCase{"setup\uFF0E\uFF45\uFF58\uFF45", "setup.exe"}, NameCase{"setup\u2024exe", "setup.exe"},
                    NameCase{"x\uFF0Fy.txt", "x_y.txt"}, NameCase{"\uFF0E\uFF0E\uFF0Fetc", "_etc"},
                    NameCase{"\uFB01chier.pdf", "fichier.pdf"}, NameCase{"re\u0301sume\u0301.pdf", "résumé.pdf"},
                    // Other scripts stay as they are: the application judges them.
                    NameCase{"setup.\u0435x\u0435", "setup.\u0435x\u0435"},
                    NameCase{"\u041E\u0442\u0447\u0451\u0442.pdf", "\u041E\u0442\u0447\u0451\u0442.pdf"}),
    ::mirva::testing_support::NameBy<&NameCase::suggested>());

TEST(SafeNamesLength, LongNamesKeepTheirExtensionAndWholeCharacters) {
  const std::string ascii = safe_file_name(std::string(300, 'a') + ".pdf");
  EXPECT_EQ(ascii.size(), kMaxNameBytes);
  EXPECT_EQ(ascii.substr(ascii.size() - 4), ".pdf");
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "é";
  const std::string cut = safe_file_name(accents + ".txt");
  EXPECT_LE(cut.size(), kMaxNameBytes);
  EXPECT_GE(cut.size(), kMaxNameBytes - 1);
  EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr));
  EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");
  // A "name" that is all extension is cut like any other.
  EXPECT_EQ(safe_file_name("x." + std::string(400, 'b')).size(), kMaxNameBytes);
}

TEST(NumberedNames, NumberGoesBeforeTheExtension) {
  EXPECT_EQ(numbered_name("rapport.pdf", 0), "rapport.pdf");
  EXPECT_EQ(numbered_name("rapport.pdf", 2), "rapport (2).pdf");
  EXPECT_EQ(numbered_name("archive.tar.gz", 1), "archive.tar (1).gz");
  EXPECT_EQ(numbered_name("README", 1), "README (1)");
  EXPECT_EQ(numbered_name("x.averyveryverylongextension", 1), "x.averyveryverylongextension (1)");
}

class DownloadFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("mirva-downloads-" + std::to_string(rd()) + std::to_string(rd()));
    folder_ = dir_ / "Téléchargements";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
  fs::path folder_;
};

TEST_F(DownloadFiles, AFileIsWrittenInAPrivatePartFolderThenMovedIntoPlace) {
  auto reserved = reserve_download(folder_, "rapport.pdf");  // the folder is made too
  ASSERT_TRUE(reserved.has_value()) << reserved.error().message;
  const Reservation& r = reserved.value();
  EXPECT_EQ(r.final_path, folder_ / "rapport.pdf");
  EXPECT_EQ(r.part, folder_ / "rapport.pdf.part");
  EXPECT_EQ(r.file, folder_ / "rapport.pdf.part" / "rapport.pdf");
  EXPECT_EQ(names(), std::vector<std::string>{"rapport.pdf.part"});
  // Nobody else's, and empty.
  struct stat st {};
  ASSERT_EQ(::lstat(r.part.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_empty(r.part));
  write(r.file, "contenu");
  auto published = publish_download(r, "rapport.pdf");
  ASSERT_TRUE(published.has_value()) << published.error().message;
  EXPECT_EQ(published.value(), folder_ / "rapport.pdf");
  EXPECT_EQ(names(), std::vector<std::string>{"rapport.pdf"});
  EXPECT_EQ(read(folder_ / "rapport.pdf"), "contenu");
}

TEST_F(DownloadFiles, TakenNamesAreSkippedAndNothingIsReplaced) {
  fs::create_directories(folder_);
  write(folder_ / "notes.txt", "à garder");
  // A link planted where the next name's private folder would go, pointing
  // at a folder elsewhere.
  fs::create_directories(dir_ / "ailleurs");
  fs::create_symlink(dir_ / "ailleurs", folder_ / "notes (1).txt.part");
  fs::create_symlink(dir_ / "absent", folder_ / "notes (2).txt");  // dangling: taken all the same

  auto first = reserve_download(folder_, "notes.txt");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first.value().final_path, folder_ / "notes (3).txt");
  // A second download of the same name while the first is under way.
  auto second = reserve_download(folder_, "notes.txt");
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second.value().final_path, folder_ / "notes (4).txt");

  // Someone saves "notes (3).txt" before the first download ends.
  write(folder_ / "notes (3).txt", "arrivé entre-temps");
  write(first.value().file, "premier");
  auto published = publish_download(first.value(), "notes.txt");
  ASSERT_TRUE(published.has_value()) << published.error().message;
  EXPECT_EQ(published.value(), folder_ / "notes (5).txt");  // (4) is the second one's

  EXPECT_EQ(read(folder_ / "notes.txt"), "à garder");
  EXPECT_EQ(read(folder_ / "notes (3).txt"), "arrivé entre-temps");
  EXPECT_EQ(read(folder_ / "notes (5).txt"), "premier");
  EXPECT_TRUE(fs::is_empty(dir_ / "ailleurs"));
  EXPECT_FALSE(fs::exists(first.value().part));

  write(second.value().file, "à moitié");
  discard_download(second.value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(second.value().part)));
  EXPECT_EQ(names(), (std::vector<std::string>{"notes (1).txt.part", "notes (2).txt", "notes (3).txt", "notes (5).txt",
                                               "notes.txt"}));
}

// What WebKitGTK does with its destination, as it does it (seen with strace
// on 2.50): the destination made exclusively, then "<destination>.wkdownload"
// opened over whatever has that name (a link followed, a file kept as "~"),
// the body written there and renamed to the destination.
bool write_as_webkit_does(const fs::path& destination, const std::string& body) {
  GFile* file = g_file_new_for_path(destination.c_str());
  GFileOutputStream* created = g_file_create(file, G_FILE_CREATE_NONE, nullptr, nullptr);
  if (created != nullptr) g_object_unref(created);
  const std::string writing = destination.string() + ".wkdownload";
  GFile* intermediate = g_file_new_for_path(writing.c_str());
  GFileOutputStream* out = g_file_replace(intermediate, nullptr, TRUE, G_FILE_CREATE_NONE, nullptr, nullptr);
  bool ok = created != nullptr && out != nullptr;
  if (out != nullptr) {
    ok = ok && g_output_stream_write_all(G_OUTPUT_STREAM(out), body.data(), body.size(), nullptr, nullptr, nullptr);
    ok = g_output_stream_close(G_OUTPUT_STREAM(out), nullptr, nullptr) && ok;
    g_object_unref(out);
  }
  ok = ok && g_file_move(intermediate, file, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, nullptr);
  g_object_unref(intermediate);
  g_object_unref(file);
  return ok;
}

struct PlantCase {
  const char* what;
  const char* planted;   // its name in the download folder
  const char* kind;      // "link" (to the victim), "file" or "folder"
  const char* saved_as;  // where the download ends up
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.what; }

class PlantedNames : public DownloadFiles, public testing::WithParamInterface<PlantCase> {};

// Whatever was put in the download folder beforehand under a name the engine
// writes through: the download is saved beside it, and it is left as it was.
TEST_P(PlantedNames, AreNeitherWrittenThroughNorMovedAside) {
  const auto& c = GetParam();
  fs::create_directories(folder_);
  const fs::path victim = dir_ / "victime";
  write(victim, "à garder");
  const fs::path planted = folder_ / c.planted;
  const std::string kind = c.kind;
  if (kind == "link") fs::create_symlink(victim, planted);
  if (kind == "file") write(planted, "à garder aussi");
  if (kind == "folder") fs::create_directories(planted);
  if (kind == "folder holding a link") {
    fs::create_directories(planted);
    fs::create_symlink(victim, planted / "rapport.txt.wkdownload");
    fs::create_symlink(victim, planted / "rapport.txt");
  }

  auto reserved = reserve_download(folder_, "rapport.txt");
  ASSERT_TRUE(reserved.has_value()) << reserved.error().message;
  ASSERT_TRUE(write_as_webkit_does(reserved.value().file, "le rapport"));
  auto published = publish_download(reserved.value(), "rapport.txt");
  ASSERT_TRUE(published.has_value()) << published.error().message;

  EXPECT_EQ(published.value(), folder_ / c.saved_as);
  EXPECT_EQ(read(folder_ / c.saved_as), "le rapport");
  EXPECT_FALSE(fs::is_symlink(folder_ / c.saved_as));
  EXPECT_EQ(read(victim), "à garder");
  if (kind == "link") EXPECT_EQ(fs::read_symlink(planted), victim);
  if (kind == "file") EXPECT_EQ(read(planted), "à garder aussi");
  if (kind == "folder") EXPECT_TRUE(fs::is_directory(fs::symlink_status(planted)) && fs::is_empty(planted));
  std::vector<std::string> expected = {c.planted, c.saved_as};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected) << "nothing moved aside, nothing left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedNames,
    testing::Values(
        PlantCase{"link at the engine's former intermediate name", "rapport.txt.part.wkdownload", "link",
                  "rapport.txt"},
        PlantCase{"file at the engine's former intermediate name", "rapport.txt.part.wkdownload", "file",
                  "rapport.txt"},
        PlantCase{"folder at the engine's former intermediate name", "rapport.txt.part.wkdownload", "folder",
                  "rapport.txt"},
        PlantCase{"link at the final name's intermediate name", "rapport.txt.wkdownload", "link", "rapport.txt"},
        PlantCase{"file at the final name's intermediate name", "rapport.txt.wkdownload", "file", "rapport.txt"},
        PlantCase{"link as the private folder", "rapport.txt.part", "link", "rapport (1).txt"},
        PlantCase{"file as the private folder", "rapport.txt.part", "file", "rapport (1).txt"},
        PlantCase{"folder as the private folder", "rapport.txt.part", "folder", "rapport (1).txt"},
        PlantCase{"a private folder made beforehand, links inside", "rapport.txt.part", "folder holding a link",
                  "rapport (1).txt"}),
    ::mirva::testing_support::NameBy<&PlantCase::what>());

TEST_F(DownloadFiles, OnlyARegularFileIsMovedIntoPlace) {
  write((fs::create_directories(dir_), dir_ / "victime"), "à garder");
  auto reserved = reserve_download(folder_, "rapport.txt");
  ASSERT_TRUE(reserved.has_value()) << reserved.error().message;
  const Reservation& r = reserved.value();
  // Something other than the engine's file in its place.
  fs::create_symlink(dir_ / "victime", r.file);
  EXPECT_FALSE(written_program(r).has_value());
  EXPECT_FALSE(publish_download(r, "rapport.txt").has_value());
  discard_download(r);
  EXPECT_EQ(read(dir_ / "victime"), "à garder");
  EXPECT_TRUE(names().empty());
}

TEST_F(DownloadFiles, AWrittenProgramIsToldByItsBytes) {
  auto reserved = reserve_download(folder_, "outil");
  ASSERT_TRUE(reserved.has_value()) << reserved.error().message;
  write(reserved.value().file, std::string("MZ\x90\x00", 4) + std::string(300, '\0'));
  auto program = written_program(reserved.value());
  ASSERT_TRUE(program.has_value()) << program.error().message;
  EXPECT_TRUE(program.value());
  write(reserved.value().file, "%PDF-1.7\n");
  program = written_program(reserved.value());
  ASSERT_TRUE(program.has_value()) << program.error().message;
  EXPECT_FALSE(program.value());
}

// A failed or cancelled download leaves nothing: not its file, not what the
// engine wrote beside it, not its folder. Only what another hand put there stays.
TEST_F(DownloadFiles, DiscardingRemovesTheEnginesFilesAndTheFolder) {
  auto reserved = reserve_download(folder_, "gros.bin");
  ASSERT_TRUE(reserved.has_value()) << reserved.error().message;
  const Reservation& r = reserved.value();
  write(r.file, "");
  write(r.file.string() + ".wkdownload", "à moitié");
  discard_download(r);
  EXPECT_TRUE(names().empty());

  auto again = reserve_download(folder_, "gros.bin");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  write(again.value().file, "");
  write(again.value().part / "autre", "pas à lui");
  discard_download(again.value());
  EXPECT_EQ(read(again.value().part / "autre"), "pas à lui");
  EXPECT_FALSE(fs::exists(again.value().file));
}

TEST_F(DownloadFiles, AFolderThatCannotBeMadeIsAnError) {
  fs::create_directories(dir_);
  write(dir_ / "fichier", "");
  EXPECT_FALSE(reserve_download(dir_ / "fichier" / "sous", "x.txt").has_value());
}

TEST_F(DownloadFiles, TheFolderIsTheUsersDownloadFolderElseDownloads) {
  // This process's own home: GLib reads it once.
  fs::create_directories(dir_ / "config");
  ::setenv("HOME", dir_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  auto configure = [&](const std::string& line) {
    write(dir_ / "config/user-dirs.dirs", line);
    g_reload_user_special_dirs_cache();
  };
  if (fs::path(g_get_home_dir()) != dir_) GTEST_SKIP() << "GLib read another home before this test";
  configure("XDG_DOWNLOAD_DIR=\"" + folder_.string() + "\"\n");
  EXPECT_EQ(download_folder(), folder_);
  configure("XDG_DOWNLOAD_DIR=\"$HOME/Mes téléchargements\"\n");
  EXPECT_EQ(download_folder(), dir_ / "Mes téléchargements");
  // xdg-user-dirs' way of saying the folder is turned off.
  configure("XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(download_folder(), dir_ / "Downloads");
  configure("");
  EXPECT_EQ(download_folder(), dir_ / "Downloads");
}

}  // namespace
}  // namespace mirva::platform::gtk

namespace mirva::platform::gtk {
namespace {

// What "open" and "show in folder" may hand over: the file the download put
// in place, and nothing that took its name since.
TEST_F(DownloadFiles, OnlyTheSavedFileItselfIsStillThere) {
  fs::create_directories(folder_);
  const fs::path file = folder_ / "rapport.pdf";
  write(file, "pdf");
  const auto saved = saved_file(file);
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(still_there(*saved));
  // Moved away and back: the same file.
  fs::rename(file, folder_ / "ailleurs.pdf");
  EXPECT_FALSE(still_there(*saved));
  fs::rename(folder_ / "ailleurs.pdf", file);
  EXPECT_TRUE(still_there(*saved));
  // Another file put over its name.
  write(folder_ / "autre", "autre");
  fs::rename(folder_ / "autre", file);
  EXPECT_FALSE(still_there(*saved));
  // A link to the original in its place.
  write(folder_ / "original.pdf", "pdf");
  const auto original = saved_file(folder_ / "original.pdf");
  ASSERT_TRUE(original.has_value());
  fs::remove(folder_ / "original.pdf");
  fs::rename(folder_ / "rapport.pdf", folder_ / "cible.pdf");
  fs::create_symlink(folder_ / "cible.pdf", folder_ / "original.pdf");
  EXPECT_FALSE(still_there(*original));
  fs::remove(folder_ / "original.pdf");
  EXPECT_FALSE(still_there(*original));
}

TEST_F(DownloadFiles, NothingButARegularFileByItsFullPathIsSaved) {
  fs::create_directories(folder_ / "dossier");
  write(folder_ / "vrai.txt", "x");
  fs::create_symlink(folder_ / "vrai.txt", folder_ / "lien.txt");
  EXPECT_TRUE(saved_file(folder_ / "vrai.txt").has_value());
  EXPECT_FALSE(saved_file(folder_ / "lien.txt").has_value());
  EXPECT_FALSE(saved_file(folder_ / "dossier").has_value());
  EXPECT_FALSE(saved_file(folder_ / "absent.txt").has_value());
  EXPECT_FALSE(saved_file("vrai.txt").has_value());
}

}  // namespace
}  // namespace mirva::platform::gtk
