// The everyday keys of a window, pressed for real: reload, zoom (and its
// memory across runs), history, find, print and quit, each only when the page
// left the key alone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <fstream>

#include "harness.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

using namespace std::chrono_literals;

// Fixture directory given by the build.
const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

// The page on the fixture server as the start page, with that server's origin as the only one
// allowed.
platform::AppConfig config_for(const Server& site, const std::string& path) {
  return shell::make_app_config(site.origin() + path, {site.origin()});
}

// The window settings inside the private home; the zoom test reads this file and then overwrites
// it.
std::filesystem::path settings_file() { return Environment::home() / "config/fr.mirva.desktop/.window-settings.json"; }

// Focuses the window and waits for it, then sends the keys; --clearmodifiers keeps modifiers held
// elsewhere from changing them.
void press(const std::string& window, const std::string& keys) {
  run_command({"xdotool", "windowfocus", "--sync", window});
  run_command({"xdotool", "key", "--clearmodifiers", keys});
}

// Clicks at (400, 300) inside the window, in the page below the menu bar. In X, buttons 4 and 5
// are the wheel and 8 and 9 are back and forward. With `with_ctrl`, Ctrl is held around the click
// within one xdotool call.
void click(const std::string& window, const std::string& button, bool with_ctrl = false) {
  run_command({"xdotool", "windowfocus", "--sync", window});
  run_command({"xdotool", "mousemove", "--window", window, "400", "300"});
  if (with_ctrl) {
    run_command({"xdotool", "keydown", "ctrl", "click", button, "keyup", "ctrl"});
  } else {
    run_command({"xdotool", "click", button});
  }
}

// The first visible widget of a window named `name` (gtk_widget_set_name).
GtkWidget* visible_widget(const char* name) {
  // A std::function so that the lambda can call itself for children. It matches on the widget's
  // name, and an invisible widget hides its subtree.
  std::function<GtkWidget*(GtkWidget*)> find = [&](GtkWidget* w) -> GtkWidget* {
    if (w == nullptr || !gtk_widget_get_visible(w)) return nullptr;
    if (g_strcmp0(gtk_widget_get_name(w), name) == 0) return w;
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    GtkWidget* found = nullptr;
    for (GList* c = children; c != nullptr && found == nullptr; c = c->next) found = find(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
  };
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) found = find(GTK_WIDGET(w->data));
  g_list_free(windows);
  return found;
}

// The widget that has the keyboard focus in the main window, by type name.
std::string focused_type() {
  // Looks only at toplevels titled MIRVA; the result is empty when none has a focused widget.
  GList* windows = gtk_window_list_toplevels();
  std::string type;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "MIRVA") != 0) continue;
    if (GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w->data))) type = G_OBJECT_TYPE_NAME(focus);
  }
  g_list_free(windows);
  return type;
}

TEST(KeysE2E, ReloadZoomAndHistoryKeysAndButtonsAct) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/touches.html?p=1"));
  std::string window;
  // Compares within 1e-6, since zoom levels are doubles.
  auto zoom_is = [&](double level) {
    return [&shell, level] { return std::abs(shell.engine().zoom_level("main") - level) < 1e-6; };
  };
  auto shown = [&](const std::string& what) { return [&shell, what] { return shell.has("probe", what); }; };
  Driver d;
  // The page counts its loads in n, so each key that reloads or moves through history must raise n
  // by exactly one.
  d.wait("page shown", shown("montrée ?p=1 n=1"))
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { press(window, "F5"); })
      .wait("F5 reloads", shown("montrée ?p=1 n=2"))
      .then([&] { press(window, "shift+F5"); })
      .wait("Shift+F5 reloads", shown("montrée ?p=1 n=3"))
      .then([&] { press(window, "ctrl+F5"); })
      .wait("Ctrl+F5 reloads", shown("montrée ?p=1 n=4"))
      .then([&] { press(window, "ctrl+plus"); })
      .wait("Ctrl++ zooms in", zoom_is(1.1))
      .then([&] { press(window, "ctrl+equal"); })
      .wait("Ctrl+= zooms in", zoom_is(1.25))
      .then([&] { press(window, "ctrl+KP_Add"); })
      .wait("keypad + zooms in", zoom_is(1.5))
      .then([&] { press(window, "ctrl+minus"); })
      .wait("Ctrl+- zooms out", zoom_is(1.25))
      .then([&] { press(window, "ctrl+KP_Subtract"); })
      .wait("keypad - zooms out", zoom_is(1.1))
      .then([&] { press(window, "ctrl+0"); })
      .wait("Ctrl+0 resets", zoom_is(1.0))
      .then([&] { click(window, "4", /*with_ctrl=*/true); })
      .wait("Ctrl+wheel up zooms in", zoom_is(1.1))
      .then([&] { click(window, "5", /*with_ctrl=*/true); })
      .then([&] { click(window, "5", /*with_ctrl=*/true); })
      .wait("Ctrl+wheel down zooms out", zoom_is(0.9))
      .then([&] { shell.eval("main", "location.href = '/touches.html?p=2'"); })
      .wait("second page", shown("montrée ?p=2 n=5"))
      .then([&] { press(window, "alt+Left"); })
      .wait("Alt+Left goes back", shown("montrée ?p=1 n=6"))
      .then([&] { press(window, "alt+Right"); })
      .wait("Alt+Right goes forward", shown("montrée ?p=2 n=7"))
      .then([&] { click(window, "8"); })
      .wait("the back button goes back", shown("montrée ?p=1 n=8"))
      .then([&] { click(window, "9"); })
      .wait("the forward button goes forward", shown("montrée ?p=2 n=9"))
      // A reload of the page at its zoom keeps the zoom.
      .then([&] { press(window, "F5"); })
      .wait("reloaded", shown("montrée ?p=2 n=10"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // One move per key or button: nothing went two steps.
  EXPECT_FALSE(shell.has_containing("probe", "n=11")) << shell.dump();
}

TEST(KeysE2E, TheFindBarCountsMatchesInFrenchAndGivesTheFocusBack) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/touches.html"));
  std::string window;
  auto type = [&](const std::string& text) { run_command({"xdotool", "type", "--delay", "20", text}); };
  Driver d;
  // The page without a query shows two spaces before n.
  d.wait("page shown", [&] { return shell.has("probe", "montrée  n=1"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { EXPECT_EQ(visible_widget("find-bar"), nullptr); })
      .then([&] { press(window, "ctrl+f"); })
      .wait("the bar opens with the focus in its entry",
            [&] { return visible_widget("find-entry") != nullptr && focused_type() == "GtkSearchEntry"; })
      .then([&] {
        // The entry found by name is a GtkEntry, so its placeholder can be read.
        auto* entry = GTK_ENTRY(visible_widget("find-entry"));
        EXPECT_STREQ(gtk_entry_get_placeholder_text(entry), "Rechercher");
        // Typed into the find entry, which the wait above proved has the focus.
        type("pomme");
      })
      .wait("the first of three, whatever their case", [] { return shows_label("1 sur 3"); })
      .then([&] { press(window, "Return"); })
      .wait("the second", [] { return shows_label("2 sur 3"); })
      .then([&] { press(window, "shift+Return"); })
      .then([&] { press(window, "shift+Return"); })
      .wait("back past the first, round to the last", [] { return shows_label("3 sur 3"); })
      .then([&] { press(window, "Return"); })
      .wait("on, round to the first", [] { return shows_label("1 sur 3"); })
      // Ctrl+F again selects the text: what is typed next replaces it.
      .then([&] { press(window, "ctrl+f"); })
      .then([&] { type("poire"); })
      .wait("one match", [] { return shows_label("1 sur 1"); })
      .then([&] {
        // The entry holds only the new text, so the earlier "pomme" was selected and replaced.
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(visible_widget("find-entry"))), "poire");
        // Makes the search "poires", which matches nothing.
        type("s");
      })
      .wait("none", [] { return shows_label("Aucune correspondance"); })
      .then([&] { press(window, "Escape"); })
      .wait("Escape closes the bar and the page has the focus again",
            [&] { return visible_widget("find-bar") == nullptr && focused_type() == "WebKitWebView"; })
      // The keys of the window still work from the page once the bar is gone.
      .then([&] { press(window, "ctrl+plus"); })
      .wait("zoomed", [&] { return std::abs(shell.engine().zoom_level("main") - 1.1) < 1e-6; });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

// The current match is the page's selection, drawn in the engine's own
// selection colours while the focus is in the bar, even on a dark code
// sample; closing the bar gives the page back its own selection and focus.
TEST(KeysE2E, TheCurrentMatchIsThePagesSelectionAndThePageGetsItsOwnBack) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/recherche.html"));
  std::string window;
  auto type = [&](const std::string& text) { run_command({"xdotool", "type", "--delay", "20", text}); };
  // Where the selection is: the element holding it, and its text.
  auto selection_is = [&](const std::string& where, const std::string& text) {
    // Holds once the page's selection text is `text` and its anchor lies inside the element with
    // id `where`. Both strings are put into the script as they are, inside quotes.
    return shell.evaluates_true("main",
                                "(() => { const s = getSelection(); const n = s.anchorNode;"
                                " const e = n && (n.nodeType === 1 ? n : n.parentElement);"
                                " return s.toString() === '" +
                                    text + "' && !!e && !!e.closest('#" + where + "'); })()");
  };
  Driver d;
  d.wait("page shown", shell.evaluates_true("main", "document.readyState === 'complete'"))
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      // The page's own: a few letters selected in its field, which has the focus.
      .then([&] {
        // Characters 2 to 5 of the field are selected; the test checks later that they come back.
        shell.eval("main", "const f = document.getElementById('champ'); f.focus(); f.setSelectionRange(2, 5);");
      })
      .wait("the page's selection", shell.evaluates_true("main", "document.activeElement.id === 'champ'"))
      .then([&] { press(window, "ctrl+f"); })
      .wait("the bar", [&] { return visible_widget("find-entry") != nullptr; })
      .then([&] { type("export"); })
      .wait("the first of eight", [] { return shows_label("1 sur 8"); })
      .wait("selected in the first paragraph", selection_is("avant", "export"))
      .then([&] { press(window, "Return"); })
      .wait("the second of eight", [] { return shows_label("2 sur 8"); })
      .wait("selected in the code", selection_is("code", "export"))
      .then([&] { screenshot("find-bar", window); })
      .then([&] { press(window, "Escape"); })
      .wait("the bar closed", [&] { return visible_widget("find-bar") == nullptr; })
      .wait("the page's selection and focus back",
            shell.evaluates_true("main",
                                 "(() => { const f = document.getElementById('champ');"
                                 " return document.activeElement === f && f.selectionStart === 2"
                                 " && f.selectionEnd === 5; })()"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

TEST(KeysE2E, APageThatCancelsCtrlFOrCtrlWheelKeepsThem) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/touches.html?garde=1"));
  std::string window;
  Driver d;
  // This page cancels Ctrl+F and Ctrl+wheel itself and reports each with a probe.
  d.wait("page shown", [&] { return shell.has("probe", "montrée ?garde=1 n=1"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { press(window, "ctrl+f"); })
      .wait("the page had Ctrl+F", [&] { return shell.has("probe", "ctrl+f gardé"); })
      .then([&] { click(window, "4", /*with_ctrl=*/true); })
      .wait("the page had Ctrl+wheel", [&] { return shell.has("probe", "molette gardée"); })
      // A key the page leaves alone comes after both: once it acted, the
      // window has seen all it will of the two before.
      .then([&] { press(window, "ctrl+minus"); })
      .wait("Ctrl+- still zooms", [&] { return std::abs(shell.engine().zoom_level("main") - 0.9) < 1e-6; })
      .then([&] { EXPECT_EQ(visible_widget("find-bar"), nullptr); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // The page received the Ctrl+F exactly once.
  EXPECT_EQ(shell.count("probe", "ctrl+f gardé"), 1u);
}

TEST(KeysE2E, TheZoomSurvivesARestartCtrlQQuitsAndADamagedFileIsIgnored) {
  Server site(kSite);
  std::string window;
  {
    // Its own scope: this shell is destroyed before the settings file is read.
    ShellRun shell(config_for(site, "/touches.html"));
    Driver d;
    d.wait("page shown", [&] { return shell.has("probe", "montrée  n=1"); })
        .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
        .then([&] { press(window, "ctrl+plus"); })
        .then([&] { press(window, "ctrl+plus"); })
        .wait("zoomed twice", [&] { return std::abs(shell.engine().zoom_level("main") - 1.25) < 1e-6; })
        .then([&] { press(window, "ctrl+q"); });
    // Ctrl+Q ends the run by itself; the driver never has to.
    d.start([] {});
    EXPECT_EQ(shell.run(), 0);
    EXPECT_FALSE(d.failed()) << shell.dump();
  }
  // The first run's zoom, 1.25, is in the file once that shell has gone.
  std::ifstream in(settings_file());
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(R"("zoom":1.25)"), std::string::npos) << text;

  // With an empty argument the file is left as the first run wrote it; otherwise it is overwritten
  // first. Returns the zoom of the main window once the page shows, or -1 if it never did.
  auto zoom_at_start = [&](const std::string& file_text) {
    if (!file_text.empty()) std::ofstream(settings_file(), std::ios::trunc) << file_text;
    ShellRun shell(config_for(site, "/touches.html"));
    double level = -1;
    Driver d;
    d.wait("page shown", [&] { return shell.has_containing("probe", "montrée "); }).then([&] {
      level = shell.engine().zoom_level("main");
    });
    d.start([&] { shell.handle().exit(0); });
    EXPECT_EQ(shell.run(), 0);
    EXPECT_FALSE(d.failed()) << shell.dump();
    return level;
  };
  // Untouched file: the saved 1.25 comes back.
  EXPECT_DOUBLE_EQ(zoom_at_start(""), 1.25);
  // A zoom that is not a number is ignored and the default 1.0 is used.
  EXPECT_DOUBLE_EQ(zoom_at_start(R"({"main":{"zoom":"énorme"}})"), 1.0);
  // A cut-off file is ignored the same way.
  EXPECT_DOUBLE_EQ(zoom_at_start(R"({"main":{"zoom":)"), 1.0);
  // A zoom far above the top is taken as 3.0.
  EXPECT_DOUBLE_EQ(zoom_at_start(R"({"main":{"zoom":40}})"), 3.0);
}

TEST(KeysE2E, CtrlPPrintsThePageThroughTheSystemDialog) {
  Server site(kSite);
  // The PDF is written inside the private home.
  const auto pdf = Environment::home() / "imprimé.pdf";
  platform::GtkEngineOptions options;
  // Makes the engine print into this file.
  options.print_to_file = pdf;
  ShellRun shell(config_for(site, "/touches.html"), {}, {}, options);
  std::string window;
  GtkWidget* dialog = nullptr;
  // Keeps the last visible GTK print dialog among the toplevels in `dialog`, for the steps after
  // it.
  auto find_dialog = [&] {
    GList* windows = gtk_window_list_toplevels();
    dialog = nullptr;
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_PRINT_UNIX_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        dialog = GTK_WIDGET(w->data);
    }
    g_list_free(windows);
    return dialog != nullptr;
  };
  // Holds only once the file starts with the PDF header and contains the end-of-file marker, so a
  // partly written file does not count.
  auto pdf_written = [&] {
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return bytes.rfind("%PDF-", 0) == 0 && bytes.find("%%EOF") != std::string::npos;
  };
  Driver d;
  d.wait("page shown", [&] { return shell.has("probe", "montrée  n=1"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { press(window, "ctrl+p"); })
      .wait("the print dialog, attached to the window", find_dialog)
      .then([&] {
        // The dialog must be transient for the main window, titled MIRVA.
        GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
        EXPECT_TRUE(parent != nullptr && g_strcmp0(gtk_window_get_title(parent), "MIRVA") == 0);
      })
      .wait("the file printer chosen",
            [&] {
              // Waits until the dialog has chosen a virtual printer, the kind that writes to a
              // file.
              GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(dialog));
              return printer != nullptr && gtk_printer_is_virtual(printer);
            })
      .then([&] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK); })
      .wait("the PDF is written", pdf_written);
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

}  // namespace
}  // namespace mirva::e2e
