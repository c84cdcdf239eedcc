// Permission requests for real: WebKitGTK under a private Xvfb, the fixture
// site on loopback, the answers file in the test's own home.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.h"
#include "shell/config.h"
#include "shell/menu.h"
#include "shell/permissions.h"

namespace mirva::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kSite = MIRVA_E2E_FIXTURES;

platform::AppConfig config_for(const Server& site, const std::string& path) {
  return shell::make_app_config(site.origin() + path, {site.origin()});
}

fs::path answers_file() { return Environment::home() / "config" / "fr.mirva.desktop" / shell::kPermissionsFileName; }

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    fs::remove(answers_file(), ec);
  }
};

// Asked, answered "Autoriser" in the dialog, remembered for the next run;
// then forgotten through the menu item, and asked again.
TEST_F(Permissions, TheServiceIsAskedOnceAndTheResetAsksAgain) {
  Server site(kSite);
  const std::string host_question = "127.0.0.1 souhaite vous envoyer des notifications.";
  const std::string granted = "notifications " + site.origin() + " accordée";
  {
    ShellRun shell(config_for(site, "/autorisation.html"));
    std::vector<std::string> questions;
    Driver d;
    d.wait("page", [&] { return shell.has_containing("probe", "load /autorisation.html"); })
        .then([&] { shell.eval("main", "perm.ask()"); })
        .wait("the dialog", [&] { return !(questions = shell.engine().questions("main")).empty(); })
        .wait("dialog mapped", [&] { return !find_window("MIRVA").empty(); })
        .then([&] { screenshot("e2e-permission-dialog"); })
        .then([&] { EXPECT_TRUE(shell.engine().respond("main", platform::Answer::accepted)); })
        .wait("the page got it", [&] { return shell.has("probe", "notifications granted granted"); });
    d.start([&] { shell.handle().exit(0); });
    EXPECT_EQ(shell.run(), 0);
    EXPECT_FALSE(d.failed()) << shell.dump();
    EXPECT_EQ(questions, std::vector<std::string>{host_question});
    EXPECT_EQ(shell.count("permission", granted), 1u) << shell.dump();
    EXPECT_TRUE(fs::is_regular_file(answers_file()));
  }
  {
    ShellRun shell(config_for(site, "/autorisation.html"));
    bool asked = false;
    Driver d;
    d.wait("page", [&] { return shell.has_containing("probe", "load /autorisation.html"); })
        .then([&] { shell.eval("main", "perm.ask()"); })
        .wait("granted without a dialog",
              [&] {
                asked = asked || !shell.engine().questions("main").empty();
                return shell.has("probe", "notifications granted granted");
              })
        .then([&] { shell::handle_menu_event(shell.handle(), {"reset-permissions"}); })
        .wait("the file gone", [&] { return !fs::exists(answers_file()); })
        .wait("page again", [&] { return shell.count("probe", "load /autorisation.html permission=default") == 2; })
        .then([&] { shell.eval("main", "perm.ask()"); })
        .wait("asked again", [&] { return !shell.engine().questions("main").empty(); })
        .then([&] { EXPECT_TRUE(shell.engine().respond("main", platform::Answer::refused)); })
        .wait("the page refused", [&] { return shell.has("probe", "notifications denied denied"); });
    d.start([&] { shell.handle().exit(0); });
    EXPECT_EQ(shell.run(), 0);
    EXPECT_FALSE(d.failed()) << shell.dump();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(shell.has("permission", granted)) << shell.dump();
    EXPECT_TRUE(shell.has("permission", "réinitialisées")) << shell.dump();
    EXPECT_TRUE(shell.has("permission", "notifications " + site.origin() + " refusée")) << shell.dump();
  }
}

// A frame asking, on the user's click, gets no dialog and no permission, even
// when the service itself holds one, whatever the frame's origin.
struct FrameCase {
  const char* name;
  bool same_origin;
};

class FramePermissions : public Permissions, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FramePermissions, AreRefusedWithoutADialog) {
  Server site(kSite);
  Server other(kSite);
  fs::create_directories(answers_file().parent_path());
  std::ofstream(answers_file()) << "{\"" << site.origin() << "\": {\"notifications\": true}}";
  const int frame_port = GetParam().same_origin ? site.port() : other.port();
  ShellRun shell(config_for(site, "/autorisation.html?cadre=" + std::to_string(frame_port)));
  bool asked = false;
  std::string window;
  Driver d;
  d.wait("the frame", [&] { return shell.has("probe", "iframe cadre prêt"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      // A real click of the user in the frame, through the X server.
      .then([&] { run_command({"xdotool", "mousemove", "--window", window, "400", "300", "click", "1"}); })
      .wait("the frame's answer", [&] {
        asked = asked || !shell.engine().questions("main").empty();
        return shell.has_containing("probe", "iframe cadre notifications");
      });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_FALSE(asked);
  EXPECT_TRUE(shell.has("probe", "iframe cadre notifications denied")) << shell.dump();
  EXPECT_FALSE(shell.has_containing("permission", "accordée")) << shell.dump();
  // What the shell heard of it.
  const std::size_t refused = shell.count("permission", "notifications " + site.origin() + " refusée");
  EXPECT_EQ(refused, GetParam().same_origin ? 1u : 0u) << shell.dump();
}

INSTANTIATE_TEST_SUITE_P(Table, FramePermissions,
                         ::testing::Values(FrameCase{"another_origin", false}, FrameCase{"the_same_origin", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirva::e2e
