#pragma once
// The application layer that the shell talks to. No engine header appears here:
// the same shell code runs on the GTK engine and on the in-memory test engine.
//
// Threads: loop-only. Every call below is made, and every hook, handler and
// subscription is called, on the thread that builds the App and runs its event
// loop (`App::run`); the engines and the state behind them are not thread-safe.
// The one exception is `AppHandle::post`, the way in from other threads.
// Debug builds abort on a loop-only call made elsewhere (loop_thread.h).
// Requests to windows (show, focus, navigate, eval, close) and to the URL
// opener are fire-and-forget: they are queued to the engine and their
// failures dropped.
#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/command_args.h"
#include "platform/config.h"
#include "platform/menu.h"
#include "platform/result.h"
#include "platform/ui_texts.h"
#include "url/url.h"

namespace mirva::platform {

class AppCore;
class AppHandle;
class Engine;
class Window;

// Why a load of a top-level document failed, as far as the engine can tell.
enum class LoadFailure {
  offline,      // the system has no network
  not_found,    // the host name does not resolve
  refused,      // nothing listens there
  timeout,      // the server did not answer in time
  certificate,  // the server's TLS certificate is not valid for it
  other,
};

// What happens to a window's top-level document.
struct PageLoadEvent {
  enum class Kind {
    started,
    finished,
    failed,   // the load failed (`failure` says why); an answer from the server is no failure
    crashed,  // the process behind the page ended
    hung,     // the page stopped answering
  };
  Kind kind = Kind::started;
  url::Url url;
  LoadFailure failure = LoadFailure::other;  // failed only
};

// A resource of a window's page that went wrong: answered with an error
// status, or failed on its way (never one the page, a navigation or a policy
// stopped). Only the top document's own resources and those of its frames of
// the same origin are told, the top document itself included; what a frame
// of another origin loads is not.
struct ResourceProblem {
  // The resource's absolute address as the engine has it, cut to
  // kMaxAddressBytes.
  std::string url;
  int status = 0;                            // 400 or more; 0: it failed on its way
  LoadFailure failure = LoadFailure::other;  // why, when status is 0
  // The top document it is a resource of, as the engine knows it (never as
  // the page claims it).
  url::Url page;

  static constexpr std::size_t kMaxAddressBytes = 2048;
};

// The page a window shows instead of a document that failed to load. It is
// shown under no address of its own: it gets no command rights.
struct ErrorPage {
  std::string html;
  // Loads the address again by itself this often while shown (and whenever
  // the system reports the network back); zero: only when asked.
  std::chrono::milliseconds retry_every{0};
};

// A navigation of a window's top-level document.
struct NavigationRequest {
  url::Url url;
  // A real input event of the user started it. Script location changes,
  // synthetic clicks and redirects did not.
  bool user_gesture = false;
  // Which of the window's input events that was, numbered by the engine
  // (increasing); 0 when the engine cannot tell one from another. One event
  // vouches for one request: a handler that opens two hundred windows from
  // one click has the gesture for the first only.
  std::uint64_t activation = 0;
};

struct NewWindowRequest {
  url::Url url;
  std::optional<Size> size;  // what the page asked for, if anything
  bool user_gesture = false;
  std::uint64_t activation = 0;  // as for a navigation
};

// Something of a page that the engine turned down by itself, by its own
// rules, without asking the application: told so that it can be journaled.
struct PageRefusal {
  enum class Kind {
    print,           // window.print() without the user, from a frame, or too soon after a cancelled one
    dialog,          // a script dialog (alert, confirm, prompt) of a frame
    authentication,  // an HTTP authentication asked by another origin than the page's
    notifications,   // notifications dropped: more than the page may show at once
  };
  Kind kind = Kind::print;
  // The page's address (print), or the origin that asked (scheme, host,
  // port) as far as the engine knows it for sure; empty when it does not.
  std::string source;

  static constexpr std::size_t kMaxSourceBytes = 512;
};

enum class NewWindowResponse { deny, allow };

// A page wants something saved. Asked once per download, before any byte is
// written; `url` is what the engine fetches (http(s), blob:, data:, ...).
struct DownloadRequest {
  url::Url url;
  // The file name it would be saved under, already made safe by the engine
  // (no folders, no leading dot, no control characters, bounded length).
  std::string suggested_name;
  // The window's top-level document asked for it (a link it holds, or its own
  // navigation turning into a file), not a frame inside it.
  bool top_document = false;
  // A real click of the user on that document started it, not a script.
  bool user_gesture = false;
  // Set when the hook is asked a second time, for a download it accepted:
  // once written, and before it is put in place, its first bytes say it is a
  // program (an executable, a script, a desktop entry, an installer package),
  // whatever its name. `save` puts it in place all the same; any other answer
  // discards it, and ends the download's events.
  bool program = false;
};

// hand_to_system: the application passed the URL on itself; the engine only
// drops the download, as for refuse.
enum class DownloadDecision { refuse, save, hand_to_system };

// How an accepted download goes. `file` is where it is being written (started,
// failed, cancelled) or where it ended up (finished); never an existing file of
// the user. A failed or cancelled download leaves nothing behind.
struct DownloadEvent {
  enum class Kind { started, finished, failed, cancelled };
  Kind kind = Kind::started;
  url::Url url;
  std::filesystem::path file;
};

// What a page may ask of the user through the engine. `other` stands for a
// request the platform cannot name (a newer engine's).
enum class PermissionKind {
  notifications,
  geolocation,
  camera,
  microphone,
  camera_and_microphone,
  screen,        // sharing the screen or a window (user media for display)
  clipboard,     // reading the clipboard
  device_info,   // the names of the cameras and microphones
  pointer_lock,  // hiding and capturing the mouse pointer
  media_keys,    // protected media (a media key system)
  website_data,  // a frame's storage access under the top document's site
  other,
};

// A page asks for a permission. The engine does not always know which frame
// asked: `top_document` is true only when it knows the window's top-level
// document did; `origin` is then that document's origin (scheme, host, port).
struct PermissionRequest {
  PermissionKind kind = PermissionKind::other;
  url::Url origin;
  bool top_document = false;
};

// How a permission request is answered, once: allow() or refuse(). Copies
// share the one answer; when the last copy goes unanswered, the request is
// refused. Loop-only.
class PermissionReply {
 public:
  explicit PermissionReply(std::function<void(bool allowed)> done);
  void allow() const { finish(true); }
  void refuse() const { finish(false); }
  [[nodiscard]] bool answered() const;

 private:
  struct State;
  void finish(bool allowed) const;
  std::shared_ptr<State> state_;
};

// What a page that only queries a permission (navigator.permissions.query)
// is told: prompt means it would be asked.
enum class PermissionState { granted, denied, prompt };

// A question put to the user in a window, with the two answers' labels.
struct Question {
  std::string text;
  std::string accept;
  std::string refuse;
};
// dismissed: the question went away unanswered (closed, or its window did).
enum class Answer { accepted, refused, dismissed };

// What a window is built from: a configuration entry plus what the caller adds.
struct WindowSpec {
  WindowConfig config;
  // Runs at document start in every top-level document of this window (never
  // in frames), after the platform's own page scripts.
  std::optional<std::string> init_script;
  // Each hook gets the application as its first argument, so that it need
  // not keep a handle of its own (which would keep the application alive).
  std::function<void(const AppHandle&, Window&, const PageLoadEvent&)> on_page_load;
  // A load of the top-level document failed (after on_page_load heard of
  // it): the page to show instead. Without a hook, or with no answer, the
  // engine shows its own.
  std::function<std::optional<ErrorPage>(const AppHandle&, const PageLoadEvent&)> error_page;
  // Main-frame navigations only: true lets it proceed, false cancels it.
  std::function<bool(const AppHandle&, const NavigationRequest&)> on_navigation;
  // A page's request for a new window. Without a hook, requests are denied.
  std::function<NewWindowResponse(const AppHandle&, const NewWindowRequest&)> on_new_window;
  // Every download of this window. Without a hook, nothing is ever saved.
  std::function<DownloadDecision(const AppHandle&, const DownloadRequest&)> on_download;
  // How each download it saved goes: started, then finished, failed or
  // cancelled (by the user, from the window's notice).
  std::function<void(const AppHandle&, const DownloadEvent&)> on_download_event;
  // Every permission a page of this window asks for; answered through the
  // reply, at once or later. Without a hook, every request is refused.
  std::function<void(const AppHandle&, const PermissionRequest&, PermissionReply)> on_permission;
  // What a page of this window that queries a permission is told, at once.
  // For a query, `top_document` means a document of the top document's
  // origin. Without a hook, prompt.
  std::function<PermissionState(const AppHandle&, const PermissionRequest&)> on_permission_state;
  // Resources of this window's page that went wrong. Without a hook the
  // engine does not even watch them.
  std::function<void(const AppHandle&, Window&, const ResourceProblem&)> on_resource_problem;
  // What the engine refused a page of this window by itself. Without a
  // hook, nothing is told.
  std::function<void(const AppHandle&, const PageRefusal&)> on_refusal;
};

// A command call from a page, already authorized by the page capability.
struct CommandCall {
  std::string_view name;
  const CommandArgs& args;  // always an object
  const AppHandle& app;
  std::string_view window_label;
};

struct CommandOutcome {
  enum class Status { ok, rejected, not_handled };
  Status status = Status::not_handled;
  std::string json_text;  // ok: the reply as JSON text (empty reads as null)
  std::string error;      // rejected: the text the page's promise rejects with

  // Nothing to return: the page gets null.
  static CommandOutcome ok() { return {Status::ok, "null", {}}; }
  // A reply already written as JSON text; the caller vouches that it is.
  static CommandOutcome ok_text(std::string json) { return {Status::ok, std::move(json), {}}; }
  // A string reply, written as a JSON string.
  static CommandOutcome ok_string(std::string_view text);
  static CommandOutcome rejected(std::string e) { return {Status::rejected, {}, std::move(e)}; }
  static CommandOutcome not_handled() { return {}; }
};

using CommandHandler = std::function<CommandOutcome(const CommandCall&)>;
using MenuHandler = std::function<void(const AppHandle&, const MenuEvent&)>;
using SetupHook = std::function<Result<void>(AppHandle&)>;

// ---- Facilities: found in the managed state by type once registered. ----

// What became of a URL offered to the system.
enum class HandOver {
  opened,   // handed to the system's default handler
  refused,  // not a URL, or a scheme the system may not be handed
  limited,  // no user gesture, and another such hand-over happened just before
};

// The only schemes ever handed to the system, whoever asks. Anything else
// (file:, smb:, ssh:, this application's own deep-link scheme, ...) would let
// a page reach local programs and files, or feed the application its own links.
bool may_hand_to_system(const url::Url& url);
// The schemes of the URLs it allows, lower case; the one list of them.
std::span<const std::string_view> system_schemes();

// Hands a URL to the system's default handler.
class UrlOpener {
 public:
  // Hand-overs that no user gesture started: at most one per this interval.
  static constexpr std::chrono::milliseconds kUngesturedInterval{3000};

  explicit UrlOpener(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  // `user_gesture`: a real input event of the user asked for it (a click, a
  // menu item); otherwise the hand-over is rate-limited.
  HandOver open_url(const std::string& url, bool user_gesture = true) const;

 private:
  std::weak_ptr<AppCore> core_;
};

// URLs of the configured schemes (`AppConfig::deep_link_schemes`, the only
// filter): those the process started with, and those a later launch opens.
// A later launch without links brings the window used last to the front.
using DeepLinkListener = std::function<void(const AppHandle&, const std::vector<url::Url>&)>;
// The options a later launch passed on (Builder::hand_over_options).
using LaunchOptionsListener = std::function<void(const AppHandle&, const std::vector<std::string>&)>;

class DeepLinks {
 public:
  explicit DeepLinks(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  // Called with the links of each later launch, in order (none for a launch
  // without links).
  void on_open_url(DeepLinkListener listener) const;
  // Called with the options of each later launch that passed some on, after
  // its links went to `on_open_url`.
  void on_launch_options(LaunchOptionsListener listener) const;
  // The start-up URLs; an error when one of them does not parse.
  [[nodiscard]] Result<std::vector<url::Url>> startup_urls() const;

 private:
  std::weak_ptr<AppCore> core_;
};

struct WindowGeometry {
  std::optional<int> x, y;       // absent where the system does not tell (Wayland)
  double width = 0, height = 0;  // inner size, logical pixels
  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// Size and position per window label, in ".window-state.json" in the
// identifier's configuration folder. Restored when a window is created, saved
// when the application exits and on request.
class WindowStateStore {
 public:
  explicit WindowStateStore(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  // Saves the size and position of every open window (and those remembered).
  Result<void> save() const;
  [[nodiscard]] std::optional<WindowGeometry> saved(std::string_view label) const;

 private:
  std::weak_ptr<AppCore> core_;
};

enum class Facility { url_opener, deep_link, window_state };

// ---- Windows and the application handle. ----

class Window {
 public:
  Window(std::weak_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] AppHandle app() const;

  void show() const;
  void focus() const;
  void navigate(const url::Url& url) const;
  void eval(std::string script) const;
  void close() const;
  // One step through the window's own history, as the engine counts it; a
  // reload of what it shows (the document that failed, under an error page).
  void go_back() const;
  void go_forward() const;
  void reload(bool bypass_cache = false) const;
  // What the window's keys do, for a menu: a step of the page zoom in or out
  // or back to its default, the find bar, the print dialog.
  void zoom_in() const;
  void zoom_out() const;
  void reset_zoom() const;
  void find() const;
  void print() const;
  // Puts `question` to the user in a dialog attached to this window, without
  // blocking; `answered` is called once, later (dismissed when the window is
  // gone or goes first).
  void ask(const Question& question, std::function<void(Answer)> answered) const;

 private:
  std::weak_ptr<AppCore> core_;
  std::string label_;
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Managed state by type: nullptr when nothing of that type was registered.
  template <class T>
  T* state() const {
    return static_cast<T*>(state_ptr(std::type_index(typeid(T))));
  }

  [[nodiscard]] const AppConfig& config() const;
  // The identifier's configuration folder, where the application keeps its
  // small files (the window state is there).
  [[nodiscard]] std::filesystem::path config_dir() const;
  [[nodiscard]] std::shared_ptr<Window> get_window(std::string_view label) const;
  [[nodiscard]] std::vector<std::string> window_labels() const;
  // The page capability's answer: may the document `page` of the window
  // `window_label` call `command`? What the engine reports of a page goes no
  // further than what the page could report itself.
  [[nodiscard]] bool allows(std::string_view command, std::string_view window_label, const url::Url& page) const;
  Result<std::shared_ptr<Window>> create_window(WindowSpec window_spec) const;
  Result<void> set_menu(const Menu& menu) const;
  // The menu facility's default bar on this system, about the application.
  [[nodiscard]] Menu default_menu() const;
  void exit(int code) const;
  // Drops what the engine itself still holds of earlier permission answers
  // (a web engine keeps them for the life of the pages it granted them to):
  // the windows' pages are reloaded afresh. On the test engine the request is
  // recorded.
  void forget_engine_permissions() const;
  // Starts the same executable anew and ends this process. Saves nothing: the
  // caller saves the window state it wants kept first. On the test engine the
  // request is recorded.
  void restart() const;

  // Any thread: the only call here that is not loop-only. Runs `work` on the
  // loop thread, later, in the order of posting; dropped if the application
  // is gone by then. A handle held by another thread keeps the application
  // alive: that thread gives it up before the App goes, since the last handle
  // released ends the application where it is released (debug builds abort
  // when that is not the loop thread).
  void post(std::function<void(const AppHandle&)> work) const;

  [[nodiscard]] bool valid() const { return core_ != nullptr; }

 private:
  void* state_ptr(std::type_index type) const;
  std::shared_ptr<AppCore> core_;
};

class App;

class Builder {
 public:
  Builder();
  Builder& plugin(Facility facility);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    managed_.push_back({std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))});
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);
  Builder& on_menu_event(MenuHandler handler);
  Builder& setup(SetupHook hook);
  // The windows whose size and position the window state keeps, by label;
  // without this call, the configured windows. Others are neither restored
  // nor saved.
  Builder& remember_windows(std::vector<std::string> labels);
  // The words of the engine's own widgets (notices, prompts), in the
  // application's language; without this call, English.
  Builder& texts(UiTexts texts);
  // Options of the command line ("--journal") that a later launch hands to
  // the running instance with its deep links, for DeepLinks::on_launch_options;
  // the running instance refuses a message with any other.
  Builder& hand_over_options(std::vector<std::string> options);
  // Initializes the facilities in their registration order. The engine must
  // outlive the App.
  Result<App> build(Engine& engine, AppConfig config);

 private:
  struct Managed {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  std::vector<Facility> facilities_;
  std::vector<Managed> managed_;
  CommandHandler command_handler_;
  MenuHandler menu_handler_;
  SetupHook setup_;
  std::optional<std::vector<std::string>> remembered_windows_;
  UiTexts texts_;
  std::vector<std::string> hand_over_options_;
};

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  App(App&&) = default;
  App& operator=(App&&) = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();
  // Runs the event loop on the calling thread; the setup hook runs once when
  // the engine is ready. Returns the exit code.
  int run();
  [[nodiscard]] AppHandle handle() const { return AppHandle(core_); }
  // The facilities in the order they were initialized.
  [[nodiscard]] std::vector<Facility> facilities() const;

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace mirva::platform
