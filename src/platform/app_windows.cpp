// The window registry: windows by label, their hooks, and what the engine
// reports of them; deep links, which end in a window too.
#include <algorithm>
#include <cstdio>

#include "platform/app_core.h"

namespace mirva::platform {

namespace {

// Cuts `text` to at most `max` bytes, on a character's first byte.
void cut_on_character(std::string& text, std::size_t max) {
  if (text.size() <= max) return;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0U) == 0x80U) --n;
  text.resize(n);
}

}  // namespace

Result<std::shared_ptr<Window>> AppCore::create_window(WindowSpec window_spec) {
  if (windows_.contains(window_spec.config.label)) {
    return make_error(ErrorKind::already_exists, "a window labelled " + window_spec.config.label + " already exists");
  }
  const std::optional<WindowGeometry> restore = restore_geometry(window_spec);
  const std::string label = window_spec.config.label;
  auto window = std::make_shared<Window>(weak_from_this(), label);
  auto [it, inserted] = windows_.emplace(label, Entry{std::move(window_spec), window, std::nullopt, 0, std::nullopt});
  auto created = engine_.create_window(it->second.window_spec, restore);
  if (!created) {
    windows_.erase(it);
    return created.error();
  }
  return window;
}

void AppCore::request(std::string_view label, WindowRequestKind kind, std::string text) {
  if (!windows_.contains(label)) return;
  engine_.window_request(label, WindowRequest{kind, std::move(text)});
}

void AppCore::exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  if (has(Facility::window_state)) (void)save_window_state();
  save_window_settings();
  engine_.exit(code);
}

void AppCore::present_last_window() {
  auto it = windows_.find(last_active_);
  if (it == windows_.end()) it = windows_.begin();
  if (it == windows_.end()) return;
  const std::string label = it->first;  // the requests may close it
  request(label, WindowRequestKind::show);
  request(label, WindowRequestKind::focus);
}

bool AppCore::ready() {
  for (const auto& config : config_.windows) {
    if (!config.create_at_start) continue;
    WindowSpec window_spec;  // a configuration entry alone: no script, no hooks
    window_spec.config = config;
    auto created = create_window(std::move(window_spec));
    if (!created) {
      std::fprintf(stderr, "error while creating window %s: %s\n", config.label.c_str(),
                   created.error().message.c_str());
      return false;
    }
  }
  if (setup_) {
    AppHandle handle(shared_from_this());
    auto result = setup_(handle);
    if (!result) {
      std::fprintf(stderr, "error while running the application setup: %s\n", result.error().message.c_str());
      return false;
    }
  }
  ready_ = true;
  auto early = std::move(early_launches_);
  early_launches_.clear();
  for (const auto& launch : early) deliver_launch(launch);
  return true;
}

// Hooks are copied before the call: a hook may close its own window, which
// drops the entry holding it.
void AppCore::page_load(std::string_view label, const PageLoadEvent& event) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.window_spec.on_page_load) return;
  auto window = it->second.window;
  auto hook = it->second.window_spec.on_page_load;
  hook(AppHandle(shared_from_this()), *window, event);
}

std::optional<ErrorPage> AppCore::load_failed(std::string_view label, const PageLoadEvent& event) {
  page_load(label, event);
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.window_spec.error_page) return std::nullopt;
  auto hook = it->second.window_spec.error_page;
  return hook(AppHandle(shared_from_this()), event);
}

bool AppCore::page_crashed(std::string_view label, const url::Url& url) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  const auto now = engine_.now();
  const bool again = it->second.last_crash && now - *it->second.last_crash < kCrashLoopWindow;
  it->second.last_crash = now;
  page_load(label, PageLoadEvent{PageLoadEvent::Kind::crashed, url});
  return !again;
}

bool AppCore::take_gesture(Entry& entry, bool user_gesture, std::uint64_t activation) {
  if (!user_gesture) return false;
  if (activation != 0) {
    if (activation <= entry.spent_activation) return false;
    entry.spent_activation = activation;
    return true;
  }
  const auto now = engine_.now();
  if (entry.last_unnumbered_gesture && now - *entry.last_unnumbered_gesture < kGestureSpan) return false;
  entry.last_unnumbered_gesture = now;
  return true;
}

bool AppCore::navigation(std::string_view label, const NavigationRequest& request) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.window_spec.on_navigation) return true;
  auto hook = it->second.window_spec.on_navigation;
  NavigationRequest judged = request;
  judged.user_gesture = take_gesture(it->second, request.user_gesture, request.activation);
  return hook(AppHandle(shared_from_this()), judged);
}

NewWindowResponse AppCore::new_window(std::string_view label, const NewWindowRequest& request) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.window_spec.on_new_window) return NewWindowResponse::deny;
  auto hook = it->second.window_spec.on_new_window;
  NewWindowRequest judged = request;
  judged.user_gesture = take_gesture(it->second, request.user_gesture, request.activation);
  return hook(AppHandle(shared_from_this()), judged);
}

DownloadDecision AppCore::download(std::string_view label, const DownloadRequest& request) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.window_spec.on_download) return DownloadDecision::refuse;
  auto hook = it->second.window_spec.on_download;
  return hook(AppHandle(shared_from_this()), request);
}

void AppCore::download_event(std::string_view label, const DownloadEvent& event) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.window_spec.on_download_event) return;
  auto hook = it->second.window_spec.on_download_event;
  hook(AppHandle(shared_from_this()), event);
}

void AppCore::resource_problem(std::string_view label, const ResourceProblem& problem) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.window_spec.on_resource_problem) return;
  auto window = it->second.window;
  auto hook = it->second.window_spec.on_resource_problem;
  // Whatever the engine passes, the hook never gets more than the bound.
  ResourceProblem cut = problem;
  cut_on_character(cut.url, ResourceProblem::kMaxAddressBytes);
  hook(AppHandle(shared_from_this()), *window, cut);
}

void AppCore::refused(std::string_view label, const PageRefusal& refusal) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.window_spec.on_refusal) return;
  auto hook = it->second.window_spec.on_refusal;
  // Whatever the engine passes, the hook never gets more than the bound.
  PageRefusal cut = refusal;
  cut_on_character(cut.source, PageRefusal::kMaxSourceBytes);
  hook(AppHandle(shared_from_this()), cut);
}

bool AppCore::notification(std::string_view label, const url::Url& origin) {
  if (!windows_.contains(label)) return false;
  const auto now = engine_.now();
  const std::string key = origin.origin();
  auto it = notification_budgets_.find(key);
  if (it == notification_budgets_.end()) {
    // Past the bound the origin heard from longest ago is forgotten: what is
    // kept does not grow with the origins a page goes through.
    if (notification_budgets_.size() >= kMaxNotifyingOrigins) {
      notification_budgets_.erase(
          std::min_element(notification_budgets_.begin(), notification_budgets_.end(),
                           [](const auto& a, const auto& b) { return a.second.at < b.second.at; }));
    }
    it = notification_budgets_.emplace(key, NotificationBudget{kNotificationBurst, now, false}).first;
  }
  NotificationBudget& budget = it->second;
  const double earned = std::chrono::duration<double>(now - budget.at) / kNotificationEvery;
  budget.tokens = std::min(kNotificationBurst, budget.tokens + std::max(0.0, earned));
  budget.at = now;
  // A flood is told once: again only after it has stopped long enough for
  // the whole burst to come back.
  if (budget.tokens >= kNotificationBurst) budget.told = false;
  if (budget.tokens >= 1) {
    budget.tokens -= 1;
    return true;
  }
  if (!budget.told) {
    budget.told = true;
    refused(label, PageRefusal{PageRefusal::Kind::notifications, key});
  }
  return false;
}

void AppCore::permission(std::string_view label, const PermissionRequest& request, PermissionReply reply) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.window_spec.on_permission) {
    reply.refuse();
    return;
  }
  auto hook = it->second.window_spec.on_permission;
  hook(AppHandle(shared_from_this()), request, std::move(reply));
}

PermissionState AppCore::permission_state(std::string_view label, const PermissionRequest& request) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.window_spec.on_permission_state) return PermissionState::prompt;
  auto hook = it->second.window_spec.on_permission_state;
  return hook(AppHandle(shared_from_this()), request);
}

void AppCore::menu_event(std::string_view id) {
  if (!menu_handler_) return;
  AppHandle handle(shared_from_this());
  menu_handler_(handle, MenuEvent{std::string(id)});
}

void AppCore::window_closed(std::string_view label, const WindowGeometry& last) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  keep_last_geometry(label, last);
  windows_.erase(it);
  if (windows_.empty()) exit(0);
}

void AppCore::window_activated(std::string_view label) {
  if (windows_.contains(label)) last_active_ = std::string(label);
}

// ---- deep links ----

// The one scheme filter, for start-up links and later ones alike.
bool AppCore::is_deep_link(const url::Url& link) const {
  const auto& schemes = config_.deep_link_schemes;
  return std::find(schemes.begin(), schemes.end(), link.scheme()) != schemes.end();
}

std::vector<url::Url> AppCore::deep_links_among(std::vector<url::Url> candidates) const {
  std::erase_if(candidates, [this](const url::Url& link) { return !is_deep_link(link); });
  return candidates;
}

bool AppCore::deep_links_opened(std::vector<url::Url> links, std::vector<std::string> options) {
  // A later launch sends only its links of our schemes and the options it may
  // pass on: anything else came from some other local process.
  if (!std::all_of(links.begin(), links.end(), [this](const url::Url& link) { return is_deep_link(link); })) {
    return false;
  }
  const auto known = [this](const std::string& option) {
    return std::find(hand_over_options_.begin(), hand_over_options_.end(), option) != hand_over_options_.end();
  };
  if (!std::all_of(options.begin(), options.end(), known)) return false;
  // A launch without links is someone opening the program again: bring the
  // window they used last to the front instead of starting a second one.
  if (links.empty()) present_last_window();
  Launch launch{std::move(links), std::move(options)};
  if (!ready_) {
    early_launches_.push_back(std::move(launch));
    return true;
  }
  deliver_launch(launch);
  return true;
}

void AppCore::deliver_launch(const Launch& launch) {
  if (!has(Facility::deep_link)) return;
  // Copied: a listener may subscribe another one.
  auto listeners = deep_link_listeners_;
  const AppHandle handle(shared_from_this());
  for (const auto& listener : listeners) listener(handle, launch.links);
  if (launch.options.empty()) return;
  auto option_listeners = launch_options_listeners_;
  for (const auto& listener : option_listeners) listener(handle, launch.options);
}

}  // namespace mirva::platform
