#pragma once
// Inside the GTK engine: the engine object and its windows. Only the engine's
// own sources include this (it pulls GTK and WebKit in).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/downloads.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/gtk/gtk_engine.h"
#include "platform/gtk/single_instance.h"
#include "platform/loop_thread.h"
#include "platform/window_keys.h"

namespace mirva::platform::gtk {

class WebKitEngine;

// What a menu item does when chosen.
struct MenuCommand {
  bool predefined = false;
  PredefinedKind kind = PredefinedKind::separator;
  std::string id;  // plain items
};

// What the window knows of its top-level document's current navigation.
// WebKitGTK tells which frame a load belongs to only through the main-frame
// load events and the response decision; see `on_decide_policy` in
// navigation.cpp.
struct MainFrameLoad {
  bool active = false;
  bool refused = false;  // the navigation hook said no: report nothing of it
  bool started_reported = false;
  std::string allowed_url;  // last URL of this load the hook allowed
  bool silent = false;      // the engine's own error page: neither judged nor reported
};

// What a window does when its page fails: the error page shown instead of a
// document that did not load, and the panel over a page whose process ended
// or stopped answering (recovery.cpp).
struct Recovery {
  enum class Panel { none, crashed, hung };

  // The next load is the error page's own.
  bool error_page_pending = false;
  // The address the error page stands for; empty while none is shown.
  std::string error_url;
  SourceId retry;

  Panel panel_kind = Panel::none;
  GtkWidget* panel = nullptr;  // owned by the overlay
  std::string last_url;        // of the last document that committed
  // The engine ended the page's process itself, to reload it, or to load
  // this address instead when there is one.
  bool ending_process = false;
  std::string load_after_end;
  // The application's navigation, until a document commits.
  std::string wanted_url;

  // Pings: a question about the page's editing state, which its own thread
  // answers as soon as it is free; nothing runs in the page.
  SourceId ping_timer;
  // A document of the current page process has committed: before that, the
  // process may still be starting, which is no hang.
  bool page_ready = false;
  std::optional<gint64> ping_sent;  // monotonic microseconds of the unanswered one
  gint64 patience_from = 0;         // "Wait" counts the delay again from here
  bool hang_reported = false;
  std::uint64_t ping_serial = 0;
  std::shared_ptr<int> alive = std::make_shared<int>(0);
};

// The top document the window's resources are told for, and how many of
// them are watched now (resource_reports.cpp).
struct ResourceAttribution {
  bool watching = false;  // the application wants to hear of them
  std::string origin;     // empty: none (no document yet, or an opaque one)
  // Shared with the records of the resources watched for it.
  std::shared_ptr<const url::Url> page;
  std::size_t watched = 0;
  std::shared_ptr<int> alive = std::make_shared<int>(0);
};

// The find bar over a window's page (find_bar.cpp); its widgets are made the
// first time it opens and stay, hidden, when it closes. Its signals are among
// the window's connections.
struct FindBar {
  GtkWidget* strip = nullptr;  // owned by the window's box
  GtkEntry* entry = nullptr;
  GtkLabel* count = nullptr;
};

// A question the application put to the user, on screen in a dialog.
struct OpenQuestion {
  GObjectPtr<GtkWidget> dialog;  // destroyed by close()
  SignalConnection connection;
  std::function<void(Answer)> answered;

  OpenQuestion() = default;
  OpenQuestion(const OpenQuestion&) = delete;
  OpenQuestion& operator=(const OpenQuestion&) = delete;
  ~OpenQuestion();
  // Takes the dialog away without answering.
  void close();
};

// What the window's page asks of the user through WebKit's script dialogs
// (alert, confirm, prompt, leaving the page) and HTTP sign-ins, shown in the
// application's words in dialogs attached to the window (page_dialogs.cpp).
struct PageDialogs {
  struct Open;  // one dialog on screen, holding what WebKit waits on
  // A document of the page said, from its isolated world, that it is about
  // to open a script dialog.
  struct Word {
    std::string kind;  // alert, confirm, prompt
    bool top = false;  // the top-level document
    std::string origin;
    gint64 until = 0;  // monotonic microseconds
  };

  std::deque<Word> words;
  // The window was asked to close: what its page asks from then on is
  // answered at once, never shown.
  bool closing = false;
  // The user name last given to a server (its origin and realm), offered
  // again when it refuses it.
  std::string last_sign_in;
  std::string last_user;
  // Answers the script dialogs refused unseen, from the loop: WebKit forbids
  // answering one from inside its own signal.
  SourceId answering;
  std::vector<std::unique_ptr<Open>> open;

  PageDialogs();
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;
  // Every dialog still open is dismissed, and what WebKit waits on answered.
  ~PageDialogs();
};

struct WebWindow {
  WebKitEngine* engine = nullptr;
  std::string label;
  GObjectPtr<GtkWindow> window;
  GtkBox* box = nullptr;          // owned by the window
  GtkWidget* menu_bar = nullptr;  // owned by the box
  // The view fills an overlay, so the engine's own panels can cover it; the
  // notices (downloads) sit in a strip under it. Both owned by the box.
  GtkOverlay* overlay = nullptr;
  GtkBox* notices = nullptr;
  GObjectPtr<GtkAccelGroup> accel_group;
  GObjectPtr<WebKitUserContentManager> content;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<GtkCssProvider> css;
  std::vector<SignalConnection> connections;
  bool handler_registered = false;
  bool frames_handler_registered = false;
  bool destroyed = false;           // GTK is destroying the window: do not destroy it again
  bool startup_background = false;  // the view shows the configured colour until a page loaded

  MainFrameLoad load;
  Recovery recovery;
  ResourceAttribution resources;
  std::string prejudged_url;  // a link the application allowed before its load started
  // Navigation actions: URL, and the input event that vouches for it (0: none).
  std::deque<std::pair<std::string, std::uint64_t>> recent_actions;
  // The user's own presses of keys and mouse buttons on the view, as GTK
  // delivers them before the page sees them: one request with a gesture each.
  std::uint64_t input_events = 0;
  // When the top document last told of the user's own input (monotonic
  // microseconds); 0 once that input was used to print.
  gint64 activation_at = 0;
  // That input may vouch for the next history entry the page adds.
  bool history_activation = false;
  // The print dialog on screen (print.cpp), owned by GTK; the settings last
  // printed with; when the user last cancelled one (monotonic).
  GtkWidget* print_dialog = nullptr;
  GObjectPtr<GtkPrintSettings> print_settings;
  gint64 print_cancelled_at = 0;
  DownloadVouchers downloads;
  // Documents of the back-forward list's entries (history.cpp).
  struct HistoryDocuments {
    std::uint64_t current = 0;        // the document on screen
    std::uint64_t last_document = 0;  // the last number given to one
    std::uint64_t last_entry = 0;     // the last number given to an entry
    std::uint64_t newest_entry = 0;   // the entry added last, until a document commits
  } history;
  // Permissions the top document said it is about to ask for: kind, until.
  std::deque<std::pair<std::string, gint64>> permission_asks;
  // The same said by frames, with their origin.
  struct FrameAsk {
    std::string kind;
    url::Url origin;
    gint64 until = 0;
  };
  std::deque<FrameAsk> frame_asks;
  std::vector<std::unique_ptr<OpenQuestion>> questions;
  std::string start_url;         // what the view was created to load
  window_keys::WheelZoom wheel;  // Ctrl+wheel, smooth scrolls added up
  FindBar find;
  // Last size and position while neither maximized nor full screen: what the
  // window state keeps, since those states are never restored.
  WindowGeometry normal_geometry;
  std::optional<WindowGeometry> closing_geometry;
  // Last: its dialogs are answered while the view they belong to is still here.
  PageDialogs page_dialogs;

  WebWindow() = default;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow();

  WindowGeometry measure();
  void remember_normal_geometry();
};

class WebKitEngine final : public GtkEngine {
 public:
  WebKitEngine(int argc, char** argv, GtkEngineOptions options);
  ~WebKitEngine() override;

  // ---- Engine ----
  Result<void> start(EngineHost& host, const AppConfig& config) override;
  int run_loop() override;
  void exit(int code) override;
  void restart() override;
  Result<void> create_window(const WindowSpec& window_spec, std::optional<WindowGeometry> restore) override;
  void window_request(std::string_view label, const WindowRequest& request) override;
  std::optional<WindowGeometry> geometry(std::string_view label) override;
  std::vector<Rect> work_areas() override;
  Result<void> set_menu(const Menu& menu) override;
  [[nodiscard]] MenuConvention menu_convention() const override { return MenuConvention::linux_desktop; }
  void open_url(const std::string& url) override;
  void forget_permissions() override;
  void ask(std::string_view label, const Question& question, std::function<void(Answer)> answered) override;
  std::filesystem::path config_dir(const Identity& identity) override;
  std::vector<url::Url> startup_deep_links() override;
  std::chrono::steady_clock::time_point now() override {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
  }
  [[nodiscard]] bool handed_over() const override { return handed_over_; }
  [[nodiscard]] bool hand_over_failed() const override { return hand_over_failed_; }
  void evaluate(std::string_view label, std::string script,
                std::function<void(std::optional<std::string>)> done) override;
  std::vector<std::string> questions(std::string_view label) override;
  bool respond(std::string_view label, Answer answer) override;
  double zoom_level(std::string_view label) override;

  // ---- used by the windows, menus and callbacks ----
  EngineHost& host() { return *host_; }
  // Runs `task` from the main loop, later; dropped if the engine is gone by then.
  // The one call any thread may make (see Engine::post).
  void post(std::function<void()> task) override;
  WebWindow* find_window(std::string_view label);
  void close_window(WebWindow& w);
  void close_all_windows();
  // Destroys every window still open, each telling its last geometry.
  void destroy_open_windows();
  void window_destroyed(WebWindow& w);
  void menu_action(const std::string& label, const MenuCommand& command);
  void show_about(GtkWindow* parent);
  void rebuild_menu_bar(WebWindow& w);
  [[nodiscard]] bool tearing_down() const { return tearing_down_; }
  [[nodiscard]] const GtkEngineOptions& options() const { return options_; }
  // From the first error page on, windows showing one try again when the
  // system says the network is back.
  void watch_network();
  void present_window(const std::string& label);
  // Gives each new web process the notification answers of the windows'
  // pages (permissions.cpp).
  void watch_notification_permissions();
  [[nodiscard]] std::weak_ptr<int> alive_token() const { return alive_; }
  void window_activated(const std::string& label) {
    if (!tearing_down_ && host_ != nullptr) host_->window_activated(label);
  }

 private:
  void quit_loop(int code);
  void destroy_windows_silently();
  bool deliver_deep_links(std::string_view message);

  std::vector<std::string> args_;  // as the process received them
  GtkEngineOptions options_;
  EngineHost* host_ = nullptr;
  Identity identity_;
  std::vector<std::string> schemes_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<DownloadManager> downloads_;
  SignalConnection notification_permissions_;
  GObjectPtr<GdkPixbuf> icon_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::optional<Menu> menu_;

  std::unique_ptr<SingleInstance> instance_;
  SignalConnection network_changed_;

  bool started_ = false;
  bool handed_over_ = false;
  bool hand_over_failed_ = false;
  bool loop_running_ = false;
  bool quit_requested_ = false;
  bool tearing_down_ = false;
  bool quit_fallback_ = false;  // windows still open after a quit request will be destroyed
  static constexpr guint kQuitFallbackMs = 1000;
  int exit_code_ = 0;
};

// Builds `w`'s menu bar and accelerators from `menu` (replacing any previous).
void install_menu_bar(WebWindow& w, const Menu& menu);

// Makes `w`'s content manager with the platform's page scripts, then the
// application's, and the bridge's message handler (bridge.cpp).
Result<void> install_page_scripts(WebWindow& w, const std::optional<std::string>& init_script);
void remove_bridge(WebWindow& w);

// Judges the navigations of `w`'s view and passes its new-window requests on
// (navigation.cpp).
void watch_navigation(WebWindow& w);
// A link of the top document leaving its origin, reported by the bridge
// script before WebKit navigates: loaded if the application allows it.
void follow_leaving_link(WebWindow& w, const std::string& url, bool user_gesture);

// Error pages, crash and hang recovery (recovery.cpp). Connected once the view
// exists; the rest is called from the navigation and load events.
void watch_recovery(WebWindow& w);
// The top-level load of `uri` failed: TRUE when the engine's error page is
// replaced (by the application's, or by nothing for a refused load).
gboolean handle_load_failure(WebWindow& w, const std::string& uri, WebKitLoadEvent stage, const GError* error);
// A top-level load starts: false when it is the error page's own.
bool begin_load(WebWindow& w);
// A document committed.
void document_committed(WebWindow& w, const std::string& uri);
// The error page's "retry" link: true when `url` is the address it stands
// for, now loaded again in place.
bool retry_from_error_page(WebWindow& w, const std::string& url);
// Ends the page's process and loads the page again in a new one; not a crash.
void restart_page_process(WebWindow& w);
// The application's own navigation: it loads even while the page is stuck
// in a script (its process is ended first).
void navigate_page(WebWindow& w, const std::string& url);
// The user asks for the page again (a key, a menu): what a panel covers is
// recovered, the error page's address loaded again, anything else reloaded.
void reload_page(WebWindow& w, bool bypass_cache);
// The system's network came back: windows showing an error page try again.
void network_is_back(WebWindow& w);
// Why the load failed, or nothing when it was no failure at all (cancelled,
// turned into a download, ...).
std::optional<LoadFailure> classify_load_error(const GError* error, bool network_available);
// Keeps what the engine's back-forward list does not tell: which of its
// entries belong to the same document (history.cpp).
void watch_history(WebWindow& w);
// One step back or forward in `w`'s history, as its back-forward list counts it.
void go_back(WebWindow& w);
void go_forward(WebWindow& w);
// Tells the application what goes wrong with the resources of `w`'s page;
// connected after watch_navigation (resource_reports.cpp).
void watch_resources(WebWindow& w);
// The top document's platform half saw its resource `url` fail on a port the
// engine refuses by itself, which no resource signal tells.
void report_blocked_resource(WebWindow& w, const std::string& url);
// Passes `w`'s permission requests to the application and watches the
// notifications it shows (permissions.cpp).
void watch_permissions(WebWindow& w, std::string start_url);
// Replaces WebKit's context menu of `w`'s page with the application's
// (context_menu.cpp).
void watch_context_menu(WebWindow& w);
// Shows the script dialogs and HTTP sign-ins of `w`'s page in the
// application's words, and refuses those of frames of other origins
// (page_dialogs.cpp). Connected after the window's own close handlers.
void watch_page_dialogs(WebWindow& w);
// The top document said it is about to ask for the permission `kind` (the
// page wrapper's word).
void note_permission_ask(WebWindow& w, const std::string& kind);
// A frame of `origin` said it is about to ask for the permission `kind`.
void note_frame_ask(WebWindow& w, const std::string& kind, const std::string& origin);

// The keys, mouse buttons and Ctrl+wheel of `w`'s page and window, and its
// zoom, opened at the remembered one (keys.cpp).
void watch_keys(WebWindow& w);
// Clamped to the zoom steps' range.
void set_zoom(WebWindow& w, double level);
// `steps` zoom steps up (positive) or down from the page's zoom.
void step_zoom(WebWindow& w, int steps);
// The system's print dialog for the page, attached to the window; prints
// when the user says so (print.cpp).
void print_page(WebWindow& w);
// Answers the page's own print requests.
void watch_print(WebWindow& w);
void close_print_dialog(WebWindow& w);
// Takes the top document's word that it is about to ask for `kind` (a
// permission, or "print"), if one came lately: one word, one request.
bool take_page_ask(WebWindow& w, const char* kind);
// The top document's isolated world saw the user's own input.
void note_activation(WebWindow& w);
// Tab and Shift+Tab go round `w` in the order its parts show, through the
// page's own elements, never twice at one press (focus_order.cpp).
void watch_focus_order(WebWindow& w);
// Shows the find bar with the focus in its entry (its text selected when it
// was open already) (find_bar.cpp).
void open_find_bar(WebWindow& w);

// The address the view shows; empty before its first load.
inline std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

// Connects `handler` with `w` as its data, for as long as `w` lives.
template <class Handler>
void connect_signal(WebWindow& w, gpointer instance, const char* signal, Handler handler, bool after = false) {
  const gulong id = after ? g_signal_connect_after(instance, signal, G_CALLBACK(handler), &w)
                          : g_signal_connect(instance, signal, G_CALLBACK(handler), &w);
  w.connections.emplace_back(instance, id);
}

}  // namespace mirva::platform::gtk
