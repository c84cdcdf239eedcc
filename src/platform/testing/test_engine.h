#pragma once
// An engine that keeps everything in memory: it records every request the
// application makes, in order, and lets a test fire every event an engine can
// report.
//
// Threads: loop-only (the test's thread is the event loop), except `post`
// and `posted_count`, which any thread may call, as on a real engine.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine.h"

namespace mirva::platform::testing {

struct Request {
  std::string kind;   // "create_window", "show", "focus", "navigate", "eval", "close",
                      // "back", "forward", "reload", "reload_bypassing_cache",
                      // "zoom_in", "zoom_out", "zoom_reset", "find", "print",
                      // "open_url", "set_menu", "exit", "restart", "ask",
                      // "forget_permissions"
  std::string label;  // the window, when the request is about one
  std::string text;   // URL, script or exit code
  friend bool operator==(const Request&, const Request&) = default;
};

class TestEngine final : public Engine {
 public:
  // `config_root` stands for the user's configuration folder.
  explicit TestEngine(std::filesystem::path config_root, std::vector<std::string> startup_args = {});

  // ---- what the application asked ----
  std::vector<Request> requests;
  std::map<std::string, WindowSpec, std::less<>> windows;                      // open windows by label
  std::map<std::string, std::optional<WindowGeometry>, std::less<>> restored;  // what creation was given
  std::map<std::string, double, std::less<>> created_zoom;                     // the zoom each opened at
  // Work posted with a delay (`post_after`), in the order posted; run_posted
  // runs it too, as if the delay had passed.
  std::size_t delayed_posts = 0;
  std::optional<Menu> menu;  // last installed menu
  std::optional<int> exit_code;
  bool restarted = false;
  // Requests of one kind, in order.
  [[nodiscard]] std::vector<Request> of_kind(std::string_view kind) const;

  // ---- knobs ----
  std::optional<std::string> fail_create_window;  // error text for the next creations
  std::optional<std::string> fail_set_menu;
  MenuConvention convention = MenuConvention::windows;             // whose default menu bar
  std::map<std::string, WindowGeometry, std::less<>> geometry_of;  // live geometry; defaults to the created size
  std::vector<Rect> monitor_work_areas{{0, 0, 1920, 1080}};        // what work_areas() answers

  // ---- events a test fires ----
  void page_load(std::string_view label, PageLoadEvent::Kind kind, std::string_view url);
  // The top-level load of `url` failed: the page the window would show.
  std::optional<ErrorPage> load_failed(std::string_view label, std::string_view url, LoadFailure failure);
  // The page's process ended: true when the window would load it again.
  bool page_crashed(std::string_view label, std::string_view url);
  // The engine asks whether the main frame may load `url`. A request with a
  // gesture comes from a new input event of the user unless `activation`
  // names the one it shares with earlier requests.
  bool navigation(std::string_view label, std::string_view url, bool user_gesture = true,
                  std::optional<std::uint64_t> activation = std::nullopt);
  NewWindowResponse new_window(std::string_view label, std::string_view url, bool user_gesture = true,
                               std::optional<std::uint64_t> activation = std::nullopt);
  // The engine refused something of a page by itself.
  void refused(std::string_view label, PageRefusal::Kind kind, std::string source);
  // A page of `label` shows a notification as `origin`: whether it is shown.
  bool notification(std::string_view label, std::string_view origin);
  // The window asks what to do with a download (refuse when `url` does not
  // parse; `program` for the second question, on a body found to be one),
  // then, for one it saves, tells how it went.
  DownloadDecision download(std::string_view label, std::string_view url, std::string_view suggested_name,
                            bool top_document, bool user_gesture, bool program = false);
  void download_event(std::string_view label, DownloadEvent::Kind kind, std::string_view url,
                      std::string_view file);  // UTF-8
  // A resource of the page `page` of `label` went wrong (nothing when `page`
  // does not parse); `status` 0 is a failure on the way, for `failure`.
  void resource_problem(std::string_view label, std::string_view page, std::string url, int status,
                        LoadFailure failure = LoadFailure::other);
  // The engine refused by itself what a page of `label` asked of the user.
  void page_refused(std::string_view label, const PageRefusal& refusal);
  // A page of `label` asks for a permission; returns its number. How it was
  // answered shows in permission_answers[number] (nothing until it is).
  std::size_t permission(std::string_view label, PermissionKind kind, std::string_view origin, bool top_document);
  std::shared_ptr<std::vector<std::optional<bool>>> permission_answers =
      std::make_shared<std::vector<std::optional<bool>>>();
  // A page of `label` queries a permission (prompt when `origin` does not parse).
  PermissionState permission_state(std::string_view label, PermissionKind kind, std::string_view origin,
                                   bool top_document);
  // The questions put to the user, in order; a test answers them.
  struct Asked {
    std::string label;
    Question question;
    std::function<void(Answer)> answered;
    bool done = false;
  };
  std::vector<Asked> asked;
  // The user answers question `index` (once; later answers are ignored).
  void answer(std::size_t index, Answer answer);
  // Questions not answered yet.
  [[nodiscard]] std::size_t open_questions() const;
  struct Reply {
    bool ok = false;
    std::string text;  // JSON of the value, or the error text
  };
  // A call as the page-side bridge sends it: `args_json` (absent when empty)
  // is put into the request text as it is, valid or not.
  Reply invoke(std::string_view label, std::string_view page_url, std::string_view command, std::string_view args_json);
  // The request text exactly as given.
  Reply invoke_raw(std::string_view label, std::string_view page_url, std::string_view request);
  // Time as the platform's rate limits see it; tests move it on.
  std::chrono::steady_clock::time_point clock{};
  void click_menu(std::string_view id);
  // The page's context menu of `label` would offer to open `link` in the
  // browser; the user chooses that item.
  [[nodiscard]] bool offers_in_browser(std::string_view link) const;
  HandOver open_in_browser(std::string_view label, std::string_view link);
  // The user closes the window (or the app asked to).
  void close_window(std::string_view label);
  // The user zoomed the window's page.
  void zoom(std::string_view label, double level);
  // The user makes the window the active one.
  void activate_window(std::string_view label);
  // A later launch's links (and options); false when the host refused them.
  // Like a real engine's, the list is refused whole when one item is not a URL.
  bool deep_link(const std::vector<std::string>& links, std::vector<std::string> options = {});
  // A later launch's message as it comes, read the way a real engine reads it.
  bool deep_link_message(std::string_view text);
  std::optional<std::string> fetch_asset(std::string_view path);
  // Runs the posted work on the calling thread, oldest first, including what
  // it posts in turn, until none is left; returns how much ran.
  std::size_t run_posted();
  // Any thread: work posted and not yet run.
  [[nodiscard]] std::size_t posted_count() const;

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
  [[nodiscard]] MenuConvention menu_convention() const override { return convention; }
  void open_url(const std::string& url) override;
  void forget_permissions() override;
  void ask(std::string_view label, const Question& question, std::function<void(Answer)> answered) override;
  std::filesystem::path config_dir(const Identity& identity) override;
  std::vector<url::Url> startup_deep_links() override;
  std::chrono::steady_clock::time_point now() override { return clock; }
  void post(std::function<void()> work) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override;

 private:
  mutable std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;  // guarded by posted_mutex_
  EngineHost* host_ = nullptr;
  std::uint64_t last_activation_ = 0;
  std::filesystem::path config_root_;
  std::vector<std::string> startup_args_;
};

}  // namespace mirva::platform::testing
