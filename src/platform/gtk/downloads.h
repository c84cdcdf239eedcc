#pragma once
// Inside the GTK engine: WebKit saves nothing by itself. Every download is
// put to the window's download hook with what the engine really knows of it
// (from the window's top document? started by a real click?), and an accepted
// one is written in a private folder "<name>.part" made for it in the user's
// download folder, then moved to a name no existing file has.
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.h"
#include "platform/gtk/download_files.h"
#include "platform/gtk/download_notices.h"
#include "platform/gtk/glib_ptr.h"

namespace mirva::platform::gtk {

class WebKitEngine;
struct WebWindow;

// What one window knows that vouches for a download.
//
// WebKitGTK does not say which frame a download belongs to nor whether a
// person asked for it (for WebKit, a script evaluated by the application is a
// user gesture too). Two things are certain: a response that
// `is_main_frame_main_resource` belongs to the top-level document's own
// navigation, and a click whose `isTrusted` the platform's isolated world saw
// on a link of the top document was the user's. So the isolated world reports
// each such click ("vouch"), and only a download of exactly that URL, soon
// after, counts as the top document's and the user's.
struct DownloadVouchers {
  struct Click {
    std::string url;
    gint64 until = 0;
  };
  struct Approval {
    std::string url;
    std::string name;
    bool top_document = false;
    bool user_gesture = false;
    gint64 until = 0;
  };
  std::deque<Click> clicks;
  // Until when (monotonic) the user's last input in the top document vouches
  // for one download that document starts by script: an export its own
  // click handler builds (a blob: of the page, a file of the service).
  gint64 activation_until = 0;
  // The current top-level load began with a link the user clicked.
  bool load_vouched = false;
  // Top-level responses the hook already accepted, waiting for WebKit's
  // download to start.
  std::deque<Approval> approved;
};

// Connects what a window needs: called once its view exists.
void watch_downloads(WebWindow& w);
// The isolated world saw the user click a link to `url` in the top document.
void vouch_for_click(WebWindow& w, const std::string& url);
// The isolated world saw the user's own input (a click, a key) in the top
// document.
void vouch_for_activation(WebWindow& w);
// The same for a link too long to send whole (a page's export as a data: URL
// of megabytes; a bridge message stays small): it sends the SHA-256 (64
// lower-case hex digits) of the link's URL without its fragment, for every URL
// longer than kLongUrlBytes that way. Anything else is ignored.
inline constexpr std::size_t kLongUrlBytes = 4096;
void vouch_for_long_click(WebWindow& w, const std::string& sha256_hex);
// A response WebKit would turn into a download is decided here, for the top
// document and frames alike: true when `decision` was taken (used for an
// accepted download, ignored otherwise).
bool decide_download_response(WebWindow& w, WebKitResponsePolicyDecision* decision);

// Every download of the web context, from its start to its end.
class DownloadManager {
 public:
  DownloadManager(WebKitEngine& engine, WebKitWebContext* context);
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;
  // Cancels what is still being written and removes its .part.
  ~DownloadManager();

 private:
  struct Job {
    DownloadManager* owner = nullptr;
    GObjectPtr<WebKitDownload> download;
    std::string label;
    std::string url;                           // the request's, as the download started
    std::string name;                          // the safe name it is saved under (numbered if taken)
    std::optional<std::string> approved_name;  // accepted already, at its response
    bool vouched = false;
    // What the hook was told when it accepted, to ask it again of a program.
    bool top_document = false;
    bool user_gesture = false;
    std::optional<Reservation> file;  // accepted and being written
    bool over = false;
    bool cancelling = false;  // the user asked, from the row
    DownloadNotices::RowId row = 0;
    std::uint64_t received = 0;
    gint64 shown_at = 0;  // last progress shown, monotonic
    std::vector<SignalConnection> connections;
  };

  static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer job);
  static void on_failed(WebKitDownload* download, GError* error, gpointer job);
  static void on_finished(WebKitDownload* download, gpointer job);
  static void on_received(WebKitDownload* download, guint64 length, gpointer job);

  void start(WebKitDownload* download);
  bool decide(Job& job, const char* suggested);
  // Puts the written file in place, unless it fails or the hook, asked again
  // about a program, does not want it kept.
  void finish(Job& job);
  void report(const Job& job, DownloadEvent::Kind kind, const std::filesystem::path& file);
  // The row of the job's window, if that window is still there.
  DownloadNotices* notices(const Job& job);
  void show_progress(Job& job);
  // The row's cancel button.
  void cancel(WebKitDownload* download);
  // Forgets a job once WebKit is done with it, later: never inside its own signal.
  void drop(Job& job);

  WebKitEngine& engine_;
  SignalConnection started_;
  std::map<WebKitDownload*, std::unique_ptr<Job>> jobs_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mirva::platform::gtk
