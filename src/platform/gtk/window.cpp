// The engine's windows: creation, what the application asks of them, and
// their size and place. Navigation judging is in navigation.cpp, the command
// bridge in bridge.cpp.
#include <cmath>
#include <cstdio>

#include "platform/gtk/engine_impl.h"

namespace mirva::platform::gtk {

namespace {

// ---- the window ----

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  // Records the geometry once, while the window is still realized; once it is gone, measure() can
  // no longer read a size. Returning FALSE lets GTK go on and destroy the window.
  guarded("window close", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (!w.closing_geometry) w.closing_geometry = w.measure();
  });
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  guarded("window destroy", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    // Set before the engine is told, so that when the WebWindow is later destroyed, its destructor
    // sees that GTK has already destroyed the window and does not destroy it a second time.
    w.destroyed = true;
    w.engine->window_destroyed(w);
  });
}

void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  guarded("window activation", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    // Only a window becoming active is reported; losing activation is ignored.
    if (gtk_window_is_active(GTK_WINDOW(window))) w.engine->window_activated(w.label);
  });
}

// The first page has loaded: it has painted, or paints no background of its
// own and must not show dark text on the start-up colour.
void on_first_page(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded("first page", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    // load-changed fires for every stage of every load. Only the first finished load acts, and
    // clearing startup_background makes it act just once, so later pages keep the white
    // background.
    if (event != WEBKIT_LOAD_FINISHED || !w.startup_background) return;
    w.startup_background = false;
    const GdkRGBA white{1.0, 1.0, 1.0, 1.0};
    webkit_web_view_set_background_color(view, &white);
  });
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  // Returns FALSE so the event still reaches every other handler.
  guarded("window configure", [&] { static_cast<WebWindow*>(data)->remember_normal_geometry(); });
  return FALSE;
}

std::string initial_url(const WindowUrl& url) {
  switch (url.kind) {
    case WindowUrl::Kind::external:
    case WindowUrl::Kind::custom:
      return url.value;
    case WindowUrl::Kind::app: {
      std::string_view path = url.value;
      while (!path.empty() && path.front() == '/') path.remove_prefix(1);
      return std::string(kLocalScheme) + "://" + kLocalHost + "/" + std::string(path);
    }
  }
  // Reached only if kind holds a value outside the enum; the value is then passed on unchanged.
  return url.value;
}

// CSS wants a decimal point, whatever the user's locale writes (a comma in
// French): never printf's %f, which follows it.
std::string css_rgba(const Rgba& c) {
  // Alpha is rounded to thousandths: the +127 rounds to the nearest value. For a=128:
  // (128000+127)/255 = 502, giving "0.502". For a=255 it is 1000, giving "1.000". For a=0 it is 0,
  // giving "0.000".
  const unsigned thousandths = (unsigned{c.a} * 1000U + 127U) / 255U;
  std::string alpha = std::to_string(thousandths / 1000U) + ".";
  const std::string fraction = std::to_string(thousandths % 1000U);
  // Pads the fraction to three digits, so 4 thousandths (a=1) gives "0.004" and not "0.4".
  alpha += std::string(3 - fraction.size(), '0') + fraction;
  return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + alpha + ")";
}

// Clamps to at least one pixel, then rounds half away from zero: 0.4 gives 1, 799.5 gives 800, and
// a negative size gives 1.
int pixels(double logical) { return static_cast<int>(std::lround(std::max(1.0, logical))); }

bool on_wayland(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // The backend is recognised from the display object's type name, as in GdkWaylandDisplay.
  // Wayland does not tell a client where its window is, so positions are left unset there.
  return display != nullptr && g_str_has_prefix(G_OBJECT_TYPE_NAME(display), "GdkWayland");
}

}  // namespace

// Each pending question is closed, and its callback is posted to the loop to be told "dismissed",
// so it never runs inside this destructor. While the engine is tearing down, the callback is
// dropped and never told.
WebWindow::~WebWindow() {
  // Questions go with their window, unanswered; told later, from the loop.
  for (auto& question : questions) {
    question->close();
    if (question->answered && engine != nullptr && !engine->tearing_down()) {
      engine->post([answered = std::move(question->answered)] { answered(Answer::dismissed); });
    }
  }
  questions.clear();
  connections.clear();
  remove_bridge(*this);
  // Only a window GTK has not already destroyed is destroyed here; on_destroy sets the flag.
  if (window && !destroyed) gtk_widget_destroy(GTK_WIDGET(window.get()));
}

WindowGeometry WebWindow::measure() {
  // Refreshes first, so the current size is returned while the window is in its normal state.
  // Otherwise the last normal size seen is returned.
  remember_normal_geometry();
  return normal_geometry;
}

void WebWindow::remember_normal_geometry() {
  GtkWindow* win = window.get();
  // An unrealized window has no size yet, so the previous geometry is kept.
  if (win == nullptr || !gtk_widget_get_realized(GTK_WIDGET(win))) return;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(win));
  const GdkWindowState state = gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
  // Maximized, fullscreen and iconified sizes are not remembered, so a restore brings back the
  // size the window had before.
  if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) != 0) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(win, &width, &height);
  WindowGeometry g;
  g.width = width;
  g.height = height;
  if (!on_wayland(win)) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(win, &x, &y);
    g.x = x;
    g.y = y;
  }
  normal_geometry = g;
}

Result<void> WebKitEngine::create_window(const WindowSpec& window_spec, std::optional<WindowGeometry> restore) {
  loop_thread::check("WebKitEngine::create_window");
  // Windows are refused once teardown has begun, or if there is no web context.
  if (!context_ || tearing_down_) return make_error(ErrorKind::unavailable, "the GTK engine is not running");
  const WindowConfig& config = window_spec.config;
  // Labels are the keys of windows_, so each must be unique.
  if (windows_.contains(config.label))
    return make_error(ErrorKind::already_exists, "a window labelled " + config.label + " exists already");

  auto w = std::make_unique<WebWindow>();
  w->engine = this;
  w->label = config.label;

  // A failed install returns its error before any widget has been created.
  if (auto installed = install_page_scripts(*w, window_spec.init_script); !installed) return installed;

  w->view = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                "user-content-manager", w->content.get(), nullptr)));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view.get());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  w->window = retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  GtkWindow* window = w->window.get();
  gtk_window_set_title(window, config.title.c_str());
  // Only the default size is set here; the saved geometry is used just for the position.
  gtk_window_set_default_size(window, pixels(config.inner_size.width), pixels(config.inner_size.height));
  GdkGeometry hints{};
  int hint_mask = 0;
  if (config.min_inner_size) {
    hints.min_width = pixels(config.min_inner_size->width);
    hints.min_height = pixels(config.min_inner_size->height);
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    hints.max_width = pixels(config.max_inner_size->width);
    hints.max_height = pixels(config.max_inner_size->height);
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  // Geometry hints are set only when a minimum or a maximum was given.
  if (hint_mask != 0) gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(hint_mask));
  gtk_window_set_resizable(window, config.resizable);
  // Without a saved position the system places the window.
  if (restore && restore->x && restore->y) gtk_window_move(window, *restore->x, *restore->y);
  if (icon_) gtk_window_set_icon(window, icon_.get());
  // Theme::system leaves the setting alone. The settings object belongs to the screen and is
  // shared by the other windows on it.
  if (config.theme != Theme::system) {
    g_object_set(gtk_widget_get_settings(GTK_WIDGET(window)), "gtk-application-prefer-dark-theme",
                 config.theme == Theme::dark ? TRUE : FALSE, nullptr);
  }
  if (config.background) {
    const Rgba& c = *config.background;
    // Painted by the window and the view alike, so no white flash shows
    // between the window appearing and the first page's first paint.
    const std::string css = "window { background-color: " + css_rgba(c) + "; }";
    w->css = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(w->css.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(w->css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Converts channels from 0–255 to 0–1: r=31 gives about 0.122.
    const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(w->view.get(), &rgba);
    // on_first_page reads this flag and replaces the colour with white once the first page has
    // loaded.
    w->startup_background = true;
    connect_signal(*w, w->view.get(), "load-changed", on_first_page);
  }

  w->box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->box));
  w->notices = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  // pack_end stacks from the bottom, so the notices, packed first, sit below the view. Only the
  // view's overlay expands to take the spare height.
  gtk_box_pack_end(w->box, GTK_WIDGET(w->notices), FALSE, FALSE, 0);
  w->overlay = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(w->overlay), GTK_WIDGET(w->view.get()));
  gtk_box_pack_end(w->box, GTK_WIDGET(w->overlay), TRUE, TRUE, 0);
  if (menu_) install_menu_bar(*w, *menu_);

  connect_signal(*w, window, "delete-event", on_delete_event);
  connect_signal(*w, window, "destroy", on_destroy);
  // Connected after the default handler, so the size it reads is already the new one.
  connect_signal(*w, window, "configure-event", on_configure, /*after=*/true);
  connect_signal(*w, window, "notify::is-active", on_active_changed);
  watch_navigation(*w);
  if (window_spec.on_resource_problem) watch_resources(*w);
  watch_downloads(*w);
  watch_recovery(*w);
  watch_history(*w);
  watch_permissions(*w, initial_url(config.url));
  watch_context_menu(*w);
  watch_keys(*w);
  watch_focus_order(*w);
  watch_print(*w);
  watch_page_dialogs(*w);

  // Set before the window is shown, so it first appears already maximized or fullscreen.
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  // Shows the contents only. The window itself stays hidden unless config.visible asks for it
  // below.
  gtk_widget_show_all(GTK_WIDGET(w->box));
  gtk_widget_grab_focus(GTK_WIDGET(w->view.get()));
  // A window that should not take focus does not take it when it first appears.
  if (!config.focus) gtk_window_set_focus_on_map(window, FALSE);

  WebWindow& created = *w;
  // Stored before the load starts, so anything the load sets off can find the window by its label.
  // `created` stays valid because the unique_ptr's object does not move.
  windows_.emplace(config.label, std::move(w));
  webkit_web_view_load_uri(created.view.get(), initial_url(config.url).c_str());
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(window));
    if (config.focus) gtk_window_present(window);
  }
  return {};
}

void WebKitEngine::window_request(std::string_view label, const WindowRequest& request) {
  loop_thread::check("WebKitEngine::window_request");
  // Always from the loop, never inside the caller: requests often come from a
  // hook that WebKit is calling for this very view.
  post([this, label = std::string(label), request] {
    WebWindow* w = find_window(label);
    // The window may have closed between posting and running; the request is then dropped.
    if (w == nullptr) return;
    switch (request.kind) {
      case WindowRequestKind::show:
        gtk_widget_show(GTK_WIDGET(w->window.get()));
        gtk_window_present(w->window.get());
        break;
      case WindowRequestKind::focus:
        gtk_window_present(w->window.get());
        gtk_widget_grab_focus(GTK_WIDGET(w->view.get()));
        break;
      case WindowRequestKind::navigate:
        // The application's own: the entry it adds is one the user's Back stops at.
        w->history_activation = true;
        navigate_page(*w, request.text);
        break;
      case WindowRequestKind::eval:
        // The application's own script, run for the user (a menu action):
        // an entry it adds is the user's too.
        w->history_activation = true;
        webkit_web_view_evaluate_javascript(w->view.get(), request.text.c_str(),
                                            static_cast<gssize>(request.text.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        break;
      case WindowRequestKind::close:
        close_window(*w);
        break;
      case WindowRequestKind::back:
        go_back(*w);
        break;
      case WindowRequestKind::forward:
        go_forward(*w);
        break;
      case WindowRequestKind::reload:
      case WindowRequestKind::reload_bypassing_cache:
        // One call serves both kinds; the flag says whether to bypass the cache.
        reload_page(*w, request.kind == WindowRequestKind::reload_bypassing_cache);
        break;
      // As the window's keys do it (keys.cpp); a zoom change is remembered
      // through the view's own notice of it, whoever made it.
      case WindowRequestKind::zoom_in:
        step_zoom(*w, 1);
        break;
      case WindowRequestKind::zoom_out:
        step_zoom(*w, -1);
        break;
      case WindowRequestKind::zoom_reset:
        set_zoom(*w, window_keys::kDefaultZoom);
        break;
      case WindowRequestKind::find:
        open_find_bar(*w);
        break;
      case WindowRequestKind::print:
        print_page(*w);
        break;
    }
  });
}

void WebKitEngine::evaluate(std::string_view label, std::string script,
                            std::function<void(std::optional<std::string>)> done) {
  loop_thread::check("WebKitEngine::evaluate");
  using Done = std::function<void(std::optional<std::string>)>;
  WebWindow* w = find_window(label);
  if (w == nullptr) {
    // With no such window, `done` is called at once, inside this call, with no result.
    done(std::nullopt);
    return;
  }
  // The callback is moved to the heap so that a raw pointer can pass through the C callback. The
  // unique_ptr in the callback frees it on every path, including when guarded catches an
  // exception.
  auto* carried = new Done(std::move(done));
  webkit_web_view_evaluate_javascript(
      w->view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        guarded("script result", [&] {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          std::optional<std::string> json;
          // The result is turned into JSON. A failed evaluation, or a value with no JSON form,
          // gives nullopt. The error is freed without being reported.
          if (value != nullptr) {
            if (char* text = jsc_value_to_json(value, 0)) {
              json = text;
              g_free(text);
            }
            g_object_unref(value);
          }
          if (error != nullptr) g_error_free(error);
          (*finish)(std::move(json));
        });
      },
      carried);
}

std::optional<WindowGeometry> WebKitEngine::geometry(std::string_view label) {
  loop_thread::check("WebKitEngine::geometry");
  WebWindow* w = find_window(label);
  if (w == nullptr) return std::nullopt;
  return w->measure();
}

std::vector<Rect> WebKitEngine::work_areas() {
  loop_thread::check("WebKitEngine::work_areas");
  std::vector<Rect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return areas;
  // The primary monitor's area is put first, and the others follow in display order. Monitors with
  // an empty work area are left out. If there is no primary monitor, none matches it and the order
  // is unchanged.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == nullptr) continue;
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    if (r.width <= 0 || r.height <= 0) continue;
    const Rect area{r.x, r.y, r.width, r.height};
    if (monitor == primary) {
      areas.insert(areas.begin(), area);
    } else {
      areas.push_back(area);
    }
  }
  return areas;
}

}  // namespace mirva::platform::gtk
