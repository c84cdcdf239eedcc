// A hostile page against the real shell: commands by the hundred thousand,
// and requests too large or too deep to be worth reading.
#include <gtest/gtest.h>

#include <regex>

#include "harness.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

using namespace std::chrono_literals;

// Fixture directory given by the build; every test here serves it from a loopback server.
const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

// Returns the detail of the first probe entry whose detail begins with `prefix`, or nullopt. It
// searches only what the journal still holds, so a probe pushed out by later entries is not found.
std::optional<std::string> probe_starting(const ShellRun& shell, const std::string& prefix) {
  for (const auto& e : shell.entries()) {
    if (e.kind == "probe" && e.detail.rfind(prefix, 0) == 0) return e.detail;
  }
  return std::nullopt;
}

TEST(FloodE2E, AFloodIsServedInPartRefusedAtOnceAndTheShellStillAnswers) {
  constexpr long kCalls = 200000;
  Server site(kSite);
  ShellRun shell(shell::make_app_config(site.origin() + "/flood.html", {site.origin()}));
  const std::string o = site.origin();
  std::string window;
  std::uint64_t seq_before = 0;
  Driver d;
  d.wait("flood page", [&] { return shell.has_containing("probe", "load /flood.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] {
        // The last sequence number before the flood, so the number of entries added since can be
        // compared with the count of served calls.
        seq_before = shell.entries().back().seq;
        shell.eval("main", "flood(" + std::to_string(kCalls) + ")");
      })
      .wait(
          "every call settled", [&] { return probe_starting(shell, "flood ok=").has_value(); }, 90s)
      .then([&] {
        const std::string seen = *probe_starting(shell, "flood ok=");
        std::smatch m;
        // The page's report: calls served (ok), refused as busy, failed any other way, settled
        // late, and a free-form reason that is not checked.
        ASSERT_TRUE(std::regex_match(seen, m, std::regex(R"(flood ok=(\d+) busy=(\d+) other=(\d+) late=(\d+) why=.*)")))
            << seen;
        const long ok = std::stol(m[1]);
        const long busy = std::stol(m[2]);
        EXPECT_GT(ok, 0) << seen;
        EXPECT_GT(busy, 0) << seen;
        // Each call ended either served or refused as busy; none is lost.
        EXPECT_EQ(ok + busy, kCalls) << seen;
        EXPECT_EQ(m[3], "0") << seen;
        // Refusals never waited for the shell: each batch's were settled
        // within the task that made its calls.
        EXPECT_EQ(m[4], "0") << seen;

        // The journal took every served call and kept the newest 400.
        const auto entries = shell.entries();
        // The journal is full: the flood wrote more entries than it keeps.
        ASSERT_EQ(entries.size(), shell::Journal::kCapacity);
        // The kept entries are consecutive: eviction removes only from the oldest end, never from
        // the middle.
        for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i].seq, entries[i - 1].seq + 1);
        // Each served call added at least one entry, even though most were dropped: with
        // ok=150000, the last seq is at least seq_before + 150000.
        EXPECT_GE(entries.back().seq - seq_before, static_cast<std::uint64_t>(ok));
        // Every kept entry but one is a flood entry; the one other is the closing report probe.
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.kind == "flood"; }),
                  static_cast<long>(entries.size()) - 1)
            << shell.dump();
      })
      // The user is still served: the "Accueil" accelerator, and the next
      // page's own calls.
      .then([&] {
        // `--sync` waits until the window really has the focus, so the key that follows reaches it
        // and not another window.
        run_command({"xdotool", "windowfocus", "--sync", window});
        run_command({"xdotool", "key", "--clearmodifiers", "ctrl+shift+h"});
      })
      .wait("Ctrl+Shift+H goes home", [&] { return shell.has("page", "fin " + o + "/explore/events"); })
      .wait("the new page logs",
            [&] { return shell.has_containing("probe", "load /explore/events marker=" MIRVA_VERSION); });
  // Once every step is done or one times out, the loop is asked to exit with 0.
  d.start([&] { shell.handle().exit(0); });
  // Blocks in the event loop; the driver's steps run inside it, so they all finish before this
  // returns.
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

TEST(FloodE2E, OversizedAndDeeplyNestedRequestsAreRefusedAndTheShellGoesOn) {
  Server site(kSite);
  ShellRun shell(shell::make_app_config(site.origin() + "/flood.html", {site.origin()}));
  const std::string o = site.origin();
  // Each condition keeps its own copy of `name`, since it is polled long after this call returns;
  // `shell` is shared by reference.
  auto answered = [&](const std::string& name) {
    return [&shell, name] { return probe_starting(shell, "hostile " + name + " ").has_value(); };
  };
  Driver d;
  d.wait("flood page", [&] { return shell.has_containing("probe", "load /flood.html"); })
      .then([&] { shell.eval("main", "hostile()"); })
      .wait("4 MiB answered", answered("4 MiB"))
      .wait("100,000 deep answered", answered("100000 deep"))
      .wait("1,000 deep answered", answered("1000 deep"))
      .then([&] { shell.eval("main", "probe('after the hostile calls')"); })
      .wait("an ordinary call still served", [&] { return shell.has("probe", "after the hostile calls"); })
      .then([&] { shell.eval("main", "location.href = '/explore/events'"); })
      .wait("navigation still works",
            [&] { return shell.has_containing("probe", "load /explore/events marker=" MIRVA_VERSION); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // The reason each hostile request's probe must contain.
  const struct {
    const char* name;
    const char* reason;
  } kCases[] = {
      {"4 MiB", "refused: the request is too large"},
      // Deeper than the engine can write as JSON: refused before it leaves the page.
      {"100000 deep", "refused: command debug_log refused: the arguments cannot be written as JSON"},
      {"1000 deep", "refused: the request is nested deeper than 64 levels"},
  };
  for (const auto& c : kCases) {
    // The trailing space ends the case name, so each case finds only its own probe.
    const auto seen = probe_starting(shell, std::string("hostile ") + c.name + " ");
    ASSERT_TRUE(seen) << c.name;
    EXPECT_NE(seen->find(c.reason), std::string::npos) << *seen;
  }
  // No hostile request was taken in by the shell.
  EXPECT_FALSE(shell.has_containing("probe", "accepted"));
}

}  // namespace
}  // namespace mirva::e2e
