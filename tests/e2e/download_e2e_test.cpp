// Downloads for real: WebKitGTK under a private Xvfb, the fixture site on
// loopback, the download folder a fresh one of the test's own home.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "harness.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kSite = MIRVA_E2E_FIXTURES;
constexpr const char* kKind = "téléchargement";

platform::AppConfig config_for(const Server& site, const std::string& start_path) {
  return shell::make_app_config(site.origin() + start_path, {site.origin()});
}

fs::path downloads() { return Environment::home() / "downloads"; }

// The download folder as names, sorted; empty when it does not exist.
std::vector<std::string> downloaded() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(downloads(), ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t count_with_prefix(const ShellRun& shell, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& e : shell.entries()) n += e.kind == kKind && e.detail.rfind(prefix, 0) == 0;
  return n;
}

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(downloads(), ec);
  }
};

// A click of the user, through the X server's test extension as a mouse
// would: on the fixture page the link covers the whole view. (No "--sync":
// it waits for a move, and the pointer may be there already.)
void click_in(const std::string& window) {
  run_command({"xdotool", "mousemove", "--window", window, "400", "300", "click", "1"});
}

TEST_F(Downloads, NothingWithoutTheUserInTheTopDocument) {
  Server site(kSite);
  Server other(kSite);
  ShellRun shell(config_for(site, "/piege.html"));
  const std::string o = site.origin();
  constexpr int kFrames = 30;
  // Evaluated by the test, which WebKit itself counts as a user gesture: only
  // the platform's own check of the click stops these.
  Driver d;
  d.wait("trap page", [&] { return shell.has_containing("probe", "load /piege.html"); })
      .then([&] {
        shell.eval("main", "trap.frames(" + std::to_string(other.port()) + ", " + std::to_string(kFrames) + ")");
      })
      .wait("every frame's attachment refused",
            [&] { return count_with_prefix(shell, "refusé " + other.origin() + "/attachment/cadre-") == kFrames; })
      .then([&] { shell.eval("main", "trap.scriptClick()"); })
      .wait("script click refused", [&] { return shell.has(kKind, "refusé " + o + "/attachment/piege-script.txt"); })
      .then([&] { shell.eval("main", "trap.blob()"); })
      .wait("script-made blob refused", [&] { return shell.has_containing(kKind, "refusé blob:" + o + "/"); })
      .then([&] { shell.eval("main", "trap.sameOriginFrame()"); })
      .wait("a frame's own click refused",
            [&] { return shell.has(kKind, "refusé " + o + "/attachment/piege-cadre.txt"); })
      .then([&] { shell.eval("main", "trap.navigate()"); })
      .wait("script navigation to an attachment refused",
            [&] { return shell.has(kKind, "refusé " + o + "/attachment/piege-navigation.txt"); })
      // The page is still there and answers.
      .then([&] { shell.eval("main", "probe('still ' + location.pathname)"); })
      .wait("the page stayed", [&] { return shell.has("probe", "still /piege.html"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(downloaded(), std::vector<std::string>{}) << shell.dump();
  EXPECT_EQ(count_with_prefix(shell, "début"), 0u) << shell.dump();
  EXPECT_EQ(count_with_prefix(shell, "refusé"), static_cast<std::size_t>(kFrames) + 4) << shell.dump();
  EXPECT_TRUE(opened_urls().empty());
  EXPECT_FALSE(shell.has_containing("page", o + "/attachment/")) << shell.dump();
}

TEST_F(Downloads, AClickOnAnAttachmentLinkSavesIt) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/telechargement.html?href=/attachment/rapport.txt"));
  const std::string url = site.origin() + "/attachment/rapport.txt";
  const fs::path file = downloads() / "rapport.txt";
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("download finished", [&] { return shell.has(kKind, "fin " + url + " " + file.string()); })
      .then([&] { screenshot("e2e-download"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(downloaded(), std::vector<std::string>{"rapport.txt"});
  EXPECT_EQ(read_text(file), "contenu de rapport.txt\n");
  EXPECT_TRUE(shell.has(kKind, "début " + url + " " + file.string())) << shell.dump();
  // The page stays; the file was never a page of the window.
  EXPECT_FALSE(shell.has_containing("page", url)) << shell.dump();
}

TEST_F(Downloads, AnInstallerGoesToTheBrowserNotToDisk) {
  Server site(kSite);
  // The path says nothing; the server's file name does.
  ShellRun shell(config_for(site, "/telechargement.html?download=&href=%2Fattachment%2Foutil%3Fnom%3Doutil.exe"));
  const std::string url = site.origin() + "/attachment/outil?nom=outil.exe";
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("handed to the browser", [&] {
        const auto opened = opened_urls();
        return std::find(opened.begin(), opened.end(), url) != opened.end();
      });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_TRUE(shell.has(kKind, "navigateur " + url)) << shell.dump();
  EXPECT_EQ(downloaded(), std::vector<std::string>{});
  EXPECT_EQ(count_with_prefix(shell, "début"), 0u) << shell.dump();
}

TEST_F(Downloads, AnExistingFileIsNeverOverwritten) {
  Server site(kSite);
  fs::create_directories(downloads());
  std::ofstream(downloads() / "notes.txt") << "à garder\n";
  ShellRun shell(config_for(site, "/telechargement.html?download=&href=/attachment/notes.txt"));
  const std::string url = site.origin() + "/attachment/notes.txt";
  const fs::path second = downloads() / "notes (1).txt";
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("download finished beside it", [&] { return shell.has(kKind, "fin " + url + " " + second.string()); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(downloaded(), (std::vector<std::string>{"notes (1).txt", "notes.txt"}));
  EXPECT_EQ(read_text(downloads() / "notes.txt"), "à garder\n");
  EXPECT_EQ(read_text(second), "contenu de notes.txt\n");
}

}  // namespace
}  // namespace mirva::e2e
