#pragma once
// Inside the GTK engine: a window's downloads as people see them. One row per
// download in the strip under the view (`WebWindow::notices`): its file name,
// its progress and a cancel button while it runs; once done, buttons to open
// the file or show it in its folder. Never a dialog: the page stays usable.
// Finished rows fold after a while into one line at the top of the strip,
// which opens them again (the rules: platform/download_strip.h).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/download_strip.h"
#include "platform/gtk/download_files.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/ui_texts.h"

namespace mirva::platform::gtk {

// "1.2 MB / 3.4 MB", or "1.2 MB" when the size is not known (or was wrong):
// the system's own way of writing sizes, no words of a language.
std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total);

// What the "open" and "show in folder" buttons hand to the system, the file
// checked first: nothing but the file this download wrote is ever handed over.
// False when it is no longer there.
bool open_saved_file(const SavedFile& file);
bool show_saved_file(const SavedFile& file);

class DownloadNotices {
 public:
  using RowId = std::uint64_t;

  // The notices of `strip`, made on first use (with `fold_after`, how long
  // a finished row stays open); they go with the strip.
  static DownloadNotices& of(GtkBox* strip, const UiTexts& texts,
                             std::chrono::milliseconds fold_after = kDownloadFoldAfter);

  DownloadNotices(GtkBox* strip, const UiTexts& texts, std::chrono::milliseconds fold_after = kDownloadFoldAfter);
  DownloadNotices(const DownloadNotices&) = delete;
  DownloadNotices& operator=(const DownloadNotices&) = delete;
  ~DownloadNotices();

  // A running download; `cancel` asks the engine to stop it (the row hears
  // back through cancelled()).
  RowId add(const std::string& name, std::function<void()> cancel);
  void progress(RowId id, std::uint64_t received, std::optional<std::uint64_t> total);
  void finished(RowId id, const std::filesystem::path& file);
  void failed(RowId id);
  // Ended without a file, for the reason `status` tells.
  void failed(RowId id, const std::string& status);
  void cancelled(RowId id);

  // A download refused before it started: « Download blocked », its name and
  // `why` (plain text, a short sentence of the caller's, shown on one line),
  // with a close button. It stays, as a failed row does. One blocked row per
  // strip at a time: a new one takes the place of the last, so a page that
  // asks again and again cannot fill the strip with them.
  RowId blocked(const std::string& name, const std::string& why);

 private:
  using Clock = std::chrono::steady_clock;

  struct Row {
    DownloadNotices* owner = nullptr;
    RowId id = 0;
    DownloadRowState state = DownloadRowState::running;
    bool folded = false;
    Clock::time_point shown_since;
    GObjectPtr<GtkWidget> widget;  // the row's box, in the strip
    GtkLabel* name = nullptr;
    GtkLabel* reason = nullptr;  // a blocked row's why
    GtkLabel* status = nullptr;
    GtkProgressBar* bar = nullptr;
    GtkWidget* cancel = nullptr;
    GtkWidget* open = nullptr;
    GtkWidget* show = nullptr;
    GtkWidget* dismiss = nullptr;
    std::function<void()> cancel_action;
    std::optional<SavedFile> file;
  };

  Row* find(RowId id);
  Row& new_row(const std::string& name);
  void make_room();
  void end(Row& row, const std::string& status, DownloadRowState state);
  void remove(RowId id);
  // Folds and takes away what is due, then waits for the next row due.
  void settle();
  void schedule(std::optional<Clock::time_point> at);
  // The pointer is over the strip, or the keyboard's focus in it: nothing
  // is taken from under the user's hand.
  [[nodiscard]] bool in_use() const;
  void show_folded_line(std::size_t folded);
  void unfold();
  void close_folded();
  static void on_cancel(GtkButton*, gpointer row);
  static void on_open(GtkButton*, gpointer row);
  static void on_show(GtkButton*, gpointer row);
  static void on_dismiss(GtkButton*, gpointer row);
  static void on_unfold(GtkButton*, gpointer self);
  static void on_close_folded(GtkButton*, gpointer self);
  static gboolean on_timer(gpointer self);
  static void on_strip_destroy(GtkWidget*, gpointer self);

  GtkBox* strip_;
  UiTexts texts_;
  std::chrono::milliseconds fold_after_;
  RowId next_id_ = 1;
  std::deque<std::unique_ptr<Row>> rows_;
  // The folded line (made the first time a row folds): its box, in the
  // strip, and its two buttons.
  GtkWidget* folded_line_ = nullptr;
  GtkWidget* folded_show_ = nullptr;
  GtkWidget* folded_dismiss_ = nullptr;
  guint timer_ = 0;
  gulong destroy_handler_ = 0;
  bool gone_ = false;  // the strip was destroyed: no widget of it is touched
};

}  // namespace mirva::platform::gtk
