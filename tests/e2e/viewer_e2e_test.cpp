// The journal viewer in the shell's own engine: what it shows, how it
// colours, copies and clears, and that it never paints an entry twice.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "shell/config.h"
#include "shell/menu.h"

namespace mirva::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

// Reads the viewer's rows: [[className, text, color], ...] and the failure flag.
constexpr const char* kReadRows =
    "JSON.stringify({rows: Array.from(document.getElementById('out').children).map(function (r) {"
    "  return [r.className, r.textContent, getComputedStyle(r).color, r.children.length]; }),"
    " failed: document.getElementById('out').dataset.failed || '',"
    " issued: window.__issued || 0, settled: window.__settled || 0,"
    " header: getComputedStyle(document.querySelector('header') || document.body.firstElementChild).position})";

struct View {
  std::vector<std::array<std::string, 3>> rows;
  std::vector<int> child_elements;
  std::string failed;
  std::string header_position;
  // Replies of the bridge the page began to wait on, and that it got, once
  // they are slowed down (below).
  int issued = 0;
  int settled = 0;
};

class Viewer {
 public:
  explicit Viewer(ShellRun& shell) : shell_(shell) {}
  // Starts a read; `latest()` holds the last one that came back.
  void refresh() {
    const int id = ++started_;
    shell_.engine().evaluate("journal", kReadRows, [this, id](std::optional<std::string> result) {
      if (!result) return;
      auto outer = json::parse(*result, nullptr, false);
      if (!outer.is_string()) return;
      auto doc = json::parse(outer.get<std::string>(), nullptr, false);
      if (!doc.is_object()) return;
      View v;
      for (const auto& r : doc["rows"]) {
        v.rows.push_back({r[0].get<std::string>(), r[1].get<std::string>(), r[2].get<std::string>()});
        v.child_elements.push_back(r[3].get<int>());
      }
      v.failed = doc["failed"].get<std::string>();
      v.header_position = doc["header"].get<std::string>();
      v.issued = doc["issued"].get<int>();
      v.settled = doc["settled"].get<int>();
      latest_ = std::move(v);
      ++reads_;
      answered_ = std::max(answered_, id);
    });
  }
  // Polls with fresh reads until `check` holds on one.
  std::function<bool()> until(std::function<bool(const View&)> check) {
    return [this, check] {
      const bool ok = reads_ > 0 && check(latest_);
      refresh();
      return ok;
    };
  }
  // Holds once a read started after the first poll came back: `latest()`
  // is the view as it is now.
  std::function<bool()> fresh() {
    auto want = std::make_shared<int>(0);
    return [this, want] {
      if (*want == 0) *want = started_ + 1;
      if (answered_ >= *want) return true;
      refresh();
      return false;
    };
  }
  const View& latest() const { return latest_; }

 private:
  ShellRun& shell_;
  View latest_;
  int reads_ = 0;
  int started_ = 0;
  int answered_ = 0;
};

std::vector<std::string> texts(const View& v) {
  std::vector<std::string> out;
  for (const auto& r : v.rows) out.push_back(r[1]);
  return out;
}

bool unique(const View& v) {
  auto t = texts(v);
  std::sort(t.begin(), t.end());
  return std::adjacent_find(t.begin(), t.end()) == t.end();
}

TEST(ViewerE2E, ShowsColoursCopiesAndClears) {
  Server site(kSite);
  ShellRun shell(shell::make_app_config(site.origin() + "/auth/login", {site.origin()}));
  auto& journal = *shell.handle().state<shell::Journal>();
  Viewer viewer(shell);
  std::string clipboard;
  Driver d;
  d.wait("start page", [&] { return shell.has_containing("probe", "load /auth/login"); })
      .then([&] {
        journal.append("http", "404 https://www.mirva.fr/api/x");
        journal.append("console", "une erreur <b>en gras</b>");
        journal.append("route", "/explore/events?tab=2");
        journal.append("lien", "mirva-desktop://auth/callback?code=abc&state=1");
        shell::handle_menu_event(shell.handle(), {"journal"});
      })
      .wait("every entry shown at once, oldest first", viewer.until([&](const View& v) {
        auto t = texts(v);
        return t.size() >= 4 &&
               std::find(t.begin(), t.end(), "lien  mirva-desktop://auth/callback?code=\u2022\u2022\u2022&state=1") !=
                   t.end();
      }))
      .then([&] {
        const auto& v = viewer.latest();
        const auto first_page =
            std::find_if(v.rows.begin(), v.rows.end(), [](const auto& r) { return r[0] == "page"; });
        ASSERT_NE(first_page, v.rows.end());
        for (std::size_t i = 0; i < v.rows.size(); ++i) {
          const auto& [kind, text, color] = v.rows[i];
          EXPECT_EQ(text.rfind(kind + "  ", 0), 0u) << text;
          // A page's loads share the kind of its troubles, not their colour.
          const bool load = kind == "page" && (text.rfind("page  début ", 0) == 0 || text.rfind("page  fin ", 0) == 0);
          const bool problem = (kind == "http" || kind == "page" || kind == "console") && !load;
          EXPECT_EQ(color, problem ? "rgb(255, 180, 168)" : "rgb(244, 244, 244)") << text;
          EXPECT_EQ(v.child_elements[i], 0) << "markup was parsed in " << text;
        }
        EXPECT_NE(std::find(texts(v).begin(), texts(v).end(), "console  une erreur <b>en gras</b>"), texts(v).end());
        EXPECT_EQ(v.header_position, "sticky");
        EXPECT_TRUE(unique(v));
      })
      .then([&] { journal.append("navigation", "interne https://www.mirva.fr/nouveau"); })
      .wait("a new entry appears at the bottom", viewer.until([](const View& v) {
        return !v.rows.empty() && v.rows.back()[1] == "navigation  interne https://www.mirva.fr/nouveau";
      }))
      .then([&] { screenshot("e2e-viewer"); })
      .then([&] { shell.engine().evaluate("journal", "document.getElementById('copy').click()", [](auto) {}); })
      .wait("Copier fills the clipboard, one line per row",
            [&] {
              gtk_clipboard_request_text(
                  gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                  [](GtkClipboard*, const gchar* text, gpointer data) {
                    if (text != nullptr) *static_cast<std::string*>(data) = text;
                  },
                  &clipboard);
              return clipboard.find("route  /explore/events?tab=2\nlien  mirva-desktop://auth/callback?code=") !=
                     std::string::npos;
            })
      .then([&] { shell.engine().evaluate("journal", "document.getElementById('clear').click()", [](auto) {}); })
      .wait("Effacer empties the view", viewer.until([](const View& v) { return v.rows.empty(); }))
      .then([&] {
        EXPECT_TRUE(journal.entries_after(0).empty());
        journal.append("route", "/after-clear");
      })
      .wait("entries after the clear show",
            viewer.until([](const View& v) { return texts(v) == std::vector<std::string>{"route  /after-clear"}; }));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed());
  EXPECT_GT(journal.entries_after(0).at(0).seq, 6u);  // numbering went on past the clear
}

// Where the viewer's page stands, as one text: "end" or "up", the scroll
// offset, and the last row.
constexpr const char* kPosition =
    "(function () { var r = document.scrollingElement, out = document.getElementById('out');"
    " return (r.scrollHeight - r.clientHeight - r.scrollTop <= 1 ? 'end ' : 'up ') + Math.round(r.scrollTop) + ' '"
    " + (out.lastElementChild ? out.lastElementChild.textContent : ''); })()";

TEST(ViewerE2E, FollowsNewRowsAtTheEndAndStaysWhereTheReaderScrolledTo) {
  Server site(kSite);
  ShellRun shell(shell::make_app_config(site.origin() + "/auth/login", {site.origin()}));
  auto& journal = *shell.handle().state<shell::Journal>();
  auto at = [&](const std::string& want) {
    return shell.evaluates_true("journal", std::string("(") + kPosition + ") === " + json(want).dump());
  };
  // At the end, with `row` last.
  auto ends_with_row = [&](const std::string& row) {
    return shell.evaluates_true("journal", std::string("(function (p) { return p.indexOf('end ') === 0 && p.slice(-") +
                                               std::to_string(row.size() + 1) + ") === " + json(" " + row).dump() +
                                               "; })(" + kPosition + ")");
  };
  Driver d;
  d.wait("start page", [&] { return shell.has_containing("probe", "load /auth/login"); })
      .then([&] {
        for (int i = 0; i < 150; ++i) journal.append("route", "/r/" + std::to_string(i));
        shell::handle_menu_event(shell.handle(), {"journal"});
      })
      .wait("opened at the newest row", ends_with_row("route  /r/149"))
      .then([&] { journal.append("http", "404 /suivi"); })
      .wait("a new row is followed", ends_with_row("http  404 /suivi"))
      // The reader goes up to the top: new rows leave the view alone.
      .then([&] { shell.eval("journal", "window.scrollTo(0, 0)"); })
      .wait("scrolled up", shell.evaluates_true("journal", "document.scrollingElement.scrollTop === 0"))
      .then([&] {
        for (int i = 1; i <= 3; ++i) journal.append("console", "pendant la lecture " + std::to_string(i));
      })
      .wait("the rows came without moving the view", at("up 0 console  pendant la lecture 3"))
      // Back at the end, the view follows again.
      .then([&] { shell.eval("journal", "window.scrollTo(0, document.scrollingElement.scrollHeight)"); })
      .wait("back at the end",
            shell.evaluates_true("journal", std::string("(") + kPosition + ").indexOf('end ') === 0"))
      .then([&] { journal.append("route", "/de-nouveau-suivi"); })
      .wait("followed again", ends_with_row("route  /de-nouveau-suivi"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed());
}

TEST(ViewerE2E, SlowRepliesNeverPaintTwiceNorBringBackClearedEntries) {
  Server site(kSite);
  ShellRun shell(shell::make_app_config(site.origin() + "/auth/login", {site.origin()}));
  auto& journal = *shell.handle().state<shell::Journal>();
  Viewer viewer(shell);
  // Every reply the page waits on now comes 1.1 s late, so ticks (every 400 ms)
  // keep finding a read in flight. The bridge itself is frozen; the page
  // wraps each reply with Promise.resolve, which is the page's own to slow,
  // and to count.
  const char* slow =
      "(function () { var resolve = Promise.resolve.bind(Promise);"
      " window.__issued = 0; window.__settled = 0;"
      " Promise.resolve = function (v) { window.__issued++;"
      "   return resolve(v).then(function (x) { return new Promise(function (ok) {"
      "     setTimeout(function () { window.__settled++; ok(x); }, 1100); }); });"
      " }; return true; })()";
  std::optional<std::string> slowed;
  int mark = 0;
  auto in_flight_since_mark = [&](const View& v) { return v.issued > mark && v.issued > v.settled; };
  Driver d;
  d.wait("start page", [&] { return shell.has_containing("probe", "load /auth/login"); })
      .then([&] {
        journal.clear();
        shell::handle_menu_event(shell.handle(), {"journal"});
      })
      // Its rows may hold what the main window journaled after the clear.
      .wait("the viewer's page answers", viewer.until([](const View&) { return true; }))
      .then([&] { shell.engine().evaluate("journal", slow, [&](std::optional<std::string> r) { slowed = r; }); })
      .wait("replies slowed", [&] { return slowed == std::optional<std::string>("true"); })
      .then([&] {
        for (int i = 0; i < 5; ++i) journal.append("route", "/un/" + std::to_string(i));
      })
      // The next five come while a (slow) read is in flight, after the first
      // five were painted.
      .wait("the first five shown and a read in flight", viewer.until([](const View& v) {
        const auto t = texts(v);
        return std::find(t.begin(), t.end(), "route  /un/4") != t.end() && v.issued > v.settled;
      }))
      .then([&] {
        for (int i = 0; i < 5; ++i) journal.append("route", "/deux/" + std::to_string(i));
      })
      .wait("all ten shown", viewer.until([](const View& v) {
        return std::count_if(v.rows.begin(), v.rows.end(), [](const auto& r) { return r[0] == "route"; }) >= 10;
      }))
      // Every read begun until then lands; a second painting of any would show.
      .then([&] { mark = viewer.latest().issued; })
      .wait("the reads begun meanwhile came back", viewer.until([&](const View& v) { return v.settled >= mark; }))
      .wait("a fresh look at the rows", viewer.fresh())
      .then([&] { EXPECT_TRUE(unique(viewer.latest())) << testing::PrintToString(texts(viewer.latest())); })
      // A read in flight when "Effacer" is clicked must not repaint what it cleared.
      .then([&] { journal.append("route", "/avant-effacer"); })
      .wait("a fresh look after the entry", viewer.fresh())
      .then([&] { mark = viewer.latest().issued; })
      .wait("a read begun after the entry in flight", viewer.until(in_flight_since_mark))
      .then([&] { shell.engine().evaluate("journal", "document.getElementById('clear').click()", [](auto) {}); })
      .wait("a fresh look after the click", viewer.fresh())
      .then([&] { mark = viewer.latest().issued; })
      .wait("the reads begun before the click came back",
            viewer.until([&](const View& v) { return v.settled >= mark; }))
      .wait("nothing cleared came back", viewer.until([](const View& v) { return v.rows.empty(); }))
      .then([&] { journal.append("route", "/apres"); })
      .wait("the next entry shows alone",
            viewer.until([](const View& v) { return texts(v) == std::vector<std::string>{"route  /apres"}; }));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << testing::PrintToString(texts(viewer.latest()));
}

}  // namespace
}  // namespace mirva::e2e
