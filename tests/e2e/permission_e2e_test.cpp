// Permission requests for real: WebKitGTK under a private Xvfb, the fixture
// site on loopback, the answers file in the test's own home.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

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

// Each test runs under its own home, and the shell keeps remembered answers in this file. SetUp
// deletes it, and several tests write JSON straight into it to start with answers already
// remembered.
fs::path answers_file() { return Environment::home() / "config" / "fr.mirva.desktop" / shell::kPermissionsFileName; }

// How many toplevels titled `title` (exact) are on screen: the window, and
// its dialog, which takes the window's title.
std::size_t visible_windows(const std::string& title) {
  // xdotool prints one window id per line, so counting newlines counts the matches; the anchors
  // make the title match exactly. While the dialog is up, the window and its dialog both match,
  // which gives 2. If the command prints nothing, the count is 0.
  std::string out;
  run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, &out);
  return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}

class Permissions : public ::testing::Test {
 protected:
  // The error_code overload of remove does not throw, so a missing file is not an error; each test
  // then starts with nothing remembered.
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
    // The Driver runs its waits and steps in the order they are chained; each wait polls until its
    // predicate holds.
    d.wait("page", [&] { return shell.has_containing("probe", "load /autorisation.html"); })
        .then([&] { shell.eval("main", "perm.ask()"); })
        .wait("the dialog", [&] { return !(questions = shell.engine().questions("main")).empty(); })
        .wait("dialog mapped", [&] { return visible_windows("MIRVA") == 2; })
        .then([&] { screenshot("e2e-permission-dialog"); })
        .then([&] { EXPECT_TRUE(shell.engine().respond("main", platform::Answer::accepted)); })
        .wait("the page got it", [&] { return shell.has("probe", "notifications granted granted"); });
    d.start([&] { shell.handle().exit(0); });
    EXPECT_EQ(shell.run(), 0);
    EXPECT_FALSE(d.failed()) << shell.dump();
    // Exactly one question was put to the user, worded with the host alone and not the full
    // origin.
    EXPECT_EQ(questions, std::vector<std::string>{host_question});
    EXPECT_EQ(shell.count("permission", granted), 1u) << shell.dump();
    EXPECT_TRUE(fs::is_regular_file(answers_file()));
  }
  {
    ShellRun shell(config_for(site, "/autorisation.html"));
    // This latches: once any poll sees a pending question it stays true, so a dialog that came and
    // went between polls still fails the test.
    bool asked = false;
    Driver d;
    // The page knows from the start, as in a browser.
    d.wait("page", [&] { return shell.has("probe", "load /autorisation.html permission=granted"); })
        .then([&] { shell.eval("main", "perm.ask()"); })
        .wait("granted without a dialog",
              [&] {
                asked = asked || !shell.engine().questions("main").empty();
                return shell.has("probe", "notifications granted granted");
              })
        .then([&] { shell::handle_menu_event(shell.handle(), {"reset-permissions"}); })
        .wait("the file gone", [&] { return !fs::exists(answers_file()); })
        .wait("page again", [&] { return shell.has("probe", "load /autorisation.html permission=default"); })
        .then([&] { shell.eval("main", "perm.ask()"); })
        .wait("asked again", [&] { return !shell.engine().questions("main").empty(); })
        .then([&] { EXPECT_TRUE(shell.engine().respond("main", platform::Answer::refused)); })
        .wait("the page refused", [&] { return shell.has("probe", "notifications denied denied"); });
    d.start([&] { shell.handle().exit(0); });
    EXPECT_EQ(shell.run(), 0);
    EXPECT_FALSE(d.failed()) << shell.dump();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(shell.has("permission", granted)) << shell.dump();
    // Resetting the answers through the menu deletes the file and reloads the page, which then
    // reports permission=default again.
    EXPECT_TRUE(shell.has("permission", "réinitialisées")) << shell.dump();
    EXPECT_TRUE(shell.has("permission", "notifications " + site.origin() + " refusée")) << shell.dump();
  }
}

// The Permissions API tells the service's page what it was granted. (A
// remembered refusal reaches the page as "prompt": WebKit 2.50 shows no
// "denied" to pages, whatever the application answers.)
TEST_F(Permissions, AQueryIsToldTheRememberedAnswer) {
  Server site(kSite);
  fs::create_directories(answers_file().parent_path());
  // The file is keyed by origin and uses the shell's French permission names, while the page
  // queries the Web names listed below.
  std::ofstream(answers_file()) << "{\"" << site.origin()
                                << "\": {\"caméra\": true, \"microphone\": true, \"notifications\": true,"
                                   " \"géolocalisation\": true}}";
  ShellRun shell(config_for(site, "/autorisation.html"));
  const std::vector<std::string> names{"camera", "microphone", "notifications", "geolocation"};
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /autorisation.html"); })
      .then([&] {
        // Each query is its own eval; its answer comes back as a probe entry "état <name>
        // <state>".
        for (const auto& name : names) shell.eval("main", "perm.query('" + name + "')");
      })
      .wait("the answers", [&] {
        // The wait accepts any state, so a wrong answer still ends the wait and is caught by the
        // exact checks after the run.
        return std::all_of(names.begin(), names.end(),
                           [&](const std::string& name) { return shell.has_containing("probe", "état " + name); });
      });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  for (const auto& name : names) EXPECT_TRUE(shell.has("probe", "état " + name + " granted")) << shell.dump();
  // Remembered answers are given without asking, so no question is ever pending.
  EXPECT_TRUE(shell.engine().questions("main").empty());
}

// A frame asking, on the user's click, gets no dialog and no permission, even
// when the service itself holds one, whatever the frame's origin.
struct FrameCase {
  // This becomes the test's name suffix through the naming lambda below.
  const char* name;
  bool same_origin;
};

class FramePermissions : public Permissions, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FramePermissions, AreRefusedWithoutADialog) {
  Server site(kSite);
  Server other(kSite);
  fs::create_directories(answers_file().parent_path());
  std::ofstream(answers_file()) << "{\"" << site.origin() << "\": {\"notifications\": true}}";
  // Both servers listen on loopback, so the port alone decides whether the frame shares the
  // service's origin.
  const int frame_port = GetParam().same_origin ? site.port() : other.port();
  // The fixture page reads the port from the cadre parameter to build its frame.
  ShellRun shell(config_for(site, "/autorisation.html?cadre=" + std::to_string(frame_port)));
  bool asked = false;
  std::string window;
  Driver d;
  d.wait("the frame", [&] { return shell.has("probe", "iframe cadre prêt"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      // A real click of the user in the frame, through the X server.
      .then([&] {
        // The click goes through the X server at a point given relative to the window, so the
        // request the frame makes carries a real user gesture.
        run_command({"xdotool", "mousemove", "--window", window, "400", "300", "click", "1"});
      })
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
  // Refusals are journaled under the origin of the frame that asked. Only a same-origin frame's
  // refusal therefore shows up under the service's origin: 1 entry for that case, 0 for the other.
  EXPECT_EQ(refused, GetParam().same_origin ? 1u : 0u) << shell.dump();
}

// The param names give test names such as
// Table/FramePermissions.AreRefusedWithoutADialog/another_origin.
INSTANTIATE_TEST_SUITE_P(Table, FramePermissions,
                         ::testing::Values(FrameCase{"another_origin", false}, FrameCase{"the_same_origin", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The location delegated to a frame of another origin: asked on the user's
// click, refused without a dialog, and journaled as that frame's, never as
// the service's.
TEST_F(Permissions, AFramesRefusalIsJournaledUnderItsOwnOrigin) {
  Server site(kSite);
  Server other(kSite);
  // The demande=geo parameter makes the frame ask for the location instead of notifications.
  ShellRun shell(config_for(site, "/autorisation.html?demande=geo&cadre=" + std::to_string(other.port())));
  std::string window;
  Driver d;
  d.wait("the frame", [&] { return shell.has("probe", "iframe cadre prêt"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty(); })
      .then([&] {
        run_command({"xdotool", "mousemove", "--window", window, "400", "300", "click", "1"});
      })
      .wait("the frame's answer", [&] { return shell.has_containing("probe", "iframe cadre géolocalisation"); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  EXPECT_TRUE(shell.engine().questions("main").empty());
  EXPECT_TRUE(shell.has_containing("probe", "iframe cadre géolocalisation refusée")) << shell.dump();
  EXPECT_TRUE(shell.has("permission", "géolocalisation " + other.origin() + " refusée")) << shell.dump();
  // No permission entry names the service's origin at all, whether granted or refused.
  EXPECT_FALSE(shell.has_containing("permission", site.origin())) << shell.dump();
}

// A session bus of the test's own with a stand-in of the desktop's
// notification service on it: it writes down what it is asked to show and
// can say that the user clicked a notification. It answers from a thread of
// its own: WebKit waits for some answers on the loop thread.
class NotificationServer {
 public:
  // The constructor writes a bus config, starts dbus-daemon, reads its address and points the
  // session bus variable at it. It then starts the serving thread and blocks until that thread has
  // connected, registered the object and asked for the name. A shell started afterwards sees only
  // this bus.
  NotificationServer() {
    // A bus that starts nothing on demand (no service folders).
    config_ = Environment::home() / "bus.conf";
    // The daemon listens on a socket under the test's home, and the policy allows every send,
    // eavesdrop and name ownership.
    write_file(config_,
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=" +
                   Environment::home().string() +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    int fds[2];
    // If the pipe cannot be made, nothing is started: loop_ stays null and address_ stays empty,
    // so the destructor neither quits a loop nor touches the environment.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    SpawnOptions options;
    // The write end is close-on-exec, so it reaches the daemon only through keep_fd; its number is
    // what --print-address writes to.
    options.keep_fd = fds[1];
    pid_ = spawn({"dbus-daemon", "--config-file=" + config_.string(), "--nofork", "--nopidfile",
                  "--print-address=" + std::to_string(fds[1])},
                 options);
    ::close(fds[1]);
    // The parent closes its own write end first, so the read ends at end of file if the daemon
    // dies before printing an address.
    address_ = read_line(fds[0]);
    ::close(fds[0]);
    if (address_.empty()) {
      ADD_FAILURE() << "the test bus did not start";
      return;
    }
    // The previous address is saved for the destructor; an unset variable is saved as an empty
    // string and restored as one.
    previous_ = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // The server gets its own main context and loop, so its calls are dispatched on its thread
    // while the test's loop thread waits on WebKit.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { serve(); });
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition variable makes connection_ safe to use from click() once construction returns.
    ready_.wait(lock, [this] { return started_; });
  }
  ~NotificationServer() {
    if (loop_ != nullptr) {
      // The quit is posted into the server's context, so it runs on the server thread, which then
      // returns from g_main_loop_run and can be joined.
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    if (thread_.joinable()) thread_.join();
    // The loop and context are freed only after the join, since the thread uses both until it
    // ends.
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (context_ != nullptr) g_main_context_unref(context_);
    stop(pid_);
    // The variable is restored only when it was changed, which happens only once an address was
    // read.
    if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
  }
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  struct Shown {
    std::uint32_t id;
    std::string summary;
    std::string body;
  };
  // This returns a copy taken under the lock, because on_call appends from the server thread.
  [[nodiscard]] std::vector<Shown> shown() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }
  // The user clicks the notification `id`.
  void click(std::uint32_t id) {
    // A null destination broadcasts the signal with the "default" action key, sent from the
    // connection that owns the notification name.
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
  }

 private:
  void serve() {
    // Making context_ the thread default before connecting ties the connection's dispatch to this
    // thread, which is where on_call runs.
    g_main_context_push_thread_default(context_);
    static const char kIntrospection[] =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
        "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    connection_ =
        g_dbus_connection_new_for_address_sync(address_.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    if (connection_ != nullptr && node != nullptr) {
      // Only method calls are handled; there are no properties to get or set.
      static const GDBusInterfaceVTable kVTable = {&NotificationServer::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0], &kVTable,
                                        this, nullptr, nullptr);
      // The name is requested synchronously before ready is signalled, so calls the shell makes to
      // the notification service reach this object.
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    // The loop blocks until the destructor posts its quit; the connection is then closed on the
    // same thread that created it.
    g_main_loop_run(loop_);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    const std::string name = method;
    if (name == "Notify") {
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      // Following the introspection, child 3 is the summary and child 4 the body; "&s" borrows the
      // strings from parameters, and they are copied into shown_.
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      std::uint32_t id = 0;
      {
        const std::lock_guard<std::mutex> lock(self->mutex_);
        // Ids count from 1 in order of arrival, and the replaces id is ignored, so the third
        // Notify gets id 3 and adds a new entry.
        id = static_cast<std::uint32_t>(self->shown_.size() + 1);
        self->shown_.push_back({id, summary ? summary : "", body ? body : ""});
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetCapabilities") {
      // Announcing "actions" is what lets a client attach a default action that ActionInvoked can
      // later report.
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "faux", "mirva", "1", "1.2"));
    } else {
      // CloseNotification and any other method get an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  fs::path config_;
  pid_t pid_ = -1;
  std::string address_;
  std::string previous_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;  // set by the thread before `started_`
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::vector<Shown> shown_;  // guarded by mutex_
};

// The id is looked for as a substring of the ids of visible MIRVA windows.
bool mapped(const std::string& window) {
  std::string out;
  run_command({"xdotool", "search", "--onlyvisible", "--name", "^MIRVA$"}, &out);
  return out.find(window) != std::string::npos;
}

// An allowed page's notification goes to the desktop's notification service;
// a click on it brings the window back.
TEST_F(Permissions, AllowedNotificationsReachTheDesktopAndAClickBringsTheWindowBack) {
  // The bus is made before the shell so the shell starts with its address; being declared first,
  // it is also destroyed last.
  NotificationServer desktop;
  Server site(kSite);
  fs::create_directories(answers_file().parent_path());
  std::ofstream(answers_file()) << "{\"" << site.origin() << "\": {\"notifications\": true}}";
  ShellRun shell(config_for(site, "/autorisation.html"));
  std::string window;
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /autorisation.html"); })
      .wait("window mapped", [&] { return !(window = find_window("MIRVA")).empty() && mapped(window); })
      .then([&] { shell.eval("main", "perm.notify('Nouvel événement', 'Réunion à 14 h')"); })
      .wait("shown on the desktop", [&] { return !desktop.shown().empty(); })
      .then([&] {
        // Unmapping the window first lets the test see that the click maps it again.
        run_command({"xdotool", "windowunmap", window});
      })
      .wait("window hidden", [&] { return !mapped(window); })
      .then([&] { desktop.click(desktop.shown().front().id); })
      .wait("the page heard the click", [&] { return shell.has("probe", "notification cliquée"); })
      .wait("the window is back", [&] { return mapped(window); });
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // The single Notify call carries the page's texts unchanged, accents included.
  ASSERT_EQ(desktop.shown().size(), 1u);
  EXPECT_EQ(desktop.shown()[0].summary, "Nouvel événement");
  EXPECT_EQ(desktop.shown()[0].body, "Réunion à 14 h");
}

// A page allowed to notify that sends a thousand at once: a few reach the
// desktop, the flood is journaled once.
TEST_F(Permissions, ANotificationFloodIsCutShort) {
  NotificationServer desktop;
  Server site(kSite);
  fs::create_directories(answers_file().parent_path());
  std::ofstream(answers_file()) << "{\"" << site.origin() << "\": {\"notifications\": true}}";
  ShellRun shell(config_for(site, "/autorisation.html"));
  const std::string limited = "notifications " + site.origin() + " limitées";
  Driver d;
  d.wait("page", [&] { return shell.has_containing("probe", "load /autorisation.html"); })
      .then([&] { shell.eval("main", "perm.flood(1000)"); })
      .wait("sent", [&] { return shell.has("probe", "déluge envoyé"); })
      .wait("the flood told", [&] { return shell.has("permission", limited); })
      .wait("the first ones shown", [&] { return desktop.shown().size() >= 5; })
      .wait("each one judged", shell.settled("main"));
  d.start([&] { shell.handle().exit(0); });
  EXPECT_EQ(shell.run(), 0);
  EXPECT_FALSE(d.failed()) << shell.dump();
  // The burst, and about one a second for as long as the flood took.
  EXPECT_LT(desktop.shown().size(), 30u);
  // However long the flood, the limit is journaled once.
  EXPECT_EQ(shell.count("permission", limited), 1u) << shell.dump();
}

}  // namespace
}  // namespace mirva::e2e
