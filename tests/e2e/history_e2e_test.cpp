// Précédent and Suivant through a history that mixes fragment entries, the
// page's own entries and full loads of the same path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "shell/config.h"
#include "shell/menu.h"

namespace mirva::e2e {
namespace {

const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

TEST(HistoryE2E, EachPressIsOneStepOfTheEnginesList) {
  Server site(kSite);
  const std::string o = site.origin();
  ShellRun shell(shell::make_app_config(o + "/histoire.html#/a", {o}));

  // The entries, in order, and whether each is a document of its own or
  // shares the one before it (a fragment or the page's own entry).
  struct Entry {
    std::string href;
    bool new_document;
  };
  // The third entry is the second document of that path: stepping back out
  // of it gives it an address of its own (an empty query), which the engine
  // then shows when it comes back to it.
  const std::vector<Entry> back = {
      {o + "/histoire.html?vue=2", true},  // from /page.html
      {o + "/histoire.html#/c", false},   {o + "/histoire.html", false},
      {o + "/histoire.html#/b", true},    {o + "/histoire.html#/a", false},
  };
  const std::vector<Entry> forward = {
      {o + "/histoire.html#/b", false},    {o + "/histoire.html?", true}, {o + "/histoire.html#/c", false},
      {o + "/histoire.html?vue=2", false}, {o + "/page.html", true},
  };

  auto at = [&](const std::string& href) { return shell.evaluates_true("main", "location.href === " + quoted(href)); };
  Driver d;
  d.wait("the first entry", at(o + "/histoire.html#/a"))
      .then([&] { shell.eval("main", "location.hash = '#/b'"); })
      .wait("a fragment entry", at(o + "/histoire.html#/b"))
      // The site's home, loaded anew under the same path.
      .then([&] { shell.eval("main", "document.getElementById('accueil').click()"); })
      .wait("the same path, another document", at(o + "/histoire.html"))
      .then([&] { shell.eval("main", "location.hash = '#/c'"); })
      .wait("a fragment of the second document", at(o + "/histoire.html#/c"))
      .then([&] { shell.eval("main", "history.pushState({ vue: 2 }, '', '/histoire.html?vue=2')"); })
      .wait("the page's own entry", at(o + "/histoire.html?vue=2"))
      .then([&] { shell.eval("main", "location.href = '/page.html'"); })
      .wait("another page", at(o + "/page.html"))
      .wait("six entries", shell.evaluates_true("main", "history.length === 6"));

  int marks = 0;
  auto press = [&](const char* id, const std::vector<Entry>& steps) {
    for (const auto& step : steps) {
      // A mark of this press on the document shown: still there after a
      // step within it; another document (new, or from the engine's cache)
      // does not have it.
      const std::string mark = std::to_string(++marks);
      d.then([&shell, mark] { shell.eval("main", "window.__historyMark = " + mark); })
          .wait("the document marked", shell.evaluates_true("main", "window.__historyMark === " + mark))
          .then([&shell, id] { shell::handle_menu_event(shell.handle(), {id}); })
          .wait(std::string(id) + " to " + step.href + (step.new_document ? " (another document)" : " (same document)"),
                shell.evaluates_true("main", "location.href === " + quoted(step.href) + " && window.__historyMark " +
                                                 (step.new_document ? "!== " : "=== ") + mark));
    }
  };
  press("back", back);
  d.wait("nothing lost ahead", shell.evaluates_true("main", "history.length === 6"));
  press("forward", forward);
  d.wait("nothing added", shell.evaluates_true("main", "history.length === 6"));
  // Back again into the second document of the path, now under its own
  // address: a plain load.
  press("back", {{o + "/histoire.html?vue=2", true},
                 {o + "/histoire.html#/c", false},
                 {o + "/histoire.html?", false},
                 {o + "/histoire.html#/b", true}});

  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

}  // namespace
}  // namespace mirva::e2e
