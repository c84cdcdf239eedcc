// What went wrong with the resources of a window's page, told to the
// application: the top document or a resource of it answered with an error
// status, or a resource that failed on its way. WebKitGTK gives pages no
// response status of their resources, so a page cannot tell this itself.
//
// WebKitGTK 2.50 does not say which frame a resource is for: each request's
// `resource-load-started` comes with the headers the web process set, and
// nothing else. The Referer header is what names the document that asked:
// the web process sets it from that document's address (the whole address
// within its origin, the origin alone for another origin's resources under
// the default policy), and a page cannot write it: it is a forbidden header
// for scripts, and the `referrer` a script may pass must be of its own
// origin. So a resource is the top document's (or one of its frames of the
// same origin) when its Referer is of the top document's origin.
//
// A request without a Referer is not told. Any document may send one without
// (referrerpolicy="no-referrer", an https page asking for http), a frame of
// another origin included, so it proves nothing; told, it would let such a
// frame put entries in. The price: a top document that sends no Referer
// (its policy says so) has only its own status told.
//
// Each watched resource carries a small record and two handlers, dropped as
// soon as it finishes (or with the resource, should WebKit let it go first);
// the engine keeps no list of them. WebKit keeps each resource here until it
// finishes, and watching one more than doubles what it costs: a page that
// starts requests faster than they end (thousands of failing images a
// second) would have them pile up in this process. So no more than
// kMaxWatched are watched at once, and the rest of such a flood goes
// unwatched, costing no more than WebKit's own share, until they end; the
// journal keeps a few hundred entries anyway. A page can keep that many requests waiting to have its
// later ones untold: it can keep its failures from the journal in other
// ways too (by not making them), and no other page is affected.
#include <cstddef>
#include <memory>

#include "platform/gtk/engine_impl.h"
#include "platform/page/scripts.h"

namespace mirva::platform::gtk {

namespace {

// Far more than a page has under way while it loads, even one showing
// hundreds of images: a few megabytes at most, in records, handlers and what
// WebKit keeps for them.
constexpr std::size_t kMaxWatched = 4096;

// The origin of `address`, or empty when it has none a document could share
// (an opaque origin is never the same as another).
std::string origin_of(const std::string& address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return {};
  std::string origin = parsed->origin();
  return origin == "null" ? std::string() : origin;
}

// The platform core cuts it to its bound.
std::string address_of(const char* text) { return text != nullptr ? text : ""; }

void tell(WebWindow& w, const ResourceProblem& problem) {
  if (w.engine->tearing_down()) return;
  w.engine->host().resource_problem(w.label, problem);
}

// One resource being watched.
struct Watched {
  std::weak_ptr<int> alive;  // the window's
  WebWindow* window = nullptr;
  // The top document it belongs to, as it was when the request left.
  std::shared_ptr<const url::Url> page;
  bool told = false;
};

void forget_watched(gpointer data, GClosure*) {
  std::unique_ptr<Watched> watched(static_cast<Watched*>(data));
  if (!watched->alive.expired()) --watched->window->resources.watched;
}

// A failure told is the resource's one entry: WebKit still says "finished"
// after it.
void on_resource_failed(WebKitWebResource* resource, GError* error, gpointer data) {
  guarded("resource failure", [&] {
    auto& watched = *static_cast<Watched*>(data);
    if (watched.alive.expired() || watched.told || error == nullptr) return;
    // Stopped rather than failed: the page or a navigation cancelled it, a
    // policy refused it, it became a download. WebKit also cancels a script
    // or style sheet answered with an error status, whose "finished" then
    // tells the status.
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
        error->domain == WEBKIT_PLUGIN_ERROR ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
      return;
    }
    const bool online = g_network_monitor_get_network_available(g_network_monitor_get_default()) != FALSE;
    const auto failure = classify_load_error(error, online);
    if (!failure) return;
    watched.told = true;
    tell(*watched.window,
         ResourceProblem{address_of(webkit_web_resource_get_uri(resource)), 0, *failure, *watched.page});
  });
}

void on_resource_finished(WebKitWebResource* resource, gpointer data) {
  guarded("resource end", [&] {
    auto& watched = *static_cast<Watched*>(data);
    if (!watched.alive.expired() && !watched.told) {
      watched.told = true;
      WebKitURIResponse* response = webkit_web_resource_get_response(resource);
      const guint status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
      if (status >= 400 && status <= 999) {
        tell(*watched.window, ResourceProblem{address_of(webkit_web_resource_get_uri(resource)),
                                              static_cast<int>(status), LoadFailure::other, *watched.page});
      }
    }
  });
  // Nothing more to hear of it: the record goes now (with the last handler),
  // not whenever WebKit lets go of the resource.
  g_signal_handlers_disconnect_by_data(resource, data);
}

void on_resource_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request, gpointer data) {
  guarded("resource start", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    auto& top = w.resources;
    // First, so that a flood costs no more than this.
    if (top.watched >= kMaxWatched) return;
    // The top document's own answer is told at its response decision.
    if (webkit_web_view_get_main_resource(view) == resource) return;
    if (top.origin.empty() || !top.page) return;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    if (referer == nullptr || origin_of(referer) != top.origin) return;
    auto* watched = new Watched{top.alive, &w, top.page, false};
    ++top.watched;
    g_signal_connect_data(resource, "failed", G_CALLBACK(on_resource_failed), watched, nullptr, GConnectFlags(0));
    // The record goes with the last handler: when the resource finishes, or
    // is finalized unfinished.
    g_signal_connect_data(resource, "finished", G_CALLBACK(on_resource_finished), watched, forget_watched,
                          GConnectFlags(0));
  });
}

// Connected after navigation.cpp's handler, which stops the emission (TRUE)
// for a response it refuses or turns into a download: what gets here is a
// document the window shows.
gboolean on_response_decided(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer data) {
  return guarded("document status", [&]() -> gboolean {
    auto& w = *static_cast<WebWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || w.load.silent || w.load.refused) return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const guint status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
    if (status < 400 || status > 999) return FALSE;
    const std::string address = address_of(webkit_uri_response_get_uri(response));
    auto page = url::Url::parse(webkit_uri_response_get_uri(response));
    if (!page) return FALSE;
    tell(w, ResourceProblem{address, static_cast<int>(status), LoadFailure::other, std::move(*page)});
    return FALSE;
  });
}

// Resources are attributed to the document that committed last: until a new
// one commits, the old one is still the page, and may still load things.
void on_load_event(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  guarded("resource attribution", [&] {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto& w = *static_cast<WebWindow*>(data);
    auto& top = w.resources;
    top.origin.clear();
    top.page.reset();
    // The engine's own error page stands in no origin.
    if (w.load.silent) return;
    const std::string uri = view_uri(view);
    top.origin = origin_of(uri);
    if (top.origin.empty()) return;
    if (auto page = url::Url::parse(uri)) top.page = std::make_shared<const url::Url>(std::move(*page));
  });
}

}  // namespace

void report_blocked_resource(WebWindow& w, const std::string& url) {
  if (!w.resources.watching) return;
  auto parsed = url::Url::parse(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return;
  // Only what the engine really refuses: anything else it tells itself.
  const int port = parsed->effective_port().value_or(0);
  if (!page::is_bad_port(port)) return;
  auto page = url::Url::parse(view_uri(w.view.get()));
  if (!page) return;
  tell(w, ResourceProblem{parsed->href(), 0, LoadFailure::other, std::move(*page)});
}

void watch_resources(WebWindow& w) {
  w.resources.watching = true;
  connect_signal(w, w.view.get(), "decide-policy", on_response_decided);
  connect_signal(w, w.view.get(), "load-changed", on_load_event);
  connect_signal(w, w.view.get(), "resource-load-started", on_resource_started);
}

}  // namespace mirva::platform::gtk
