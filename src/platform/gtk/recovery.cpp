// When a window's page fails: the application's error page in place of a
// document that did not load, a page whose process ended brought back, and a
// panel over a page that stopped answering.
//
// The error page is loaded as WebKit's "alternate HTML" for the failed
// address: the back-forward list keeps the address, a reload loads it again,
// and a link to it replaces the entry. Its document itself lives at
// about:blank with an opaque origin, so the command bridge grants it nothing.
#include <utility>

#include "platform/gtk/engine_impl.h"

namespace mirva::platform::gtk {

namespace {

constexpr guint kPingEveryMs = 1000;

// Loads the window's page again. A document that had committed is reloaded
// in place; one whose load the process took with it has no history entry to
// reload, so its address is loaded anew; with no address left, the last
// document that committed.
void reload(WebWindow& w) {
  const std::string uri = view_uri(w.view.get());
  if (!uri.empty() && uri == w.recovery.last_url) {
    webkit_web_view_reload(w.view.get());
  } else if (!uri.empty()) {
    webkit_web_view_load_uri(w.view.get(), uri.c_str());
  } else if (!w.recovery.last_url.empty()) {
    webkit_web_view_load_uri(w.view.get(), w.recovery.last_url.c_str());
  }
}

// ---- the panel over the view ----

void hide_panel(WebWindow& w) {
  if (w.recovery.panel != nullptr) gtk_widget_destroy(w.recovery.panel);
  w.recovery.panel = nullptr;
  w.recovery.panel_kind = Recovery::Panel::none;
}

void on_reload_clicked(GtkButton*, gpointer data) {
  guarded("reload button", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    const bool hung = w.recovery.panel_kind == Recovery::Panel::hung;
    hide_panel(w);
    if (hung) {
      restart_page_process(w);
    } else {
      reload(w);
    }
  });
}

void on_wait_clicked(GtkButton*, gpointer data) {
  guarded("wait button", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    hide_panel(w);
    w.recovery.patience_from = g_get_monotonic_time();
  });
}

const char* kPanelCss =
    ".mirva-panel { background-color: #0c0c0c; color: #f4f4f4; }"
    ".mirva-panel .title { font-size: 20px; font-weight: 600; }"
    ".mirva-panel .address { color: #a8a8a8; }"
    ".mirva-panel button { background-image: none; background-color: transparent; color: #f4f4f4;"
    " border: 1px solid rgba(255,255,255,0.24); border-radius: 8px; padding: 6px 14px; box-shadow: none;"
    " text-shadow: none; }"
    ".mirva-panel button:hover { background-color: rgba(255,255,255,0.08); }";

void style(GtkWidget* widget, GtkCssProvider* css, const char* css_class = nullptr) {
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (css_class != nullptr) gtk_style_context_add_class(context, css_class);
}

GtkWidget* panel_button(WebWindow& w, GtkCssProvider* css, const std::string& text, GCallback on_click) {
  GtkWidget* button = gtk_button_new_with_label(text.c_str());
  style(button, css);
  g_signal_connect(button, "clicked", on_click, &w);
  return button;
}

void show_panel(WebWindow& w, Recovery::Panel kind) {
  hide_panel(w);
  const UiTexts& texts = w.engine->host().texts();
  auto css = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kPanelCss, -1, nullptr);

  // An event box, so that the panel covers the page and takes its clicks.
  GtkWidget* cover = gtk_event_box_new();
  style(cover, css.get(), "mirva-panel");
  gtk_widget_set_halign(cover, GTK_ALIGN_FILL);
  gtk_widget_set_valign(cover, GTK_ALIGN_FILL);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_container_add(GTK_CONTAINER(cover), column);

  GtkWidget* title =
      gtk_label_new(kind == Recovery::Panel::hung ? texts.hang_message.c_str() : texts.crash_message.c_str());
  style(title, css.get(), "title");
  gtk_box_pack_start(GTK_BOX(column), title, FALSE, FALSE, 0);

  const std::string address = view_uri(w.view.get()).empty() ? w.recovery.last_url : view_uri(w.view.get());
  GtkWidget* where = gtk_label_new(address.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(where), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(where), 60);
  gtk_label_set_selectable(GTK_LABEL(where), TRUE);
  style(where, css.get(), "address");
  gtk_box_pack_start(GTK_BOX(column), where, FALSE, FALSE, 0);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(buttons, 8);
  if (kind == Recovery::Panel::hung) {
    gtk_box_pack_start(GTK_BOX(buttons), panel_button(w, css.get(), texts.page_wait, G_CALLBACK(on_wait_clicked)),
                       FALSE, FALSE, 0);
  }
  GtkWidget* again = panel_button(w, css.get(), texts.page_reload, G_CALLBACK(on_reload_clicked));
  gtk_box_pack_start(GTK_BOX(buttons), again, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);

  gtk_overlay_add_overlay(w.overlay, cover);
  gtk_widget_show_all(cover);
  gtk_widget_grab_focus(again);
  w.recovery.panel = cover;
  w.recovery.panel_kind = kind;
}

// ---- a page that stops answering ----

struct Ping {
  std::weak_ptr<int> alive;
  WebWindow* window = nullptr;
  std::uint64_t serial = 0;
};

void on_ping_answered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ping> ping(static_cast<Ping*>(data));
  guarded("ping", [&] {
    // Whatever the answer (an error too: the process may have gone).
    GError* error = nullptr;
    (void)webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error != nullptr) g_error_free(error);
    if (ping->alive.expired()) return;
    auto& r = ping->window->recovery;
    if (ping->serial != r.ping_serial) return;
    r.ping_sent.reset();
    r.hang_reported = false;
    if (r.panel_kind == Recovery::Panel::hung) hide_panel(*ping->window);
  });
}

// Pings go once a second: one unanswered this long means the page is stuck
// in a script, not slow to answer.
constexpr gint64 kStuckAfterUs = 2 * static_cast<gint64>(kPingEveryMs) * 1000;

// Ends the page's process and loads `url` in a new one.
void end_stuck_page_for(WebWindow& w, const std::string& url) {
  hide_panel(w);
  w.recovery.load_after_end = url;
  w.recovery.ending_process = true;
  webkit_web_view_terminate_web_process(w.view.get());
}

gboolean on_ping_tick(gpointer data) {
  return guarded("ping timer", [&]() -> gboolean {
    auto& w = *static_cast<WebWindow*>(data);
    auto& r = w.recovery;
    if (w.engine->tearing_down() || r.panel_kind == Recovery::Panel::crashed) return G_SOURCE_CONTINUE;
    const gint64 now = g_get_monotonic_time();
    if (r.ping_sent) {
      // The application asked for another page while this one was stuck:
      // it loads in a new process as soon as the page is seen stuck.
      if (!r.wanted_url.empty() && now - *r.ping_sent > kStuckAfterUs) {
        end_stuck_page_for(w, std::exchange(r.wanted_url, std::string()));
        return G_SOURCE_CONTINUE;
      }
      const gint64 since = std::max(*r.ping_sent, r.patience_from);
      const gint64 limit = static_cast<gint64>(w.engine->options().hang_after.count()) * 1000;
      if (now - since >= limit && r.panel_kind == Recovery::Panel::none) {
        show_panel(w, Recovery::Panel::hung);
        if (!r.hang_reported) {
          r.hang_reported = true;
          const std::string uri = view_uri(w.view.get());
          if (auto parsed = url::Url::parse(uri.empty() ? r.last_url : uri)) {
            w.engine->host().page_load(w.label, PageLoadEvent{PageLoadEvent::Kind::hung, std::move(*parsed)});
          }
        }
      }
      return G_SOURCE_CONTINUE;
    }
    // A window nobody sees is not asked: its page may be busy unseen.
    if (!r.page_ready || !gtk_widget_get_visible(GTK_WIDGET(w.window.get()))) return G_SOURCE_CONTINUE;
    r.ping_sent = now;
    auto* ping = new Ping{r.alive, &w, ++r.ping_serial};
    // A question the page's own thread answers, without running any script
    // in the page or making a script value here.
    webkit_web_view_can_execute_editing_command(w.view.get(), WEBKIT_EDITING_COMMAND_COPY, nullptr, on_ping_answered,
                                                ping);
    return G_SOURCE_CONTINUE;
  });
}

// ---- a page whose process ended ----

void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  guarded("web process end", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (w.engine->tearing_down()) return;
    auto& r = w.recovery;
    // Whatever was asked of the old process will not be answered.
    r.page_ready = false;
    r.ping_sent.reset();
    r.hang_reported = false;
    r.ping_serial++;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && std::exchange(r.ending_process, false)) {
      hide_panel(w);
      if (auto next = std::exchange(r.load_after_end, std::string()); !next.empty()) {
        webkit_web_view_load_uri(w.view.get(), next.c_str());
      } else {
        reload(w);
      }
      return;
    }
    const std::string uri = view_uri(w.view.get()).empty() ? r.last_url : view_uri(w.view.get());
    auto parsed = url::Url::parse(uri);
    const bool again = parsed && w.engine->host().page_crashed(w.label, *parsed);
    if (again) {
      hide_panel(w);
      reload(w);
    } else {
      show_panel(w, Recovery::Panel::crashed);
    }
  });
}

// ---- the error page ----

// While the error page shows, loads the address it stands for again, in
// its place; false when none shows.
bool retry_error_page(WebWindow& w) {
  if (w.recovery.error_url.empty()) return false;
  webkit_web_view_reload(w.view.get());
  return true;
}

void leave_error_page(WebWindow& w) {
  w.recovery.error_url.clear();
  w.recovery.retry.reset();
}

// Tries again for as long as the error page shows, not once: a try can end
// without a page and without a failure (the server answered "no content",
// another load replaced it), and the error page must not then stay up with
// nothing left to bring the site back.
gboolean on_retry_due(gpointer data) {
  return guarded("error page retry", [&]() -> gboolean {
    auto& w = *static_cast<WebWindow*>(data);
    if (w.recovery.error_url.empty()) {
      w.recovery.retry.forget();
      return G_SOURCE_REMOVE;
    }
    // The last try, or the user's, is still on its way.
    if (!w.load.active) (void)retry_error_page(w);
    return G_SOURCE_CONTINUE;
  });
}

}  // namespace

std::optional<LoadFailure> classify_load_error(const GError* error, bool network_available) {
  if (error == nullptr) return LoadFailure::other;
  // Not failures: the load was stopped, replaced, or became a download.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) ||
      g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return std::nullopt;
  }
  if (error->domain == G_TLS_ERROR) return LoadFailure::certificate;
  if (!network_available) return LoadFailure::offline;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailure::not_found;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::refused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::timeout;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return LoadFailure::offline;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadFailure::not_found;
      default:
        break;
    }
  }
  return LoadFailure::other;
}

gboolean handle_load_failure(WebWindow& w, const std::string& uri, WebKitLoadEvent stage, const GError* error) {
  // Whatever was wanted has been tried.
  w.recovery.wanted_url.clear();
  // No page at all for a load the application refused.
  if (w.load.refused) return TRUE;
  // A document that already showed keeps what it has; the error page is for
  // one that never came.
  if (stage == WEBKIT_LOAD_COMMITTED || stage == WEBKIT_LOAD_FINISHED) return FALSE;
  const bool online = g_network_monitor_get_network_available(g_network_monitor_get_default()) != FALSE;
  const auto failure = classify_load_error(error, online);
  if (!failure) return FALSE;
  auto parsed = url::Url::parse(uri);
  if (!parsed) return FALSE;
  auto page =
      w.engine->host().load_failed(w.label, PageLoadEvent{PageLoadEvent::Kind::failed, std::move(*parsed), *failure});
  if (!page) return FALSE;
  // The about:blank base leaves the page without an origin of its own: the
  // failed address is only its place in the history.
  w.engine->watch_network();
  w.recovery.error_page_pending = true;
  w.recovery.error_url = uri;
  webkit_web_view_load_alternate_html(w.view.get(), page->html.c_str(), uri.c_str(), "about:blank");
  w.recovery.retry.reset();
  if (page->retry_every.count() > 0) {
    w.recovery.retry = SourceId(g_timeout_add(static_cast<guint>(page->retry_every.count()), on_retry_due, &w));
  }
  return TRUE;
}

void restart_page_process(WebWindow& w) {
  // A page whose process is gone already only needs loading.
  if (w.recovery.panel_kind == Recovery::Panel::crashed) {
    hide_panel(w);
    reload(w);
    return;
  }
  // Its termination signal then loads the page in a new one (see
  // on_process_terminated): no crash.
  w.recovery.ending_process = true;
  webkit_web_view_terminate_web_process(w.view.get());
}

bool begin_load(WebWindow& w) { return !std::exchange(w.recovery.error_page_pending, false); }

void document_committed(WebWindow& w, const std::string& uri) {
  // A document of its own took the error page's place.
  leave_error_page(w);
  w.recovery.page_ready = true;
  w.recovery.wanted_url.clear();
  if (!uri.empty()) w.recovery.last_url = uri;
  if (w.recovery.panel_kind == Recovery::Panel::crashed) hide_panel(w);
}

void reload_page(WebWindow& w, bool bypass_cache) {
  switch (w.recovery.panel_kind) {
    case Recovery::Panel::hung:
      hide_panel(w);
      restart_page_process(w);
      return;
    case Recovery::Panel::crashed:
      restart_page_process(w);
      return;
    case Recovery::Panel::none:
      break;
  }
  const std::string uri = view_uri(w.view.get());
  // Under the error page the engine's reload loads the address that failed.
  if (uri.empty() || (uri != w.recovery.last_url && w.recovery.error_url.empty())) {
    reload(w);
  } else if (bypass_cache) {
    webkit_web_view_reload_bypass_cache(w.view.get());
  } else {
    webkit_web_view_reload(w.view.get());
  }
}

void navigate_page(WebWindow& w, const std::string& url) {
  auto& r = w.recovery;
  // A page busy in a script never gets to the load, which its own process
  // would have to start: that process goes first, then the address loads in
  // a new one. A page that is not known to be stuck yet gets the load, and
  // the address is kept until a document commits, in case it is.
  const bool stuck =
      r.panel_kind == Recovery::Panel::hung || (r.ping_sent && g_get_monotonic_time() - *r.ping_sent > kStuckAfterUs);
  if (stuck) {
    r.wanted_url.clear();
    end_stuck_page_for(w, url);
    return;
  }
  if (r.panel_kind == Recovery::Panel::crashed) hide_panel(w);
  r.wanted_url = url;
  webkit_web_view_load_uri(w.view.get(), url.c_str());
}

bool retry_from_error_page(WebWindow& w, const std::string& url) {
  return url == w.recovery.error_url && retry_error_page(w);
}

void network_is_back(WebWindow& w) { (void)retry_error_page(w); }

void watch_recovery(WebWindow& w) {
  connect_signal(w, w.view.get(), "web-process-terminated", on_process_terminated);
  w.recovery.ping_timer = SourceId(g_timeout_add(kPingEveryMs, on_ping_tick, &w));
}

}  // namespace mirva::platform::gtk
