#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/gtk/engine_impl.h"
#include "platform/gtk/language.h"
#include "platform/gtk/url_schemes.h"
#include "platform/link_message.h"

namespace mirva::platform::gtk {

namespace {

bool is_option(const std::string& arg) { return !arg.empty() && arg[0] == '-'; }

// Non-option arguments after the program name; everything after "--" is one.
std::vector<std::string> operands(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!options_ended && args[i] == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || !is_option(args[i])) out.push_back(args[i]);
  }
  return out;
}

// The local scheme: the embedded pages, looked up by path. Anything else is a
// "not found" error, which the page sees as a failed load.
void on_local_scheme(WebKitURISchemeRequest* request, gpointer data) {
  bool answered = false;
  auto not_found = [&](const std::string& what) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", what.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    answered = true;
  };
  guarded("local scheme", [&] {
    auto* engine = static_cast<WebKitEngine*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto parsed = url::Url::parse(uri != nullptr ? uri : "");
    // "app" is not a special scheme: its host parses as an opaque host.
    if (engine->tearing_down() || !parsed || parsed->host_kind() != url::HostKind::opaque ||
        parsed->host_value() != kLocalHost) {
      not_found(uri != nullptr ? uri : "");
      return;
    }
    GCharPtr decoded(g_uri_unescape_string(parsed->pathname().c_str(), nullptr));
    if (!decoded) {
      not_found(parsed->pathname());
      return;
    }
    std::string path = decoded.get();
    if (path.empty() || path == "/") path = "/index.html";
    auto body = engine->host().asset(path);
    if (!body) {
      not_found(path);
      return;
    }
    const auto size = static_cast<gint64>(body->size());
    auto* owned = new std::string(std::move(*body));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    webkit_uri_scheme_request_finish(request, stream.get(), size, content_type_for(path));
    answered = true;
  });
  if (!answered) not_found("internal error");
}

// Without a GPU render node (virtual machines, containers, Xvfb) WebKit's
// DMA-BUF renderer shows nothing at all on X11 (checked with 2.50 on Xvfb);
// the shared-memory path paints correctly. A choice the user made stands.
void avoid_dmabuf_without_render_node() {
  if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return;
  }
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

void on_launch_finished(GObject*, GAsyncResult* result, gpointer) {
  GError* raw_error = nullptr;
  g_app_info_launch_default_for_uri_finish(result, &raw_error);
  GErrorPtr error(raw_error);  // nobody to tell: opening is fire-and-forget
}

}  // namespace

WebKitEngine::WebKitEngine(int argc, char** argv, GtkEngineOptions options) : options_(std::move(options)) {
  // GTK and WebKit objects are single-threaded and the engine takes no lock:
  // the thread that makes it is the loop's, and a debug build stops at any
  // call from another thread where it happens, not when GTK's state breaks.
  loop_thread::adopt("WebKitEngine::WebKitEngine");
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) args_.emplace_back(argv[i]);
  if (args_.empty()) args_.emplace_back("mirva-desktop");
}

WebKitEngine::~WebKitEngine() {
  alive_.reset();
  destroy_windows_silently();
  instance_.reset();
  downloads_.reset();
  context_.reset();
}

Result<void> WebKitEngine::start(EngineHost& host, const AppConfig& config) {
  loop_thread::check("WebKitEngine::start");
  if (started_) return make_error(ErrorKind::already_exists, "the GTK engine was started already");
  started_ = true;
  host_ = &host;
  identity_ = config.identity;
  schemes_ = config.deep_link_schemes;

  if (options_.single_instance) {
    // Only this launch's deep links, and the options it passes on, go to a
    // running instance, which refuses a message holding anything else.
    const auto links = host.deep_links_among(links_among(operands(args_)));
    const auto options = options_among(args_, host.hand_over_options());
    SingleInstance::Outcome outcome = SingleInstance::Outcome::standalone;
    instance_ = SingleInstance::acquire(identity_.identifier, link_message(links, options), outcome);
    if (outcome == SingleInstance::Outcome::handed_over || outcome == SingleInstance::Outcome::not_delivered) {
      // No display, no profile, no window: the running instance has it all,
      // or the links are lost and this launch must say so, not run beside it.
      handed_over_ = outcome == SingleInstance::Outcome::handed_over;
      hand_over_failed_ = !handed_over_;
      return {};
    }
  }

  // The environment is set before GTK and WebKit start threads that read it.
  avoid_dmabuf_without_render_node();
  speak_french_before_gtk();
  // GTK takes its own options out of the copy; what is left is ours.
  std::vector<std::string> storage = args_;
  std::vector<char*> pointers;
  for (auto& arg : storage) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  int argc = static_cast<int>(storage.size());
  char** argv = pointers.data();
  if (!gtk_init_check(&argc, &argv)) return make_error(ErrorKind::unavailable, "cannot open the display");
  args_.assign(argv, argv + argc);
  speak_french_after_gtk();

  const std::string data_dir = (std::filesystem::path(g_get_user_data_dir()) / identity_.identifier).string();
  const std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / identity_.identifier).string();
  auto manager = adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                       cache_dir.c_str(), nullptr));
  context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // Pages hear the user's own languages, not the engine's French.
  if (auto languages = user_web_languages(); !languages.empty()) {
    std::vector<const gchar*> list;
    for (const auto& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context_.get(), list.data());
  }
  webkit_web_context_register_uri_scheme(context_.get(), kLocalScheme, on_local_scheme, this, nullptr);
  downloads_ = std::make_unique<DownloadManager>(*this, context_.get());
  watch_notification_permissions();
  // A secure context like https, so the embedded pages get the same APIs as
  // the site. Not "local": WebKit would then refuse to load it at all.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_.get()),
                                                        kLocalScheme);

  if (!options_.window_icon_png.empty()) {
    auto loader = adopt(gdk_pixbuf_loader_new());
    if (gdk_pixbuf_loader_write(loader.get(), options_.window_icon_png.data(), options_.window_icon_png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      icon_ = retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
    } else {
      gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
  }

  if (instance_ && !instance_->listen([this](const std::string& message) { return deliver_deep_links(message); })) {
    instance_.reset();
  }
  if (options_.register_url_schemes) register_url_schemes(identity_, schemes_, options_.desktop_entry_id);
  return {};
}

void WebKitEngine::watch_network() {
  if (network_changed_.connected()) return;
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  const auto on_changed = +[](GNetworkMonitor*, gboolean available, gpointer self) {
    guarded("network change", [&] {
      auto& engine = *static_cast<WebKitEngine*>(self);
      if (!available || engine.tearing_down_) return;
      for (auto& [label, w] : engine.windows_) network_is_back(*w);
    });
  };
  network_changed_ =
      SignalConnection(monitor, g_signal_connect(monitor, "network-changed", G_CALLBACK(on_changed), this));
}

bool WebKitEngine::deliver_deep_links(std::string_view message) {
  // Only what a launch of this program sends: a list of links and options,
  // which the host then judges. Anything else came from some other local
  // process.
  auto parsed = parse_link_message(message);
  return parsed && host_->deep_links_opened(std::move(parsed->links), std::move(parsed->options));
}

int WebKitEngine::run_loop() {
  loop_thread::check("WebKitEngine::run_loop");
  if (handed_over_) return 0;
  if (hand_over_failed_) return 1;
  if (host_ == nullptr || !context_) return 1;
  if (quit_requested_) {
    destroy_windows_silently();
    return exit_code_;
  }
  post([this] {
    if (!host_->ready()) quit_loop(1);
  });
  // A session that ends (or `kill`) asks politely: close the windows as
  // "Quitter" does, so each one's size and position is saved.
  const auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<WebKitEngine*>(self)->close_all_windows();
    return G_SOURCE_CONTINUE;
  };
  const guint term = g_unix_signal_add(SIGTERM, on_signal, this);
  const guint hup = g_unix_signal_add(SIGHUP, on_signal, this);
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  g_source_remove(term);
  g_source_remove(hup);
  destroy_windows_silently();
  return exit_code_;
}

void WebKitEngine::quit_loop(int code) {
  exit_code_ = code;
  quit_requested_ = true;
  if (loop_running_ && gtk_main_level() > 0) gtk_main_quit();
}

void WebKitEngine::exit(int code) {
  loop_thread::check("WebKitEngine::exit");
  quit_loop(code);
}

void WebKitEngine::restart() {
  loop_thread::check("WebKitEngine::restart");
  // The deep links were handled by this process; a second handling would
  // repeat a login callback.
  std::vector<std::string> args{args_.front()};
  for (std::size_t i = 1; i < args_.size(); ++i) {
    if (args_[i] == "--") break;
    if (is_option(args_[i])) args.push_back(args_[i]);
  }
  instance_.reset();  // the new process must become the instance
  destroy_windows_silently();
  downloads_.reset();  // no half-written file outlives this process
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  restore_user_language();
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "mirva: cannot restart: %s\n", std::strerror(errno));
  // The application asked to end this process; it ends, if not as asked.
  quit_loop(1);
}

std::filesystem::path WebKitEngine::config_dir(const Identity& identity) {
  return std::filesystem::path(g_get_user_config_dir()) / identity.identifier;
}

std::vector<url::Url> WebKitEngine::startup_deep_links() {
  loop_thread::check("WebKitEngine::startup_deep_links");
  return links_among(operands(args_));
}

void WebKitEngine::open_url(const std::string& url) {
  loop_thread::check("WebKitEngine::open_url");
  if (options_.open_url) {
    options_.open_url(url);
    return;
  }
  auto launch = user_launch_context();
  g_app_info_launch_default_for_uri_async(url.c_str(), launch.get(), nullptr, on_launch_finished, nullptr);
}

// Any thread may post (GLib's default context takes the lock); `alive_` is
// only read here, and the engine outlives every thread that posts.
void WebKitEngine::post(std::function<void()> task) {
  struct Task {
    std::weak_ptr<int> alive;
    std::function<void()> run;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Task*>(data);
        if (!t->alive.expired()) guarded("deferred task", [&] { t->run(); });
        return G_SOURCE_REMOVE;
      },
      new Task{alive_, std::move(task)}, [](gpointer data) { delete static_cast<Task*>(data); });
}

Result<void> WebKitEngine::set_menu(const Menu& menu) {
  loop_thread::check("WebKitEngine::set_menu");
  menu_ = menu;
  for (auto& [label, window] : windows_) install_menu_bar(*window, *menu_);
  return {};
}

void WebKitEngine::menu_action(const std::string& label, const MenuCommand& command) {
  if (!command.predefined) {
    host_->menu_event(command.id);
    return;
  }
  WebWindow* w = find_window(label);
  auto edit = [&](const char* editing_command) {
    if (w != nullptr) webkit_web_view_execute_editing_command(w->view.get(), editing_command);
  };
  switch (command.kind) {
    case PredefinedKind::separator:
      break;
    case PredefinedKind::undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case PredefinedKind::redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case PredefinedKind::cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case PredefinedKind::copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case PredefinedKind::paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case PredefinedKind::select_all:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case PredefinedKind::minimize:
      if (w != nullptr) gtk_window_iconify(w->window.get());
      break;
    case PredefinedKind::maximize:
      if (w != nullptr) {
        if (gtk_window_is_maximized(w->window.get())) {
          gtk_window_unmaximize(w->window.get());
        } else {
          gtk_window_maximize(w->window.get());
        }
      }
      break;
    case PredefinedKind::close_window:
      if (w != nullptr) close_window(*w);
      break;
    case PredefinedKind::quit:
      close_all_windows();
      break;
    case PredefinedKind::about:
      show_about(w != nullptr ? w->window.get() : nullptr);
      break;
  }
}

void WebKitEngine::show_about(GtkWindow* parent) {
  const Identity& who = menu_ && !menu_->about.product_name.empty() ? menu_->about : identity_;
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* about = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(about, who.product_name.c_str());
  gtk_about_dialog_set_version(about, who.version.c_str());
  if (!who.description.empty()) gtk_about_dialog_set_comments(about, who.description.c_str());
  if (icon_) gtk_about_dialog_set_logo(about, icon_.get());
  if (parent != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

WebWindow* WebKitEngine::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void WebKitEngine::close_window(WebWindow& w) {
  // Measured now, while the window is still mapped: by its destroy signal GTK
  // has hidden it already.
  w.closing_geometry = w.measure();
  // A window that was never shown has no GDK window for the delete event that
  // gtk_window_close() sends, so it would never close: destroy it directly.
  if (!gtk_widget_get_realized(GTK_WIDGET(w.window.get()))) {
    gtk_widget_destroy(GTK_WIDGET(w.window.get()));
    return;
  }
  gtk_window_close(w.window.get());
}

void WebKitEngine::close_all_windows() {
  if (windows_.empty()) {
    quit_loop(0);
    return;
  }
  // Closing may destroy a window, and so erase it, at once.
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  for (const auto& label : labels) {
    if (WebWindow* w = find_window(label)) close_window(*w);
  }
  // GTK drops a close request while another window holds a grab (a modal
  // dialog of the system's, or of the engine's own); quitting must not wait
  // on it. What is still open a moment later is destroyed as it stands,
  // its size and place measured first like any closing window's.
  if (windows_.empty() || quit_fallback_) return;
  quit_fallback_ = true;
  struct Later {
    WebKitEngine* engine;
    std::weak_ptr<int> alive;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kQuitFallbackMs,
      [](gpointer data) -> gboolean {
        guarded("quit", [&] {
          auto* later = static_cast<Later*>(data);
          if (!later->alive.expired()) later->engine->destroy_open_windows();
        });
        return G_SOURCE_REMOVE;
      },
      new Later{this, alive_}, [](gpointer data) { delete static_cast<Later*>(data); });
}

void WebKitEngine::destroy_open_windows() {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  for (const auto& label : labels) {
    WebWindow* w = find_window(label);
    if (w == nullptr || w->destroyed) continue;
    if (!w->closing_geometry) w->closing_geometry = w->measure();
    gtk_widget_destroy(GTK_WIDGET(w->window.get()));
  }
}

void WebKitEngine::window_destroyed(WebWindow& w) {
  auto it = windows_.find(w.label);
  if (it == windows_.end() || it->second.get() != &w) return;
  std::unique_ptr<WebWindow> gone = std::move(it->second);
  windows_.erase(it);
  const WindowGeometry last = gone->closing_geometry.value_or(gone->normal_geometry);
  const std::string label = gone->label;
  gone.reset();
  if (!tearing_down_ && host_ != nullptr) host_->window_closed(label, last);
}

void WebKitEngine::destroy_windows_silently() {
  tearing_down_ = true;
  while (!windows_.empty()) {
    auto it = windows_.begin();
    std::unique_ptr<WebWindow> w = std::move(it->second);
    windows_.erase(it);
    w.reset();  // destroys its GTK window
  }
}

}  // namespace mirva::platform::gtk

namespace mirva::platform {

std::unique_ptr<GtkEngine> make_gtk_engine(int argc, char** argv, GtkEngineOptions options) {
  return std::make_unique<gtk::WebKitEngine>(argc, argv, std::move(options));
}

}  // namespace mirva::platform
