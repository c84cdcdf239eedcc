// Downloads for real: WebKitGTK under a private Xvfb, the fixture site on
// loopback, the download folder a fresh one of the test's own home.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>

#include "harness.h"
#include "param_name.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

namespace fs = std::filesystem;

// Every Server in these tests serves this folder, whose path comes from the build rather than from
// the working directory.
const fs::path kSite = MIRVA_E2E_FIXTURES;
// The journal kind under which the shell records each download decision ("début", "fin", "refusé",
// "navigateur", "annulé", "échec"). Filtering on it keeps "page" and "probe" entries out of the
// counts below.
constexpr const char* kKind = "téléchargement";

// The start URL is the site's origin plus the path, and the site's origin is the only one allowed.
// A second Server on another port therefore counts as a foreign origin.
platform::AppConfig config_for(const Server& site, const std::string& start_path) {
  return shell::make_app_config(site.origin() + start_path, {site.origin()});
}

// Computed on each call from the test's home. Destinations in the journal are compared against
// paths built from it, so the engine must be saving exactly here.
fs::path downloads() { return Environment::home() / "downloads"; }

// The download folder as names, sorted; empty when it does not exist.
std::vector<std::string> downloaded() {
  // Names only, not paths. This lets tests compare them with literal vectors.
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload turns a missing folder, or a file standing in its place, into an empty
  // listing rather than an exception.
  for (const auto& entry : fs::directory_iterator(downloads(), ec)) names.push_back(entry.path().filename().string());
  // Sorting makes comparisons independent of directory order. For example, "notes (1).txt" sorts
  // before "notes.txt" because a space sorts before a dot.
  std::sort(names.begin(), names.end());
  return names;
}

// Counts download entries whose detail starts with the prefix. rfind(prefix, 0) == 0 is a
// starts-with test, and each bool adds 0 or 1. For example, "refusé " counts every refusal
// whatever its URL.
std::size_t count_with_prefix(const ShellRun& shell, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& e : shell.entries()) n += e.kind == kKind && e.detail.rfind(prefix, 0) == 0;
  return n;
}

// Starts each test with no download folder, so files and rows left by an earlier test never count.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    // The error_code form tolerates a folder that is absent. It also removes the regular file that
    // the failure case leaves at this path.
    fs::remove_all(downloads(), ec);
  }
};

// A click of the user, through the X server's test extension as a mouse
// would: on the fixture page the link covers the whole view. (No "--sync":
// it waits for a move, and the pointer may be there already.)
void click_in(const std::string& window) {
  // Window-relative coordinates (400, 300) land on the link, since the fixture page stretches it
  // over the whole view.
  run_command({"xdotool", "mousemove", "--window", window, "400", "300", "click", "1"});
}

// ---- the notices strip, as the engine built it (its widgets carry names) ----

struct Found {
  // The name being searched for, and every widget found with it, in visiting order. It travels
  // through GTK as the gpointer of collect().
  const char* name;
  std::vector<GtkWidget*> widgets;
};

// Checks the widget before its children, so results come in depth-first pre-order. rows() relies
// on this to list downloads in the strip's order.
void collect(GtkWidget* widget, gpointer data) {
  auto& found = *static_cast<Found*>(data);
  if (g_strcmp0(gtk_widget_get_name(widget), found.name) == 0) found.widgets.push_back(widget);
  // forall, unlike foreach, also visits a container's internal children, so named widgets inside
  // composite widgets are reached too.
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collect, data);
}

// With a root, only that subtree is searched, the root included. With nullptr, every toplevel
// window is searched. The pointers are borrowed, not referenced, so they are only good while the
// widgets live.
std::vector<GtkWidget*> widgets_named(GtkWidget* root, const char* name) {
  Found found{name, {}};
  if (root != nullptr) {
    collect(root, &found);
  } else {
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t != nullptr; t = t->next) collect(GTK_WIDGET(t->data), &found);
    g_list_free(tops);
  }
  return found.widgets;
}

// The first match under the row in pre-order, or nullptr when the row has no such part.
GtkWidget* part(GtkWidget* row, const char* name) {
  const auto found = widgets_named(row, name);
  return found.empty() ? nullptr : found.front();
}

// A missing label reads as "", which compares unequal to any expected status instead of crashing
// the test.
std::string text_of(GtkWidget* label) { return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : ""; }

// One download's row as a person sees it.
struct Row {
  // Borrowed pointer to the row's widget. It is used to find its parts and to check its layout.
  GtkWidget* widget = nullptr;
  std::string name;
  std::string status;
  // A button counts only if it exists, is visible and is sensitive; a greyed-out button reads as
  // false.
  bool cancel = false, open = false, show = false, dismiss = false;  // which buttons show
};

// Only visible rows are listed, so rows that have folded away drop out of the result, and the
// folding test relies on that.
std::vector<Row> rows() {
  std::vector<Row> out;
  for (GtkWidget* w : widgets_named(nullptr, "download-row")) {
    if (!gtk_widget_get_visible(w)) continue;
    auto shown = [&](const char* name) {
      GtkWidget* b = part(w, name);
      return b != nullptr && gtk_widget_get_visible(b) && gtk_widget_get_sensitive(b);
    };
    out.push_back({w, text_of(part(w, "download-name")), text_of(part(w, "download-status")), shown("download-cancel"),
                   shown("download-open"), shown("download-show"), shown("download-dismiss")});
  }
  return out;
}

// Returns a copy of the first row with that name, or nothing. Its widget pointer must not be kept
// past the row's life.
std::optional<Row> row_named(const std::string& name) {
  for (auto& r : rows()) {
    if (r.name == name) return r;
  }
  return std::nullopt;
}

// Clicks one of a row's buttons the way GTK does for a person's click.
void press(const std::string& row, const char* button) {
  const auto r = row_named(row);
  ASSERT_TRUE(r.has_value()) << row;
  GtkWidget* b = part(r->widget, button);
  ASSERT_NE(b, nullptr) << button;
  // Emits "clicked" directly, with no pointer or X events, which is the same signal a person's
  // click ends in.
  gtk_button_clicked(GTK_BUTTON(b));
}

// What the system's default handler got, as local paths where it got files.
std::vector<std::string> opened_paths() {
  std::vector<std::string> out;
  for (const auto& u : opened_urls()) {
    // g_filename_from_uri returns nullptr when it cannot convert. The URI is then kept as it was.
    char* path = g_str_has_prefix(u.c_str(), "file://") ? g_filename_from_uri(u.c_str(), nullptr, nullptr) : nullptr;
    out.push_back(path != nullptr ? path : u);
    g_free(path);
  }
  return out;
}

// Exact string equality, so the path must be spelled exactly as the engine handed it over.
bool was_opened(const fs::path& path) {
  const auto opened = opened_paths();
  return std::find(opened.begin(), opened.end(), path.string()) != opened.end();
}

// A link for the fixture page's ?href=.
std::string escaped(const std::string& target) {
  // Escapes every reserved character, "/", "?", "=" and "&" included, so the whole target stays
  // one value of the page's href parameter. For example, "/attachment/rapport.txt" becomes
  // "%2Fattachment%2Frapport.txt". FALSE also percent-encodes any non-ASCII UTF-8.
  char* text = g_uri_escape_string(target.c_str(), nullptr, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

// The body the fixture page writes for ?fabrique=...&taille=N.
std::string expected_export(std::size_t size) {
  // Twenty-seven characters repeated, then cut. For size 30, two rounds give 54 characters, which
  // are cut to "a…z\nabc". For 5000, 186 rounds give 5022 characters, which are cut to 5000.
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz\n";
  std::string out;
  out.reserve(size);
  while (out.size() < size) out += alphabet;
  out.resize(size);
  return out;
}

// For the tests of what a row shows and does: finished rows stay open as
// long as the test looks at them (they fold after a few seconds otherwise).
platform::GtkEngineOptions rows_stay_open() {
  platform::GtkEngineOptions options;
  // An hour is far longer than any test here runs, so finished rows never fold while being looked
  // at. The folding test sets one second instead.
  options.download_fold_after = std::chrono::hours(1);
  return options;
}

// The line finished rows fold into: its words, empty when it does not show.
std::string folded_line() {
  // The first visible folded line decides the result.
  for (GtkWidget* line : widgets_named(nullptr, "download-folded")) {
    // gtk_widget_is_visible also requires every ancestor to be visible, so a line inside a hidden
    // strip reads as not showing.
    if (!gtk_widget_is_visible(line)) continue;
    GtkWidget* show = part(line, "download-folded-show");
    // "?" marks a line that shows without its button. It can never equal an expected count text.
    return show != nullptr ? gtk_button_get_label(GTK_BUTTON(show)) : "?";
  }
  return "";
}

// The French words of the notices (shell.cpp).
constexpr const char* kDone = "Terminé";
// These strings must match the shell's words byte for byte, accents included, because rows compare
// statuses with ==.
constexpr const char* kFailed = "Échec du téléchargement";
constexpr const char* kCancelled = "Annulé";

// Every attempt below comes from script with no click of its own, and the only thing expected is a
// refusal in the journal.
TEST_F(Downloads, NothingWithoutTheUserInTheTopDocument) {
  Server site(kSite);
  // A second origin, serving the frames whose attachments must be refused.
  Server other(kSite);
  ShellRun shell(config_for(site, "/piege.html"));
  const std::string o = site.origin();
  constexpr int kFrames = 30;
  // Evaluated by the test, which WebKit itself counts as a user gesture: only
  // the platform's own check of the click stops these.
  Driver d;
  d.wait("trap page", [&] { return shell.has_containing("probe", "load /piege.html"); })
      .then([&] {
        // Opens kFrames frames of the other origin, each loading an attachment, and then waits
        // until every one is refused.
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
  // No "début" means no download ever started, not even one later stopped.
  EXPECT_EQ(count_with_prefix(shell, "début"), 0u) << shell.dump();
  // Thirty frame refusals plus one each for the script click, the blob, the same-origin frame and
  // the navigation. A duplicate or a missing refusal changes this count.
  EXPECT_EQ(count_with_prefix(shell, "refusé"), static_cast<std::size_t>(kFrames) + 4) << shell.dump();
  EXPECT_TRUE(opened_urls().empty());
  // No page entry names an attachment URL, so the scripted navigation never replaced the page.
  EXPECT_FALSE(shell.has_containing("page", o + "/attachment/")) << shell.dump();
}

TEST_F(Downloads, AClickOnAnAttachmentLinkSavesIt) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/telechargement.html?href=/attachment/rapport.txt"));
  const std::string url = site.origin() + "/attachment/rapport.txt";
  // The journal's "début" and "fin" entries end with this exact destination, so the comparisons
  // check the folder and the name as well.
  const fs::path file = downloads() / "rapport.txt";
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("download finished", [&] { return shell.has(kKind, "fin " + url + " " + file.string()); })
      .wait("its row says done",
            [&] {
              const auto r = row_named("rapport.txt");
              // A done row offers open, show and dismiss, but no cancel.
              return r && r->status == kDone && r->open && r->show && r->dismiss && !r->cancel;
            })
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
  // "navigateur" is the journal's word for a download handed to the browser instead of being
  // saved.
  EXPECT_TRUE(shell.has(kKind, "navigateur " + url)) << shell.dump();
  EXPECT_EQ(downloaded(), std::vector<std::string>{});
  EXPECT_EQ(count_with_prefix(shell, "début"), 0u) << shell.dump();
}

TEST_F(Downloads, AnExistingFileIsNeverOverwritten) {
  Server site(kSite);
  fs::create_directories(downloads());
  // The temporary stream is flushed and closed at the end of the statement, so the file is on disk
  // before the shell starts.
  std::ofstream(downloads() / "notes.txt") << "à garder\n";
  ShellRun shell(config_for(site, "/telechargement.html?download=&href=/attachment/notes.txt"));
  const std::string url = site.origin() + "/attachment/notes.txt";
  // The name the engine is expected to pick beside the existing file.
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
  // Both files are present: the old one untouched and the new one beside it.
  EXPECT_EQ(downloaded(), (std::vector<std::string>{"notes (1).txt", "notes.txt"}));
  EXPECT_EQ(read_text(downloads() / "notes.txt"), "à garder\n");
  EXPECT_EQ(read_text(second), "contenu de notes.txt\n");
}

// ---- what someone put in the download folder beforehand ----

struct PlantCase {
  const char* what;
  const char* planted;   // its name in the download folder
  // Read as a plain string in the test, so an unknown value plants nothing.
  const char* kind;      // "link" (to a file outside the folder), "file", "folder", "folder holding links"
  const char* saved_as;  // where the download ends up
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.what; }

// Inherits the cleared download folder from Downloads and takes its cases from the table below.
class PlantedBeforehand : public Downloads, public ::testing::WithParamInterface<PlantCase> {};

// WebKit writes "<destination>.wkdownload" over whatever has that name
// before it renames it to its destination: the download is written where
// nothing could be planted, and what was planted stays as it was.
TEST_P(PlantedBeforehand, IsNeitherWrittenThroughNorMovedAside) {
  const auto& c = GetParam();
  const std::string kind = c.kind;
  // Outside the download folder, so anything written through a planted link lands in a file the
  // test can read back.
  const fs::path victim = Environment::home() / "victime.txt";
  const fs::path planted = downloads() / c.planted;
  fs::create_directories(downloads());
  std::ofstream(victim) << "à garder\n";
  // A symlink whose name the download might pass through.
  if (kind == "link") fs::create_symlink(victim, planted);
  if (kind == "file") std::ofstream(planted) << "à garder aussi\n";
  if (kind == "folder") fs::create_directories(planted);
  // A folder at the given name holding links at both names a write inside it could use, each
  // pointing to the victim.
  if (kind == "folder holding links") {
    fs::create_directories(planted);
    fs::create_symlink(victim, planted / "rapport.txt");
    fs::create_symlink(victim, planted / "rapport.txt.wkdownload");
  }
  Server site(kSite);
  ShellRun shell(config_for(site, "/telechargement.html?href=/attachment/rapport.txt"));
  const std::string url = site.origin() + "/attachment/rapport.txt";
  const fs::path file = downloads() / c.saved_as;
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("download finished", [&] { return shell.has(kKind, "fin " + url + " " + file.string()); })
      .wait("its row says done", [&] { return row_named(c.saved_as) && row_named(c.saved_as)->status == kDone; });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(read_text(file), "contenu de rapport.txt\n");
  // The saved file must be a real file, not a planted link that was written through.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_text(victim), "à garder\n");
  if (kind == "link") EXPECT_EQ(fs::read_symlink(planted), victim);
  if (kind == "file") EXPECT_EQ(read_text(planted), "à garder aussi\n");
  // symlink_status does not follow links, so this passes only for a real, still-empty directory.
  if (kind == "folder") EXPECT_TRUE(fs::is_directory(fs::symlink_status(planted)) && fs::is_empty(planted));
  // Exactly the planted entry and the saved file. Anything moved aside or any intermediate file
  // left behind would show up as an extra name.
  std::vector<std::string> expected = {c.planted, c.saved_as};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(downloaded(), expected) << "nothing moved aside, nothing left behind";
  // Removed by hand because SetUp clears only the download folder, and the victim lives in the
  // home.
  fs::remove(victim);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedBeforehand,
    ::testing::Values(
        PlantCase{"link at the intermediate name", "rapport.txt.part.wkdownload", "link", "rapport.txt"},
        PlantCase{"file at the intermediate name", "rapport.txt.part.wkdownload", "file", "rapport.txt"},
        PlantCase{"folder at the intermediate name", "rapport.txt.part.wkdownload", "folder", "rapport.txt"},
        PlantCase{"link at the final name's intermediate name", "rapport.txt.wkdownload", "link", "rapport.txt"},
        PlantCase{"private folder made beforehand", "rapport.txt.part", "folder holding links", "rapport (1).txt"}),
    ::mirva::testing_support::NameBy<&PlantCase::what>());

// ---- names and bodies that pass for something else ----

struct HostileCase {
  const char* what;
  // Already percent-encoded, so it can be pasted into the query as it stands.
  const char* name;         // the server's file name, percent-encoded UTF-8
  bool download_attribute;  // an <a download> link, else an attachment response
  // Compared as a journal prefix together with the URL, so it must be one of the shell's decision
  // words.
  const char* decision;     // "navigateur" or "refusé"
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.what; }

class HostileNames : public Downloads, public ::testing::WithParamInterface<HostileCase> {};

// The server's name shows as "setup.exe" and is one, or is made to look
// like it: never saved, to the browser or refused.
TEST_P(HostileNames, AreJudgedAsTheyShow) {
  const auto& c = GetParam();
  Server site(kSite);
  // The name is already percent-encoded inside the target.
  const std::string target = "/attachment/outil?nom=" + std::string(c.name);
  // escaped() encodes that "%" once more, as "%25", so the page decodes its href back to the
  // still-encoded name. For example, "%E2" travels as "%25E2".
  ShellRun shell(config_for(site, std::string("/telechargement.html?") + (c.download_attribute ? "download=&" : "") +
                                      "href=" + escaped(target)));
  const std::string url = site.origin() + target;
  const bool browser = std::string(c.decision) == "navigateur";
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("decided", [&] { return shell.has(kKind, std::string(c.decision) + " " + url); })
      .wait("the browser has it, if it is to", [&] { return !browser || !opened_urls().empty(); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // Exactly the URL, and once, when it goes to the browser; nothing at all when it is refused.
  EXPECT_EQ(opened_urls(), browser ? std::vector<std::string>{url} : std::vector<std::string>{});
  EXPECT_EQ(downloaded(), std::vector<std::string>{});
  // Zero "début" entries means the decision came before any byte was written.
  EXPECT_EQ(count_with_prefix(shell, "début"), 0u) << shell.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileNames,
    ::testing::Values(HostileCase{"blank Braille pattern", "setup.exe%E2%A0%80", false, "navigateur"},
                      HostileCase{"Hangul filler", "setup.exe%E3%85%A4", true, "navigateur"},
                      HostileCase{"Cyrillic ending", "setup.%D0%B5%D1%85%D0%B5", true, "navigateur"},
                      HostileCase{"Cyrillic letters among Latin ones", "setup.%D0%B5x%D0%B5", false, "refusé"}),
    ::mirva::testing_support::NameBy<&HostileCase::what>());

struct ProgramCase {
  const char* what;
  // Appended after "?" to the fixture page's URL as it stands.
  const char* page;       // the fixture page's query
  // For the browser case, the site's origin is appended before the journal is searched.
  const char* journaled;  // how the decision starts in the journal
  const char* row;        // the row's name
  const char* status;     // what the row says at the end
  bool browser;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.what; }

class ProgramBodies : public Downloads, public ::testing::WithParamInterface<ProgramCase> {};

// A name that says nothing and a body that is a program: written, then never
// put in place; the web address goes to the browser, a page's own bytes nowhere.
TEST_P(ProgramBodies, AreNotSaved) {
  const auto& c = GetParam();
  Server site(kSite);
  ShellRun shell(config_for(site, std::string("/telechargement.html?") + c.page));
  // Either "navigateur " followed by the origin, or "refusé blob:", matched anywhere in a download
  // entry.
  const std::string journaled = std::string(c.journaled) + (c.browser ? site.origin() : "");
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("written, then decided again", [&] { return shell.has_containing(kKind, journaled); })
      .wait("the row says so",
            [&] {
              const auto r = row_named(c.row);
              // After the decision the row only offers dismissal; there is nothing to open, show
              // or cancel.
              return r && r->status == c.status && !r->open && !r->show && !r->cancel && r->dismiss;
            })
      .wait("nothing left in the folder", [&] { return downloaded().empty(); })
      .wait("the browser has it, if it is to", [&] { return !c.browser || !opened_urls().empty(); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(downloaded(), std::vector<std::string>{});
  // Exactly one start and no finish. The body was written, then judged again and never put in
  // place.
  EXPECT_EQ(count_with_prefix(shell, "début"), 1u) << shell.dump();
  EXPECT_EQ(count_with_prefix(shell, "fin"), 0u) << shell.dump();
  if (c.browser) {
    // The service's own URL, not a file path, is what reaches the browser.
    EXPECT_EQ(opened_urls(), std::vector<std::string>{site.origin() + "/attachment/outil?corps=mz"});
    EXPECT_TRUE(shell.has(kKind, "navigateur " + site.origin() + "/attachment/outil?corps=mz")) << shell.dump();
  } else {
    EXPECT_EQ(opened_urls(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramBodies,
    ::testing::Values(ProgramCase{"from the service", "href=%2Fattachment%2Foutil%3Fcorps%3Dmz", "navigateur ", "outil",
                                  "Programme ouvert dans le navigateur", true},
                      ProgramCase{"made by the page", "fabrique=blob&contenu=programme&download=outil",
                                  "refusé blob:", "outil", "Programme non enregistré", false}),
    ::mirva::testing_support::NameBy<&ProgramCase::what>());

TEST_F(Downloads, TheFinishedRowOpensTheFileAndItsFolderAndNothingElse) {
  Server site(kSite);
  // rows_stay_open() keeps the finished row in view while its buttons are pressed one after the
  // other.
  ShellRun shell(config_for(site, "/telechargement.html?href=/attachment/lettre.txt"), {}, {}, rows_stay_open());
  const fs::path file = downloads() / "lettre.txt";
  const fs::path other = downloads() / "lettre (1).txt";
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("done", [&] { return row_named("lettre.txt") && row_named("lettre.txt")->open; })
      .then([&] { press("lettre.txt", "download-open"); })
      .wait("the file went to its default application", [&] { return was_opened(file); })
      // No file manager on this session's bus: the folder opens the plain way.
      .then([&] { press("lettre.txt", "download-show"); })
      .wait("the folder went to its default application", [&] { return was_opened(downloads()); })
      // Another file put in its place since: not this download's, not opened.
      .then([&] {
        // The download's file moves to another name, and a new file takes its old name.
        fs::rename(file, other);
        std::ofstream(file) << "autre\n";
        // Pressing open now must not hand over the new file, since it is not the file this
        // download wrote.
        press("lettre.txt", "download-open");
      })
      .wait("the row says so",
            [&] {
              const auto r = row_named("lettre.txt");
              // The row now says the file is gone, and it offers neither open nor show.
              return r && r->status == "Le fichier n'est plus là" && !r->open && !r->show;
            })
      .then([&] { press("lettre.txt", "download-dismiss"); })
      .wait("the row is gone", [&] { return rows().empty(); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // Each exactly once: the file, then its folder; never anything after the swap.
  EXPECT_EQ(opened_paths(), (std::vector<std::string>{file.string(), downloads().string()}));
}

TEST_F(Downloads, ACancelLeavesNothingAndTheRowSaysSo) {
  Server site(kSite);
  // 8 MiB, 64 KiB every 100 ms: still running when the test cancels it.
  const std::string target = "/attachment/gros.bin?taille=8388608&pause=100";
  // The running row stays visible for the whole test because of rows_stay_open().
  ShellRun shell(config_for(site, "/telechargement.html?href=" + escaped(target)), {}, {}, rows_stay_open());
  const std::string url = site.origin() + target;
  const fs::path file = downloads() / "gros.bin";
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("bytes arriving, out of a known total",
            [&] {
              const auto r = row_named("gros.bin");
              // A " / " in the status means bytes so far out of a known total, so the download is
              // running and the total is known.
              return r && r->cancel && !r->dismiss && r->status.find(" / ") != std::string::npos;
            })
      .then([&] { press("gros.bin", "download-cancel"); })
      .wait("journaled as cancelled", [&] { return shell.has(kKind, "annulé " + url + " " + file.string()); })
      .wait("nothing left in the folder", [&] { return downloaded().empty(); })
      .wait("the row says so", [&] {
        const auto r = row_named("gros.bin");
        // A cancelled row offers only dismissal.
        return r && r->status == kCancelled && !r->cancel && !r->open && !r->show && r->dismiss;
      });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(downloaded(), std::vector<std::string>{});
  // The start was journaled with the same destination, so the cancel hit a download that had
  // really started writing.
  EXPECT_TRUE(shell.has(kKind, "début " + url + " " + file.string())) << shell.dump();
  EXPECT_FALSE(shell.has_containing(kKind, "échec")) << shell.dump();
  EXPECT_FALSE(shell.has_containing(kKind, "fin")) << shell.dump();
}

struct FailureCase {
  const char* what;
  const char* target;     // the link, on the fixture site
  const char* file;       // the name it was to be saved under
  bool folder_is_a_file;  // the download folder cannot be made
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class DownloadFailures : public Downloads, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailures, LeaveNoPartAndTheRowSaysFailed) {
  const auto& c = GetParam();
  // The temporary stream creates a regular file where the folder should be, so the engine cannot
  // make its download folder.
  if (c.folder_is_a_file) std::ofstream(downloads()) << "pas un dossier\n";
  Server site(kSite);
  ShellRun shell(config_for(site, "/telechargement.html?href=" + escaped(c.target)));
  const std::string url = site.origin() + c.target;
  // The destination the failure entry must name, even when it could never be created.
  const fs::path file = downloads() / c.file;
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("journaled as failed", [&] { return shell.has(kKind, "échec " + url + " " + file.string()); })
      .wait("the row says so", [&] {
        const auto r = row_named(c.file);
        // A failed row offers only dismissal, like a cancelled one.
        return r && r->status == kFailed && !r->cancel && !r->open && !r->show && r->dismiss;
      });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // An empty folder is checked only when it could exist. Otherwise the path is the test's own
  // file.
  if (!c.folder_is_a_file) {
    EXPECT_EQ(downloaded(), std::vector<std::string>{});
  }
  // "fin " with its space, so only finish entries count.
  EXPECT_FALSE(shell.has_containing(kKind, "fin ")) << shell.dump();
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadFailures,
                         ::testing::Values(
                             // The server announces 1 MiB and closes the connection after 300 KB.
                             FailureCase{"server gone mid body", "/attachment/coupe.bin?taille=1048576&coupure=300000",
                                         "coupe.bin", false},
                             FailureCase{"no download folder", "/attachment/rapport.txt", "rapport.txt", true}),
                         ::mirva::testing_support::NameBy<&FailureCase::what>());

struct MadeCase {
  const char* kind;  // what the page makes: "blob" or "data"
  std::size_t size;
  const char* journaled;  // the beginning of the URL in the journal
};

void PrintTo(const MadeCase& c, std::ostream* os) { *os << c.kind; }

class PageMadeDownloads : public Downloads, public ::testing::WithParamInterface<MadeCase> {};

// An export the page wrote itself, linked as a blob: or a data: URL (a few
// megabytes for the latter: far more than a bridge message may carry).
TEST_P(PageMadeDownloads, AreSavedAtTheUsersClick) {
  const auto& c = GetParam();
  Server site(kSite);
  // The fixture page builds the body itself, from a kind ("blob" or "data") and a size, and links
  // it with download="export.txt".
  ShellRun shell(config_for(site, "/telechargement.html?fabrique=" + std::string(c.kind) +
                                      "&taille=" + std::to_string(c.size) + "&download=export.txt"));
  const fs::path file = downloads() / "export.txt";
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("download finished", [&] {
        // One entry must start with the expected URL beginning, and some entry must end with the
        // destination path.
        return shell.has_containing(kKind, "fin " + std::string(c.journaled)) &&
               shell.has_containing(kKind, " " + file.string());
      });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(downloaded(), std::vector<std::string>{"export.txt"});
  // Compared with == inside EXPECT_TRUE, so a mismatch prints the short message instead of both
  // strings, which can run to megabytes.
  EXPECT_TRUE(read_text(file) == expected_export(c.size)) << "the saved file differs from what the page made";
  EXPECT_FALSE(shell.has_containing(kKind, "refusé")) << shell.dump();
  // Every entry stays within the journal's limit, even though the data: URL runs to megabytes.
  for (const auto& e : shell.entries()) EXPECT_LE(e.detail.size(), shell::Journal::kMaxDetailBytes);
}

INSTANTIATE_TEST_SUITE_P(Table, PageMadeDownloads,
                         ::testing::Values(MadeCase{"blob", 5000, "blob:http://127.0.0.1:"},
                                           MadeCase{"data", 3 * 1024 * 1024, "data:text/plain;base64,"}),
                         ::mirva::testing_support::NameBy<&MadeCase::kind>());

TEST_F(Downloads, SeveralDownloadsEachGetTheirOwnRow) {
  Server site(kSite);
  // Slow enough to be running still when the second one is done.
  const std::string slow = "/attachment/archive-2024.zip?taille=52428800&pause=150";
  // The slow archive is the first link, and rows stay open so both rows can be compared.
  ShellRun shell(config_for(site, "/telechargement.html?href=" + escaped(slow)), {}, {}, rows_stay_open());
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("the first one runs",
            [&] {
              const auto r = row_named("archive-2024.zip");
              return r && r->cancel && r->status.find(" / ") != std::string::npos;
            })
      .then([&] { shell.eval("main", "setLink('/attachment/rapport-mensuel.pdf', null)"); })
      .wait("the link changed", shell.evaluates_true("main",
                                                     "document.getElementById('lien').getAttribute('href') === "
                                                     "'/attachment/rapport-mensuel.pdf'"))
      .then([&] { click_in(window); })
      .wait("the second one is done beside it",
            [&] {
              const auto all = rows();
              // Rows are listed in start order: the running archive first, then the finished
              // report.
              return all.size() == 2 && all[0].name == "archive-2024.zip" && all[0].cancel &&
                     all[1].name == "rapport-mensuel.pdf" && all[1].status == kDone;
            })
      .wait("both rows laid out",
            [&] {
              const auto all = rows();
              // Mapped and taller than one pixel means the second row has been laid out, so the
              // screenshot shows it.
              return all.size() == 2 && gtk_widget_get_mapped(all[1].widget) &&
                     gtk_widget_get_allocated_height(all[1].widget) > 1;
            })
      .then([&] { screenshot("e2e-download-notices", window); })
      .then([&] { press("archive-2024.zip", "download-cancel"); })
      .wait("the first one cancelled, the second kept", [&] {
        const auto all = rows();
        return all.size() == 2 && all[0].status == kCancelled && all[1].status == kDone;
      });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // Only the report is left, since the cancelled archive leaves nothing in the folder.
  EXPECT_EQ(downloaded(), std::vector<std::string>{"rapport-mensuel.pdf"});
}

// A file the page builds in its own click handler and saves by a script's
// click on a link: the user's click vouches for it, for a moment. A data:
// URL, which any frame could have made, and a save long after the click
// are still refused.
struct ExportCase {
  const char* name;
  const char* query;
  const char* file;  // what lands in the folder; empty: nothing, and the strip says why
  // Only read when file is empty: the name the blocked row shows.
  const char* blocked_name = "";
  // Only read when file is empty: the reason the blocked row shows, compared with ==.
  const char* why = "";
};

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

class PageExports : public Downloads, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(PageExports, AreSavedAtTheUsersClickOnly) {
  const auto& c = GetParam();
  Server site(kSite);
  ShellRun shell(config_for(site, std::string("/export.html?") + c.query));
  const std::string file = c.file;
  std::string window;
  Driver d;
  d.wait("export page", [&] { return shell.has_containing("probe", "load /export.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("the page exported", [&] { return shell.has("probe", "export lancé"); })
      .wait("decided", [&] {
        // Exactly one refusal or exactly one finish, depending on whether the case expects a file.
        return file.empty() ? count_with_prefix(shell, "refusé ") == 1 : count_with_prefix(shell, "fin ") == 1;
      });
  if (file.empty()) {
    // Never in silence: a row names the file and says why, in one line.
    const std::string blocked = c.blocked_name;
    const std::string why = c.why;
    // These steps run only after d.start(), once blocked and why are out of scope, so the lambda
    // keeps its own copies.
    d.wait("the strip says it was blocked", [blocked, why] {
       const auto r = row_named(blocked);
       // A blocked row says so, can be dismissed, and has nothing to open.
       if (!r || r->status != "Téléchargement bloqué" || !r->dismiss || r->open) return false;
       return text_of(part(r->widget, "download-reason")) == why;
     }).then([&] { screenshot(std::string("e2e-download-blocked-") + c.name, window); });
  }
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // The folder holds just the expected file, or nothing when the export was blocked.
  EXPECT_EQ(downloaded(), file.empty() ? std::vector<std::string>{} : std::vector<std::string>{file});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageExports,
    ::testing::Values(ExportCase{"blob", "comment=blob", "export-blob.csv"},
                      ExportCase{"navigation", "comment=navigation", "export-navigation.csv"},
                      ExportCase{"data", "comment=data", "", "export-data.csv",
                                 "Un fichier fait par la page ne s'enregistre que par un clic sur son lien."},
                      ExportCase{"blob_long_after", "comment=blob&tard", "", "export-blob.csv",
                                 "Aucun clic ni aucune touche de votre part ne l'a demandé."}),
    [](const auto& info) { return std::string(info.param.name); });

// Finished rows give the page its room back: after a while they fold into
// one line, which opens them again; a running download stays in view.
TEST_F(Downloads, FinishedRowsFoldIntoOneLineThatOpensThemAgain) {
  Server site(kSite);
  const std::string slow = "/attachment/archive-2024.zip?taille=52428800&pause=150";
  platform::GtkEngineOptions options;
  // One second, so finished rows fold soon after each download finishes.
  options.download_fold_after = std::chrono::seconds(1);
  ShellRun shell(config_for(site, "/telechargement.html?href=" + escaped(slow)), {}, {}, options);
  const std::string o = site.origin();
  std::string window;
  Driver d;
  d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("the archive runs", [&] { return row_named("archive-2024.zip") && row_named("archive-2024.zip")->cancel; });
  // Adds the same four steps for each file. Nothing runs until d.start().
  for (const char* name : {"rapport-mensuel.pdf", "notes.txt"}) {
    const std::string href = std::string("/attachment/") + name;
    // href is captured by value because it dies at the end of each pass, while the steps run
    // later.
    d.then([&shell, href] { shell.eval("main", "setLink('" + href + "', null)"); })
        .wait("the link changed",
              shell.evaluates_true("main", "document.getElementById('lien').getAttribute('href') === '" + href + "'"))
        .then([&] { click_in(window); })
        .wait("saved", [&shell, o, href] { return shell.has_containing(kKind, "fin " + o + href + " "); });
  }
  d.wait("both folded into one line, the archive still running",
         [&] {
           const auto all = rows();
           // The folded line counts the two finished downloads, and rows() lists only the running
           // archive, since finished rows are hidden.
           return folded_line() == "2 téléchargements terminés" && all.size() == 1 &&
                  all[0].name == "archive-2024.zip" && all[0].cancel;
         })
      .wait("the line laid out",
            [&] {
              const auto lines = widgets_named(nullptr, "download-folded");
              return !lines.empty() && gtk_widget_get_mapped(lines.front()) &&
                     gtk_widget_get_allocated_height(lines.front()) > 1;
            })
      .then([&] { screenshot("e2e-download-folded", window); })
      .then([&] {
        // front() can be used here because the line was just waited for and seen laid out.
        GtkWidget* show = widgets_named(nullptr, "download-folded-show").front();
        gtk_button_clicked(GTK_BUTTON(show));
      })
      .wait("the list open again, with its buttons",
            [&] {
              const auto all = rows();
              // Unfolded, all three rows show again in start order, and the finished ones have
              // their open buttons back.
              return folded_line().empty() && all.size() == 3 && all[1].name == "rapport-mensuel.pdf" &&
                     all[1].status == kDone && all[1].open && all[2].name == "notes.txt" && all[2].open;
            })
      .wait("folded again", [&] { return folded_line() == "2 téléchargements terminés" && rows().size() == 1; })
      .then([&] { press("archive-2024.zip", "download-cancel"); })
      .wait("the cancelled archive gone in its turn", [&] { return rows().empty(); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // Both finished files are saved, and nothing is left of the cancelled archive.
  EXPECT_EQ(downloaded(), (std::vector<std::string>{"notes.txt", "rapport-mensuel.pdf"}));
}

}  // namespace
}  // namespace mirva::e2e
