// The public faces of the application: handles, windows and facilities hold
// the core (app_core.h) and check, in debug builds, that they are called on
// the loop thread.
#include "platform/app.h"

#include "platform/app_core.h"

namespace mirva::platform {

// ---- DeepLinks ----

void DeepLinks::on_open_url(DeepLinkListener listener) const {
  loop_thread::check("DeepLinks::on_open_url");
  if (auto core = core_.lock()) core->deep_link_listeners_.push_back(std::move(listener));
}

void DeepLinks::on_launch_options(LaunchOptionsListener listener) const {
  loop_thread::check("DeepLinks::on_launch_options");
  if (auto core = core_.lock()) core->launch_options_listeners_.push_back(std::move(listener));
}

Result<std::vector<url::Url>> DeepLinks::startup_urls() const {
  loop_thread::check("DeepLinks::startup_urls");
  auto core = core_.lock();
  if (!core) return make_error(ErrorKind::unavailable, "the application is gone");
  return core->deep_links_among(core->startup_links_);
}

// ---- Window ----

AppHandle Window::app() const {
  loop_thread::check("Window::app");
  return AppHandle(core_.lock());
}

void Window::show() const {
  loop_thread::check("Window::show");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::show);
}
void Window::focus() const {
  loop_thread::check("Window::focus");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::focus);
}
void Window::navigate(const url::Url& url) const {
  loop_thread::check("Window::navigate");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::navigate, url.href());
}
void Window::eval(std::string script) const {
  loop_thread::check("Window::eval");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::eval, std::move(script));
}
void Window::close() const {
  loop_thread::check("Window::close");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::close);
}
void Window::go_back() const {
  loop_thread::check("Window::go_back");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::back);
}
void Window::go_forward() const {
  loop_thread::check("Window::go_forward");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::forward);
}
void Window::reload(bool bypass_cache) const {
  loop_thread::check("Window::reload");
  if (auto core = core_.lock()) {
    core->request(label_, bypass_cache ? WindowRequestKind::reload_bypassing_cache : WindowRequestKind::reload);
  }
}

void Window::zoom_in() const {
  loop_thread::check("Window::zoom_in");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::zoom_in);
}
void Window::zoom_out() const {
  loop_thread::check("Window::zoom_out");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::zoom_out);
}
void Window::reset_zoom() const {
  loop_thread::check("Window::reset_zoom");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::zoom_reset);
}
void Window::find() const {
  loop_thread::check("Window::find");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::find);
}
void Window::print() const {
  loop_thread::check("Window::print");
  if (auto core = core_.lock()) core->request(label_, WindowRequestKind::print);
}

void Window::ask(const Question& question, std::function<void(Answer)> answered) const {
  loop_thread::check("Window::ask");
  auto core = core_.lock();
  if (!core || !core->windows_.contains(label_)) {
    if (answered) answered(Answer::dismissed);
    return;
  }
  core->engine_.ask(label_, question, std::move(answered));
}

// ---- PermissionReply ----

struct PermissionReply::State {
  std::function<void(bool)> done;
  bool answered = false;
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The last copy went unanswered: the request is refused.
  ~State() {
    if (!answered && done) done(false);
  }
};

PermissionReply::PermissionReply(std::function<void(bool allowed)> done) : state_(std::make_shared<State>()) {
  state_->done = std::move(done);
}

bool PermissionReply::answered() const { return state_->answered; }

void PermissionReply::finish(bool allowed) const {
  loop_thread::check("PermissionReply");
  if (state_->answered) return;
  state_->answered = true;
  if (state_->done) state_->done(allowed);
}

// ---- AppHandle ----

void* AppHandle::state_ptr(std::type_index type) const {
  loop_thread::check("AppHandle::state");
  if (!core_) return nullptr;
  auto it = core_->state_.find(type);
  return it == core_->state_.end() ? nullptr : it->second.get();
}

const AppConfig& AppHandle::config() const {
  loop_thread::check("AppHandle::config");
  static const AppConfig kNone;
  return core_ ? core_->config_ : kNone;
}

std::filesystem::path AppHandle::config_dir() const {
  loop_thread::check("AppHandle::config_dir");
  if (!core_) return {};
  return core_->engine_.config_dir(core_->config_.identity);
}

std::shared_ptr<Window> AppHandle::get_window(std::string_view label) const {
  loop_thread::check("AppHandle::get_window");
  if (!core_) return nullptr;
  auto it = core_->windows_.find(label);
  return it == core_->windows_.end() ? nullptr : it->second.window;
}

std::vector<std::string> AppHandle::window_labels() const {
  loop_thread::check("AppHandle::window_labels");
  std::vector<std::string> labels;
  if (core_) {
    for (const auto& [label, entry] : core_->windows_) labels.push_back(label);
  }
  return labels;
}

bool AppHandle::allows(std::string_view command, std::string_view window_label, const url::Url& page) const {
  loop_thread::check("AppHandle::allows");
  return core_ && core_->windows_.contains(window_label) && core_->capability_.allows(command, window_label, page);
}

Result<std::shared_ptr<Window>> AppHandle::create_window(WindowSpec window_spec) const {
  loop_thread::check("AppHandle::create_window");
  if (!core_) return make_error(ErrorKind::unavailable, "the application is gone");
  return core_->create_window(std::move(window_spec));
}

Result<void> AppHandle::set_menu(const Menu& menu) const {
  loop_thread::check("AppHandle::set_menu");
  if (!core_) return make_error(ErrorKind::unavailable, "the application is gone");
  return core_->engine_.set_menu(menu);
}

Menu AppHandle::default_menu() const {
  loop_thread::check("AppHandle::default_menu");
  if (!core_) return {};
  return Menu::default_menu(core_->config_.identity, core_->engine_.menu_convention());
}

void AppHandle::exit(int code) const {
  loop_thread::check("AppHandle::exit");
  if (core_) core_->exit(code);
}

void AppHandle::forget_engine_permissions() const {
  loop_thread::check("AppHandle::forget_engine_permissions");
  if (core_) core_->engine_.forget_permissions();
}

void AppHandle::post(std::function<void(const AppHandle&)> work) const {
  if (!core_ || !work) return;
  // Weak: queued work keeps nothing alive, and finds out on the loop whether
  // the application still is.
  core_->engine_.post([core = std::weak_ptr<AppCore>(core_), work = std::move(work)] {
    if (auto alive = core.lock()) work(AppHandle(std::move(alive)));
  });
}

void AppHandle::restart() const {
  loop_thread::check("AppHandle::restart");
  if (!core_) return;
  core_->exiting_ = true;
  // A zoom change still waiting for its write is the core's own to keep.
  core_->save_window_settings();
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

Builder& Builder::texts(UiTexts texts) {
  texts_ = std::move(texts);
  return *this;
}

Builder& Builder::hand_over_options(std::vector<std::string> options) {
  hand_over_options_ = std::move(options);
  return *this;
}

Result<App> Builder::build(Engine& engine, AppConfig config) {
  loop_thread::adopt("Builder::build");
  auto capability = Capability::build(config.grants);
  if (!capability) return capability.error();
  auto core = std::make_shared<AppCore>(engine, std::move(config), std::move(capability.value()));
  core->command_handler_ = std::move(command_handler_);
  core->menu_handler_ = std::move(menu_handler_);
  core->setup_ = std::move(setup_);
  core->texts_ = std::move(texts_);
  core->hand_over_options_ = std::move(hand_over_options_);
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

int App::run() {
  loop_thread::check("App::run");
  return core_->engine_.run_loop();
}

std::vector<Facility> App::facilities() const {
  loop_thread::check("App::facilities");
  return core_->facilities_;
}

// Nothing to take apart by hand: hooks, handlers and listeners are given the
// application when called instead of keeping a handle, and facilities and
// windows hold it weakly, so nothing the core owns keeps the core alive. It
// goes with the last App or AppHandle.
App::~App() = default;

}  // namespace mirva::platform
