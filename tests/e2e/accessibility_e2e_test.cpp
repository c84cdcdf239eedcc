// What a person who does not see the screen, or does not use a mouse, gets
// of the shell's own controls: the names a screen reader reads for them, read
// over AT-SPI as a screen reader does; the order the keyboard goes through
// them; and how well their words stand out from what they are drawn on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "contrast.h"
#include "harness.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Rgb;

const fs::path kSite = MIRVA_E2E_FIXTURES;

platform::AppConfig config_for(const Server& site, const std::string& path) {
  return shell::make_app_config(site.origin() + path, {site.origin()});
}

// A session bus of the test's own, and on it the accessibility bus with its
// registry, as a desktop session has them; the toolkit's bridge to it, which
// the other tests keep off (NO_AT_BRIDGE), is on for this process and its
// children. Set up before the toolkit starts: it looks for the bus once.
class AccessibilityBus {
 public:
  AccessibilityBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    SpawnOptions options;
    options.keep_fd = fds[1];
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])}, options);
    ::close(fds[1]);
    const std::string address = read_line(fds[0]);
    ::close(fds[0]);
    if (address.empty()) {
      report_failure("no session bus could be started");
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    launcher_ = spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    const bool up = wait_for(
        [] {
          return run_command({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                              "org.a11y.Bus.GetAddress"}) == 0;
        },
        30s);
    if (!up) {
      report_failure("the accessibility bus did not start");
      return;
    }
    ::unsetenv("NO_AT_BRIDGE");
    ready_ = true;
  }
  ~AccessibilityBus() {
    stop(launcher_);
    stop(bus_);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;
  [[nodiscard]] bool ready() const { return ready_; }

 private:
  pid_t bus_ = -1;
  pid_t launcher_ = -1;
  bool ready_ = false;
};

// One object of the tree, as accessibility_tree.py tells it.
struct Accessible {
  std::string path;
  std::string role;
  std::string name;
  std::set<std::string> states;
};

// Reads this process's tree over the bus, from a process of its own (this
// one's loop must go on answering meanwhile): a condition for Driver::wait
// that holds once the tree is in `out`.
std::function<bool()> read_tree(std::vector<Accessible>& out, std::string& error) {
  struct Reading {
    pid_t pid = -1;
    fs::path file;
    bool done = false;
  };
  auto reading = std::make_shared<Reading>();
  return [&out, &error, reading]() {
    if (reading->done) return true;
    if (reading->pid < 0) {
      reading->file = Environment::home() / "accessibility-tree.json";
      const int fd = ::open(reading->file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      SpawnOptions options;
      options.stdout_fd = fd;
      options.stderr_path = Environment::home() / "accessibility-tree.err";
      reading->pid = spawn({"/usr/bin/python3", MIRVA_E2E_TREE_SCRIPT, std::to_string(::getpid())}, options);
      ::close(fd);
      return false;
    }
    const auto status = finished(reading->pid);
    if (!status) return false;
    reading->done = true;
    const std::string text = read_text(reading->file);
    const auto tree = nlohmann::json::parse(text, nullptr, false);
    if (*status != 0 || tree.is_discarded()) {
      error = "exit " + std::to_string(*status) + ": " + text.substr(0, 2000) + "\n" +
              read_text(Environment::home() / "accessibility-tree.err").substr(0, 4000);
      return true;
    }
    for (const auto& o : tree["objects"]) {
      if (o.contains("error")) continue;
      Accessible a;
      a.path = o.value("path", "");
      a.role = o.value("role", "");
      a.name = o.value("name", "");
      for (const auto& s : o["states"]) a.states.insert(s.get<std::string>());
      out.push_back(std::move(a));
    }
    return true;
  };
}

void press(const std::string& window, const std::string& keys) {
  run_command({"xdotool", "windowfocus", "--sync", window});
  run_command({"xdotool", "key", "--clearmodifiers", keys});
}

// A click of the user in the page (the download page's link covers it).
void click_in(const std::string& window) {
  run_command({"xdotool", "mousemove", "--window", window, "400", "300", "click", "1"});
}

GtkWidget* named_widget(const char* name) {
  return find_in_windows([&](GtkWidget* w) { return g_strcmp0(gtk_widget_get_name(w), name) == 0; });
}

bool dialog_mapped() {
  return find_in_windows([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_mapped(w); }) != nullptr;
}

// The finished row stays open while the tests read it (it folds after a
// few seconds otherwise).
platform::GtkEngineOptions rows_stay_open() {
  platform::GtkEngineOptions options;
  options.download_fold_after = std::chrono::hours(1);
  return options;
}

// The download page with one finished row, then the find bar open on it:
// the steps every test here starts with.
Driver& finished_row_and_find_bar(Driver& d, ShellRun& shell, std::string& window, const std::string& text) {
  return d.wait("download page", [&] { return shell.has_containing("probe", "load /telechargement.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] { click_in(window); })
      .wait("the row is done", [] { return shows_label("Terminé") && named_widget("download-open") != nullptr; })
      .then([&] { press(window, "ctrl+f"); })
      .wait("the bar is open", [] { return named_widget("find-entry") != nullptr; })
      .then([text] {
        run_command({"xdotool", "type", "--delay", "20", text});
      })
      .wait("its count", [] {
        auto* count = named_widget("find-count");
        return count != nullptr && *gtk_label_get_text(GTK_LABEL(count)) != '\0';
      });
}

// Words an English desktop shows on these controls, and what GTK reads for
// an icon: never what a French user should hear.
bool english(const std::string& name) {
  static const std::set<std::string> kWords = {"cancel",
                                               "close",
                                               "find",
                                               "search",
                                               "previous",
                                               "next",
                                               "open",
                                               "show in folder",
                                               "question",
                                               "done",
                                               "failed",
                                               "cancelled",
                                               "clear",
                                               "allow",
                                               "deny",
                                               "ok",
                                               "yes",
                                               "no",
                                               "back",
                                               "forward",
                                               "reload",
                                               "cut",
                                               "copy",
                                               "paste",
                                               "select all",
                                               "undo",
                                               "redo",
                                               "delete",
                                               "quit",
                                               "about",
                                               "help",
                                               "print",
                                               "find in page",
                                               "close the find bar",
                                               "the file is no longer there",
                                               "wait"};
  std::string lower;
  for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kWords.count(lower) > 0 || lower.find("-symbolic") != std::string::npos;
}

// What a screen reader treats as a control of its own, to be named.
bool control(const Accessible& a) {
  static const std::set<std::string> kRoles = {"push button", "toggle button",   "check box",       "radio button",
                                               "menu item",   "check menu item", "radio menu item", "menu",
                                               "dialog",      "alert",           "password text",   "entry",
                                               "combo box",   "spin button",     "tool bar",        "file chooser"};
  if (kRoles.count(a.role) > 0) return true;
  if (a.role == "text" && a.states.count("editable") > 0) return true;
  if (a.role == "icon" && a.path.find("/text/icon") != std::string::npos) return true;  // an entry's icon
  return a.states.count("focusable") > 0 && a.role == "label";
}

TEST(AccessibilityE2E, EveryOwnControlHasAFrenchNameOverAtSpi) {
  AccessibilityBus bus;
  ASSERT_TRUE(bus.ready());
  Server site(kSite);
  ShellRun shell(config_for(site, "/telechargement.html?href=/attachment/rapport.txt"), {}, {}, rows_stay_open());
  std::string window;
  std::vector<Accessible> tree;
  std::string error;
  Driver d;
  finished_row_and_find_bar(d, shell, window, "rapport")
      .then([&] { shell.eval("main", "location.href = '/autorisation.html'"); })
      .wait("the question's page", [&] { return shell.has_containing("probe", "load /autorisation.html"); })
      .then([&] { shell.eval("main", "perm.ask()"); })
      .wait("the question", [&] { return !shell.engine().questions("main").empty() && dialog_mapped(); })
      .wait("the tree, read over the bus", read_tree(tree, error), 60s);
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  ASSERT_TRUE(error.empty()) << error;

  std::set<std::pair<std::string, std::string>> named;
  std::string listing;
  for (const auto& a : tree) {
    listing += a.path + " [" + a.name + "]\n";
    if (!control(a)) continue;
    named.emplace(a.role, a.name);
    EXPECT_FALSE(a.name.empty()) << "an unnamed " << a.role << " at " << a.path;
    EXPECT_FALSE(english(a.name)) << "an English name: " << a.role << " \"" << a.name << "\" at " << a.path;
  }
  // The tree read is the one on screen: the bar, the row and the question,
  // each with its French names.
  const std::vector<std::pair<std::string, std::string>> expected = {{"tool bar", "Rechercher dans la page"},
                                                                     {"text", "Rechercher"},
                                                                     {"icon", "Rechercher"},
                                                                     {"icon", "Effacer"},
                                                                     {"push button", "Précédent"},
                                                                     {"push button", "Suivant"},
                                                                     {"push button", "Fermer la recherche"},
                                                                     {"push button", "Ouvrir"},
                                                                     {"push button", "Afficher dans le dossier"},
                                                                     {"push button", "Fermer"},
                                                                     {"alert", "Demande d'autorisation"},
                                                                     {"push button", "Autoriser"},
                                                                     {"push button", "Refuser"}};
  for (const auto& e : expected) {
    EXPECT_EQ(named.count(e), 1u) << "no " << e.first << " named \"" << e.second << "\" in:\n" << listing;
  }
}

// The main window's focused widget, by its name (its type's when unnamed).
GtkWidget* focused_widget() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* focus = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "MIRVA") != 0 || GTK_IS_DIALOG(w->data)) continue;
    if (GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(w->data))) focus = f;
  }
  g_list_free(windows);
  return focus;
}

// A condition that holds once the keyboard's focus has left `where`, which
// it then tells: a widget by its name, the page as "page:" and the id of the
// page's element that has it. Each new place must be one a person can see.
std::function<bool()> focus_moved(ShellRun& shell, std::string& where) {
  // The page's answer is read twice, the second question asked once the
  // first was answered: what the key set going in the page has arrived.
  struct Probe {
    bool in_flight = false;
    int answers = 0;
    std::optional<std::string> page;
  };
  auto probe = std::make_shared<Probe>();
  return [&shell, &where, probe] {
    GtkWidget* focus = focused_widget();
    if (focus == nullptr) return false;
    std::string now = gtk_widget_get_name(focus);
    if (now == "WebKitWebView") {
      if (probe->answers < 2) {
        if (!probe->in_flight) {
          probe->in_flight = true;
          shell.engine().evaluate("main", "document.activeElement ? document.activeElement.id : ''",
                                  [probe](const std::optional<std::string>& id) {
                                    probe->in_flight = false;
                                    std::string text = id.value_or("?");
                                    if (text.size() >= 2 && text.front() == '"') text = text.substr(1, text.size() - 2);
                                    probe->page = text;
                                    ++probe->answers;
                                  });
        }
        return false;
      }
      probe->answers = 0;
      now = "page:" + probe->page.value_or("?");
    }
    if (now == where) return false;
    where = now;
    GtkAllocation a;
    gtk_widget_get_allocation(focus, &a);
    EXPECT_TRUE(gtk_widget_is_visible(focus) && gtk_widget_get_mapped(focus) && a.width > 1 && a.height > 1)
        << "the focus went where nobody sees it: " << now;
    return true;
  };
}

TEST(AccessibilityE2E, TheKeyboardGoesThroughTheBarThePageAndTheStripInTheirOrder) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/telechargement.html?href=/attachment/rapport.txt"), {}, {}, rows_stay_open());
  std::string window;
  std::string where = "find-entry";
  std::vector<std::string> forward;
  std::vector<std::string> backward;
  // Round the window each way from the find bar's entry: the bar, the page
  // (its one link), the finished row's buttons, and the entry again.
  const std::vector<std::string> expected_forward = {"find-previous",    "find-next",     "find-close",
                                                     "page:lien",        "download-open", "download-show",
                                                     "download-dismiss", "find-entry"};
  const std::vector<std::string> expected_backward(expected_forward.rbegin() + 1, expected_forward.rend());
  Driver d;
  finished_row_and_find_bar(d, shell, window, "rapport");
  for (std::size_t i = 0; i < expected_forward.size(); ++i) {
    d.then([&] { press(window, "Tab"); }).wait("the focus moves on", focus_moved(shell, where), 10s).then([&] {
      forward.push_back(where);
    });
  }
  for (std::size_t i = 0; i < expected_forward.size(); ++i) {
    d.then([&] { press(window, "shift+Tab"); }).wait("the focus moves back", focus_moved(shell, where), 10s).then([&] {
      backward.push_back(where);
    });
  }
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(forward, expected_forward);
  // Going back into the page, WebKit stops once on the page itself before
  // its last element: the page's own stops count as one here.
  std::vector<std::string> back;
  for (const auto& stop : backward) {
    if (stop.rfind("page:", 0) == 0 && !back.empty() && back.back().rfind("page:", 0) == 0) continue;
    back.push_back(stop.rfind("page:", 0) == 0 ? "page:lien" : stop);
  }
  back.resize(std::min(back.size(), expected_backward.size()));
  EXPECT_EQ(back, expected_backward) << testing::PrintToString(backward);
}

// A widget's words against what lies under them, as the screen shows them:
// its colour through the opacity of everything between them.
double shown_contrast(GtkWidget* widget) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA fg;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &fg);
  double opacity = fg.alpha;
  for (GtkWidget* w = widget; w != nullptr; w = gtk_widget_get_parent(w)) {
    GtkStyleContext* context = gtk_widget_get_style_context(w);
    const GtkStateFlags state = gtk_style_context_get_state(context);
    GdkRGBA* bg = nullptr;
    gtk_style_context_get(context, state, "background-color", &bg, nullptr);
    const bool solid = bg != nullptr && bg->alpha > 0.99;
    const Rgb under = solid ? Rgb{bg->red, bg->green, bg->blue} : Rgb{};
    if (bg != nullptr) gdk_rgba_free(bg);
    if (solid) {
      const Rgb text = testing_support::blend(Rgb{fg.red, fg.green, fg.blue}, opacity, under);
      return testing_support::contrast(text, under);
    }
    double o = 1;
    gtk_style_context_get(context, state, "opacity", &o, nullptr);
    opacity *= o;
  }
  return 0;
}

TEST(AccessibilityE2E, TheStripsWordsStandOutFromTheirBackground) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/telechargement.html?href=/attachment/rapport.txt"), {}, {}, rows_stay_open());
  std::string window;
  std::map<std::string, double> ratios;
  Driver d;
  finished_row_and_find_bar(d, shell, window, "rapport").then([&] {
    for (const char* name : {"find-count", "find-entry", "download-name", "download-status"}) {
      if (GtkWidget* w = named_widget(name)) ratios[name] = shown_contrast(w);
    }
    // A button's words are its label's.
    for (const char* name :
         {"find-previous", "find-next", "find-close", "download-open", "download-show", "download-dismiss"}) {
      if (GtkWidget* w = named_widget(name)) ratios[name] = shown_contrast(gtk_bin_get_child(GTK_BIN(w)));
    }
    screenshot("e2e-strips", window);
  });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_EQ(ratios.size(), 10u);
  for (const auto& [name, ratio] : ratios) EXPECT_GE(ratio, 4.5) << name;
}

}  // namespace
}  // namespace mirva::e2e
