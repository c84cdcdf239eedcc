// End-to-end checks of the GTK engine: a real App on WebKitGTK under an Xvfb
// this program starts itself, against fixture pages served on loopback.
//
//   gtk_e2e --scenario NAME   the driver: private home, Xvfb, two site servers
//                             (two origins), then runs itself with --app=NAME
//   gtk_e2e --app=NAME ...    one application process; its checks decide the
//                             exit code
//
// The pages do their part and report through the bridge itself ("report"
// command); the steps wait for events with a hang guard, never on timings.
#include <brotli/encode.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/instance.h"
#include "e2e/process.h"
#include "e2e/session.h"
#include "platform/app.h"
#include "platform/gtk/gtk_engine.h"
#include "platform/gtk/single_instance.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace mirva::platform;

namespace {

// Both site servers serve this directory, and make_assets reads the local scheme's two files from
// it.
const fs::path kSiteDir = MIRVA_GTK_E2E_SITE;
// The application identifier names the subdirectory of the user config and runtime directories
// that holds the window-state file and the instance socket.
constexpr const char* kIdentifier = "fr.mirva.e2e";
// Deep-link scheme given to base_config; the instance and restart scenarios build their links with
// it, and peer cases carrying another scheme are expected to be refused.
constexpr const char* kScheme = "mirva-e2e";

// Thin wrapper, so the rest of the file reads files one way.
std::string read_file(const fs::path& path) { return mirva::e2e::read_text(path); }

// Substring test; an empty `part` matches any text.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------- driver ----

int drive(const std::string& scenario) {
  namespace e2e = mirva::e2e;
  // Each scenario on its own display, home and site ports: they run side by side.
  e2e::HomeOptions options;
  options.url_recorder = false;
  // The private home supplies the config and runtime directories the application process inherits;
  // an empty root means it could not be made, and setup failures return 2 so they read apart from
  // a failed scenario (1).
  e2e::PrivateHome home("mirva-gtk-e2e", options);
  if (home.root().empty()) return 2;
  // Each scenario gets its own X server, so scenarios can run side by side without sharing a
  // display.
  e2e::Xvfb xvfb;
  if (!xvfb.running()) return 2;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  // Two origins.
  e2e::Server a(kSiteDir);
  e2e::Server b(kSiteDir);
  // A non-positive port means that server did not start.
  if (a.port() <= 0 || b.port() <= 0) return 2;

  // Written before the application process starts, so the window-state plugin reads it at
  // start-up; the hostile phases and the geometry checks read the same path from inside the
  // application.
  const fs::path state_path = home.config() / kIdentifier / ".window-state.json";
  std::vector<std::string> scenario_phases;
  // Preloads 700x520 at 120,90; scenario_geometry checks that exactly these values come back after
  // its first save.
  if (scenario == "geometry") {
    e2e::write_file(state_path, R"({"main":{"width":700,"height":520,"x":120,"y":90}})");
  }
  // A FIFO in place of the state file: the first phase checks start-up is not held by it and that
  // a save replaces it with a regular file.
  if (scenario == "hostile_state") {
    // Opened plainly, a FIFO would hold the start-up until someone writes.
    fs::create_directories(state_path.parent_path());
    ::mkfifo(state_path.c_str(), 0600);
    // hostile_state is not itself an --app scenario; it becomes two application runs in turn, each
    // started with its phase name.
    scenario_phases = {"hostile_fifo", "hostile_values"};
  }
  // The directory is made private (0700) before the stale file is put in it, so the only thing
  // left for the next instance to deal with is the leftover file.
  if (scenario == "instance") {
    // A socket file left by a crashed instance must not stop the next one.
    fs::create_directories(home.runtime() / kIdentifier);
    ::chmod((home.runtime() / kIdentifier).c_str(), 0700);
    // A regular file named like the socket, standing for what a crashed instance leaves behind.
    e2e::write_file(home.runtime() / kIdentifier / "instance.sock", "stale");
  }

  // /proc/self/exe makes the child this same program; argv[1] is rewritten for each phase below,
  // and the ports let the child build both origins.
  std::vector<std::string> argv{"/proc/self/exe", "--app=" + scenario, "--port-a=" + std::to_string(a.port()),
                                "--port-b=" + std::to_string(b.port())};
  // Scenarios other than hostile_state run as one phase named after themselves.
  if (scenario_phases.empty()) scenario_phases = {scenario};
  // The restart run gets an extra option and one start-up deep link; scenario_restart checks the
  // first run sees that one link and the restarted process still carries --journal.
  if (scenario == "restart") {
    argv.push_back("--journal");
    argv.push_back(std::string(kScheme) + "://auth/callback?code=9");
  }
  // The result of the last phase run; stays 0 only if every phase passed.
  int code = 0;
  for (const auto& phase : scenario_phases) {
    // Rewritten between phases, after the FIFO phase has replaced the FIFO with a regular file.
    if (phase == "hostile_values") {
      // A window larger than the screen, far off it.
      e2e::write_file(state_path, R"({"main":{"width":5000,"height":4000,"x":-20000,"y":20000}})");
    }
    // Only the scenario argument changes from phase to phase; ports and extra options stay.
    argv[1] = "--app=" + phase;
    // The application process runs one phase after another, each a process of its own.
    const pid_t app = e2e::start_command(argv);
    // The driver's wait (100 s) is longer than the application's own hang guard (80 s by default),
    // so a stuck step is normally named by the application before the driver gives up.
    const auto status = e2e::exit_status(app, std::chrono::seconds(100));
    if (!status) std::fprintf(stderr, "application process did not end in 100 s\n");
    // No status within the wait reads as 124.
    code = status.value_or(124);
    // The first failing phase ends the run; later phases are not started.
    if (code != 0) break;
  }
  // One summary line per scenario, whatever the phase count.
  std::printf("scenario %s: %s (exit %d)\n", scenario.c_str(), code == 0 ? "passed" : "FAILED", code);
  // Any failure, timeout included, maps to 1.
  return code == 0 ? 0 : 1;
}

// ----------------------------------------------------------- application ----

struct State {
  // Taken from --app=, which may be a phase name ("hostile_fifo") or "second" for a later launch.
  std::string scenario;
  // Every argument after the program path, kept so the restarted process can check its options
  // survived.
  std::vector<std::string> args;
  // Ports as given on the command line; A and B are the two origins built from them in run_app.
  std::string port_a, port_b, A, B;
  // Set in the setup hook; the GLib callbacks below capture nothing, which is why they reach the
  // app through this global.
  AppHandle app;
  // Not owned; the engine object lives in run_app for the whole run.
  GtkEngine* engine = nullptr;
  // One entry per "report" call, in arrival order, each with the calling window's label added
  // under "window".
  std::vector<json> reports;
  std::vector<std::string> debug_logs;  // "<label> <detail>"
  // Every URL on_navigation was asked about, in order, allowed or not.
  std::vector<std::string> navigations;
  std::vector<std::string> page_loads;  // "started <url>" / "finished <url>"
  // URLs of new-window requests, recorded before they are allowed.
  std::vector<std::string> new_windows;
  // Menu item ids, in the order their events arrived.
  std::vector<std::string> menu_events;
  // URLs handed to the engine's open_url option instead of the system.
  std::vector<std::string> opened;
  // Each deep-link delivery, as the JSON array of its hrefs; checks compare these strings with
  // what peers and launches sent.
  std::vector<std::string> payloads;
  std::vector<GSubprocess*> helpers;  // still running when the scenario ends: killed
  // Named by the hang guard when it fires, so a stuck run says what it was waiting for.
  std::string step = "start";
  // run_app requires at least one pass, so a scenario that checks nothing fails.
  int passed = 0;
  int failed = 0;
};
// One state for the process; each application process runs one scenario or phase.
State st;

// Prints one line per check and flushes at once, so the output survives an abrupt end of the
// process.
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  (ok ? st.passed : st.failed)++;
}

// Kills helpers before exiting, then asks the app to exit with `code`; the hang guard passes 1,
// every scenario end passes nothing (0).
void finish_app(int code = 0) {
  // A helper left running would hold the test runner's output pipe open.
  for (GSubprocess* p : st.helpers) {
    // Each helper is killed and its extra reference from run_async dropped; helpers that already
    // ended have left this list on their own.
    g_subprocess_force_exit(p);
    g_object_unref(p);
  }
  st.helpers.clear();
  // The app handle is empty until setup has run.
  if (st.app.valid()) st.app.exit(code);
}

// Polls `ready` from the loop until it holds, then runs `then`. The hang guard
// (not a timing assertion) fails the scenario if it never holds.
void wait_until(std::string step, std::function<bool()> ready, std::function<void()> then) {
  // Named before the wait starts, so the hang guard reports this step until the next wait replaces
  // it.
  st.step = std::move(step);
  // Heap-allocated per wait, since the timer callback captures nothing and receives only a
  // pointer.
  struct Wait {
    std::function<bool()> ready;
    std::function<void()> then;
  };
  // Polls every 50 ms; if `ready` never holds, the timer keeps going until the hang guard ends the
  // run.
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        if (!w->ready()) return G_SOURCE_CONTINUE;
        // `then` is moved out so the Wait can be freed before it runs; `then` commonly starts the
        // next wait, and nothing of this finished one is left behind.
        auto then = std::move(w->then);
        delete w;
        then();
        return G_SOURCE_REMOVE;
      },
      new Wait{std::move(ready), std::move(then)});
}

// First match in arrival order; the pointer points into st.reports and stays valid only until the
// next report is pushed, so callers use it at once.
const json* find_report(const std::function<bool(const json&)>& match) {
  for (const auto& r : st.reports) {
    if (match(r)) return &r;
  }
  return nullptr;
}

// Null until the page named `page` has reported.
const json* report_of(const std::string& page) {
  return find_report([&](const json& r) { return r.value("page", "") == page; });
}

// Exact match, unlike any_contains.
bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// True if any entry holds `part` as a substring; used where a URL is encoded into another.
bool any_contains(const std::vector<std::string>& list, const std::string& part) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return contains(s, part); });
}

// Runs a program without blocking the loop; `done` gets its exit status.
void run_async(const std::vector<std::string>& argv, std::function<void(int)> done = {}) {
  // A null-terminated array of pointers into `argv`, which outlives the g_subprocess_newv call
  // that copies them.
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  // With no flags the child inherits this process's output, which is why finish_app kills helpers
  // still running.
  GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_NONE, &error);
  // A program that cannot start counts as a failed check and still calls `done`, with -1, so the
  // chain of steps goes on.
  if (process == nullptr) {
    check(false, "start " + argv[0] + ": " + error->message);
    g_error_free(error);
    if (done) done(-1);
    return;
  }
  // This extra reference lets finish_app kill the helper while it still runs.
  st.helpers.push_back(G_SUBPROCESS(g_object_ref(process)));
  // Heap copy of `done`, freed by the unique_ptr in the completion callback.
  auto* callback = new std::function<void(int)>(std::move(done));
  g_subprocess_wait_async(
      process, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(int)>> cb(static_cast<std::function<void(int)>*>(data));
        auto* p = G_SUBPROCESS(source);
        g_subprocess_wait_finish(p, result, nullptr);
        // A helper ended by a signal, such as finish_app's force exit, reports -1.
        const int status = g_subprocess_get_if_exited(p) ? g_subprocess_get_exit_status(p) : -1;
        auto& helpers = st.helpers;
        // The helper leaves the list when it ends, unless finish_app already cleared it.
        if (auto it = std::find(helpers.begin(), helpers.end(), p); it != helpers.end()) {
          g_object_unref(*it);
          helpers.erase(it);
        }
        // Drops the reference taken by g_subprocess_newv.
        g_object_unref(p);
        // An empty `done` is skipped.
        if (*cb) (*cb)(status);
      },
      callback);
}

// Runs xdotool with `args`, asynchronously like any helper.
void xdotool(const std::vector<std::string>& args, std::function<void(int)> done = {}) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  run_async(argv, std::move(done));
}

// Focuses the window, then types through XTEST like a person would (keys sent
// to a window id would be synthetic events).
void focus_then_input(const std::string& title, std::vector<std::string> input, std::function<void(int)> done = {}) {
  // The title is anchored (^...$) so only the exact window matches; --sync waits until it has the
  // focus, and the input then runs whatever the focus step's exit status was.
  xdotool({"search", "--onlyvisible", "--name", "^" + title + "$", "windowfocus", "--sync"},
          [input = std::move(input), done = std::move(done)](int) mutable { xdotool(input, std::move(done)); });
}

// Scans every toplevel; with several of the same title the last in the list wins, null if none.
GtkWindow* toplevel_titled(const std::string& title) {
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = list; l != nullptr; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t != nullptr && title == t) found = GTK_WINDOW(l->data);
  }
  g_list_free(list);
  return found;
}

// Depth-first; a web view is counted without looking into it.
int count_webviews(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return 1;
  int n = 0;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l != nullptr; l = l->next) n += count_webviews(GTK_WIDGET(l->data));
    g_list_free(children);
  }
  return n;
}

// The count before and after new-window requests, and after later launches, shows whether any web
// view was made.
int webviews_in_toplevels() {
  GList* list = gtk_window_list_toplevels();
  int n = 0;
  for (GList* l = list; l != nullptr; l = l->next) n += count_webviews(GTK_WIDGET(l->data));
  g_list_free(list);
  return n;
}

// The text of an item: its label, or the first label of its row (an item
// that shows its shortcut beside it).
const char* item_text(GtkWidget* item) {
  // A plain item answers with its label.
  if (const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item))) return text;
  // Otherwise the item's child is looked at as a row; for a row that is a box, its first child, if
  // a label, gives the text.
  GtkWidget* row = gtk_bin_get_child(GTK_BIN(item));
  if (!GTK_IS_CONTAINER(row)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(row));
  const char* text =
      children != nullptr && GTK_IS_LABEL(children->data) ? gtk_label_get_text(GTK_LABEL(children->data)) : nullptr;
  g_list_free(children);
  return text;
}

// Depth-first; a submenu is not a container child of its item, so it is searched explicitly before
// the item's own children.
GtkMenuItem* menu_item_labelled(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_MENU_ITEM(widget)) {
    const char* text = item_text(widget);
    if (text != nullptr && label == text) return GTK_MENU_ITEM(widget);
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      if (auto* found = menu_item_labelled(sub, label)) return found;
    }
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkMenuItem* found = nullptr;
    // Stops at the first match.
    for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
      found = menu_item_labelled(GTK_WIDGET(l->data), label);
    }
    g_list_free(children);
    return found;
  }
  return nullptr;
}

// Both ports go in the query, so a page served from one origin has the other's port at hand.
std::string page(const std::string& origin, const std::string& path) {
  return origin + "/" + path + "?a=" + st.port_a + "&b=" + st.port_b;
}

// ---- embedded assets for the local scheme ----

struct AssetStore {
  // Keys are "/name", the paths the local scheme is asked for.
  std::vector<std::string> keys;
  // Brotli-compressed bytes, in the same order as `keys`.
  std::vector<std::vector<std::uint8_t>> compressed;
  // One entry per file: its key, its compressed bytes and its uncompressed size; AssetTable is
  // built from this vector.
  std::vector<Asset> table;
};
// Kept in a global for the whole process, alongside the AssetTable built from it.
AssetStore assets;

AssetTable make_assets() {
  // Only these two files are served by the local scheme; the local page expects any other path to
  // fail.
  for (const char* name : {"local.html", "present.js"}) {
    const std::string plain = read_file(kSiteDir / name);
    // The buffer starts at Brotli's worst-case bound for the input size, and is cut to the real
    // compressed size once encoding reports it.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
    std::size_t size = out.size();
    // Text mode and default quality and window; the encoder writes the compressed length back into
    // `size`.
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                          reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data());
    out.resize(size);
    assets.keys.push_back(std::string("/") + name);
    assets.compressed.push_back(std::move(out));
  }
  // The table is filled in a second pass, once keys and compressed have all their entries.
  for (std::size_t i = 0; i < assets.keys.size(); ++i) {
    // The file is read again to get the uncompressed size that each entry carries.
    const std::string plain = read_file(kSiteDir / assets.keys[i].substr(1));
    assets.table.push_back(Asset{assets.keys[i], assets.compressed[i], plain.size()});
  }
  return AssetTable(assets.table);
}

// `at_start` says whether the app makes the window from its config; scenarios passing false create
// their windows in setup instead.
WindowConfig window(const std::string& label, const std::string& url, const std::string& title, bool at_start) {
  WindowConfig w;
  w.label = label;
  w.create_at_start = at_start;
  w.url = {WindowUrl::Kind::external, url};
  w.title = title;
  w.inner_size = {900, 600};
  w.theme = Theme::dark;
  // Opaque near-black, matching the dark theme.
  w.background = Rgba{12, 12, 12, 255};
  return w;
}

// A window with no script and no hooks of its own.
WindowSpec window_spec_of(WindowConfig config) {
  // The other WindowSpec members are left at their defaults.
  WindowSpec window_spec;
  window_spec.config = std::move(config);
  return window_spec;
}

// The grants, the deep-link scheme and the assets are shared by every scenario; windows are added
// per scenario in run_app.
AppConfig base_config() {
  AppConfig config;
  // The name and version here are what the About dialog checks in scenario_menu expect.
  config.identity = {"MIRVA", "0.1.0", kIdentifier, "mirva-e2e", "End-to-end checks"};
  config.deep_link_schemes = {kScheme};
  const std::vector<std::string> all{"main", "local", "aux"};
  // Each grant lists commands, window labels, a flag and origins; bridge_checks expect echo
  // refused to the main page on origin A, and local_checks expect it answered on the app-scheme
  // page while debug_log, granted only with origin A, is refused there.
  config.grants = {
      {{"debug_log"}, {"main"}, false, {st.A}},
      {{"echo"}, {"main", "local"}, true, {}},
      {{"report"}, all, true, {st.A, st.B}},
      {{kOpenUrlCommand}, {"local"}, true, {}},
  };
  // Built once per application process, since run_app asks for the base config once.
  config.assets = make_assets();
  return config;
}

// Commands this file answers; any other name is left to other handlers.
CommandOutcome handle_command(const CommandCall& call) {
  if (call.name == "debug_log") {
    const std::string detail(call.args.string("detail").value_or(""));
    // Recorded as "<label> <detail>", so forge_checks can see which window called and how many
    // times.
    st.debug_logs.push_back(std::string(call.window_label) + " " + detail);
    // For detail "from top" the reply is {"logged":"from top"}, which bridge_checks expect as the
    // call's value.
    return CommandOutcome::ok_text(json{{"logged", detail}}.dump());
  }
  // The arguments come back unchanged, so local_checks can compare nested values.
  if (call.name == "echo") return CommandOutcome::ok_text(call.args.json_text());
  if (call.name == "report") {
    // The window label is added on the host side, so a page cannot claim another window.
    json r = json::parse(call.args.json_text());
    r["window"] = std::string(call.window_label);
    st.reports.push_back(std::move(r));
    return CommandOutcome::ok();
  }
  return CommandOutcome::not_handled();
}

bool same_origin_as(const std::string& origin, const mirva::url::Url& url) {
  auto o = mirva::url::Url::parse(origin);
  return o && url.scheme() == o->scheme() && url.host_value() == o->host_value() &&
         url.effective_port() == o->effective_port();
}

// ---- scenario: the bridge, its access control, init script, local scheme ----

void bridge_checks() {
  // Called only after the bridge report arrived; "results" holds what the page observed.
  const json& r = (*report_of("bridge"))["results"];
  // The init script counts its runs; 1 means it ran in the top document only once.
  check(r["init_mark"] == 1, "the init script ran once in the top document");
  // The init script saw the bridge already defined.
  check(r["init_saw_bridge"] == "object", "the bridge exists before the init script runs");
  check(r["debug_log"]["ok"] == true && r["debug_log"]["value"] == json{{"logged", "from top"}},
        "a granted call resolves with the command's reply");
  check(r["echo"]["ok"] == false && contains(r["echo"].value("error", ""), "echo"),
        "a refused call rejects with a message naming the command");
  check(r["bad_args"]["ok"] == false && contains(r["bad_args"].value("error", ""), "debug_log"),
        "arguments that are not an object are refused");
  for (const char* key : {"frame_other_origin", "frame_same_origin"}) {
    const json& f = r[key];
    // Frames get the bridge object or function, but none of the grants.
    check(f["bridge"] == "function" || f["bridge"] == "object", std::string(key) + ": the frame has a bridge");
    check(f["init_mark"].is_null(), std::string(key) + ": the init script is absent from the frame");
    check(f["debug_log"]["ok"] == false && contains(f["debug_log"].value("error", ""), "debug_log"),
          std::string(key) + ": the frame's debug_log call is refused, naming the command");
    // A frame's report call must fail even though report is granted to these windows and origins.
    check(f["report"]["ok"] == false, std::string(key) + ": the frame cannot pass as its top document");
  }
}

// Runs after main was navigated to origin B's forge page.
void forge_checks() {
  const json& r = (*report_of("forge"))["results"];
  check(r["plain"]["ok"] == false, "a page of another origin is refused debug_log");
  check(r["handler_visible"] == false, "the page's world cannot reach the native message handler");
  check(r["channel_leaked"].is_null(), "asking again does not reveal the bridge channel");
  check(r["after_tricks"]["ok"] == false, "rewriting URL-like page state does not pass as the granted origin");
  check(r["frame_granted_origin"]["debug_log"]["ok"] == false,
        "a frame of the granted origin inside another page is refused");
  // Exactly one entry: the top document of origin A; any call that got through from a frame or
  // from the forge page would add another.
  check(st.debug_logs == std::vector<std::string>{"main from top"},
        "debug_log reached the application once, from the granted top document only");
}

// The page served by the app scheme.
void local_checks() {
  const json& r = (*report_of("local"))["results"];
  check(r["echo"]["ok"] == true && r["echo"]["value"] == json{{"v", json::array({1, "deux", {{"trois", 3}}})}},
        "a local page's call resolves with the reply value");
  check(r["debug_log"]["ok"] == false && contains(r["debug_log"].value("error", ""), "debug_log"),
        "a local page is refused a command granted to a remote origin");
  check(r["present"] == "loaded" && r["present_ran"] == true, "the local scheme serves an asset");
  check(r["missing"] == "error", "the local scheme answers not found for anything else");
  // The expected list holds only these two, in this order; a file: URL reaching open_url would add
  // to it.
  check(st.opened == std::vector<std::string>{"https://example.invalid/doc", "mailto:someone@example.invalid"},
        "link opener: _blank and Ctrl-click on a local page open http(s)/mailto in the system, file: never");
}

// Two windows at once: main on origin A with an init script, local on the app scheme.
void scenario_bridge(AppHandle& app) {
  WindowSpec main;
  main.config = window("main", page(st.A, "bridge.html"), "E2E bridge", false);
  // Counting rather than setting makes a second run show as 2.
  main.init_script =
      "window.__INIT_MARK__ = (window.__INIT_MARK__ || 0) + 1;"
      "window.__INIT_SAW_BRIDGE__ = typeof window.__BRIDGE__;";
  auto created = app.create_window(std::move(main));
  check(created.has_value(), "main window created");
  WindowSpec local;
  local.config = window("local", "local.html", "E2E local", false);
  // App kind: the URL is a path served from the embedded assets rather than a remote page.
  local.config.url = {WindowUrl::Kind::app, "local.html"};
  check(app.create_window(std::move(local)).has_value(), "local window created");

  wait_until(
      "bridge and local reports", [] { return report_of("bridge") && report_of("local"); },
      [] {
        bridge_checks();
        local_checks();
        // Navigating main to origin B reuses the same window for the forge page.
        st.app.get_window("main")->navigate(*mirva::url::Url::parse(page(st.B, "forge.html")));
        wait_until(
            "forge report", [] { return report_of("forge") != nullptr; },
            [] {
              forge_checks();
              finish_app();
            });
      });
}

// ---- scenario: main-frame navigation judgement, page loads, new windows ----

const json* nav_report(const std::string& key) {
  // Matches nav reports carrying `key`, such as the frame report sent once the first document and
  // its frame are ready.
  return find_report([&](const json& r) { return r.value("page", "") == "nav" && r.contains(key); });
}

// Count of ping reports so far; each __ping call adds one.
size_t pings() {
  size_t n = 0;
  for (const auto& r : st.reports) n += r.value("ping", false) ? 1 : 0;
  return n;
}

// Asks the page to report, proving the document is still the first one.
void still_on_first_page(const std::string& why, std::function<void()> then) {
  // The count before asking, so the wait is for a new ping, not an old one.
  const size_t before = pings();
  st.app.get_window("main")->eval("window.__ping()");
  wait_until(
      "ping after " + why, [before] { return pings() > before; },
      [why, then] {
        const json* first = nav_report("frame");
        // The newest report must carry the same token the first document sent in its frame report.
        check(first != nullptr && st.reports.back().value("token", "") == (*first)["token"],
              why + ": the window still shows its first document");
        then();
      });
}

// Each step triggers one request, waits until it is judged, then proves the first document is
// still shown before going on.
void scenario_navigation(AppHandle& app) {
  const std::string start = page(st.A, "nav.html");
  WindowSpec main;
  main.config = window("main", start, "E2E nav", false);
  // Every request is recorded; only origin A is allowed, so origin B pages and mailto are refused.
  main.on_navigation = [](const AppHandle&, const NavigationRequest& request) {
    st.navigations.push_back(request.url.href());
    return same_origin_as(st.A, request.url);
  };
  main.on_page_load = [](const AppHandle&, Window&, const PageLoadEvent& e) {
    st.page_loads.push_back(std::string(e.kind == PageLoadEvent::Kind::started ? "started " : "finished ") +
                            e.url.href());
  };
  // Requests are allowed, and the check later is that no web view appeared anyway.
  main.on_new_window = [](const AppHandle&, const NewWindowRequest& request) {
    st.new_windows.push_back(request.url.href());
    return NewWindowResponse::allow;  // even so, the engine never makes a webview
  };
  check(app.create_window(std::move(main)).has_value(), "main window created");
  // The window is looked up again at each step rather than held.
  auto win = [] { return st.app.get_window("main"); };

  wait_until(
      "first page and its frame", [start] { return nav_report("frame") && has(st.page_loads, "finished " + start); },
      [start, win] {
        // Exactly one judgement before any click: the start page itself.
        check(st.navigations == std::vector<std::string>{start}, "the first page was judged, once");
        check(st.page_loads == std::vector<std::string>{"started " + start, "finished " + start},
              "page load started and finished arrive for the top document");
        const std::string other = st.B + "/other.html";
        // A link to origin B, which on_navigation refuses.
        win()->eval("document.getElementById('ext').click()");
        wait_until(
            "link to another origin judged", [other] { return has(st.navigations, other); },
            [win] {
              still_on_first_page("refused link", [win] {
                const std::string target = st.B + "/other2.html";
                // The redirect starts on origin A, which is allowed, then points to origin B; both
                // hops must be judged.
                win()->eval("location.href = '/redirect?to=' + encodeURIComponent('" + target + "')");
                wait_until(
                    "redirect hop judged", [target] { return has(st.navigations, target); },
                    [win, target] {
                      // The redirecting URL carries its target encoded, hence a substring test.
                      check(any_contains(st.navigations, st.A + "/redirect?to="),
                            "the redirecting URL was judged first");
                      still_on_first_page("refused redirect", [win] {
                        win()->eval("document.getElementById('mail').click()");
                        wait_until(
                            "mailto judged", [] { return has(st.navigations, "mailto:someone@example.invalid"); },
                            [win] {
                              still_on_first_page("refused mailto", [win] {
                                // Web views before the new-window requests, compared after both.
                                const int views = webviews_in_toplevels();
                                win()->eval("window.open('" + st.B + "/popup.html')");
                                wait_until(
                                    "window.open", [] { return has(st.new_windows, st.B + "/popup.html"); },
                                    [win, views] {
                                      win()->eval("document.getElementById('blank').click()");
                                      wait_until(
                                          "target=_blank", [] { return has(st.new_windows, st.B + "/blank.html"); },
                                          [views] {
                                            check(webviews_in_toplevels() == views,
                                                  "new-window requests created no webview");
                                            int x = 0;
                                            int y = 0;
                                            // The window's position on screen; the Ctrl-click
                                            // lands 100 pixels right of and below it.
                                            gtk_window_get_position(toplevel_titled("E2E nav"), &x, &y);
                                            // Real input through XTEST, so the Ctrl-click comes as
                                            // a person's would.
                                            focus_then_input("E2E nav", {"mousemove", std::to_string(x + 100),
                                                                         std::to_string(y + 100), "keydown", "ctrl",
                                                                         "click", "1", "keyup", "ctrl"});
                                            wait_until(
                                                "ctrl-click", [] { return has(st.new_windows, st.B + "/ctrl.html"); },
                                                [] {
                                                  // The same URL must not also appear among judged
                                                  // navigations.
                                                  check(!has(st.navigations, st.B + "/ctrl.html"),
                                                        "a Ctrl-click asks for a new window, not a navigation");
                                                  const std::string next = st.A + "/nav2.html";
                                                  // A same-origin navigation, so this one loads.
                                                  st.app.get_window("main")->eval("location.href = '/nav2.html'");
                                                  wait_until(
                                                      "allowed navigation",
                                                      [next] { return has(st.page_loads, "finished " + next); },
                                                      [next] {
                                                        check(has(st.navigations, next) &&
                                                                  has(st.page_loads, "started " + next),
                                                              "an allowed navigation loads and reports");
                                                        // The nav page's frame URL never appears among
                                                        // judged navigations, so frame loads were never
                                                        // judged.
                                                        check(!any_contains(st.navigations, "frame"),
                                                              "frame loads were never judged");
                                                        check(!any_contains(st.page_loads, st.B),
                                                              "no page load reported for another origin");
                                                        // popup.html, blank.html and ctrl.html.
                                                        check(st.new_windows.size() == 3,
                                                              "exactly three new-window requests");
                                                        finish_app();
                                                      });
                                                });
                                          });
                                    });
                              });
                            });
                      });
                    });
              });
            });
      });
}

// ---- scenario: menus and accelerators ----

bool saw_key(const std::string& key, bool ctrl) {
  // True once the menu page reported `key` with exactly that Ctrl state.
  return find_report([&](const json& r) {
           return r.value("page", "") == "menu" && r.value("key", "") == key && r.value("ctrl", false) == ctrl;
         }) != nullptr;
}

// Accelerators must reach their items before the page sees the keys; a disabled item's accelerator
// must do nothing.
void scenario_menu(AppHandle& app) {
  Menu menu;
  menu.about = app.config().identity;
  menu.append(MenuItem::submenu("test", "Test", true,
                                {MenuItem::plain("back", "Retour", true, "CmdOrCtrl+["),
                                 MenuItem::plain("forward", "Avancer", true, "CmdOrCtrl+]"),
                                 MenuItem::plain("history", "Historique", true, "CmdOrCtrl+Shift+H"),
                                 MenuItem::plain("disabled", "Inactif", false, "CmdOrCtrl+D"),
                                 MenuItem::plain("reload", "Recharger", true, "CmdOrCtrl+R")}));
  menu.append(MenuItem::submenu("edit", "Édition", true,
                                {MenuItem::predefined_item(PredefinedKind::copy),
                                 MenuItem::predefined_item(PredefinedKind::select_all, "Tout sélectionner")}));
  // About sits under the help menu's id.
  menu.append(MenuItem::submenu(kHelpMenuId, "Aide", true, {MenuItem::predefined_item(PredefinedKind::about)}));
  check(app.set_menu(menu).has_value(), "menu installed");
  check(app.create_window(window_spec_of(window("main", page(st.A, "menu.html"), "E2E menu", false))).has_value(),
        "main window created");

  wait_until(
      "menu page ready", [] { return find_report([](const json& r) { return r.contains("ready"); }); },
      [] {
        // 40 ms between keys; "x" comes last, so once the page reports it the earlier keys have
        // been handled.
        focus_then_input("E2E menu", {"key", "--delay", "40", "ctrl+bracketleft", "ctrl+bracketright", "ctrl+shift+h",
                                      "ctrl+d", "ctrl+r", "x"});
        // Four events are the enabled items; the page's report of "x" marks the input as over.
        wait_until(
            "accelerators", [] { return st.menu_events.size() >= 4 && saw_key("x", false); },
            [] {
              // Exactly these four, in order; Ctrl+D on the disabled item adds nothing.
              check(st.menu_events == std::vector<std::string>{"back", "forward", "history", "reload"},
                    "Ctrl+[, Ctrl+], Ctrl+Shift+H and Ctrl+R emit their menu events, the disabled item none");
              check(saw_key("x", false), "the page had the keyboard focus meanwhile");
              check(!saw_key("[", true) && !saw_key("r", true),
                    "the accelerators were taken before the page saw the keys");
              GtkWindow* w = toplevel_titled("E2E menu");
              // The menu bar lies inside the window, so a search from the toplevel reaches every
              // item.
              GtkMenuItem* select_all = w ? menu_item_labelled(GTK_WIDGET(w), "Tout sélectionner") : nullptr;
              check(select_all != nullptr, "a predefined item shows the label its caller gave");
              check(w && menu_item_labelled(GTK_WIDGET(w), "Copy") != nullptr,
                    "a predefined item given no label shows the platform's English one");
              // Activation as from the menu; the page reports once its field is selected.
              if (select_all) gtk_menu_item_activate(select_all);
              wait_until(
                  "select all", [] { return find_report([](const json& r) { return r.contains("selected"); }); },
                  [] {
                    check(true, "select all reached the page's focused field");
                    // Deferred so a screenshot, if asked for, is taken before the dialog opens.
                    auto about_step = [] {
                      GtkWindow* w = toplevel_titled("E2E menu");
                      // The label is built from the product name in the config's identity.
                      GtkMenuItem* about = w ? menu_item_labelled(GTK_WIDGET(w), "About MIRVA") : nullptr;
                      check(about != nullptr, "the about item names the product");
                      if (about) gtk_menu_item_activate(about);
                      auto dialog = [] {
                        GList* list = gtk_window_list_toplevels();
                        GtkAboutDialog* found = nullptr;
                        for (GList* l = list; l; l = l->next) {
                          if (GTK_IS_ABOUT_DIALOG(l->data)) found = GTK_ABOUT_DIALOG(l->data);
                        }
                        g_list_free(list);
                        return found;
                      };
                      wait_until(
                          "about dialog", [dialog] { return dialog() != nullptr; },
                          [dialog] {
                            // Name and version come from base_config's identity.
                            GtkAboutDialog* d = dialog();
                            check(std::string(gtk_about_dialog_get_program_name(d)) == "MIRVA" &&
                                      std::string(gtk_about_dialog_get_version(d)) == "0.1.0",
                                  "about shows the product name and version");
                            // Destroyed before exit, so no dialog is left over.
                            gtk_widget_destroy(GTK_WIDGET(d));
                            finish_app();
                          });
                    };
                    // For a person to look at: the window as the scenario left it.
                    if (const char* shot = g_getenv("MIRVA_E2E_SCREENSHOT")) {
                      run_async({"import", "-window", "root", shot}, [about_step](int) { about_step(); });
                    } else {
                      about_step();
                    }
                  });
            });
      });
}

// ---- scenario: geometry restored, measured and reported at close ----

json state_file() {
  // Parsed without exceptions: a missing or malformed file gives a discarded value, which
  // geometry_is rejects through is_object.
  return json::parse(read_file(fs::path(g_get_user_config_dir()) / kIdentifier / ".window-state.json"), nullptr, false);
}

// A missing label gives false; for example {"main":{"width":640,"height":480,"x":200,"y":150}}
// matches ("main",640,480,200,150).
bool geometry_is(const json& doc, const std::string& label, int w, int h, int x, int y) {
  if (!doc.is_object() || !doc.contains(label)) return false;
  const json& g = doc[label];
  // Size is read as a number, position as an integer; a missing x or y reads -1, which no expected
  // position uses.
  return g.value("width", 0.0) == w && g.value("height", 0.0) == h && g.value("x", -1) == x && g.value("y", -1) == y;
}

// Both windows come from the config at start; the drive step preloaded main's geometry.
void scenario_geometry(AppHandle& app) {
  // The default menu carries the quit accelerator used at the end of this scenario.
  check(app.set_menu(app.default_menu()).has_value(), "default menu installed");
  wait_until(
      "both windows loaded",
      [] {
        return find_report([](const json& r) { return r.value("page", "") == "plain" && r["window"] == "main"; }) &&
               find_report([](const json& r) { return r.value("page", "") == "plain" && r["window"] == "aux"; });
      },
      [] {
        auto* store = st.app.state<WindowStateStore>();
        // A save on request writes the current geometry, so what is read back is what was
        // restored.
        check(store != nullptr && store->save().has_value(), "window state saved on request");
        check(geometry_is(state_file(), "main", 700, 520, 120, 90), "the saved size and position were restored");
        // xdotool resizes and moves the first matching window (%1), as the system would.
        xdotool({"search", "--onlyvisible", "--name", "^E2E geometry$", "windowsize", "%1", "640", "480", "windowmove",
                 "%1", "200", "150"});
        wait_until(
            "resized",
            [] {
              // Saves again on each poll, since the new geometry arrives from the window system
              // some time after xdotool ran.
              return st.app.state<WindowStateStore>()->save().has_value() &&
                     geometry_is(state_file(), "main", 640, 480, 200, 150);
            },
            [] {
              check(true, "a size and position changed by the system are measured");
              // Closing aux before quitting lets run_app check that a window closed earlier left
              // its geometry too.
              st.app.get_window("aux")->close();
              wait_until(
                  "aux closed", [] { return st.app.get_window("aux") == nullptr; },
                  [] {
                    // Quit through its accelerator: every window closes and reports.
                    focus_then_input("E2E geometry", {"key", "ctrl+q"});
                  });
            });
      });
}

// ---- scenario: a hostile window-state file ----

fs::path state_path() { return fs::path(g_get_user_config_dir()) / kIdentifier / ".window-state.json"; }

// Needs both coordinates, with the whole rectangle inside the screen.
bool on_screen(const WindowGeometry& g, const Rect& screen) {
  return g.x && g.y && *g.x >= screen.x && *g.y >= screen.y && *g.x + g.width <= screen.x + screen.width &&
         *g.y + g.height <= screen.y + screen.height;
}

// Reaching setup at all is the check, since opening the FIFO could have held the start-up.
void scenario_hostile_fifo(AppHandle&) {
  check(true, "start-up went on with a FIFO in the window-state file's place");
  wait_until(
      "main loaded", [] { return report_of("plain") != nullptr; },
      [] {
        const auto areas = st.engine->work_areas();
        // One work area, the size of the test's X screen.
        check(areas == std::vector<Rect>{{0, 0, 1600, 1200}}, "the engine reports the screen's work area");
        // The FIFO gave no geometry, so the configured 900x600 applies.
        const auto g = st.engine->geometry("main");
        check(g && g->width == 900 && g->height == 600 && !areas.empty() && on_screen(*g, areas.front()),
              "the window has its configured size, on the screen");
        check(st.app.state<WindowStateStore>()->save().has_value(), "window state saved on request");
        struct stat info {};
        // lstat does not follow a link, so this sees the file itself; it must be regular and hold
        // main.
        check(::lstat(state_path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && state_file().contains("main"),
              "the FIFO was replaced by a regular file");
        finish_app();
      });
}

// The state file now holds 5000x4000 at -20000,20000.
void scenario_hostile_values(AppHandle&) {
  wait_until(
      "main loaded", [] { return report_of("plain") != nullptr; },
      [] {
        const auto g = st.engine->geometry("main");
        // Clamped to the 1600x1200 screen and placed on it.
        check(g && g->width == 1600 && g->height == 1200 && on_screen(*g, Rect{0, 0, 1600, 1200}),
              "a saved window larger than the screen, off it, opens as large as the screen, on it");
        // Finishes after the optional screenshot, or at once.
        auto done = [](int) { finish_app(); };
        if (const char* shot = g_getenv("MIRVA_E2E_SCREENSHOT")) {
          run_async({"import", "-window", "root", shot}, done);
        } else {
          done(0);
        }
      });
}

// ---- scenario: single instance hand-over ----

std::string socket_path() { return (fs::path(g_getenv("XDG_RUNTIME_DIR")) / kIdentifier / "instance.sock").string(); }

// Connects to the running instance's socket in the runtime directory; negative on failure.
int connect_to_instance() { return mirva::e2e::connect_unix(socket_path()); }

// Runs `work` on a thread (the loop must keep serving the socket meanwhile),
// then `done` with its result on the loop.
void on_thread(std::function<int()> work, std::function<void(int)> done) {
  // Carries the result from the worker thread to the loop, freed by the idle source's destroy
  // notify.
  struct Back {
    int result;
    std::function<void(int)> done;
  };
  // The loop serves the instance socket, so a blocking exchange run on the loop thread would leave
  // nobody to answer it.
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    const int result = work();
    // `done` runs on the loop thread, at default priority.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* b = static_cast<Back*>(p);
          b->done(b->result);
          return G_SOURCE_REMOVE;
        },
        new Back{result, std::move(done)}, [](gpointer p) { delete static_cast<Back*>(p); });
  }).detach();
}

// What a peer of the instance socket was answered.
constexpr int kClosed = -1;     // closed without an answer
// Negative, so these cannot be taken for an answer byte (0 to 255).
constexpr int kStuck = -2;      // nothing at all within the hang guard
constexpr int kNoConnect = -3;  // could not connect

// Sends `data` (shutting its side for writing after it when `shut`), then
// waits for the instance's answer byte.
int peer_exchange(const std::string& data, bool shut) {
  // Each exchange uses a fresh connection.
  const int fd = connect_to_instance();
  if (fd < 0) return kNoConnect;
  // Ten-second send and receive timeouts; a silent instance ends in kStuck rather than hanging the
  // thread.
  const timeval guard{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
  for (std::size_t off = 0; off < data.size();) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the instance may stop reading an oversized message
    off += static_cast<std::size_t>(n);
  }
  // Shutting the write side marks the message as complete; without it the instance sees a
  // connection still open.
  if (shut) ::shutdown(fd, SHUT_WR);
  unsigned char answer = 0;
  const ssize_t n = ::recv(fd, &answer, 1, 0);
  // Read before close can change errno; it only matters when recv failed.
  const int stuck_or_reset = errno == EAGAIN || errno == EWOULDBLOCK ? kStuck : kClosed;
  ::close(fd);
  // One byte is the answer, 0 an orderly close, a timeout kStuck, any other error kClosed.
  return n == 1 ? answer : n == 0 ? kClosed : stuck_or_reset;
}

// Holds `count` connections to the instance open and silent, and opens a new
// one whenever the instance drops one, until it goes away.
class IdleFlood {
 public:
  // thread_ is the last member, so count_ and the counters are set before run starts.
  explicit IdleFlood(std::size_t count) : count_(count), thread_([this] { run(); }) {}
  // Stop is seen within a poll round (20 ms), after which run closes every connection before the
  // join returns.
  ~IdleFlood() {
    stop_ = true;
    thread_.join();
  }
  IdleFlood(const IdleFlood&) = delete;
  IdleFlood& operator=(const IdleFlood&) = delete;
  // Connections open after the last refill; run_launch_cases waits for it to reach the count.
  [[nodiscard]] std::size_t held() const { return held_; }
  // Connections the instance ended; read by no check here.
  [[nodiscard]] std::size_t dropped() const { return dropped_; }

 private:
  // Refills up to count_, then polls 20 ms; these peers never write, so any event means the
  // instance answered or closed.
  void run() {
    std::vector<int> fds;
    while (!stop_) {
      // A failed connect stops the refill; the next round tries again.
      while (fds.size() < count_) {
        const int fd = connect_to_instance();
        if (fd < 0) break;
        fds.push_back(fd);
      }
      // Written before polling, so a reader sees the full count as soon as it is reached.
      held_ = fds.size();
      std::vector<pollfd> polls;
      for (int fd : fds) polls.push_back({fd, POLLIN, 0});
      // No event, or a poll error, starts the next round.
      if (::poll(polls.data(), polls.size(), 20) <= 0) continue;
      fds.clear();
      for (const auto& p : polls) {
        // Untouched connections stay; the rest are closed and counted, and the next round replaces
        // them.
        if (p.revents == 0) {
          fds.push_back(p.fd);
        } else {
          ::close(p.fd);
          ++dropped_;
        }
      }
    }
    for (int fd : fds) ::close(fd);
  }
  std::size_t count_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> dropped_{0};
  std::thread thread_;
};

std::string link(const std::string& rest) { return std::string(kScheme) + "://" + rest; }
// A JSON array of strings, the form of a hand-over message; record_links writes deliveries the
// same way so they can be compared as text.
std::string payload_of(const std::vector<std::string>& links) { return json(links).dump(); }
// What the application got, written as the message that carries it.
void record_links(const AppHandle&, const std::vector<mirva::url::Url>& links) {
  std::vector<std::string> hrefs;
  for (const auto& link : links) hrefs.push_back(link.href());
  st.payloads.push_back(payload_of(hrefs));
}

// Peers of the instance socket, and what the instance must answer each.
enum class Expect { accepted, refused, dropped, not_accepted };
struct PeerCase {
  std::string what;
  std::string data;
  // False leaves the connection open with the message unfinished.
  bool shut;  // a complete message: the peer shuts its side once sent
  Expect expect;
};

// Run in this order; the last two hold their connection open, and the instance must close them
// before the peer's 10 s timeout.
std::vector<PeerCase> peer_cases() {
  return {
      {"a list of links of the scheme", payload_of({link("raw?n=1"), link("raw?n=2")}), true, Expect::accepted},
      {"an empty list (a launch without links)", "[]", true, Expect::accepted},
      {"malformed data", "not json {", true, Expect::refused},
      {"an object", R"({"links":[]})", true, Expect::refused},
      {"a link of another scheme", payload_of({link("raw?n=3"), "https://example.invalid/x"}), true, Expect::refused},
      {"a list holding a number", "[\"" + link("raw?n=4") + "\",1]", true, Expect::refused},
      {"a message over 64 KiB", payload_of({link("raw?" + std::string(70 * 1024, 'x'))}), true, Expect::not_accepted},
      {"nothing, connection left open", "", false, Expect::dropped},
      {"half a message, connection left open", "[\"" + link("raw?n=5"), false, Expect::dropped},
  };
}

// One case at a time: each exchange runs on a thread, and its callback starts the next case.
void run_peer_cases(std::size_t index, std::function<void()> then) {
  const auto cases = peer_cases();
  if (index == cases.size()) {
    then();
    return;
  }
  // A copy, since the list is rebuilt on each call.
  const PeerCase c = cases[index];
  st.step = "peer: " + c.what;
  on_thread([c] { return peer_exchange(c.data, c.shut); },
            [c, index, then = std::move(then)](int answer) mutable {
              // Answer bytes the instance sends, as the single-instance code defines them.
              const bool accepted = answer == mirva::platform::gtk::SingleInstance::kAccepted;
              const bool refused = answer == mirva::platform::gtk::SingleInstance::kRefused;
              bool ok = false;
              switch (c.expect) {
                case Expect::accepted:
                  // The answer comes once the links are taken: they are here already.
                  ok = accepted && std::count(st.payloads.begin(), st.payloads.end(), c.data) == 1;
                  break;
                case Expect::refused:
                  ok = refused;
                  break;
                case Expect::dropped:
                  ok = answer == kClosed;
                  break;
                case Expect::not_accepted:
                  ok = !accepted && answer != kStuck && answer != kNoConnect;
                  break;
              }
              check(ok, "peer sending " + c.what + ": answered " + std::to_string(answer));
              // A case not accepted must leave no payload equal to what it sent.
              if (c.expect != Expect::accepted) {
                check(!has(st.payloads, c.data), "peer sending " + c.what + ": nothing delivered");
              }
              run_peer_cases(index + 1, std::move(then));
            });
}

// Real later launches of this program, some while other connections crowd
// the instance, and what each must end with.
struct LaunchCase {
  std::string what;
  // Held open by an IdleFlood while the launch runs; 0 means none.
  std::size_t idle;  // connections held open meanwhile
  // Appended after --app=second and the ports.
  std::vector<std::string> args;
  // Expected exit code of the later launch.
  int code;
  std::string delivered;  // the payload the instance gets, empty for none
};

// Sizes above 64 KiB: one 70 KiB link, or three of 25 KiB that only together pass it; such
// launches must exit 1 and deliver nothing.
std::vector<LaunchCase> launch_cases() {
  const std::string big(70 * 1024, 'b');
  const std::string third(25 * 1024, 't');
  return {
      {"links among other arguments, 12 idle connections held open",
       12,
       {"notaurl", "https://example.invalid/x", link("auth/callback?code=1")},
       0,
       payload_of({link("auth/callback?code=1")})},
      {"8 idle connections held open",
       8,
       {link("auth/callback?code=2")},
       0,
       payload_of({link("auth/callback?code=2")})},
      {"a link over 64 KiB", 0, {link("big?" + big)}, 1, ""},
      {"three links over 64 KiB together", 0, {link("a?" + third), link("b?" + third), link("c?" + third)}, 1, ""},
      {"a plain link after the refused ones",
       0,
       {link("auth/callback?code=3")},
       0,
       payload_of({link("auth/callback?code=3")})},
  };
}

void run_launch_cases(std::size_t index, std::function<void()> then) {
  const auto cases = launch_cases();
  if (index == cases.size()) {
    then();
    return;
  }
  const LaunchCase c = cases[index];
  // Shared by the waiting and completion callbacks; resetting it closes the held connections once
  // the launch has ended.
  auto flood = std::make_shared<std::unique_ptr<IdleFlood>>(c.idle > 0 ? std::make_unique<IdleFlood>(c.idle) : nullptr);
  // Launches only once every idle connection is open, so the launch competes with all of them.
  wait_until(
      "idle connections for: " + c.what, [flood, c] { return !*flood || (*flood)->held() == c.idle; },
      [c, flood, index, then = std::move(then)]() mutable {
        // "second" runs build and setup; a launch that hands over exits without reaching setup.
        std::vector<std::string> argv{"/proc/self/exe", "--app=second", "--port-a=" + st.port_a,
                                      "--port-b=" + st.port_b};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        st.step = "launch: " + c.what;
        run_async(argv, [c, flood, index, then = std::move(then)](int code) mutable {
          flood->reset();
          // A handed-over launch exits 0, a refused one 1; 7 would mean it became the instance
          // itself.
          check(code == c.code, "launch with " + c.what + ": exit " + std::to_string(code));
          // Launches expected to deliver nothing move on at once; the final check then shows no
          // oversized payload arrived.
          if (c.delivered.empty()) {
            run_launch_cases(index + 1, std::move(then));
            return;
          }
          wait_until(
              "delivery for: " + c.what, [c] { return has(st.payloads, c.delivered); },
              [c, index, then = std::move(then)]() mutable {
                // Exactly once, and only the link of the scheme: the other arguments of the first
                // case are filtered out.
                check(std::count(st.payloads.begin(), st.payloads.end(), c.delivered) == 1,
                      "launch with " + c.what + ": its deep links arrived, filtered by scheme, once");
                run_launch_cases(index + 1, std::move(then));
              });
        });
      });
}

// Runs with the stale socket file from the driver in place, so merely getting here shows it did
// not stop start-up.
void scenario_instance(AppHandle& app) {
  check(app.create_window(window_spec_of(window("main", page(st.A, "plain.html"), "E2E instance", false))).has_value(),
        "main window created");
  auto* links = app.state<DeepLinks>();
  check(links != nullptr, "deep links registered");
  // Every hand-over from the peer and launch cases lands in st.payloads.
  if (links) links->on_open_url(record_links);

  // The desktop entry the deep-link plugin is checked to have written under the user data
  // directory.
  const fs::path entry = fs::path(g_get_user_data_dir()) / "applications" / "mirva-e2e-handler.desktop";
  const std::string text = read_file(entry);
  std::error_code ec;
  // The absolute path of this binary, which the entry's Exec line must name.
  const std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  check(contains(text, "MimeType=x-scheme-handler/mirva-e2e;") && contains(text, "Exec=" + exe + " %u"),
        "the deep-link scheme's desktop entry names this executable");
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(kScheme);
  // GIO's default handler for the scheme must be this entry.
  check(handler != nullptr && std::string(g_app_info_get_id(handler)) == "mirva-e2e-handler.desktop",
        "the entry is the scheme's default handler");
  if (handler) g_object_unref(handler);

  run_peer_cases(0, [] {
    run_launch_cases(0, [] {
      // No payload over 64 KiB and none from the "big?" launch, whether sent by a peer or a
      // launch.
      check(std::none_of(st.payloads.begin(), st.payloads.end(),
                         [](const std::string& p) { return p.size() > 64 * 1024 || contains(p, "big?"); }),
            "no oversized message was delivered");
      // Still only the main window's web view: later launches opened no window in this process.
      check(webviews_in_toplevels() == 1, "the later launches opened no window here");
      finish_app();
    });
  });
}

// ---- scenario: restart ----

void scenario_restart(AppHandle& app) {
  // The marker lives in the private home, which both runs share, so its presence tells the run
  // after the restart from the first.
  const fs::path marker = fs::path(g_get_user_config_dir()) / "restarted";
  auto* links = app.state<DeepLinks>();
  // Without the deep-link state, an error result fails both start-up link checks.
  auto urls = links ? links->startup_urls()
                    : Result<std::vector<mirva::url::Url>>(make_error(ErrorKind::unavailable, "no deep links"));
  const bool has_journal = has(st.args, "--journal");
  // First run: one start-up link from the driver, then a restart once the page has loaded.
  if (!fs::exists(marker)) {
    check(urls.has_value() && urls.value().size() == 1, "the first run got its start-up deep link");
    fs::create_directories(marker.parent_path());
    std::ofstream(marker) << "1";
    check(app.create_window(window_spec_of(window("main", page(st.A, "plain.html"), "E2E restart", false))).has_value(),
          "main window created");
    wait_until(
        "page before restart", [] { return report_of("plain") != nullptr; }, [] { st.app.restart(); });
    return;
  }
  // Start-up links come back empty, since the first run already handled its link.
  check(urls.has_value() && urls.value().empty(), "the restarted process does not get the handled deep link again");
  check(has_journal && has(st.args, "--port-a=" + st.port_a), "the restarted process keeps its options");
  check(app.create_window(window_spec_of(window("main", page(st.A, "plain.html"), "E2E restart", false))).has_value(),
        "main window created after restart");
  if (links) links->on_open_url(record_links);
  // A later launch with one link must hand over to this restarted process.
  run_async({"/proc/self/exe", "--app=second", "--port-a=" + st.port_a, "--port-b=" + st.port_b,
             std::string(kScheme) + "://after-restart"},
            [](int second) {
              check(second == 0, "a later launch hands over to the restarted process");
              wait_until(
                  "hand-over after restart", [] { return !st.payloads.empty(); },
                  [] {
                    // The first payload is that launch's link, as a one-element JSON array.
                    check(st.payloads.front() == std::string("[\"") + kScheme + "://after-restart\"]",
                          "the restarted process is the single instance");
                    finish_app();
                  });
            });
}

// Parses the options and starts the engine, then builds and runs the app; the exit code counts
// every check.
int run_app(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    st.args.push_back(arg);
    // rfind at 0 is a prefix test; 9 is the length of "--port-a=".
    if (arg.rfind("--port-a=", 0) == 0) st.port_a = arg.substr(9);
    if (arg.rfind("--port-b=", 0) == 0) st.port_b = arg.substr(9);
    // 6 is the length of "--app=".
    if (arg.rfind("--app=", 0) == 0) st.scenario = arg.substr(6);
  }
  st.A = "http://127.0.0.1:" + st.port_a;
  st.B = "http://127.0.0.1:" + st.port_b;

  GtkEngineOptions options;
  // Recorded instead of opened, so no real browser or mail client starts.
  options.open_url = [](const std::string& url) { st.opened.push_back(url); };
  options.console_to_stdout = g_getenv("MIRVA_E2E_CONSOLE") != nullptr;
  // The pages click by script, which no user gesture starts: without this,
  // all but the first hand-over of each 3 s would be refused.
  options.clock = [t = std::chrono::steady_clock::time_point{}]() mutable { return t += std::chrono::hours(1); };
  auto engine = make_gtk_engine(argc, argv, std::move(options));
  st.engine = engine.get();

  AppConfig config = base_config();
  // Windows made at start for the scenarios that do not create their own in setup.
  if (st.scenario == "geometry") {
    config.windows.push_back(window("main", page(st.A, "plain.html"), "E2E geometry", true));
    config.windows.back().min_inner_size = Size{400, 300};
    config.windows.push_back(window("aux", page(st.A, "plain.html"), "E2E aux", true));
    // Aux's size differs from main's, so the two saved entries can be told apart.
    config.windows.back().inner_size = {500, 400};
  }
  if (st.scenario == "second") {
    config.windows.push_back(window("main", page(st.A, "plain.html"), "E2E second", true));
  }
  if (st.scenario == "hostile_fifo" || st.scenario == "hostile_values") {
    config.windows.push_back(window("main", page(st.A, "plain.html"), "E2E hostile", true));
    config.windows.back().min_inner_size = Size{400, 300};
  }

  Builder builder;
  // These give the app its url opener, DeepLinks and WindowStateStore states.
  builder.plugin(Facility::url_opener).plugin(Facility::deep_link).plugin(Facility::window_state);
  builder.invoke_handler(handle_command);
  // Records only the item id.
  builder.on_menu_event([](const AppHandle&, const MenuEvent& e) { st.menu_events.push_back(e.id); });
  builder.setup([](AppHandle& app) -> Result<void> {
    st.app = app;
    const char* guard = g_getenv("MIRVA_E2E_GUARD");
    // MIRVA_E2E_GUARD sets the guard in seconds; otherwise 80, under the driver's 100 s, so the
    // stuck step is reported here first.
    g_timeout_add_seconds(
        guard ? static_cast<guint>(std::atoi(guard)) : 80,
        [](gpointer) -> gboolean {
          check(false, "the scenario got stuck waiting for: " + st.step);
          finish_app(1);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    // Exit 7 marks a launch that became the instance itself, a code launch_cases does not accept.
    if (st.scenario == "second") std::_Exit(7);  // a handed-over launch never gets here
    // Exactly one of these matches a given scenario or phase.
    if (st.scenario == "bridge") scenario_bridge(app);
    if (st.scenario == "navigation") scenario_navigation(app);
    if (st.scenario == "menu") scenario_menu(app);
    if (st.scenario == "geometry") scenario_geometry(app);
    if (st.scenario == "instance") scenario_instance(app);
    if (st.scenario == "restart") scenario_restart(app);
    if (st.scenario == "hostile_fifo") scenario_hostile_fifo(app);
    if (st.scenario == "hostile_values") scenario_hostile_values(app);
    return {};
  });
  // The engine must outlive the app, hence passed by reference from this frame.
  auto built = builder.build(*engine, std::move(config));
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().message.c_str());
    return 1;
  }
  // Blocks until the app exits, through finish_app, quitting or the hang guard.
  const int code = built.value().run();
  if (st.scenario == "second") return code;  // handed over: 0, and no window was ever made

  // After quitting through Ctrl+Q, the state file holds what each window reported when it closed.
  if (st.scenario == "geometry") {
    check(code == 0, "quitting through the menu ends with 0");
    const json doc = state_file();
    check(geometry_is(doc, "main", 640, 480, 200, 150), "the main window reported its last geometry at close");
    // Aux was closed during the scenario, yet its entry must remain with its configured 500x400.
    check(doc.contains("aux") && doc["aux"].value("width", 0.0) == 500 && doc["aux"].value("height", 0.0) == 400,
          "the closed aux window reported its geometry");
  }
  if (st.scenario == "hostile_values") {
    const json doc = state_file();
    // The window as clamped on screen, not the hostile values read at start.
    check(geometry_is(doc, "main", 1600, 1200, 0, 0), "what was saved at exit is the window as it was shown");
  }
  std::printf("%d passed, %d failed\n", st.passed, st.failed);
  // Exit 0 needs no failure, at least one pass and a run that ended with 0.
  return st.failed == 0 && st.passed > 0 && code == 0 ? 0 : 1;
}

}  // namespace

// The driver and the application are the same binary, picked by the first argument.
int main(int argc, char** argv) {
  // --scenario needs a name after it.
  if (argc >= 3 && std::string(argv[1]) == "--scenario") return drive(argv[2]);
  if (argc >= 2 && std::string(argv[1]).rfind("--app=", 0) == 0) return run_app(argc, argv);
  // A wrong or missing argument gets 2, the same code the driver uses for setup failures.
  std::fprintf(stderr, "usage: gtk_e2e --scenario bridge|navigation|menu|geometry|instance|restart|hostile_state\n");
  return 2;
}
