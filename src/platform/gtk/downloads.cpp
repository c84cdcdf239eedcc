#include "platform/gtk/downloads.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <utility>

#include "platform/gtk/engine_impl.h"

namespace mirva::platform::gtk {

namespace {

// The view's window, by label: a download can outlive its window.
constexpr const char* kLabelKey = "mirva-window-label";

// A click vouches for what follows it at once (a link's load starts, an
// <a download> starts), so a short life is plenty; it also bounds how long a
// page script could reuse a click the user made for another purpose.
constexpr gint64 kClickLife = 10 * G_USEC_PER_SEC;
// From an accepted response to WebKit's download object: no network between.
constexpr gint64 kApprovalLife = 30 * G_USEC_PER_SEC;
constexpr std::size_t kMaxVouchers = 8;
// A row's bytes and bar change at most this often: a fast download delivers
// many chunks a second, and each redraw costs the loop that writes them.
constexpr gint64 kProgressInterval = G_USEC_PER_SEC / 8;

constexpr const char* kDigestKey = "#sha256:";

// The form both sides are compared in: parsed, without the fragment (a
// download never carries one to the server); a long URL by its digest, as the
// isolated world sends it (see vouch_for_long_click).
std::optional<std::string> comparable(std::string_view uri) {
  const std::string_view bare = uri.substr(0, uri.find('#'));
  if (bare.size() > kLongUrlBytes) {
    GCharPtr digest(
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bare.data()), bare.size()));
    return std::string(kDigestKey) + digest.get();
  }
  auto parsed = url::Url::parse(uri);
  if (!parsed) return std::nullopt;
  parsed->set_hash("");
  return parsed->href();
}

template <class Entry>
void forget_expired(std::deque<Entry>& entries) {
  const gint64 now = g_get_monotonic_time();
  std::erase_if(entries, [now](const Entry& e) { return e.until < now; });
}

// Takes the click that vouches for `uri`, if there is one: one click, one download.
bool take_click(WebWindow& w, std::string_view uri) {
  auto& clicks = w.downloads.clicks;
  forget_expired(clicks);
  const auto key = comparable(uri);
  if (!key) return false;
  const auto it = std::find_if(clicks.begin(), clicks.end(), [&](const auto& c) { return c.url == *key; });
  if (it == clicks.end()) return false;
  clicks.erase(it);
  return true;
}

// The user's last input vouches for one download started by script within a
// moment of it: long enough for a handler that first builds the file, short
// enough that a script cannot keep it for later.
constexpr gint64 kActivationLife = G_USEC_PER_SEC;

// Takes the user's input for `uri`, if one is fresh. Not for a data: URL:
// it has no origin, so a frame of another site could have made it in that
// moment; a page's data: export is vouched for by the click on its link.
bool take_activation(WebWindow& w, std::string_view uri) {
  if (w.downloads.activation_until == 0 || g_get_monotonic_time() > w.downloads.activation_until) return false;
  auto parsed = url::Url::parse(uri);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "blob") return false;
  w.downloads.activation_until = 0;
  return true;
}

// A refused download is never refused in silence: the window's strip says
// so, with the reason the engine knows (the hook says only yes or no).
void show_blocked(WebWindow& w, const std::string& name, const url::Url& target, bool top_document, bool user_gesture) {
  if (w.engine->tearing_down() || w.destroyed || w.notices == nullptr) return;
  const UiTexts& texts = w.engine->host().texts();
  const std::string& why = !top_document               ? texts.download_blocked_frame
                           : user_gesture              ? texts.download_blocked_source
                           : target.scheme() == "data" ? texts.download_blocked_data
                                                       : texts.download_blocked_no_click;
  DownloadNotices::of(w.notices, texts, w.engine->options().download_fold_after)
      .blocked(name.empty() ? std::string("download") : name, why);
}

// Content-Disposition's type, as browsers read it: the first token,
// "attachment" in any case, asks for a file whatever the type of the body.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (value == nullptr) return false;
  std::string_view text = value;
  text = text.substr(0, text.find(';'));
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  return text.size() == 10 && g_ascii_strncasecmp(text.data(), "attachment", 10) == 0;
}

// The name a response suggests: its Content-Disposition file name, else the
// last segment of its path.
std::string response_file_name(WebKitURIResponse* response, const url::Url& target) {
  if (const char* suggested = webkit_uri_response_get_suggested_filename(response)) {
    if (*suggested != '\0') return safe_file_name(suggested);
  }
  const std::string& path = target.pathname();
  const auto slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  GCharPtr decoded(g_uri_unescape_string(last.c_str(), nullptr));
  return safe_file_name(decoded ? decoded.get() : last);
}

void on_main_resource(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
  guarded("download voucher", [&] {
    if (webkit_web_view_get_main_resource(view) != resource) return;
    auto& w = *static_cast<WebWindow*>(data);
    const char* uri = webkit_web_resource_get_uri(resource);
    // Each top-level load is vouched for by the click that started it, or not at all.
    w.downloads.load_vouched = take_click(w, uri != nullptr ? uri : "");
  });
}

// A server that closes the connection before the length it announced ends
// the download as if it were complete, for WebKit: a truncated file is a
// failed download. (A compressed body's length is not the file's: not judged.)
bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  return webkit_download_get_received_data_length(download) < announced;
}

}  // namespace

void watch_downloads(WebWindow& w) {
  g_object_set_data_full(G_OBJECT(w.view.get()), kLabelKey, g_strdup(w.label.c_str()), g_free);
  connect_signal(w, w.view.get(), "resource-load-started", on_main_resource);
}

void vouch_for_click(WebWindow& w, const std::string& url) {
  auto key = comparable(url);
  if (!key) return;
  auto& clicks = w.downloads.clicks;
  forget_expired(clicks);
  if (clicks.size() >= kMaxVouchers) clicks.pop_front();
  clicks.push_back({std::move(*key), g_get_monotonic_time() + kClickLife});
}

void vouch_for_activation(WebWindow& w) { w.downloads.activation_until = g_get_monotonic_time() + kActivationLife; }

void vouch_for_long_click(WebWindow& w, const std::string& sha256_hex) {
  if (sha256_hex.size() != 64 || !std::all_of(sha256_hex.begin(), sha256_hex.end(),
                                              [](char c) { return g_ascii_isdigit(c) || (c >= 'a' && c <= 'f'); }))
    return;
  auto& clicks = w.downloads.clicks;
  forget_expired(clicks);
  if (clicks.size() >= kMaxVouchers) clicks.pop_front();
  clicks.push_back({kDigestKey + sha256_hex, g_get_monotonic_time() + kClickLife});
}

bool decide_download_response(WebWindow& w, WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  if (!is_attachment(response) && webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
  const bool top = webkit_response_policy_decision_is_main_frame_main_resource(decision);
  // A top-level load the navigation hook refused is ignored as such.
  if (top && w.load.refused) return false;

  const char* raw = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  auto target = url::Url::parse(raw != nullptr ? raw : "");
  DownloadDecision answer = DownloadDecision::refuse;
  std::string name;
  bool gesture = false;
  if (target) {
    name = response_file_name(response, *target);
    gesture = top && (std::exchange(w.downloads.load_vouched, false) || take_click(w, raw) || take_activation(w, raw));
    answer = w.engine->host().download(w.label, DownloadRequest{*target, name, top, gesture});
  }
  // Either way this load ends here and shows nothing: no page of it is
  // reported, and WebKit shows no error page for it.
  if (top) w.load.refused = true;
  if (answer == DownloadDecision::refuse && target) show_blocked(w, name, *target, top, gesture);
  if (answer != DownloadDecision::save) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
  }
  auto& approved = w.downloads.approved;
  forget_expired(approved);
  if (approved.size() >= kMaxVouchers) approved.pop_front();
  approved.push_back({*comparable(target->href()), name, top, gesture, g_get_monotonic_time() + kApprovalLife});
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return true;
}

// ---- DownloadManager ----

DownloadManager::DownloadManager(WebKitEngine& engine, WebKitWebContext* context) : engine_(engine) {
  started_ = SignalConnection(context, g_signal_connect(context, "download-started", G_CALLBACK(on_started), this));
}

DownloadManager::~DownloadManager() {
  started_.disconnect();
  for (auto& [download, job] : jobs_) {
    job->connections.clear();
    if (job->file && !job->over) {
      webkit_download_cancel(download);
      discard_download(*job->file);
    }
  }
  jobs_.clear();
}

void DownloadManager::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  guarded("download start", [&] { static_cast<DownloadManager*>(self)->start(download); });
}

void DownloadManager::start(WebKitDownload* download) {
  auto job = std::make_unique<Job>();
  job->owner = this;
  job->download = retain(download);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  job->url = uri != nullptr ? uri : "";
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* label =
      view != nullptr ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey)) : nullptr;
  WebWindow* w = label != nullptr ? engine_.find_window(label) : nullptr;
  if (w != nullptr && !engine_.tearing_down()) {
    job->label = w->label;
    // Accepted already at its response, or vouched for by the click that
    // started it right now (an <a download>): decided with its file name.
    auto& approved = w->downloads.approved;
    forget_expired(approved);
    const auto key = comparable(job->url);
    const auto it = std::find_if(approved.begin(), approved.end(), [&](const auto& a) { return key && a.url == *key; });
    if (it != approved.end()) {
      job->approved_name = it->name;
      job->top_document = it->top_document;
      job->user_gesture = it->user_gesture;
      approved.erase(it);
    } else {
      job->vouched = take_click(*w, job->url) || take_activation(*w, job->url);
    }
  }
  Job& j = *job;
  j.connections.emplace_back(download,
                             g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &j));
  j.connections.emplace_back(download, g_signal_connect(download, "failed", G_CALLBACK(on_failed), &j));
  j.connections.emplace_back(download, g_signal_connect(download, "finished", G_CALLBACK(on_finished), &j));
  j.connections.emplace_back(download, g_signal_connect(download, "received-data", G_CALLBACK(on_received), &j));
  jobs_[download] = std::move(job);
  // Nobody to ask: no window of this application made it.
  if (j.label.empty()) webkit_download_cancel(download);
}

gboolean DownloadManager::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& job = *static_cast<Job*>(data);
  const bool accepted = guarded("download destination", [&] { return job.owner->decide(job, suggested); });
  if (!accepted) webkit_download_cancel(download);
  // Handled either way: WebKit's own choice (the download folder, the
  // server's name, no questions) is never taken.
  return TRUE;
}

bool DownloadManager::decide(Job& job, const char* suggested) {
  if (job.label.empty() || engine_.tearing_down()) return false;
  auto target = url::Url::parse(job.url);
  if (!target) return false;
  std::string name;
  if (job.approved_name) {
    name = *job.approved_name;
  } else {
    WebWindow* w = engine_.find_window(job.label);
    if (w == nullptr) return false;
    // The click may be reported just after WebKit started the download.
    const bool vouched = job.vouched || take_click(*w, job.url) || take_activation(*w, job.url);
    name = safe_file_name(suggested != nullptr ? suggested : "");
    const DownloadDecision answer =
        engine_.host().download(job.label, DownloadRequest{*target, name, vouched, vouched});
    if (answer == DownloadDecision::refuse) show_blocked(*w, name, *target, true, vouched);
    if (answer != DownloadDecision::save) return false;
    job.top_document = job.user_gesture = vouched;
  }
  job.name = name;
  auto reserved = reserve_download(download_folder(), name);
  if (!reserved) {
    report(job, DownloadEvent::Kind::failed, download_folder() / name);
    job.over = true;
    // Asked for by a click: the user hears of it where they clicked.
    if (auto* rows = notices(job)) rows->failed(rows->add(name, nullptr));
    return false;
  }
  job.file = std::move(reserved.value());
  // WebKit makes its destination exclusively, then writes "<destination>.wkdownload"
  // over whatever has that name (a link is followed, a file is moved aside
  // to "~"), and renames it to the destination at the end. In a folder made
  // just now for this download alone, both names are new.
  webkit_download_set_allow_overwrite(job.download.get(), FALSE);
  webkit_download_set_destination(job.download.get(), job.file->file.c_str());
  report(job, DownloadEvent::Kind::started, job.file->final_path);
  if (auto* rows = notices(job)) {
    WebKitDownload* key = job.download.get();
    std::weak_ptr<int> alive = alive_;
    job.row = rows->add(job.file->final_path.filename().string(), [this, alive, key] {
      if (!alive.expired()) cancel(key);
    });
  }
  return true;
}

void DownloadManager::cancel(WebKitDownload* download) {
  const auto it = jobs_.find(download);
  if (it == jobs_.end() || it->second->over || !it->second->file) return;
  it->second->cancelling = true;
  webkit_download_cancel(download);
}

DownloadNotices* DownloadManager::notices(const Job& job) {
  if (engine_.tearing_down() || job.label.empty()) return nullptr;
  WebWindow* w = engine_.find_window(job.label);
  if (w == nullptr || w->destroyed || w->notices == nullptr) return nullptr;
  return &DownloadNotices::of(w->notices, engine_.host().texts(), engine_.options().download_fold_after);
}

void DownloadManager::on_received(WebKitDownload*, guint64 length, gpointer data) {
  auto& job = *static_cast<Job*>(data);
  guarded("download progress", [&] {
    job.received += length;
    const gint64 now = g_get_monotonic_time();
    if (job.row == 0 || job.over || now - job.shown_at < kProgressInterval) return;
    job.shown_at = now;
    job.owner->show_progress(job);
  });
}

void DownloadManager::show_progress(Job& job) {
  auto* rows = notices(job);
  if (rows == nullptr) return;
  WebKitURIResponse* response = webkit_download_get_response(job.download.get());
  const guint64 length = response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
  rows->progress(job.row, job.received, length > 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
}

void DownloadManager::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& job = *static_cast<Job*>(data);
  guarded("download failure", [&] {
    if (job.file && !job.over) {
      job.over = true;
      discard_download(*job.file);
      const bool cancelled =
          job.cancelling && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
      job.owner->report(job, cancelled ? DownloadEvent::Kind::cancelled : DownloadEvent::Kind::failed,
                        job.file->final_path);
      if (auto* rows = job.owner->notices(job)) {
        if (cancelled) {
          rows->cancelled(job.row);
        } else {
          rows->failed(job.row);
        }
      }
    }
    job.over = true;
    job.owner->drop(job);
  });
}

void DownloadManager::on_finished(WebKitDownload*, gpointer data) {
  auto& job = *static_cast<Job*>(data);
  guarded("download end", [&] {
    // After a failure WebKit still says "finished": already told.
    if (job.file && !job.over) {
      job.over = true;
      job.owner->finish(job);
    }
    job.over = true;
    job.owner->drop(job);
  });
}

void DownloadManager::finish(Job& job) {
  const auto program =
      cut_short(job.download.get()) ? Result<bool>(make_error(ErrorKind::io, "cut short")) : written_program(*job.file);
  if (program && program.value()) {
    // Whatever its name said, it is a program: the hook decides again, as it
    // does for an installer by its name. Kept only if it says so.
    auto target = url::Url::parse(job.url);
    const DownloadDecision answer =
        target && !engine_.tearing_down()
            ? engine_.host().download(job.label,
                                      DownloadRequest{*target, job.name, job.top_document, job.user_gesture, true})
            : DownloadDecision::refuse;
    if (answer != DownloadDecision::save) {
      discard_download(*job.file);
      if (auto* rows = notices(job)) {
        const UiTexts& texts = engine_.host().texts();
        rows->failed(job.row, answer == DownloadDecision::hand_to_system ? texts.download_program_in_browser
                                                                         : texts.download_program_refused);
      }
      return;
    }
  }
  auto published = program ? publish_download(*job.file, job.name) : Result<std::filesystem::path>(program.error());
  auto* rows = notices(job);
  if (published) {
    report(job, DownloadEvent::Kind::finished, published.value());
    if (rows != nullptr) rows->finished(job.row, published.value());
  } else {
    discard_download(*job.file);
    report(job, DownloadEvent::Kind::failed, job.file->final_path);
    if (rows != nullptr) rows->failed(job.row);
  }
}

void DownloadManager::report(const Job& job, DownloadEvent::Kind kind, const std::filesystem::path& file) {
  if (engine_.tearing_down()) return;
  auto target = url::Url::parse(job.url);
  if (!target) return;
  engine_.host().download_event(job.label, DownloadEvent{kind, std::move(*target), file});
}

void DownloadManager::drop(Job& job) {
  WebKitDownload* key = job.download.get();
  std::weak_ptr<int> alive = alive_;
  engine_.post([this, alive, key] {
    if (alive.expired()) return;
    jobs_.erase(key);
  });
}

}  // namespace mirva::platform::gtk
