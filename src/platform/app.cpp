#include "platform/app.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "platform/capability.h"
#include "platform/engine.h"
#include "platform/window_state.h"

namespace mirva::platform {

namespace {

using Json = nlohmann::json;

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text the system gets for a URL judged as `parsed`: the caller's own text
// when the system cannot read another scheme into it (no spaces or control
// characters, the same scheme up front), else the parsed form.
std::string as_handed_over(const std::string& text, const url::Url& parsed) {
  const std::string& scheme = parsed.scheme();
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
  });
  const bool same_scheme = text.size() > scheme.size() && text[scheme.size()] == ':' &&
                           std::equal(scheme.begin(), scheme.end(), text.begin(), [](char a, char b) {
                             return a == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : b);
                           });
  return plain && same_scheme ? text : parsed.href();
}

// True when brackets and braces outside strings nest deeper than `limit`.
// Unbalanced or otherwise broken text is left to the parser to refuse.
bool nesting_exceeds(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

// Everything the application owns. One per App; handles share it.
class AppCore : public EngineHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(Engine& engine, AppConfig config, Capability capability)
      : engine_(engine), config_(std::move(config)), capability_(std::move(capability)) {}

  Engine& engine_;
  AppConfig config_;
  Capability capability_;
  std::vector<Facility> facilities_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  CommandHandler command_handler_;
  MenuHandler menu_handler_;
  SetupHook setup_;

  struct Entry {
    WindowSpec window_spec;
    std::shared_ptr<Window> window;
  };
  std::map<std::string, Entry, std::less<>> windows_;

  std::vector<DeepLinkListener> deep_link_listeners_;
  std::vector<url::Url> startup_links_;             // every URL argument, any scheme
  std::vector<std::vector<url::Url>> early_links_;  // opened before the setup hook could subscribe
  bool ready_ = false;
  std::string last_active_;  // the window the user used last

  std::optional<std::chrono::steady_clock::time_point> last_ungestured_hand_over_;

  window_state::Geometries saved_geometry_;
  std::filesystem::path state_file_;
  std::vector<std::string> remembered_;  // the labels the window state keeps
  bool exiting_ = false;

  bool has(Facility f) const { return std::find(facilities_.begin(), facilities_.end(), f) != facilities_.end(); }

  // ---- window state ----
  bool remembers(std::string_view label) const {
    return std::find(remembered_.begin(), remembered_.end(), label) != remembered_.end();
  }

  void load_window_state() {
    state_file_ = engine_.config_dir(config_.identity) / window_state::kFileName;
    saved_geometry_ = window_state::load(state_file_, remembered_);
  }

  Result<void> save_window_state() {
    if (!has(Facility::window_state)) return make_error(ErrorKind::unavailable, "window state is not registered");
    for (const auto& [label, entry] : windows_) {
      if (!remembers(label)) continue;
      if (auto g = engine_.geometry(label); g && g->width >= 1 && g->height >= 1) saved_geometry_[label] = *g;
    }
    auto saved = window_state::save(state_file_, saved_geometry_);
    if (!saved) window_state::report_save_failure(config_.identity, saved.error().message);
    return saved;
  }

  // ---- windows ----
  Result<std::shared_ptr<Window>> create_window(WindowSpec window_spec) {
    if (windows_.contains(window_spec.config.label)) {
      return make_error(ErrorKind::already_exists, "a window labelled " + window_spec.config.label + " already exists");
    }
    std::optional<WindowGeometry> restore;
    if (has(Facility::window_state)) {
      auto it = saved_geometry_.find(window_spec.config.label);
      if (it != saved_geometry_.end()) {
        restore = window_state::fit(it->second, window_spec.config, engine_.work_areas());
        window_spec.config.inner_size = {restore->width, restore->height};
      }
    }
    const std::string label = window_spec.config.label;
    auto window = std::make_shared<Window>(weak_from_this(), label);
    auto [it, inserted] = windows_.emplace(label, Entry{std::move(window_spec), window});
    auto created = engine_.create_window(it->second.window_spec, restore);
    if (!created) {
      windows_.erase(it);
      return created.error();
    }
    return window;
  }

  void request(std::string_view label, WindowRequestKind kind, std::string text = {}) {
    if (!windows_.contains(label)) return;
    engine_.window_request(label, WindowRequest{kind, std::move(text)});
  }

  void exit(int code) {
    if (exiting_) return;
    exiting_ = true;
    if (has(Facility::window_state)) (void)save_window_state();
    engine_.exit(code);
  }

  // ---- EngineHost ----
  bool ready() override {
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
    auto early = std::move(early_links_);
    early_links_.clear();
    for (const auto& links : early) deliver_deep_links(links);
    return true;
  }

  // Hooks are copied before the call: a hook may close its own window, which
  // drops the entry holding it.
  void page_load(std::string_view label, const PageLoadEvent& event) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.window_spec.on_page_load) return;
    auto window = it->second.window;
    auto hook = it->second.window_spec.on_page_load;
    hook(AppHandle(shared_from_this()), *window, event);
  }

  bool navigation(std::string_view label, const NavigationRequest& request) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.window_spec.on_navigation) return true;
    auto hook = it->second.window_spec.on_navigation;
    return hook(AppHandle(shared_from_this()), request);
  }

  NewWindowResponse new_window(std::string_view label, const NewWindowRequest& request) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.window_spec.on_new_window) return NewWindowResponse::deny;
    auto hook = it->second.window_spec.on_new_window;
    return hook(AppHandle(shared_from_this()), request);
  }

  DownloadDecision download(std::string_view label, const DownloadRequest& request) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.window_spec.on_download) return DownloadDecision::refuse;
    auto hook = it->second.window_spec.on_download;
    return hook(AppHandle(shared_from_this()), request);
  }

  void download_event(std::string_view label, const DownloadEvent& event) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.window_spec.on_download_event) return;
    auto hook = it->second.window_spec.on_download_event;
    hook(AppHandle(shared_from_this()), event);
  }

  void invoke(std::string_view label, std::string_view page_url, std::string_view request,
              std::function<void(bool, std::string)> reply) override {
    if (request.size() > kMaxRequestBytes) {
      reply(false, "command refused: the request is larger than " + std::to_string(kMaxRequestBytes) + " bytes");
      return;
    }
    if (nesting_exceeds(request, kMaxRequestDepth)) {
      reply(false, "command refused: the request is nested deeper than " + std::to_string(kMaxRequestDepth) +
                       " levels");
      return;
    }
    Json envelope = Json::parse(request, nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object()) {
      reply(false, "invalid command request: expected a JSON object");
      return;
    }
    const auto cmd_it = envelope.find("cmd");
    if (cmd_it == envelope.end() || !cmd_it->is_string()) {
      reply(false, "invalid command request: no command name");
      return;
    }
    const std::string cmd = cmd_it->get<std::string>();
    auto page = url::Url::parse(page_url);
    if (!page || !windows_.contains(label) || !capability_.allows(cmd, label, *page)) {
      reply(false, "command " + cmd + " not allowed on window \"" + std::string(label) + "\" for this page");
      return;
    }
    Json args = Json::object();
    if (const auto it = envelope.find("args"); it != envelope.end()) {
      if (!it->is_object()) {
        reply(false, "invalid arguments for command " + cmd + ": expected a JSON object");
        return;
      }
      args = std::move(*it);
    }
    route(label, cmd, args, reply);
  }

  void route(std::string_view label, const std::string& cmd, const Json& args,
             const std::function<void(bool, std::string)>& reply) {
    try {
      if (cmd == kOpenUrlCommand && has(Facility::url_opener)) {
        auto it = args.find("url");
        if (it == args.end() || !it->is_string()) {
          reply(false, "invalid args `url` for command " + cmd + ": expected a string");
          return;
        }
        // A page's call carries no trustworthy gesture: rate-limited.
        switch (hand_over(it->get_ref<const std::string&>(), /*user_gesture=*/false)) {
          case HandOver::opened:
            reply(true, "null");
            return;
          case HandOver::refused:
            reply(false, "command " + cmd + ": this URL may not be opened");
            return;
          case HandOver::limited:
            reply(false, "command " + cmd + ": too many URLs opened without a user action");
            return;
        }
      }
      CommandOutcome outcome;
      if (command_handler_) {
        AppHandle handle(shared_from_this());
        outcome = command_handler_(CommandCall{cmd, args, handle, label});
      }
      switch (outcome.status) {
        case CommandOutcome::Status::ok:
          reply(true, outcome.json_text.empty() ? dump(outcome.value) : std::move(outcome.json_text));
          return;
        case CommandOutcome::Status::rejected:
          reply(false, outcome.error);
          return;
        case CommandOutcome::Status::not_handled:
          reply(false, "command " + cmd + " not found");
          return;
      }
    } catch (const std::exception& e) {
      reply(false, "command " + cmd + " failed: " + e.what());
    }
  }

  HandOver hand_over(const std::string& text, bool user_gesture) {
    auto target = url::Url::parse(text);
    if (!target || !may_hand_to_system(*target)) return HandOver::refused;
    if (!user_gesture) {
      const auto now = engine_.now();
      if (last_ungestured_hand_over_ && now - *last_ungestured_hand_over_ < UrlOpener::kUngesturedInterval) {
        return HandOver::limited;
      }
      last_ungestured_hand_over_ = now;
    }
    engine_.open_url(as_handed_over(text, *target));
    return HandOver::opened;
  }

  void menu_event(std::string_view id) override {
    if (!menu_handler_) return;
    AppHandle handle(shared_from_this());
    menu_handler_(handle, MenuEvent{std::string(id)});
  }

  void window_closed(std::string_view label, const WindowGeometry& last) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    if (has(Facility::window_state) && remembers(label) && last.width >= 1 && last.height >= 1) {
      saved_geometry_[std::string(label)] = last;
    }
    windows_.erase(it);
    if (windows_.empty()) exit(0);
  }

  void window_activated(std::string_view label) override {
    if (windows_.contains(label)) last_active_ = std::string(label);
  }

  // The one scheme filter, for start-up links and later ones alike.
  bool is_deep_link(const url::Url& link) const {
    const auto& schemes = config_.deep_link_schemes;
    return std::find(schemes.begin(), schemes.end(), link.scheme()) != schemes.end();
  }

  std::vector<url::Url> deep_links_among(std::vector<url::Url> candidates) const override {
    std::erase_if(candidates, [this](const url::Url& link) { return !is_deep_link(link); });
    return candidates;
  }

  bool deep_links_opened(std::vector<url::Url> links) override {
    // A later launch sends only its links of our schemes: anything else came
    // from some other local process.
    if (!std::all_of(links.begin(), links.end(), [this](const url::Url& link) { return is_deep_link(link); })) {
      return false;
    }
    // A launch without links is someone opening the program again: bring the
    // window they used last to the front instead of starting a second one.
    if (links.empty()) present_last_window();
    if (!ready_) {
      early_links_.push_back(std::move(links));
      return true;
    }
    deliver_deep_links(links);
    return true;
  }

  void deliver_deep_links(const std::vector<url::Url>& links) {
    if (!has(Facility::deep_link)) return;
    // Copied: a listener may subscribe another one.
    auto listeners = deep_link_listeners_;
    const AppHandle handle(shared_from_this());
    for (const auto& listener : listeners) listener(handle, links);
  }

  void present_last_window() {
    auto it = windows_.find(last_active_);
    if (it == windows_.end()) it = windows_.begin();
    if (it == windows_.end()) return;
    const std::string label = it->first;  // the requests may close it
    request(label, WindowRequestKind::show);
    request(label, WindowRequestKind::focus);
  }

  std::optional<std::string> asset(std::string_view path) override { return config_.assets.get(path); }
};

// ---- UrlOpener / DeepLinks / WindowStateStore ----

std::span<const std::string_view> system_schemes() {
  static constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};
  return kSchemes;
}

bool may_hand_to_system(const url::Url& url) {
  const auto schemes = system_schemes();
  return std::find(schemes.begin(), schemes.end(), url.scheme()) != schemes.end();
}

HandOver UrlOpener::open_url(const std::string& url, bool user_gesture) const {
  auto core = core_.lock();
  if (!core) return HandOver::refused;
  return core->hand_over(url, user_gesture);
}

void DeepLinks::on_open_url(DeepLinkListener listener) const {
  if (auto core = core_.lock()) core->deep_link_listeners_.push_back(std::move(listener));
}

Result<std::vector<url::Url>> DeepLinks::startup_urls() const {
  auto core = core_.lock();
  if (!core) return make_error(ErrorKind::unavailable, "the application is gone");
  return core->deep_links_among(core->startup_links_);
}

Result<void> WindowStateStore::save() const {
  auto core = core_.lock();
  if (!core) return make_error(ErrorKind::unavailable, "the application is gone");
  return core->save_window_state();
}

std::optional<WindowGeometry> WindowStateStore::saved(std::string_view label) const {
  auto core = core_.lock();
  if (!core) return std::nullopt;
  auto it = core->saved_geometry_.find(label);
  if (it == core->saved_geometry_.end()) return std::nullopt;
  return it->second;
}

// ---- Window ----

AppHandle Window::app() const { return AppHandle(core_.lock()); }

void Window::show() const {
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::show);
}
void Window::focus() const {
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::focus);
}
void Window::navigate(const url::Url& url) const {
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::navigate, url.href());
}
void Window::eval(std::string script) const {
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::eval, std::move(script));
}
void Window::close() const {
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::close);
}

// ---- AppHandle ----

void* AppHandle::state_ptr(std::type_index type) const {
  if (!core_) return nullptr;
  auto it = core_->state_.find(type);
  return it == core_->state_.end() ? nullptr : it->second.get();
}

const AppConfig& AppHandle::config() const {
  static const AppConfig kNone;
  return core_ ? core_->config_ : kNone;
}

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const {
  if (!core_) return nullptr;
  auto it = core_->windows_.find(label);
  return it == core_->windows_.end() ? nullptr : it->second.window;
}

std::vector<std::string> AppHandle::window_labels() const {
  std::vector<std::string> labels;
  if (core_) {
    for (const auto& [label, entry] : core_->windows_) labels.push_back(label);
  }
  return labels;
}

Result<std::shared_ptr<Window>> AppHandle::create_window(WindowSpec window_spec) const {
  if (!core_) return make_error(ErrorKind::unavailable, "the application is gone");
  return core_->create_window(std::move(window_spec));
}

Result<void> AppHandle::set_menu(Menu menu) const {
  if (!core_) return make_error(ErrorKind::unavailable, "the application is gone");
  return core_->engine_.set_menu(menu);
}

void AppHandle::exit(int code) const {
  if (core_) core_->exit(code);
}

void AppHandle::restart() const {
  if (!core_) return;
  core_->exiting_ = true;
  core_->engine_.restart();
}

// ---- Builder / App ----

Builder::Builder() = default;

Builder& Builder::plugin(Facility facility) {
  facilities_.push_back(facility);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::on_menu_event(MenuHandler handler) {
  menu_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::remember_windows(std::vector<std::string> labels) {
  remembered_windows_ = std::move(labels);
  return *this;
}

Result<App> Builder::build(Engine& engine, AppConfig config) {
  auto capability = Capability::build(config.grants);
  if (!capability) return capability.error();
  auto core = std::make_shared<AppCore>(engine, std::move(config), std::move(capability.value()));
  core->command_handler_ = std::move(command_handler_);
  core->menu_handler_ = std::move(menu_handler_);
  core->setup_ = std::move(setup_);
  for (auto& m : managed_) core->state_[m.type] = std::move(m.value);

  auto started = engine.start(*core, core->config_);
  if (!started) return started.error();

  for (Facility f : facilities_) {
    if (core->has(f)) continue;
    core->facilities_.push_back(f);
    switch (f) {
      case Facility::url_opener:
        core->state_[std::type_index(typeid(UrlOpener))] = std::make_shared<UrlOpener>(core);
        break;
      case Facility::deep_link:
        core->startup_links_ = engine.startup_deep_links();
        core->state_[std::type_index(typeid(DeepLinks))] = std::make_shared<DeepLinks>(core);
        break;
      case Facility::window_state:
        if (remembered_windows_) {
          core->remembered_ = std::move(*remembered_windows_);
        } else {
          for (const auto& w : core->config_.windows) core->remembered_.push_back(w.label);
        }
        core->load_window_state();
        core->state_[std::type_index(typeid(WindowStateStore))] = std::make_shared<WindowStateStore>(core);
        break;
    }
  }
  return App(core);
}

int App::run() { return core_->engine_.run_loop(); }

std::vector<Facility> App::facilities() const { return core_->facilities_; }

// Nothing to take apart by hand: hooks, handlers and listeners are given the
// application when called instead of keeping a handle, and facilities and
// windows hold it weakly, so nothing the core owns keeps the core alive. It
// goes with the last App or AppHandle.
App::~App() = default;

}  // namespace mirva::platform
