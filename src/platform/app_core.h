#pragma once
// Inside the platform: the state one application owns, shared by the public
// faces of app.h. It is defined over several sources: the window registry
// and the engine's callbacks (app_windows.cpp), the routing of page commands
// and hand-overs to the system (app_commands.cpp), and the window state
// (app_window_state.cpp).
//
// Threads: loop-only, as everything in app.h.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/app.h"
#include "platform/capability.h"
#include "platform/engine.h"
#include "platform/loop_thread.h"
#include "platform/window_settings.h"
#include "platform/window_state.h"

namespace mirva::platform {

// Everything the application owns. One per App; handles share it.
class AppCore : public EngineHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(Engine& engine, AppConfig config, Capability capability)
      : engine_(engine), config_(std::move(config)), capability_(std::move(capability)) {}
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;
  // The windows, hooks and managed state go with it: on the loop only.
  ~AppCore() override { loop_thread::check("releasing the application (its last App or AppHandle)"); }

  Engine& engine_;
  AppConfig config_;
  Capability capability_;
  std::vector<Facility> facilities_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  CommandHandler command_handler_;
  MenuHandler menu_handler_;
  SetupHook setup_;
  UiTexts texts_;
  bool exiting_ = false;

  bool has(Facility f) const { return std::find(facilities_.begin(), facilities_.end(), f) != facilities_.end(); }

  // ---- windows and the engine's reports of them (app_windows.cpp) ----
  struct Entry {
    WindowSpec window_spec;
    std::shared_ptr<Window> window;
    std::optional<std::chrono::steady_clock::time_point> last_crash;
    // The last input event that vouched for a request; the time of the last
    // gesture of an engine that does not number them.
    std::uint64_t spent_activation = 0;
    std::optional<std::chrono::steady_clock::time_point> last_unnumbered_gesture;
  };
  // An engine that cannot tell input events apart: gestures closer than this
  // are taken as one.
  static constexpr std::chrono::milliseconds kGestureSpan{1000};
  // Whether `entry`'s request reported with this gesture still has it: the
  // first request of an input event does, the others of the same event not.
  bool take_gesture(Entry& entry, bool user_gesture, std::uint64_t activation);

  // Notifications per origin: a burst, then one a second.
  static constexpr double kNotificationBurst = 5;
  static constexpr std::chrono::milliseconds kNotificationEvery{1000};
  static constexpr std::size_t kMaxNotifyingOrigins = 64;
  struct NotificationBudget {
    double tokens = kNotificationBurst;
    std::chrono::steady_clock::time_point at;
    bool told = false;  // this burst's drops were told
  };
  std::map<std::string, NotificationBudget, std::less<>> notification_budgets_;
  // A page that ends again this soon after it was brought back is left
  // stopped: reloading it for ever would only crash it for ever.
  static constexpr std::chrono::seconds kCrashLoopWindow{60};
  std::map<std::string, Entry, std::less<>> windows_;
  std::string last_active_;  // the window the user used last

  Result<std::shared_ptr<Window>> create_window(WindowSpec window_spec);
  void request(std::string_view label, WindowRequestKind kind, std::string text = {});
  void exit(int code);
  void present_last_window();

  bool ready() override;
  void page_load(std::string_view label, const PageLoadEvent& event) override;
  std::optional<ErrorPage> load_failed(std::string_view label, const PageLoadEvent& event) override;
  bool page_crashed(std::string_view label, const url::Url& url) override;
  bool navigation(std::string_view label, const NavigationRequest& request) override;
  NewWindowResponse new_window(std::string_view label, const NewWindowRequest& request) override;
  DownloadDecision download(std::string_view label, const DownloadRequest& request) override;
  void download_event(std::string_view label, const DownloadEvent& event) override;
  void resource_problem(std::string_view label, const ResourceProblem& problem) override;
  void refused(std::string_view label, const PageRefusal& refusal) override;
  bool notification(std::string_view label, const url::Url& origin) override;
  void permission(std::string_view label, const PermissionRequest& request, PermissionReply reply) override;
  PermissionState permission_state(std::string_view label, const PermissionRequest& request) override;
  void menu_event(std::string_view id) override;
  void window_closed(std::string_view label, const WindowGeometry& last) override;
  void window_activated(std::string_view label) override;
  const UiTexts& texts() const override { return texts_; }
  std::optional<std::string> asset(std::string_view path) override { return config_.assets.get(path); }

  // ---- deep links (app_windows.cpp) ----
  std::vector<DeepLinkListener> deep_link_listeners_;
  std::vector<LaunchOptionsListener> launch_options_listeners_;
  std::vector<std::string> hand_over_options_;  // what a later launch may pass on
  std::vector<url::Url> startup_links_;         // every URL argument, any scheme
  // A later launch's links and options.
  struct Launch {
    std::vector<url::Url> links;
    std::vector<std::string> options;
  };
  std::vector<Launch> early_launches_;  // opened before the setup hook could subscribe
  bool ready_ = false;

  bool is_deep_link(const url::Url& link) const;
  void deliver_launch(const Launch& launch);
  bool deep_links_opened(std::vector<url::Url> links, std::vector<std::string> options) override;
  std::vector<std::string> hand_over_options() const override { return hand_over_options_; }
  std::vector<url::Url> deep_links_among(std::vector<url::Url> candidates) const override;

  // ---- page commands and hand-overs to the system (app_commands.cpp) ----
  std::optional<std::chrono::steady_clock::time_point> last_ungestured_hand_over_;

  void invoke(std::string_view label, std::string_view page_url, std::string_view request,
              std::function<void(bool, std::string)> reply) override;
  void route(std::string_view label, const std::string& cmd, const CommandArgs& args,
             const std::function<void(bool, std::string)>& reply);
  HandOver hand_over(const std::string& text, bool user_gesture);
  bool opens_in_browser(const url::Url& link) const override;
  HandOver open_in_browser(std::string_view label, const std::string& link) override;

  // ---- window state (app_window_state.cpp) ----
  window_state::Geometries saved_geometry_;
  std::filesystem::path state_file_;
  std::vector<std::string> remembered_;  // the labels the window state keeps

  bool remembers(std::string_view label) const;
  void load_window_state();
  Result<void> save_window_state();
  // What a window about to be created is restored to, if anything; the
  // restored size replaces the configured one.
  std::optional<WindowGeometry> restore_geometry(WindowSpec& window_spec);
  // A window going away leaves its last size and position behind.
  void keep_last_geometry(std::string_view label, const WindowGeometry& last);

  // ---- window settings: the zoom of remembered windows (app_window_state.cpp) ----
  // A burst of changes (a wheel turned through many steps) is written once,
  // this long after its first change, and at exit.
  static constexpr std::chrono::milliseconds kSettingsSaveDelay{500};
  window_settings::ByLabel settings_;
  std::filesystem::path settings_file_;
  bool settings_save_pending_ = false;

  void zoom_changed(std::string_view label, double zoom) override;
  double window_zoom(std::string_view label) const override;
  // Writes the settings if a change is waiting to be.
  void save_window_settings();
};

}  // namespace mirva::platform
