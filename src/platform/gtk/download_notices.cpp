/*
 * Shows one row per download in a GTK box, the strip: while a download runs, its row shows a
 * progress bar and a cancel button; once it ends, the row shows a status and buttons to open the
 * file, show it in its folder or dismiss the row. A DownloadNotices is kept on the strip as object
 * data, made by the first of() call and deleted with the strip; the strip's destroy signal sets
 * gone_, so later removals no longer destroy widgets GTK has already destroyed. After each change,
 * settle() hands the rows to strip_changes, folds or closes the rows it names unless the pointer
 * or the focus is on the strip, and sets one timer for the next change; folded rows are counted on
 * a single line above the others. Opening or showing a file first checks that the same file is
 * still at its path, then hands its URI to the default handler or to the FileManager1 D-Bus
 * service, falling back to opening the folder. progress, finished, failed and cancelled act only
 * on a row that is still running.
 */
#include "platform/gtk/download_notices.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>

#include "platform/gtk/language.h"
#include "platform/gtk/strip_style.h"

namespace mirva::platform::gtk {

namespace {

// The object data key: of() looks the instance up under it, so a strip has at most one
// DownloadNotices.
constexpr const char* kNoticesKey = "mirva-download-notices";
// Put on every row and on the folded line, and passed to style_strip with kCss, so the rules above
// apply to exactly these boxes.
constexpr const char* kRowClass = "mirva-download-row";
// A file manager that does not answer in this time is as good as absent: the
// folder opens the plain way instead.
constexpr int kFileManagerTimeoutMs = 3000;
// While the user is at the strip, rows due to fold are looked at again this
// often: they fold soon after the pointer and the focus have left it.
constexpr std::chrono::seconds kInUseRecheck{1};

// The rows' own rules, besides the strips' look (strip_style.h).
constexpr const char* kCss = R"css(
.mirva-download-row { border-top: 1px solid #333333; }
.mirva-download-row label { color: #e6e6e6; }
.mirva-download-row label.dim-label { color: #a8a8a8; }
.mirva-download-row label.failure { color: #ff8a80; }
.mirva-download-row progressbar trough {
  background-image: none;
  background-color: #3a3a3a;
  border: none;
  border-radius: 3px;
  min-height: 6px;
}
.mirva-download-row progressbar progress {
  background-image: none;
  background-color: #4c8fdc;
  border: none;
  border-radius: 3px;
  min-height: 6px;
}
)css";

// Empty when GLib cannot turn the path into a URI (it needs an absolute path); launch_default and
// show_saved_file treat empty as nothing to hand over.
std::string file_uri(const std::filesystem::path& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

// `data` is the g_strdup copy made in launch_default; GCharPtr frees it on every path, and a
// failed launch is only reported on stderr.
void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  GCharPtr uri(static_cast<char*>(data));
  guarded("opening a download", [&] {
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
      GErrorPtr error(raw);
      std::fprintf(stderr, "mirva: cannot open %s: %s\n", uri.get(), error ? error->message : "?");
    }
  });
}

// Handed to the system's default handler of its type, never waited for.
void launch_default(const std::string& uri) {
  // An empty URI comes from file_uri failing: nothing is launched and nothing is allocated for the
  // callback.
  if (uri.empty()) return;
  auto context = user_launch_context();
  // The URI is copied for on_launched, since the caller's string may be gone before the launch
  // finishes.
  g_app_info_launch_default_for_uri_async(uri.c_str(), context.get(), nullptr, on_launched, g_strdup(uri.c_str()));
}

// Carried through two asynchronous steps, getting the session bus and then calling ShowItems;
// whichever callback runs last owns it through a unique_ptr.
struct ShowRequest {
  std::string file;
  std::string folder;
};

// The reply's content is not used, only whether one came: on any error, including no answer within
// kFileManagerTimeoutMs, the folder opens with its default handler instead.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  guarded("show in folder", [&] {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return;
    }
    // Adopted only so the error is freed; its message is not shown.
    GErrorPtr error(raw);
    launch_default(request->folder);
  });
}

// Owns `request` until the D-Bus call is made; release() then hands it to on_show_items, so it is
// freed exactly once on either path.
void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  guarded("show in folder", [&] {
    GError* raw = nullptr;
    auto bus = adopt(g_bus_get_finish(result, &raw));
    GErrorPtr error(raw);
    if (!bus) {
      launch_default(request->folder);
      return;
    }
    // "^as" turns a NULL-ended char* array into an array of strings, hence the trailing nullptr;
    // the second argument, the startup id, is left empty.
    const char* items[] = {request->file.c_str(), nullptr};
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, on_show_items, request.release());
  });
}

GtkWidget* named(GtkWidget* widget, const char* name) {
  gtk_widget_set_name(widget, name);
  return widget;
}

GtkWidget* button(const std::string& label, const char* name) {
  return named(gtk_button_new_with_label(label.c_str()), name);
}

// Adds or removes the "failure" class, which kCss gives its own colour on the row's labels.
void set_failure(GtkLabel* label, bool failure) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(label));
  if (failure) {
    gtk_style_context_add_class(style, "failure");
  } else {
    gtk_style_context_remove_class(style, "failure");
  }
}

}  // namespace

// Example: received 1500000 of 3000000 gives "1.5 MB / 3.0 MB". Without a total, with a zero
// total, or with a total smaller than what has already arrived, only the received size is shown.
std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total) {
  GCharPtr done(g_format_size(received));
  if (!total || *total == 0 || *total < received) return done.get();
  GCharPtr all(g_format_size(*total));
  return std::string(done.get()) + " / " + all.get();
}

// False means the file was moved or replaced since it was saved; true only means the launch was
// asked for, and a failure there goes to stderr.
bool open_saved_file(const SavedFile& file) {
  if (!still_there(file)) return false;
  launch_default(file_uri(file.path));
  return true;
}

// The file's URI is what ShowItems asks for; its parent folder's URI is kept for the fallback when
// no file manager answers.
bool show_saved_file(const SavedFile& file) {
  if (!still_there(file)) return false;
  const std::string uri = file_uri(file.path);
  if (uri.empty()) return false;
  // Freed by on_session_bus or on_show_items, whichever ends the request.
  auto* request = new ShowRequest{uri, file_uri(file.path.parent_path())};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, request);
  return true;
}

// ---- DownloadNotices ----

DownloadNotices& DownloadNotices::of(GtkBox* strip, const UiTexts& texts, std::chrono::milliseconds fold_after) {
  // A later call returns the existing instance and ignores the texts and fold_after it is given.
  auto* notices = static_cast<DownloadNotices*>(g_object_get_data(G_OBJECT(strip), kNoticesKey));
  if (notices != nullptr) return *notices;
  notices = new DownloadNotices(strip, texts, fold_after);
  // The destroy notify deletes the instance when the strip drops its data, which GObject does when
  // the strip is finalized.
  g_object_set_data_full(G_OBJECT(strip), kNoticesKey, notices, [](gpointer p) {
    guarded("download notices", [&] { delete static_cast<DownloadNotices*>(p); });
  });
  return *notices;
}

DownloadNotices::DownloadNotices(GtkBox* strip, const UiTexts& texts, std::chrono::milliseconds fold_after)
    : strip_(strip), texts_(texts), fold_after_(std::max(fold_after, std::chrono::milliseconds(1))) {
  style_strip(GTK_WIDGET(strip), kRowClass, kCss);
  // Lets the instance learn that its rows are destroyed before its own destructor runs.
  destroy_handler_ = g_signal_connect(strip, "destroy", G_CALLBACK(on_strip_destroy), this);
}

// The strip is going (or gone): GTK has destroyed the rows with it. Their
// references are all that is left to give back.
DownloadNotices::~DownloadNotices() {
  // The timer holds `this`; it is removed so it cannot fire after deletion.
  if (timer_ != 0) g_source_remove(timer_);
  // Once the strip has been destroyed, the handler is not disconnected from it.
  if (!gone_) g_signal_handler_disconnect(strip_, destroy_handler_);
}

void DownloadNotices::on_strip_destroy(GtkWidget*, gpointer data) {
  guarded("download notices", [&] {
    auto* self = static_cast<DownloadNotices*>(data);
    // From here on remove() leaves widgets alone, and settle() and schedule() do nothing.
    self->gone_ = true;
    if (self->timer_ != 0) g_source_remove(std::exchange(self->timer_, 0));
  });
}

// Ids are unique: next_id_ only grows, and a reused blocked row gets a new one.
DownloadNotices::Row* DownloadNotices::find(RowId id) {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [id](const auto& r) { return r->id == id; });
  return it != rows_.end() ? it->get() : nullptr;
}

// rows_to_drop picks indices from the states alone; the ids are collected first because remove()
// erases from rows_, which shifts the indices after it.
void DownloadNotices::make_room() {
  std::vector<DownloadRowState> states;
  states.reserve(rows_.size());
  for (const auto& r : rows_) states.push_back(r->state);
  std::vector<RowId> dropped;
  for (const std::size_t i : rows_to_drop(states)) dropped.push_back(rows_[i]->id);
  for (const RowId id : dropped) remove(id);
}

// Each Row lives on the heap behind a unique_ptr, so the &r given to its signal handlers stays
// valid while rows_ grows or is reordered.
DownloadNotices::Row& DownloadNotices::new_row(const std::string& name) {
  auto row = std::make_unique<Row>();
  Row& r = *row;
  r.owner = this;
  r.id = next_id_++;

  GtkWidget* box = named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12), "download-row");
  // The row keeps its own reference to the box, released with the Row, even after GTK has
  // destroyed the widget.
  r.widget = retain(box);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), kRowClass);

  GtkWidget* label = named(gtk_label_new(name.c_str()), "download-name");
  r.name = GTK_LABEL(label);
  gtk_label_set_ellipsize(r.name, PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(r.name, 0);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_widget_set_tooltip_text(label, name.c_str());

  GtkWidget* reason = named(gtk_label_new(""), "download-reason");
  r.reason = GTK_LABEL(reason);
  gtk_style_context_add_class(gtk_widget_get_style_context(reason), "dim-label");
  gtk_label_set_single_line_mode(r.reason, TRUE);
  gtk_label_set_ellipsize(r.reason, PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(r.reason, 0);

  GtkWidget* bar = named(gtk_progress_bar_new(), "download-progress");
  r.bar = GTK_PROGRESS_BAR(bar);
  gtk_widget_set_size_request(bar, 220, -1);
  gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);

  GtkWidget* status = named(gtk_label_new(""), "download-status");
  r.status = GTK_LABEL(status);
  gtk_style_context_add_class(gtk_widget_get_style_context(status), "dim-label");
  gtk_label_set_xalign(r.status, 1);
  gtk_label_set_width_chars(r.status, 18);

  r.cancel = button(texts_.download_cancel, "download-cancel");
  r.open = button(texts_.download_open, "download-open");
  r.show = button(texts_.download_show_in_folder, "download-show");
  r.dismiss = button(texts_.download_dismiss, "download-dismiss");
  GtkWidget* dismiss = r.dismiss;

  // Only the name label expands and fills; the reason, open, show and dismiss widgets stay hidden
  // while the download runs.
  for (GtkWidget* child : {label, reason, bar, status, r.cancel, r.open, r.show, dismiss}) {
    gtk_box_pack_start(GTK_BOX(box), child, child == label, child == label, 0);
    if (child != reason && child != r.open && child != r.show && child != dismiss) gtk_widget_show(child);
  }
  // The same row, dismissed or not, until the download is over.
  gtk_widget_set_no_show_all(reason, TRUE);
  gtk_widget_set_no_show_all(r.open, TRUE);
  gtk_widget_set_no_show_all(r.show, TRUE);
  gtk_widget_set_no_show_all(dismiss, TRUE);

  // The handlers get the Row itself; they go with the row's widgets when remove() destroys them.
  g_signal_connect(r.cancel, "clicked", G_CALLBACK(on_cancel), &r);
  g_signal_connect(r.open, "clicked", G_CALLBACK(on_open), &r);
  g_signal_connect(r.show, "clicked", G_CALLBACK(on_show), &r);
  g_signal_connect(dismiss, "clicked", G_CALLBACK(on_dismiss), &r);

  // New rows go at the end, after the folded line, which show_folded_line keeps at position 0.
  gtk_box_pack_start(strip_, box, FALSE, FALSE, 0);
  gtk_widget_show(box);
  rows_.push_back(std::move(row));
  return r;
}

// Room is made before the new row exists, so rows_to_drop never picks it; the status starts at
// zero received bytes of an unknown total.
DownloadNotices::RowId DownloadNotices::add(const std::string& name, std::function<void()> cancel) {
  make_room();
  Row& r = new_row(name);
  r.cancel_action = std::move(cancel);
  gtk_label_set_text(r.status, progress_text(0, std::nullopt).c_str());
  settle();
  return r.id;
}

DownloadNotices::RowId DownloadNotices::blocked(const std::string& name, const std::string& why) {
  // Whatever the caller was given, the labels get valid UTF-8, the reason
  // on one line.
  GCharPtr valid_name(g_utf8_make_valid(name.c_str(), static_cast<gssize>(name.size())));
  GCharPtr valid_why(g_utf8_make_valid(why.c_str(), static_cast<gssize>(why.size())));
  const std::string file_name = valid_name ? valid_name.get() : "";
  const std::string reason = one_line(valid_why ? valid_why.get() : "");
  // One at a time: the last one takes the place of the one before, moved
  // to the end of the strip as the newest row.
  const auto it =
      std::find_if(rows_.begin(), rows_.end(), [](const auto& r) { return r->state == DownloadRowState::blocked; });
  Row* r = nullptr;
  // A reused row gets a new id, so the id returned for the earlier blocked download no longer
  // finds any row.
  if (it != rows_.end()) {
    std::unique_ptr<Row> row = std::move(*it);
    rows_.erase(it);
    r = row.get();
    r->id = next_id_++;
    rows_.push_back(std::move(row));
    gtk_box_reorder_child(strip_, r->widget.get(), -1);
    gtk_label_set_text(r->name, file_name.c_str());
    gtk_widget_set_tooltip_text(GTK_WIDGET(r->name), file_name.c_str());
  } else {
    // A new blocked row: the name stops expanding and is capped at 40 characters, and the reason
    // takes the spare width instead.
    make_room();
    r = &new_row(file_name);
    // The reason takes the room the name leaves: right after it.
    GtkBox* box = GTK_BOX(r->widget.get());
    gtk_widget_set_hexpand(GTK_WIDGET(r->name), FALSE);
    gtk_label_set_max_width_chars(r->name, 40);
    gtk_box_set_child_packing(box, GTK_WIDGET(r->name), FALSE, FALSE, 0, GTK_PACK_START);
    gtk_widget_set_hexpand(GTK_WIDGET(r->reason), TRUE);
    gtk_box_set_child_packing(box, GTK_WIDGET(r->reason), TRUE, TRUE, 0, GTK_PACK_START);
    gtk_widget_show(GTK_WIDGET(r->reason));
    // end() hides the cancel button and the bar, marks the status as a failure and shows dismiss.
    end(*r, texts_.download_blocked, DownloadRowState::blocked);
  }
  gtk_label_set_text(r->reason, reason.c_str());
  gtk_widget_set_tooltip_text(GTK_WIDGET(r->reason), reason.c_str());
  settle();
  return r->id;
}

// Example: received 300 of 1200 sets the fraction to 0.25; with no total, a zero total or more
// received than the total, the bar pulses instead. Updates for unknown or ended rows are ignored.
void DownloadNotices::progress(RowId id, std::uint64_t received, std::optional<std::uint64_t> total) {
  Row* r = find(id);
  if (r == nullptr || r->state != DownloadRowState::running) return;
  if (total && *total > 0 && received <= *total) {
    gtk_progress_bar_set_fraction(r->bar, static_cast<double>(received) / static_cast<double>(*total));
  } else {
    gtk_progress_bar_pulse(r->bar);
  }
  gtk_label_set_text(r->status, progress_text(received, total).c_str());
}

// shown_since restarts here, so the time before the row folds is counted from its end, not from
// its start.
void DownloadNotices::end(Row& row, const std::string& status, DownloadRowState state) {
  row.state = state;
  row.shown_since = Clock::now();
  // With the action cleared, a cancel that arrives late has nothing left to run.
  row.cancel_action = nullptr;
  gtk_widget_hide(row.cancel);
  gtk_widget_hide(GTK_WIDGET(row.bar));
  gtk_label_set_text(row.status, status.c_str());
  set_failure(row.status, state == DownloadRowState::failed || state == DownloadRowState::blocked);
  gtk_widget_show(row.dismiss);
}

// saved_file gives nothing for a path that is not absolute or not a regular file; then the open
// and show buttons stay hidden.
void DownloadNotices::finished(RowId id, const std::filesystem::path& file) {
  Row* r = find(id);
  if (r == nullptr || r->state != DownloadRowState::running) return;
  // The name it really got ("rapport (1).pdf" when "rapport.pdf" was taken).
  const std::string name = file.filename().string();
  gtk_label_set_text(r->name, name.c_str());
  gtk_widget_set_tooltip_text(GTK_WIDGET(r->name), file.c_str());
  r->file = saved_file(file);
  end(*r, texts_.download_done, DownloadRowState::done);
  if (r->file) {
    gtk_widget_show(r->open);
    gtk_widget_show(r->show);
  }
  settle();
}

void DownloadNotices::failed(RowId id) { failed(id, texts_.download_failed); }

void DownloadNotices::failed(RowId id, const std::string& status) {
  if (Row* r = find(id); r != nullptr && r->state == DownloadRowState::running) {
    end(*r, status, DownloadRowState::failed);
  }
}

void DownloadNotices::cancelled(RowId id) {
  if (Row* r = find(id); r != nullptr && r->state == DownloadRowState::running) {
    end(*r, texts_.download_cancelled, DownloadRowState::cancelled);
    settle();
  }
}

// With the strip destroyed, the widget is left alone and only the row's reference is given back
// when `row` goes out of scope.
void DownloadNotices::remove(RowId id) {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [id](const auto& r) { return r->id == id; });
  if (it == rows_.end()) return;
  std::unique_ptr<Row> row = std::move(*it);
  rows_.erase(it);
  if (!gone_) gtk_widget_destroy(row->widget.get());
}

// ---- folding ----

void DownloadNotices::settle() {
  // The view is built in the order of rows_, because the indices in changes.fold and changes.close
  // refer to rows_.
  if (gone_) return;
  const auto now = Clock::now();
  std::vector<StripRow> view;
  view.reserve(rows_.size());
  for (const auto& r : rows_) view.push_back({r->state, r->folded, r->shown_since});
  const StripChanges changes = strip_changes(view, now, fold_after_);
  std::optional<Clock::time_point> next = changes.next;
  if (!changes.fold.empty() || !changes.close.empty()) {
    // Example: with fold_after at 500 ms the check comes again in 500 ms; at 10 s it comes again
    // in 1 s.
    if (in_use()) {
      // Looked at again soon: it folds once the user has left the strip.
      const auto again = now + std::min<Clock::duration>(fold_after_, kInUseRecheck);
      next = next ? std::min(*next, again) : again;
    } else {
      for (const std::size_t i : changes.fold) {
        rows_[i]->folded = true;
        gtk_widget_hide(rows_[i]->widget.get());
      }
      // Ids first, because each remove() shifts the indices of the rows after it.
      std::vector<RowId> closed;
      for (const std::size_t i : changes.close) closed.push_back(rows_[i]->id);
      for (const RowId id : closed) remove(id);
    }
  }
  std::size_t folded = 0;
  for (const auto& r : rows_) folded += r->folded ? 1 : 0;
  show_folded_line(folded);
  schedule(next);
}

// There is one timer at a time: any earlier one is removed before a new time is set.
void DownloadNotices::schedule(std::optional<Clock::time_point> at) {
  if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
  if (!at || gone_) return;
  // Rounded up so the timer never fires before `at`; a time already past gives 1 ms, a far one is
  // capped at G_MAXINT.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now());
  timer_ = g_timeout_add(static_cast<guint>(std::clamp<std::int64_t>(wait.count(), 1, G_MAXINT)), on_timer, this);
}

gboolean DownloadNotices::on_timer(gpointer data) {
  guarded("download notices", [&] {
    auto* self = static_cast<DownloadNotices*>(data);
    // Zeroed before settle(), because returning G_SOURCE_REMOVE ends this source and schedule()
    // must not remove it a second time.
    self->timer_ = 0;
    self->settle();
  });
  return G_SOURCE_REMOVE;
}

// True when the keyboard focus is inside the strip, or when the pointer is within the strip's
// allocation and no other window covers it there.
bool DownloadNotices::in_use() const {
  GtkWidget* strip = GTK_WIDGET(strip_);
  GtkWidget* top = gtk_widget_get_toplevel(strip);
  if (!GTK_IS_WINDOW(top) || !gtk_widget_get_mapped(strip)) return false;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
  if (focus != nullptr && gtk_widget_is_ancestor(focus, strip)) return true;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(top));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* window = gtk_widget_get_window(top);
  if (pointer == nullptr || window == nullptr) return false;
  // Over this window, not over another one in front of it.
  GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
  if (under == nullptr || gdk_window_get_toplevel(under) != window) return false;
  int x = 0;
  int y = 0;
  gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
  int sx = 0;
  int sy = 0;
  // Fails when the two widgets share no toplevel or are not realized; the strip then counts as not
  // in use.
  if (!gtk_widget_translate_coordinates(top, strip, x, y, &sx, &sy)) return false;
  return sx >= 0 && sy >= 0 && sx < gtk_widget_get_allocated_width(strip) &&
         sy < gtk_widget_get_allocated_height(strip);
}

// The line is built on first use and afterwards only relabelled and shown or hidden.
void DownloadNotices::show_folded_line(std::size_t folded) {
  if (folded == 0) {
    if (folded_line_ != nullptr) gtk_widget_hide(folded_line_);
    return;
  }
  if (folded_line_ == nullptr) {
    // Made with its words: a hidden button is still read out by assistive
    // technologies, never without a name.
    folded_line_ = named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12), "download-folded");
    gtk_style_context_add_class(gtk_widget_get_style_context(folded_line_), kRowClass);
    folded_show_ = button(folded_downloads_text(texts_, folded), "download-folded-show");
    gtk_widget_set_tooltip_text(folded_show_, texts_.download_folded_show.c_str());
    folded_dismiss_ = button(texts_.download_dismiss, "download-folded-dismiss");
    gtk_widget_set_tooltip_text(folded_dismiss_, texts_.download_folded_close.c_str());
    gtk_box_pack_start(GTK_BOX(folded_line_), folded_show_, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(folded_line_), folded_dismiss_, FALSE, FALSE, 0);
    g_signal_connect(folded_show_, "clicked", G_CALLBACK(on_unfold), this);
    g_signal_connect(folded_dismiss_, "clicked", G_CALLBACK(on_close_folded), this);
    gtk_widget_show(folded_show_);
    gtk_widget_show(folded_dismiss_);
    // Above the rows: it stands for the oldest ones.
    gtk_box_pack_start(strip_, folded_line_, FALSE, FALSE, 0);
    gtk_box_reorder_child(strip_, folded_line_, 0);
  }
  // Relabelled each time, since the count of folded rows changes.
  gtk_button_set_label(GTK_BUTTON(folded_show_), folded_downloads_text(texts_, folded).c_str());
  gtk_widget_show(folded_line_);
}

void DownloadNotices::unfold() {
  // Read before settle(), which hides the line and with it the focus.
  const bool had_focus = folded_show_ != nullptr && gtk_widget_is_focus(folded_show_);
  const auto now = Clock::now();
  Row* first = nullptr;
  for (auto& r : rows_) {
    if (!r->folded) continue;
    r->folded = false;
    // Each unfolded row gets a full fold_after from now before it can fold again.
    r->shown_since = now;
    gtk_widget_show(r->widget.get());
    if (first == nullptr) first = r.get();
  }
  settle();
  // The keyboard goes on from the first row shown, not from a line gone.
  if (had_focus && first != nullptr) gtk_widget_child_focus(first->widget.get(), GTK_DIR_TAB_FORWARD);
}

// Only folded rows are removed; rows still shown stay.
void DownloadNotices::close_folded() {
  const bool had_focus = folded_dismiss_ != nullptr && gtk_widget_is_focus(folded_dismiss_);
  std::vector<RowId> closed;
  for (const auto& r : rows_) {
    if (r->folded) closed.push_back(r->id);
  }
  for (const RowId id : closed) remove(id);
  settle();
  if (had_focus) gtk_widget_child_focus(GTK_WIDGET(strip_), GTK_DIR_TAB_FORWARD);
}

void DownloadNotices::on_unfold(GtkButton*, gpointer data) {
  guarded("download unfold", [&] { static_cast<DownloadNotices*>(data)->unfold(); });
}

void DownloadNotices::on_close_folded(GtkButton*, gpointer data) {
  guarded("download close finished", [&] { static_cast<DownloadNotices*>(data)->close_folded(); });
}

// ---- a row's buttons ----

void DownloadNotices::on_cancel(GtkButton*, gpointer data) {
  guarded("download cancel", [&] {
    auto* row = static_cast<Row*>(data);
    // Once: the engine answers through cancelled(), which ends the row.
    auto action = std::exchange(row->cancel_action, nullptr);
    // Made insensitive so a second click cannot happen while the engine is still answering.
    gtk_widget_set_sensitive(row->cancel, FALSE);
    if (action) action();
  });
}

// The file is gone or another one took its place: the row says so, and
// stays as a failed one does.
void DownloadNotices::on_open(GtkButton*, gpointer data) {
  // end() marks the row failed with the missing-file text; the open and show buttons are hidden
  // because the saved file no longer holds.
  guarded("download open", [&] {
    auto* row = static_cast<Row*>(data);
    if (row->file && open_saved_file(*row->file)) return;
    row->owner->end(*row, row->owner->texts_.download_missing, DownloadRowState::failed);
    gtk_widget_hide(row->open);
    gtk_widget_hide(row->show);
  });
}

void DownloadNotices::on_show(GtkButton*, gpointer data) {
  guarded("download show", [&] {
    auto* row = static_cast<Row*>(data);
    if (row->file && show_saved_file(*row->file)) return;
    row->owner->end(*row, row->owner->texts_.download_missing, DownloadRowState::failed);
    gtk_widget_hide(row->open);
    gtk_widget_hide(row->show);
  });
}

void DownloadNotices::on_dismiss(GtkButton*, gpointer data) {
  // remove() destroys the row's widgets, this button among them, and frees the Row; nothing
  // follows it.
  guarded("download dismiss", [&] {
    auto* row = static_cast<Row*>(data);
    // The row and this button go with it: nothing of it is touched after.
    row->owner->remove(row->id);
  });
}

}  // namespace mirva::platform::gtk
