// The shell's own interface is French and left to right whatever the
// system's language, and a French locale breaks nothing of it; pages still
// hear the user's own languages.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <csignal>
#include <cstdlib>

#include "harness.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kSite = MIRVA_E2E_FIXTURES;

// What GTK and GLib say when something of theirs went wrong (a style the
// shell gave them that they could not read, say).
std::vector<std::string> toolkit_complaints(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    const auto end = text.find('\n', from);
    const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    for (const char* domain : {"Gtk-", "Gdk-", "GLib-GObject-", "GLib-CRITICAL", "Pango-", "Theme parsing error"}) {
      if (line.find(domain) != std::string::npos) {
        out.push_back(line);
        break;
      }
    }
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return out;
}

// The real program under the users' own locale: it starts, shows its page
// and ends without one complaint from the toolkit.
TEST(LanguageE2E, UnderTheFrenchLocaleTheProgramRunsWithoutAToolkitWarning) {
  Server site(MIRVA_E2E_PROGRAM_SITE, MIRVA_E2E_PORT);
  ASSERT_GT(site.port(), 0);
  const auto err = Environment::home() / "stderr-fr.txt";
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  ::unsetenv("LC_ALL");
  ::unsetenv("LANGUAGE");
  const int pid = start_command({MIRVA_E2E_PROGRAM}, err);
  ::unsetenv("LANG");
  ASSERT_GT(pid, 0);
  std::string window;
  ASSERT_TRUE(wait_for([&] { return !(window = find_window("MIRVA")).empty(); }, 60s));
  EXPECT_TRUE(wait_for([&] { return site.saw("/auth/login"); }, 60s)) << "the page was never asked for";
  ::kill(pid, SIGTERM);
  const auto code = exit_status(pid);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  const std::string text = read_text(err);
  EXPECT_EQ(toolkit_complaints(text), std::vector<std::string>{}) << text;
}

// Arabic asked first, German as the locale: GTK's own words are French, the
// interface reads left to right, and the page is told the user's language.
TEST(LanguageE2E, TheInterfaceIsFrenchAndLeftToRightWhateverTheLanguage) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::setenv("LANGUAGE", "ar", 1);
  Server site(kSite);
  ShellRun shell(shell::make_app_config(site.origin() + "/page.html", {site.origin()}));
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /page.html"); })
      .then([] {
        EXPECT_EQ(gtk_widget_get_default_direction(), GTK_TEXT_DIR_LTR);
        EXPECT_STREQ(g_dgettext("gtk30", "_Cancel"), "A_nnuler");
        // The system's print dialog, as the shell would show it.
        GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, nullptr);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Imprimer");
        EXPECT_EQ(gtk_widget_get_direction(dialog), GTK_TEXT_DIR_LTR);
        gtk_widget_destroy(dialog);
      })
      .wait("the page hears the user's language", shell.evaluates_true("main", "navigator.language === 'ar'"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

}  // namespace
}  // namespace mirva::e2e
