#include "platform/app.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "platform/capability.h"
#include "platform/engine.h"

namespace mirva::platform {

namespace {

using Json = nlohmann::json;

constexpr const char* kWindowStateFile = ".window-state.json";
// Anything beyond this is not a window a person could have had.
constexpr double kMaxExtent = 100000;

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<WindowGeometry> geometry_from_json(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  };
  auto width = number("width");
  auto height = number("height");
  if (!width || !height || *width < 1 || *height < 1 || *width > kMaxExtent || *height > kMaxExtent) {
    return std::nullopt;
  }
  WindowGeometry g;
  g.width = *width;
  g.height = *height;
  auto x = number("x");
  auto y = number("y");
  if (x && y && std::abs(*x) <= kMaxExtent && std::abs(*y) <= kMaxExtent) {
    g.x = static_cast<int>(std::lround(*x));
    g.y = static_cast<int>(std::lround(*y));
  }
  return g;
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

  std::vector<std::function<void(const std::string&)>> deep_link_listeners_;
  std::vector<std::string> startup_args_;

  std::map<std::string, WindowGeometry, std::less<>> saved_geometry_;
  std::filesystem::path state_file_;
  bool exiting_ = false;

  bool has(Facility f) const { return std::find(facilities_.begin(), facilities_.end(), f) != facilities_.end(); }

  // ---- window state ----
  void load_window_state() {
    state_file_ = engine_.config_dir(config_.identity) / kWindowStateFile;
    std::ifstream in(state_file_, std::ios::binary);
    if (!in) return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const Json doc = Json::parse(buffer.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return;
    for (const auto& [label, entry] : doc.items()) {
      if (auto g = geometry_from_json(entry)) saved_geometry_[label] = *g;
    }
  }

  Result<void> write_window_state() {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [label, g] : saved_geometry_) {
      nlohmann::ordered_json entry = {{"width", g.width}, {"height", g.height}};
      if (g.x && g.y) {
        entry["x"] = *g.x;
        entry["y"] = *g.y;
      }
      doc[label] = entry;
    }
    std::error_code ec;
    std::filesystem::create_directories(state_file_.parent_path(), ec);
    // Written beside the file and renamed over it, so a crash mid-write leaves
    // the previous state intact.
    auto tmp = state_file_;
    tmp += ".tmp-" + std::to_string(::getpid());
    {
      std::FILE* f = std::fopen(tmp.c_str(), "wb");
      if (!f) return make_error("cannot write " + tmp.string());
      const std::string text = dump(doc) + "\n";
      const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
      const bool flushed = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
      std::fclose(f);
      if (!written || !flushed) {
        std::filesystem::remove(tmp, ec);
        return make_error("cannot write " + tmp.string());
      }
    }
    std::filesystem::rename(tmp, state_file_, ec);
    if (ec) {
      std::filesystem::remove(tmp, ec);
      return make_error("cannot replace " + state_file_.string());
    }
    return {};
  }

  Result<void> save_window_state() {
    if (!has(Facility::window_state)) return make_error("window state is not registered");
    for (const auto& [label, entry] : windows_) {
      if (auto g = engine_.geometry(label)) saved_geometry_[label] = *g;
    }
    return write_window_state();
  }

  // ---- windows ----
  Result<std::shared_ptr<Window>> create_window(WindowSpec window_spec) {
    if (windows_.contains(window_spec.config.label)) {
      return make_error("a window labelled " + window_spec.config.label + " already exists");
    }
    std::optional<WindowGeometry> restore;
    if (has(Facility::window_state)) {
      auto it = saved_geometry_.find(window_spec.config.label);
      if (it != saved_geometry_.end()) {
        restore = it->second;
        if (window_spec.config.min_inner_size) {
          restore->width = std::max(restore->width, window_spec.config.min_inner_size->width);
          restore->height = std::max(restore->height, window_spec.config.min_inner_size->height);
        }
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
    return true;
  }

  void page_load(std::string_view label, const PageLoadEvent& event) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.window_spec.on_page_load) return;
    auto window = it->second.window;  // the hook may close it
    it->second.window_spec.on_page_load(*window, event);
  }

  bool navigation(std::string_view label, const url::Url& target) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.window_spec.on_navigation) return true;
    auto hook = it->second.window_spec.on_navigation;
    return hook(target);
  }

  NewWindowResponse new_window(std::string_view label, const NewWindowRequest& request) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.window_spec.on_new_window) return NewWindowResponse::deny;
    auto hook = it->second.window_spec.on_new_window;
    return hook(request);
  }

  DownloadDecision download(std::string_view label, const DownloadRequest& request) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.window_spec.on_download) return DownloadDecision::refuse;
    auto hook = it->second.window_spec.on_download;
    return hook(request);
  }

  void download_event(std::string_view label, const DownloadEvent& event) override {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.window_spec.on_download_event) return;
    auto hook = it->second.window_spec.on_download_event;
    hook(event);
  }

  void invoke(std::string_view label, std::string_view page_url, std::string_view command,
              std::string_view args_json, std::function<void(bool, std::string)> reply) override {
    const std::string cmd(command);
    auto page = url::Url::parse(page_url);
    if (!page || !windows_.contains(label) || !capability_.allows(command, label, *page)) {
      reply(false, "command " + cmd + " not allowed on window \"" + std::string(label) + "\" for this page");
      return;
    }
    Json args = args_json.empty() ? Json::object() : Json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      reply(false, "invalid arguments for command " + cmd + ": expected a JSON object");
      return;
    }
    try {
      if (cmd == kOpenUrlCommand && has(Facility::url_opener)) {
        auto it = args.find("url");
        if (it == args.end() || !it->is_string()) {
          reply(false, "invalid args `url` for command " + cmd + ": expected a string");
          return;
        }
        auto target = url::Url::parse(it->get<std::string>());
        static constexpr std::array<std::string_view, 4> kOpenable{"http", "https", "mailto", "tel"};
        if (!target || std::find(kOpenable.begin(), kOpenable.end(), target->scheme()) == kOpenable.end()) {
          reply(false, "command " + cmd + ": this URL may not be opened");
          return;
        }
        engine_.open_url(target->href());
        reply(true, "null");
        return;
      }
      CommandOutcome outcome;
      if (command_handler_) {
        AppHandle handle(shared_from_this());
        outcome = command_handler_(CommandCall{command, args, handle, label});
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

  void menu_event(std::string_view id) override {
    if (!menu_handler_) return;
    AppHandle handle(shared_from_this());
    menu_handler_(handle, MenuEvent{std::string(id)});
  }

  void window_closed(std::string_view label, const WindowGeometry& last) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    if (has(Facility::window_state) && last.width >= 1 && last.height >= 1) {
      saved_geometry_[std::string(label)] = last;
    }
    windows_.erase(it);
    if (windows_.empty()) exit(0);
  }

  void deep_link_notification(const std::string& payload) override {
    if (!has(Facility::deep_link)) return;
    // Copied: a listener may subscribe another one.
    auto listeners = deep_link_listeners_;
    for (const auto& listener : listeners) listener(payload);
  }

  std::optional<std::string> asset(std::string_view path) override { return config_.assets.get(path); }
};

// ---- UrlOpener / DeepLinks / WindowStateStore ----

void UrlOpener::open_url(const std::string& url) const {
  if (auto core = core_.lock()) core->engine_.open_url(url);
}

void DeepLinks::on_open_url(std::function<void(const std::string&)> listener) const {
  if (auto core = core_.lock()) core->deep_link_listeners_.push_back(std::move(listener));
}

Result<std::vector<url::Url>> DeepLinks::startup_urls() const {
  auto core = core_.lock();
  if (!core) return make_error("the application is gone");
  std::vector<url::Url> urls;
  for (const auto& arg : core->startup_args_) {
    auto parsed = url::Url::parse(arg);
    if (!parsed) continue;  // not a URL at all: not ours to hand on
    const auto& schemes = core->config_.deep_link_schemes;
    if (std::find(schemes.begin(), schemes.end(), parsed->scheme()) == schemes.end()) continue;
    urls.push_back(std::move(*parsed));
  }
  return urls;
}

Result<void> WindowStateStore::save() const {
  auto core = core_.lock();
  if (!core) return make_error("the application is gone");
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

const AppConfig& AppHandle::config() const { return core_->config_; }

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
  if (!core_) return make_error("the application is gone");
  return core_->create_window(std::move(window_spec));
}

Result<void> AppHandle::set_menu(Menu menu) const {
  if (!core_) return make_error("the application is gone");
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
        core->startup_args_ = engine.startup_deep_links();
        core->state_[std::type_index(typeid(DeepLinks))] = std::make_shared<DeepLinks>(core);
        break;
      case Facility::window_state:
        core->load_window_state();
        core->state_[std::type_index(typeid(WindowStateStore))] = std::make_shared<WindowStateStore>(core);
        break;
    }
  }
  return App(core);
}

int App::run() { return core_->engine_.run_loop(); }

std::vector<Facility> App::facilities() const { return core_->facilities_; }

App::~App() {
  if (!core_) return;
  core_->windows_.clear();
  core_->deep_link_listeners_.clear();
  core_->command_handler_ = nullptr;
  core_->menu_handler_ = nullptr;
  core_->setup_ = nullptr;
  core_->state_.clear();
}

}  // namespace mirva::platform
