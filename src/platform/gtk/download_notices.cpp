#include "platform/gtk/download_notices.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>

#include "platform/gtk/language.h"
#include "platform/gtk/strip_style.h"

namespace mirva::platform::gtk {

namespace {

constexpr const char* kNoticesKey = "mirva-download-notices";
constexpr const char* kRowClass = "mirva-download-row";
// A file manager that does not answer in this time is as good as absent: the
// folder opens the plain way instead.
constexpr int kFileManagerTimeoutMs = 3000;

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

std::string file_uri(const std::filesystem::path& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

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
  if (uri.empty()) return;
  auto context = user_launch_context();
  g_app_info_launch_default_for_uri_async(uri.c_str(), context.get(), nullptr, on_launched, g_strdup(uri.c_str()));
}

struct ShowRequest {
  std::string file;
  std::string folder;
};

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
  guarded("show in folder", [&] {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return;
    }
    GErrorPtr error(raw);
    launch_default(request->folder);
  });
}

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

void set_failure(GtkLabel* label, bool failure) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(label));
  if (failure) {
    gtk_style_context_add_class(style, "failure");
  } else {
    gtk_style_context_remove_class(style, "failure");
  }
}

}  // namespace

std::vector<std::size_t> rows_to_drop(const std::vector<bool>& running, std::size_t max_rows) {
  std::vector<std::size_t> drop;
  std::size_t kept = running.size();
  for (std::size_t i = 0; i < running.size() && kept >= max_rows; ++i) {
    if (running[i]) continue;
    drop.push_back(i);
    --kept;
  }
  return drop;
}

std::string progress_text(std::uint64_t received, std::optional<std::uint64_t> total) {
  GCharPtr done(g_format_size(received));
  if (!total || *total == 0 || *total < received) return done.get();
  GCharPtr all(g_format_size(*total));
  return std::string(done.get()) + " / " + all.get();
}

bool open_saved_file(const SavedFile& file) {
  if (!still_there(file)) return false;
  launch_default(file_uri(file.path));
  return true;
}

bool show_saved_file(const SavedFile& file) {
  if (!still_there(file)) return false;
  const std::string uri = file_uri(file.path);
  if (uri.empty()) return false;
  auto* request = new ShowRequest{uri, file_uri(file.path.parent_path())};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, request);
  return true;
}

// ---- DownloadNotices ----

DownloadNotices& DownloadNotices::of(GtkBox* strip, const UiTexts& texts) {
  auto* notices = static_cast<DownloadNotices*>(g_object_get_data(G_OBJECT(strip), kNoticesKey));
  if (notices != nullptr) return *notices;
  notices = new DownloadNotices(strip, texts);
  g_object_set_data_full(G_OBJECT(strip), kNoticesKey, notices, [](gpointer p) {
    guarded("download notices", [&] { delete static_cast<DownloadNotices*>(p); });
  });
  return *notices;
}

DownloadNotices::DownloadNotices(GtkBox* strip, const UiTexts& texts) : strip_(strip), texts_(texts) {
  style_strip(GTK_WIDGET(strip), kRowClass, kCss);
}

// The strip is going: GTK has destroyed the rows with it. Their references
// are all that is left to give back.
DownloadNotices::~DownloadNotices() = default;

DownloadNotices::Row* DownloadNotices::find(RowId id) {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [id](const auto& r) { return r->id == id; });
  return it != rows_.end() ? it->get() : nullptr;
}

DownloadNotices::RowId DownloadNotices::add(const std::string& name, std::function<void()> cancel) {
  std::vector<bool> running;
  running.reserve(rows_.size());
  for (const auto& r : rows_) running.push_back(r->running);
  std::vector<RowId> dropped;
  for (const std::size_t i : rows_to_drop(running)) dropped.push_back(rows_[i]->id);
  for (const RowId id : dropped) remove(id);

  auto row = std::make_unique<Row>();
  Row& r = *row;
  r.owner = this;
  r.id = next_id_++;
  r.cancel_action = std::move(cancel);

  GtkWidget* box = named(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12), "download-row");
  r.widget = retain(box);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), kRowClass);

  GtkWidget* label = named(gtk_label_new(name.c_str()), "download-name");
  r.name = GTK_LABEL(label);
  gtk_label_set_ellipsize(r.name, PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(r.name, 0);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_widget_set_tooltip_text(label, name.c_str());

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

  for (GtkWidget* child : {label, bar, status, r.cancel, r.open, r.show, dismiss}) {
    gtk_box_pack_start(GTK_BOX(box), child, child == label, child == label, 0);
    if (child != r.open && child != r.show && child != dismiss) gtk_widget_show(child);
  }
  // The same row, dismissed or not, until the download is over.
  gtk_widget_set_no_show_all(r.open, TRUE);
  gtk_widget_set_no_show_all(r.show, TRUE);
  gtk_widget_set_no_show_all(dismiss, TRUE);

  g_signal_connect(r.cancel, "clicked", G_CALLBACK(on_cancel), &r);
  g_signal_connect(r.open, "clicked", G_CALLBACK(on_open), &r);
  g_signal_connect(r.show, "clicked", G_CALLBACK(on_show), &r);
  g_signal_connect(dismiss, "clicked", G_CALLBACK(on_dismiss), &r);

  gtk_box_pack_start(strip_, box, FALSE, FALSE, 0);
  gtk_widget_show(box);
  gtk_label_set_text(r.status, progress_text(0, std::nullopt).c_str());
  rows_.push_back(std::move(row));
  return r.id;
}

void DownloadNotices::progress(RowId id, std::uint64_t received, std::optional<std::uint64_t> total) {
  Row* r = find(id);
  if (r == nullptr || !r->running) return;
  if (total && *total > 0 && received <= *total) {
    gtk_progress_bar_set_fraction(r->bar, static_cast<double>(received) / static_cast<double>(*total));
  } else {
    gtk_progress_bar_pulse(r->bar);
  }
  gtk_label_set_text(r->status, progress_text(received, total).c_str());
}

void DownloadNotices::end(Row& row, const std::string& status, bool failure) {
  row.running = false;
  row.cancel_action = nullptr;
  gtk_widget_hide(row.cancel);
  gtk_widget_hide(GTK_WIDGET(row.bar));
  gtk_label_set_text(row.status, status.c_str());
  set_failure(row.status, failure);
  gtk_widget_show(row.dismiss);
}

void DownloadNotices::finished(RowId id, const std::filesystem::path& file) {
  Row* r = find(id);
  if (r == nullptr || !r->running) return;
  // The name it really got ("rapport (1).pdf" when "rapport.pdf" was taken).
  const std::string name = file.filename().string();
  gtk_label_set_text(r->name, name.c_str());
  gtk_widget_set_tooltip_text(GTK_WIDGET(r->name), file.c_str());
  r->file = saved_file(file);
  end(*r, texts_.download_done, false);
  if (r->file) {
    gtk_widget_show(r->open);
    gtk_widget_show(r->show);
  }
}

void DownloadNotices::failed(RowId id) { failed(id, texts_.download_failed); }

void DownloadNotices::failed(RowId id, const std::string& status) {
  if (Row* r = find(id); r != nullptr && r->running) end(*r, status, true);
}

void DownloadNotices::cancelled(RowId id) {
  if (Row* r = find(id); r != nullptr && r->running) end(*r, texts_.download_cancelled, false);
}

void DownloadNotices::remove(RowId id) {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [id](const auto& r) { return r->id == id; });
  if (it == rows_.end()) return;
  std::unique_ptr<Row> row = std::move(*it);
  rows_.erase(it);
  gtk_widget_destroy(row->widget.get());
}

void DownloadNotices::on_cancel(GtkButton*, gpointer data) {
  guarded("download cancel", [&] {
    auto* row = static_cast<Row*>(data);
    // Once: the engine answers through cancelled(), which ends the row.
    auto action = std::exchange(row->cancel_action, nullptr);
    gtk_widget_set_sensitive(row->cancel, FALSE);
    if (action) action();
  });
}

void DownloadNotices::on_open(GtkButton*, gpointer data) {
  guarded("download open", [&] {
    auto* row = static_cast<Row*>(data);
    if (row->file && open_saved_file(*row->file)) return;
    row->owner->end(*row, row->owner->texts_.download_missing, true);
    gtk_widget_hide(row->open);
    gtk_widget_hide(row->show);
  });
}

void DownloadNotices::on_show(GtkButton*, gpointer data) {
  guarded("download show", [&] {
    auto* row = static_cast<Row*>(data);
    if (row->file && show_saved_file(*row->file)) return;
    row->owner->end(*row, row->owner->texts_.download_missing, true);
    gtk_widget_hide(row->open);
    gtk_widget_hide(row->show);
  });
}

void DownloadNotices::on_dismiss(GtkButton*, gpointer data) {
  guarded("download dismiss", [&] {
    auto* row = static_cast<Row*>(data);
    // The row and this button go with it: nothing of it is touched after.
    row->owner->remove(row->id);
  });
}

}  // namespace mirva::platform::gtk
