// Names and files of downloads: what any server or page suggests becomes one
// safe file in the download folder, and no existing file is ever replaced.
#include "platform/gtk/download_files.h"

#include <glib.h>
#include <gtest/gtest.h>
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
                    NameCase{"\xff\xfe.txt", "\uFFFD\uFFFD.txt"}),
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

TEST_F(DownloadFiles, AFileIsWrittenAsPartThenMovedIntoPlace) {
  auto reserved = reserve_download(folder_, "rapport.pdf");  // the folder is made too
  ASSERT_TRUE(reserved.has_value()) << reserved.error().message;
  EXPECT_EQ(reserved.value().final_path, folder_ / "rapport.pdf");
  EXPECT_EQ(reserved.value().part, folder_ / "rapport.pdf.part");
  EXPECT_EQ(names(), std::vector<std::string>{"rapport.pdf.part"});
  write(reserved.value().part, "contenu");
  auto published = publish_download(reserved.value(), "rapport.pdf");
  ASSERT_TRUE(published.has_value()) << published.error().message;
  EXPECT_EQ(published.value(), folder_ / "rapport.pdf");
  EXPECT_EQ(names(), std::vector<std::string>{"rapport.pdf"});
  EXPECT_EQ(read(folder_ / "rapport.pdf"), "contenu");
}

TEST_F(DownloadFiles, TakenNamesAreSkippedAndNothingIsReplaced) {
  fs::create_directories(folder_);
  write(folder_ / "notes.txt", "à garder");
  // A link planted where the next name would go, pointing at a file elsewhere.
  write(dir_ / "cible", "intact");
  fs::create_symlink(dir_ / "cible", folder_ / "notes (1).txt.part");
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
  write(first.value().part, "premier");
  auto published = publish_download(first.value(), "notes.txt");
  ASSERT_TRUE(published.has_value()) << published.error().message;
  EXPECT_EQ(published.value(), folder_ / "notes (5).txt");  // (4) is the second one's

  EXPECT_EQ(read(folder_ / "notes.txt"), "à garder");
  EXPECT_EQ(read(folder_ / "notes (3).txt"), "arrivé entre-temps");
  EXPECT_EQ(read(folder_ / "notes (5).txt"), "premier");
  EXPECT_EQ(read(dir_ / "cible"), "intact");
  EXPECT_FALSE(fs::exists(first.value().part));

  discard_download(second.value());
  EXPECT_FALSE(fs::exists(second.value().part));
  EXPECT_EQ(names(), (std::vector<std::string>{"notes (1).txt.part", "notes (2).txt", "notes (3).txt", "notes (5).txt",
                                               "notes.txt"}));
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
