// Pages and frames that try to turn the shell against its user, on the real
// engine: what reaches the system, and what the main window loads.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

std::size_t count_prefixed(const std::vector<std::string>& list, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

TEST(HostileE2E, ScriptsAndFramesCannotReachTheSystemOrFakeTheSite) {
  Server site(kSite);
  Server other(kSite);
  ShellRun shell(shell::make_app_config(site.origin() + "/hostile.html", {site.origin()}));
  const std::string start = site.origin() + "/hostile.html";
  std::string window;
  // Coordinates inside the window: the menu bar sits above the page.
  auto click_at = [&](const char* x, const char* y) {
    return [&window, x, y] {
      run_command({"xdotool", "windowfocus", "--sync", window});
      run_command({"xdotool", "mousemove", "--window", window, "--sync", x, y, "click", "1"});
    };
  };
  auto blocked = [&](const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& e : shell.entries()) {
      if (e.kind == "navigation" && e.detail.rfind("bloquée " + prefix, 0) == 0) ++n;
    }
    return n;
  };
  Driver d;
  d.wait("hostile page", [&] { return shell.has_containing("probe", "load /hostile.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      // Twenty script-made clicks leaving the site: one reaches the browser.
      .then([&] { shell.eval("main", "flood(20)"); })
      .wait("all twenty judged",
            [&] { return shell.has("probe", "flood done") && blocked("https://external.example/script/") == 19; })
      .wait("one of them handed over",
            [&] { return count_prefixed(opened_urls(), "https://external.example/script/") == 1; })
      // A real click is never held back by what scripts did before.
      .then(click_at("100", "60"))
      .wait("the user's click handed over",
            [&] {
              const auto opened = opened_urls();
              return std::find(opened.begin(), opened.end(), "https://external.example/by-hand") != opened.end();
            })
      // A frame of another origin sends itself to the shell's own scheme.
      .then([&] { shell.eval("main", "addFrame(" + std::to_string(other.port()) + ")"); })
      .wait("the frame ran", [&] { return shell.has("probe", "iframe hostile frame ran"); })
      .wait("its deep link refused", [&] { return blocked("mirva-desktop://auth/callback?code=") == 1; })
      // One user click on the frame's target=_blank link to a data: page.
      .then(click_at("100", "220"))
      .wait("the made-up page refused", [&] { return blocked("data:text/html,") == 1; })
      .then([&] { screenshot("hostile-after"); })
      .wait("the page's calls handled", shell.settled("main"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();

  const auto opened = opened_urls();
  EXPECT_EQ(count_prefixed(opened, "https://external.example/script/"), 1u);
  EXPECT_EQ(count_prefixed(opened, "mirva-desktop:"), 0u);
  EXPECT_EQ(count_prefixed(opened, "data:"), 0u);
  // No login was completed for the attacker, and the window never left the site.
  EXPECT_FALSE(shell.has_containing("lien", "mirva-desktop")) << shell.dump();
  EXPECT_FALSE(shell.has_containing("page", "/auth/callback")) << shell.dump();
  EXPECT_FALSE(shell.has_containing("page", "data:")) << shell.dump();
  EXPECT_FALSE(shell.has_containing("probe", "ATTACKER"));
  EXPECT_EQ(shell.count("page", "fin " + start), 1u) << shell.dump();
}

}  // namespace
}  // namespace mirva::e2e
