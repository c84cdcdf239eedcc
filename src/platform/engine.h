#pragma once
// The seam between the platform's shared rules (registry by label, hooks,
// access control, window state, deep-link dispatch) and one web engine. A
// backend implements `Engine`; it reports what happens through `EngineHost`.
// Threads: loop-only, both sides (toolkits are single-threaded), except
// `Engine::post`, which any thread may call.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.h"
#include "platform/config.h"
#include "platform/menu.h"
#include "platform/result.h"
#include "platform/window_state.h"
#include "url/url.h"

namespace mirva::platform {

// Bounds of a page's command call. The size and depth are checked on the raw
// text before it is parsed: a deeply nested value would otherwise exhaust the
// parser's stack. The host answers each call before `invoke` returns, so
// calls wait only inside the engine, between the page and the host: each
// engine's page-side half keeps at most kMaxCallsInFlight per document on
// their way and refuses more at once, instead of queueing them.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
inline constexpr int kMaxRequestDepth = 64;
inline constexpr std::size_t kMaxCallsInFlight = 64;

// Implemented by the platform core; the engine calls it.
class EngineHost {
 public:
  virtual ~EngineHost() = default;

  // The loop is running: create auto-start windows, then run the setup hook.
  // Returns false when setup failed; the engine must then stop the loop (the
  // host has already reported the error).
  virtual bool ready() = 0;

  // Main-frame events of the window `label`.
  virtual void page_load(std::string_view label, const PageLoadEvent& event) = 0;
  // A load of the top-level document failed: reported as a page event, then
  // the page to show instead, if the application has one.
  virtual std::optional<ErrorPage> load_failed(std::string_view label, const PageLoadEvent& event) = 0;
  // The process behind the window's page ended unasked: reported, then true
  // when the engine should load the page again by itself, false when it
  // should show that the page stopped and wait for the user.
  virtual bool page_crashed(std::string_view label, const url::Url& url) = 0;
  virtual bool navigation(std::string_view label, const NavigationRequest& request) = 0;
  virtual NewWindowResponse new_window(std::string_view label, const NewWindowRequest& request) = 0;
  // Downloads of the window `label`: refuse when it has no hook. Events come
  // only for downloads the hook answered `save`.
  virtual DownloadDecision download(std::string_view label, const DownloadRequest& request) = 0;
  virtual void download_event(std::string_view label, const DownloadEvent& event) = 0;
  // A resource of the window's page went wrong. Engines tell it only for
  // windows whose description has `on_resource_problem`.
  virtual void resource_problem(std::string_view label, const ResourceProblem& problem) = 0;
  // The engine turned down something a page of the window asked for.
  virtual void refused(std::string_view label, const PageRefusal& refusal) = 0;
  // A page of the window `label` whose notifications were allowed shows one
  // (`origin`: who shows it, as far as the engine knows): false drops it. A
  // page gets a small burst, then about one a second.
  virtual bool notification(std::string_view label, const url::Url& origin) = 0;

  // A call made through the page-side bridge by the top-level document whose
  // URL is `page_url` (as the engine knows it, never as the page claims it).
  // `request` is the page's text as it came, unparsed: a JSON object
  // {"id", "cmd", "args"}. The host bounds, parses and checks it.
  // `reply` is called exactly once, before `invoke` returns, with ok=true
  // and the JSON text of the value, or ok=false and the error text.
  virtual void invoke(std::string_view label, std::string_view page_url, std::string_view request,
                      std::function<void(bool ok, std::string json_or_error)> reply) = 0;

  // A page of the window `label` asks for a permission; `reply` may be
  // answered later. Refused when the window has no hook.
  virtual void permission(std::string_view label, const PermissionRequest& request, PermissionReply reply) = 0;
  // A page of the window `label` queries a permission's state.
  virtual PermissionState permission_state(std::string_view label, const PermissionRequest& request) = 0;

  // Whether a link of a page would be handed to the system browser by
  // open_in_browser: the engine offers that choice only then.
  [[nodiscard]] virtual bool opens_in_browser(const url::Url& link) const = 0;
  // The user chose, in the window `label`, to open a link of its page in the
  // system browser. The link is the page's text, as it came: handed over as
  // a user gesture under the rules of every hand-over, or refused.
  virtual HandOver open_in_browser(std::string_view label, const std::string& link) = 0;

  // A plain menu item (not a predefined one) was chosen in any window.
  virtual void menu_event(std::string_view id) = 0;

  // The page zoom of the window `label` changed (by the user's keys or
  // wheel); remembered for its next run when the window state keeps it.
  virtual void zoom_changed(std::string_view label, double zoom) = 0;
  // The zoom a window about to be created opens at (its remembered one, else 1).
  [[nodiscard]] virtual double window_zoom(std::string_view label) const = 0;

  // The window is about to go away (its last geometry, for the window state).
  virtual void window_closed(std::string_view label, const WindowGeometry& last) = 0;
  // The user made the window `label` the active one.
  virtual void window_activated(std::string_view label) = 0;

  // Links a later launch opened while this one runs, as read from its message,
  // and the options it passed on; empty lists are a launch without either.
  // False refuses the whole message (a link not of the application's
  // deep-link schemes, or an option not among `hand_over_options`).
  virtual bool deep_links_opened(std::vector<url::Url> links, std::vector<std::string> options) = 0;
  // The options of the command line that a later launch passes on to the
  // running instance with its links (Builder::hand_over_options).
  [[nodiscard]] virtual std::vector<std::string> hand_over_options() const = 0;
  // Those of `candidates` that are the application's deep links, in order.
  [[nodiscard]] virtual std::vector<url::Url> deep_links_among(std::vector<url::Url> candidates) const = 0;

  // The words of the engine's own widgets.
  [[nodiscard]] virtual const UiTexts& texts() const = 0;

  // The local scheme: decompressed bytes of an embedded page, or nothing.
  virtual std::optional<std::string> asset(std::string_view path) = 0;
};

enum class WindowRequestKind {
  show,
  focus,
  navigate,
  eval,
  close,
  back,
  forward,
  reload,
  reload_bypassing_cache,
  // What the window's keys do, asked from a menu: a step of the page zoom
  // (remembered as a change by the user), the find bar, the print dialog.
  zoom_in,
  zoom_out,
  zoom_reset,
  find,
  print,
};

struct WindowRequest {
  WindowRequestKind kind = WindowRequestKind::show;
  std::string text;  // navigate: URL; eval: script
};

// Implemented by each backend.
class Engine {
 public:
  virtual ~Engine() = default;

  // Binds the host and prepares the engine (toolkit, web context, local
  // scheme, deep-link scheme registration). Called once, by Builder::build.
  virtual Result<void> start(EngineHost& host, const AppConfig& config) = 0;
  // Runs the loop on the calling thread; calls host.ready() once it runs.
  virtual int run_loop() = 0;
  virtual void exit(int code) = 0;
  // Releases what a new instance needs and replaces the process with a new
  // one. Saves nothing: window state is the caller's to save first.
  virtual void restart() = 0;

  // `window_spec.config` already carries the restored size and position.
  virtual Result<void> create_window(const WindowSpec& window_spec, std::optional<WindowGeometry> restore) = 0;
  virtual void window_request(std::string_view label, const WindowRequest& request) = 0;
  virtual std::optional<WindowGeometry> geometry(std::string_view label) = 0;
  // The work areas of the connected monitors in logical pixels, the primary
  // first; empty when unknown.
  virtual std::vector<Rect> work_areas() = 0;
  virtual Result<void> set_menu(const Menu& menu) = 0;
  // Whose habits the menu facility's default bar follows here.
  [[nodiscard]] virtual MenuConvention menu_convention() const = 0;
  virtual void open_url(const std::string& url) = 0;
  // Shows `question` attached to the window `label`, not blocking the loop;
  // `answered` is called exactly once, later, on the loop (dismissed when the
  // window is missing or goes first).
  virtual void ask(std::string_view label, const Question& question, std::function<void(Answer)> answered) = 0;

  // Forgets the permission answers the engine holds by itself, for the pages
  // open now (see AppHandle::forget_engine_permissions).
  virtual void forget_permissions() = 0;

  // Folder for the window-state file (the identifier's configuration folder).
  virtual std::filesystem::path config_dir(const Identity& identity) = 0;
  // Arguments the process started with that are URLs (see links_among), any
  // scheme: the host picks its deep links among them.
  virtual std::vector<url::Url> startup_deep_links() = 0;

  // Any thread: runs `work` on the loop thread, later, in the order of
  // posting. The engine must outlive every thread that posts.
  virtual void post(std::function<void()> work) = 0;
  // Loop-only: runs `work` on the loop after about `delay`. An engine without
  // timers may run it at the next turn of the loop instead.
  virtual void post_after(std::chrono::milliseconds /*delay*/, std::function<void()> work) { post(std::move(work)); }

  // The clock that the platform's rate limits read.
  virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
};

}  // namespace mirva::platform
