#pragma once
// Inside the GTK engine: a window's downloads as people see them. One row per
// download in the strip under the view (`WebWindow::notices`): its file name,
// its progress and a cancel button while it runs; once done, buttons to open
// the file or show it in its folder. Never a dialog: the page stays usable.
#include <gtk/gtk.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/download_files.h"
#include "platform/gtk/glib_ptr.h"
#include "platform/ui_texts.h"

namespace mirva::platform::gtk {

// Rows a strip keeps: past this, a new row pushes out the oldest finished
// ones, so no page can grow the strip over the view. Running rows always
// stay (their cancel button with them); each of them took a click of the user.
inline constexpr std::size_t kMaxDownloadRows = 4;

// The rows to drop, oldest first, before one more is added: `running[i]` says
// whether row i (oldest first) still runs.
std::vector<std::size_t> rows_to_drop(const std::vector<bool>& running, std::size_t max_rows = kMaxDownloadRows);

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

  // The notices of `strip`, made on first use; they go with the strip.
  static DownloadNotices& of(GtkBox* strip, const UiTexts& texts);

  DownloadNotices(GtkBox* strip, const UiTexts& texts);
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

 private:
  struct Row {
    DownloadNotices* owner = nullptr;
    RowId id = 0;
    bool running = true;
    GObjectPtr<GtkWidget> widget;  // the row's box, in the strip
    GtkLabel* name = nullptr;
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
  void end(Row& row, const std::string& status, bool failure);
  void remove(RowId id);
  static void on_cancel(GtkButton*, gpointer row);
  static void on_open(GtkButton*, gpointer row);
  static void on_show(GtkButton*, gpointer row);
  static void on_dismiss(GtkButton*, gpointer row);

  GtkBox* strip_;
  UiTexts texts_;
  RowId next_id_ = 1;
  std::deque<std::unique_ptr<Row>> rows_;
};

}  // namespace mirva::platform::gtk
