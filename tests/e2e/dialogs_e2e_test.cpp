// What pages ask in dialogs, for real: the page's alert, confirm, prompt and
// leave-page question, and HTTP sign-ins, on WebKitGTK under a private Xvfb,
// against the fixture site and a second origin on loopback.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "shell/config.h"

namespace mirva::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kSite = MIRVA_E2E_FIXTURES;

platform::AppConfig config_for(const Server& site, const std::string& path) {
  return shell::make_app_config(site.origin() + path, {site.origin()});
}

std::string host_of(const Server& site) { return "127.0.0.1:" + std::to_string(site.port()); }

// The engine's dialog for the page, on screen, or nullptr.
GtkWidget* page_dialog() {
  return find_in_windows([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_mapped(w); });
}

void collect_labels(GtkWidget* widget, std::vector<std::string>& out) {
  if (widget == nullptr || !gtk_widget_get_visible(widget)) return;
  if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr; c = c->next) collect_labels(GTK_WIDGET(c->data), out);
  g_list_free(children);
}

// Every text the dialog on screen shows (its buttons' included), or nothing.
std::vector<std::string> dialog_texts() {
  std::vector<std::string> out;
  collect_labels(page_dialog(), out);
  return out;
}

bool dialog_shows(const std::string& text) {
  const auto texts = dialog_texts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool dialog_mentions(const std::string& part) {
  const auto texts = dialog_texts();
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// The dialog's entries, in order.
std::vector<GtkEntry*> dialog_entries() {
  std::vector<GtkEntry*> out;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (w == nullptr || !gtk_widget_get_visible(w)) return;
    if (GTK_IS_ENTRY(w)) out.push_back(GTK_ENTRY(w));
    if (!GTK_IS_CONTAINER(w)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c != nullptr; c = c->next) walk(GTK_WIDGET(c->data));
    g_list_free(children);
  };
  walk(page_dialog());
  return out;
}

// The application's window titled MIRVA (not a dialog of it).
GtkWindow* main_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    auto* window = GTK_WINDOW(w->data);
    if (!GTK_IS_DIALOG(window) && gtk_window_get_transient_for(window) == nullptr &&
        g_strcmp0(gtk_window_get_title(window), "MIRVA") == 0) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

// The X window id of the dialog on screen (a toplevel titled like the main
// window, other than it).
std::string dialog_window(const std::string& main) {
  std::string out;
  run_command({"xdotool", "search", "--onlyvisible", "--name", "^MIRVA$"}, &out);
  std::istringstream lines(out);
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty() && id != main) return id;
  }
  return {};
}

// A condition that holds once the dialog on screen has painted itself again
// (a screenshot taken earlier may show the window under it).
std::function<bool()> dialog_painted() {
  auto painted = std::make_shared<bool>(false);
  auto watched = std::make_shared<bool>(false);
  return [painted, watched] {
    GtkWidget* dialog = page_dialog();
    if (dialog == nullptr) return false;
    if (!*watched) {
      *watched = true;
      auto* flag = new std::shared_ptr<bool>(painted);
      g_signal_connect_data(
          dialog, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
            **static_cast<std::shared_ptr<bool>*>(data) = true;
            return FALSE;
          }),
          flag, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(data); }, G_CONNECT_AFTER);
      gtk_widget_queue_draw(dialog);
    }
    return *painted;
  };
}

void press_keys(const std::string& window, const std::string& keys) {
  run_command({"xdotool", "windowfocus", "--sync", window});
  run_command({"xdotool", "key", "--clearmodifiers", keys});
}

// ---- the top document's own dialogs ----

// Each is the application's French dialog naming the site, the page's words
// shown as plain text, answered with the mouse or the keyboard, and the page
// gets the answer.
struct TopCase {
  const char* name;
  const char* call;     // run in the page
  const char* message;  // what the dialog shows under the site's name
  const char* answer;   // how it is answered: a button's label, or keys
  const char* typed;    // text typed into the prompt's entry first, if any
  const char* got;      // what the page reports then
};

void PrintTo(const TopCase& c, std::ostream* out) { *out << c.name; }

class TopDialogs : public ::testing::TestWithParam<TopCase> {};

TEST_P(TopDialogs, AreFrenchAndNameTheSite) {
  const TopCase& c = GetParam();
  Server site(kSite);
  ShellRun shell(config_for(site, "/dialogues.html"));
  std::vector<std::string> texts;
  std::string main;
  std::string dialog;
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /dialogues.html"); })
      .wait("window mapped", [&] { return !(main = find_window("MIRVA")).empty(); })
      .then([&] { shell.eval("main", c.call); })
      .wait("the dialog", [&] { return dialog_shows(host_of(site) + " indique :"); })
      .wait("dialog mapped", [&] { return !(dialog = dialog_window(main)).empty(); })
      .wait("dialog painted", dialog_painted())
      .then([&] {
        texts = dialog_texts();
        if (std::string(c.name) == "alert") screenshot("e2e-dialog-alert");
        if (c.typed != nullptr) {
          const auto entries = dialog_entries();
          ASSERT_EQ(entries.size(), 1u);
          gtk_entry_set_text(entries[0], c.typed);
        }
        if (!press_button(c.answer)) press_keys(dialog, c.answer);
      })
      .wait("the page's answer", [&] { return shell.has("probe", c.got); })
      .wait("the dialog gone", [&] { return page_dialog() == nullptr; });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_NE(std::find(texts.begin(), texts.end(), c.message), texts.end()) << ::testing::PrintToString(texts);
  EXPECT_FALSE(shell.has_containing("page", "refusé")) << shell.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TopDialogs,
    ::testing::Values(
        // Markup in a page's words is text, never markup.
        TopCase{"alert", "dlg.alert('Bonjour <b>vous</b> & les autres')", "Bonjour <b>vous</b> & les autres", "OK",
                nullptr, "alert fini"},
        TopCase{"alert_by_return", "dlg.alert('Entrée')", "Entrée", "Return", nullptr, "alert fini"},
        TopCase{"confirm_ok", "dlg.confirm('Supprimer ?')", "Supprimer ?", "OK", nullptr, "confirm true"},
        TopCase{"confirm_cancelled", "dlg.confirm('Supprimer ?')", "Supprimer ?", "Annuler", nullptr, "confirm false"},
        TopCase{"confirm_by_escape", "dlg.confirm('Échap ?')", "Échap ?", "Escape", nullptr, "confirm false"},
        TopCase{"prompt_typed", "dlg.prompt('Votre nom ?', 'Marie')", "Votre nom ?", "OK", "Élise", "prompt [Élise]"},
        TopCase{"prompt_default_by_return", "dlg.prompt('Votre nom ?', 'Marie')", "Votre nom ?", "Return", nullptr,
                "prompt [Marie]"},
        TopCase{"prompt_cancelled", "dlg.prompt('Votre nom ?', 'Marie')", "Votre nom ?", "Annuler", nullptr,
                "prompt null"}),
    [](const auto& info) { return std::string(info.param.name); });

// A page's very long message is cut, and the dialog stays within the screen.
TEST(Dialogs, AVeryLongMessageIsCut) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/dialogues.html"));
  std::vector<std::string> texts;
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /dialogues.html"); })
      .then([&] { shell.eval("main", "dlg.alert('ligne\\n'.repeat(500) + 'x'.repeat(100000))"); })
      .wait("the dialog", [&] { return page_dialog() != nullptr; })
      .then([&] {
        texts = dialog_texts();
        press_button("OK");
      })
      .wait("the page's answer", [&] { return shell.has("probe", "alert fini"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  const auto message = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.rfind("ligne", 0) == 0; });
  ASSERT_NE(message, texts.end());
  EXPECT_LE(std::count(message->begin(), message->end(), '\n'), 20);
  EXPECT_EQ(message->substr(message->size() - 3), "\u2026");
}

// ---- the window goes while a dialog is up ----

enum class Ending { close_request, ctrl_q, sigterm };

struct EndingCase {
  const char* name;
  Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class EndDuringAlerts : public ::testing::TestWithParam<EndingCase> {};

// A page that opens one alert after the other does not keep the program: the
// window's close request, Ctrl+Q in the dialog or the session's end stop it,
// and the window's place is saved as always.
TEST_P(EndDuringAlerts, TheProgramEnds) {
  const fs::path state = Environment::home() / "config/fr.mirva.desktop/.window-state.json";
  std::error_code ec;
  fs::remove(state, ec);
  Server site(kSite);
  ShellRun shell(config_for(site, "/dialogues.html"));
  std::string main;
  std::string dialog;
  struct Watchdog {
    ShellRun* shell;
    guint id = 0;
  } watchdog{&shell};
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /dialogues.html"); })
      .wait("window mapped", [&] { return !(main = find_window("MIRVA")).empty(); })
      .then([&] { shell.eval("main", "dlg.loop()"); })
      .wait("the first alert", [&] { return dialog_shows("Alerte 1"); })
      .then([&] { press_button("OK"); })
      .wait("the next one", [&] { return dialog_shows("Alerte 2"); })
      .wait("dialog mapped", [&] { return !(dialog = dialog_window(main)).empty(); });
  d.start([&] {
    if (d.failed()) {
      shell.handle().exit(1);
      return;
    }
    // Should it not end, the test fails instead of waiting for its own time limit.
    watchdog.id = g_timeout_add_seconds(
        15,
        +[](gpointer data) -> gboolean {
          auto* dog = static_cast<Watchdog*>(data);
          ADD_FAILURE() << "the program did not end";
          dog->id = 0;
          dog->shell->handle().exit(2);
          return G_SOURCE_REMOVE;
        },
        &watchdog);
    switch (GetParam().ending) {
      case Ending::close_request:
        gtk_window_close(main_window());
        break;
      case Ending::ctrl_q:
        press_keys(dialog, "ctrl+q");
        break;
      case Ending::sigterm:
        ::kill(::getpid(), SIGTERM);
        break;
    }
  });
  EXPECT_EQ(shell.run(), 0);
  if (watchdog.id != 0) g_source_remove(watchdog.id);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_TRUE(fs::is_regular_file(state));
}

INSTANTIATE_TEST_SUITE_P(Table, EndDuringAlerts,
                         ::testing::Values(EndingCase{"close_request", Ending::close_request},
                                           EndingCase{"ctrl_q", Ending::ctrl_q},
                                           EndingCase{"sigterm", Ending::sigterm}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- frames ----

// A frame's dialogs are refused without a dialog, and journaled: one of
// another origin, and the page's own functions reached through a frame of
// its own made by script (which the platform's scripts may not have reached).
struct FrameCase {
  const char* name;
  const char* call;
  const char* got;
  bool other_origin;  // the journal names the frame's origin
};

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.name; }

class FrameDialogs : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameDialogs, AreRefusedWithoutADialog) {
  const FrameCase& c = GetParam();
  Server site(kSite);
  Server other(kSite);
  ShellRun shell(config_for(site, "/dialogues.html?cadre=" + std::to_string(other.port())));
  bool shown = false;
  Driver d;
  d.wait("the frame", [&] { return shell.has("probe", "iframe cadre prêt"); })
      .then([&] { shell.eval("main", c.call); })
      .wait("the answer",
            [&] {
              shown = shown || page_dialog() != nullptr;
              return shell.has("probe", c.got);
            })
      .wait("journaled", [&] { return shell.has_containing("page", "dialogue refusé"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_FALSE(shown);
  if (c.other_origin) {
    EXPECT_TRUE(shell.has("page", "dialogue refusé " + other.origin())) << shell.dump();
    EXPECT_FALSE(shell.has_containing("page", "dialogue refusé " + site.origin())) << shell.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameDialogs,
    ::testing::Values(FrameCase{"alert", "dlg.frame('alert')", "iframe cadre alert fini", true},
                      FrameCase{"confirm", "dlg.frame('confirm')", "iframe cadre confirm false", true},
                      FrameCase{"prompt", "dlg.frame('prompt')", "iframe cadre prompt null", true},
                      FrameCase{"own_blank_frame_alert", "dlg.blank('alert')", "vide alert undefined", false},
                      FrameCase{"own_blank_frame_confirm", "dlg.blank('confirm')", "vide confirm false", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- leaving a page ----

// The page's own sentence is never shown: the question is the application's.
// "Rester" keeps the page; the menu's Accueil still acts while the question
// is up, its keys pressed in the question (which is then asked again, for
// Accueil), and "Quitter" leaves.
TEST(Dialogs, LeavingAPageIsAskedInTheApplicationsWords) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/dialogues.html?quitter=1"));
  std::string main;
  std::string dialog;
  std::vector<std::string> texts;
  GtkWidget* first = nullptr;
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /dialogues.html?quitter=1"); })
      .wait("window mapped", [&] { return !(main = find_window("MIRVA")).empty(); })
      // The page may ask only once the user did something in it.
      .then([&] {
        run_command({"xdotool", "mousemove", "--window", main, "300", "300", "click", "1"});
      })
      .wait("the click", [&] { return shell.has("probe", "clic"); })
      .then([&] { shell.eval("main", "location.href = '/dialogues.html?suite=1'"); })
      .wait("the question", [&] { return dialog_shows("Quitter cette page ?"); })
      .wait("dialog mapped", [&] { return !dialog_window(main).empty(); })
      .wait("dialog painted", dialog_painted())
      .then([&] {
        texts = dialog_texts();
        screenshot("e2e-dialog-leave");
        EXPECT_TRUE(press_button("Rester"));
      })
      .wait("kept", [&] { return page_dialog() == nullptr; })
      .wait("still there", shell.evaluates_true("main", "location.search === '?quitter=1'"))
      .then([&] { shell.eval("main", "location.href = '/dialogues.html?suite=2'"); })
      .wait("asked again", [&] { return (first = page_dialog()) != nullptr && dialog_shows("Quitter cette page ?"); })
      .wait("dialog mapped", [&] { return !(dialog = dialog_window(main)).empty(); })
      .then([&] {
        g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&first));
        // The menu's Accueil, by its keys, pressed in the question itself.
        press_keys(dialog, "ctrl+shift+h");
      })
      .wait("the question gone", [&] { return first == nullptr; })
      .wait("asked for Accueil", [&] { return dialog_shows("Quitter cette page ?"); })
      .then([&] { EXPECT_TRUE(press_button("Quitter")); })
      .wait("home", [&] { return shell.has_containing("probe", "load /explore/events"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  if (first != nullptr) g_object_remove_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&first));
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "Les modifications que vous avez apportées pourraient ne pas être enregistrées."),
            texts.end())
      << ::testing::PrintToString(texts);
  for (const auto& t : texts) EXPECT_EQ(t.find("brouillon"), std::string::npos) << t;
  EXPECT_FALSE(site.saw("/dialogues.html?suite=1"));
  EXPECT_FALSE(site.saw("/dialogues.html?suite=2"));
}

// ---- HTTP sign-in ----

// The top document's own server asks in the application's dialog, naming
// it, with the server's words quoted; a refused password asks again; the
// page then loads with the credentials, which nothing writes down.
TEST(Dialogs, TheServiceAsksForAPasswordInTheApplicationsDialog) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/protege/page?realm=Espace%20MIRVA%20%C3%A9quipe"));
  std::vector<std::string> texts;
  std::vector<std::string> retry_texts;
  std::string retry_user;
  // The user name's entry shows what is typed, the password's does not.
  auto entry = [](bool visible) -> GtkEntry* {
    for (GtkEntry* e : dialog_entries()) {
      if ((gtk_entry_get_visibility(e) != FALSE) == visible) return e;
    }
    return nullptr;
  };
  auto sign_in = [&](const char* user, const char* password) {
    ASSERT_EQ(dialog_entries().size(), 2u);
    ASSERT_NE(entry(true), nullptr);
    ASSERT_NE(entry(false), nullptr);
    gtk_entry_set_text(entry(true), user);
    gtk_entry_set_text(entry(false), password);
    EXPECT_TRUE(press_button("Se connecter"));
  };
  const std::string asks = "Le site " + host_of(site) + " demande un identifiant et un mot de passe.";
  std::string main;
  Driver d;
  d.wait("the dialog", [&] { return dialog_shows(asks); })
      .wait("dialog mapped", [&] { return !(main = find_window("MIRVA")).empty() && !dialog_window(main).empty(); })
      .wait("dialog painted", dialog_painted())
      .then([&] {
        texts = dialog_texts();
        screenshot("e2e-dialog-sign-in");
        sign_in("agent", "faux");
      })
      .wait("asked again", [&] { return dialog_mentions("L'identifiant ou le mot de passe n'a pas été accepté."); })
      .then([&] {
        retry_texts = dialog_texts();
        if (GtkEntry* user = entry(true)) retry_user = gtk_entry_get_text(user);
        sign_in("agent", "Secret-42");
      })
      .wait("signed in", [&] { return shell.has_containing("probe", "load /protege/page"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Le serveur indique : « Espace MIRVA équipe »"), texts.end())
      << ::testing::PrintToString(texts);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Identifiant"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Mot de passe"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Annuler"), texts.end());
  EXPECT_EQ(retry_user, "agent");
  EXPECT_NE(std::find(retry_texts.begin(), retry_texts.end(), asks), retry_texts.end());
  EXPECT_FALSE(shell.has_containing("page", "refusée")) << shell.dump();
  for (const auto& e : shell.entries()) {
    EXPECT_EQ(e.detail.find("Secret-42"), std::string::npos) << e.detail;
    EXPECT_EQ(e.detail.find("faux"), std::string::npos) << e.detail;
  }
}

// "Annuler" goes on without credentials: the server's own refusal shows.
TEST(Dialogs, ASignInCancelledShowsTheServersAnswer) {
  Server site(kSite);
  ShellRun shell(config_for(site, "/dialogues.html"));
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /dialogues.html"); })
      .then([&] { shell.eval("main", "location.href = '/protege/page'"); })
      .wait("the dialog", [&] { return dialog_mentions("demande un identifiant"); })
      .then([&] { EXPECT_TRUE(press_button("Annuler")); })
      .wait("the server's answer",
            shell.evaluates_true("main", "location.pathname === '/protege/page' && document.title === 'Refus'"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
}

// A frame of another origin asking for a password over the service's window
// gets no dialog, and the journal says so.
TEST(Dialogs, AFrameOfAnotherOriginIsRefusedASignIn) {
  Server site(kSite);
  Server other(kSite);
  ShellRun shell(config_for(site, "/dialogues.html?auth=" + std::to_string(other.port())));
  bool shown = false;
  Driver d;
  d.wait("refused", [&] {
     shown = shown || page_dialog() != nullptr;
     return shell.has("page", "authentification refusée " + other.origin());
   }).wait("page", [&] {
    shown = shown || page_dialog() != nullptr;
    return shell.has_containing("probe", "load /dialogues.html");
  });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_FALSE(shown);
  EXPECT_TRUE(other.saw("/protege/cadre?realm=MIRVA%20-%20session%20expir%C3%A9e%2C%20reconnectez-vous"))
      << ::testing::PrintToString(other.requests());
}

// The system's proxy (here from the environment, as the system's proxy
// settings give it) is the user's own, whoever's load meets it: it asks in
// the application's dialog, naming itself, and the site then loads through it.
class ProxyFromEnvironment {
 public:
  explicit ProxyFromEnvironment(const std::string& proxy) {
    for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
  }
  ~ProxyFromEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ProxyFromEnvironment(const ProxyFromEnvironment&) = delete;
  ProxyFromEnvironment& operator=(const ProxyFromEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Dialogs, TheProxyAsksInTheApplicationsDialog) {
  // The fixture site is the proxy too: asked for a whole address, it wants
  // the account first.
  Server proxy(kSite);
  const ProxyFromEnvironment environment(proxy.origin());
  ShellRun shell(shell::make_app_config("http://mirva.test/dialogues.html", {"http://mirva.test"}));
  const std::string asks = "Le proxy " + host_of(proxy) + " demande un identifiant et un mot de passe.";
  bool asked = false;
  Driver d;
  d.wait("the dialog", [&] { return (asked = dialog_shows(asks)); })
      .then([&] {
        const auto entries = dialog_entries();
        ASSERT_EQ(entries.size(), 2u);
        for (GtkEntry* e : entries) gtk_entry_set_text(e, gtk_entry_get_visibility(e) ? "agent" : "Secret-42");
        EXPECT_TRUE(press_button("Se connecter"));
      })
      .wait("the page, through the proxy", [&] { return shell.has_containing("probe", "load /dialogues.html"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(proxy.saw("http://mirva.test/dialogues.html")) << ::testing::PrintToString(proxy.requests());
  EXPECT_FALSE(shell.has_containing("page", "refusée")) << shell.dump();
}

}  // namespace
}  // namespace mirva::e2e
