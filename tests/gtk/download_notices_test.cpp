// A window's download notices as GTK draws them, without a web engine, on
// an X server of the test's own: finished rows folding into one line and
// opening again, running and failed ones staying, a blocked row and the one
// that takes its place; and how progress reads.
#include "platform/gtk/download_notices.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "e2e/session.h"

namespace mirva::platform::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RowId = DownloadNotices::RowId;

// ---- what needs no display ----

std::string size_text(guint64 bytes) {
  char* text = g_format_size(bytes);
  std::string out = text;
  g_free(text);
  return out;
}

TEST(ProgressText, BytesOfTheTotalWhenTheTotalMakesSense) {
  EXPECT_EQ(progress_text(1500000, 3000000), size_text(1500000) + " / " + size_text(3000000));
  EXPECT_EQ(progress_text(0, 10), size_text(0) + " / " + size_text(10));
  // Unknown, zero, or smaller than what came already: just what came.
  EXPECT_EQ(progress_text(1500000, std::nullopt), size_text(1500000));
  EXPECT_EQ(progress_text(1500000, 0), size_text(1500000));
  EXPECT_EQ(progress_text(1500000, 1000), size_text(1500000));
}

// ---- the strip in a window ----

// The shell's words (shell.cpp), those the strip shows.
UiTexts french() {
  UiTexts t;
  t.download_cancel = "Annuler";
  t.download_open = "Ouvrir";
  t.download_show_in_folder = "Afficher dans le dossier";
  t.download_dismiss = "Fermer";
  t.download_done = "Terminé";
  t.download_failed = "Échec du téléchargement";
  t.download_cancelled = "Annulé";
  t.download_folded_one = "1 téléchargement terminé";
  t.download_folded_many = "{n} téléchargements terminés";
  t.download_folded_show = "Afficher les téléchargements terminés";
  t.download_folded_close = "Fermer les téléchargements terminés";
  t.download_blocked = "Téléchargement bloqué";
  return t;
}

// Short, so the tests wait little; they wait for what they check, never
// for this.
constexpr auto kFoldAfter = 150ms;

// Runs the loop until `done` holds; false after `timeout`.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (g_main_context_iteration(nullptr, FALSE) == FALSE) g_usleep(2000);
  }
  return true;
}

void collect(GtkWidget* widget, const char* name, std::vector<GtkWidget*>& out) {
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) out.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c != nullptr; c = c->next) collect(GTK_WIDGET(c->data), name, out);
  g_list_free(children);
}

GtkWidget* part(GtkWidget* root, const char* name) {
  std::vector<GtkWidget*> found;
  collect(root, name, found);
  return found.empty() ? nullptr : found.front();
}

std::string text_of(GtkWidget* label) { return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : ""; }

bool shown(GtkWidget* widget) { return widget != nullptr && gtk_widget_is_visible(widget); }

// One row as a person sees it.
struct Seen {
  std::string name;
  std::string status;
  std::string reason;
  bool cancel = false, open = false, dismiss = false;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.name << " | " << s.status << " | " << s.reason << (s.cancel ? " | Annuler" : "")
      << (s.open ? " | Ouvrir" : "") << (s.dismiss ? " | Fermer" : "") << "}";
}

class Strip : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 320);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* page = gtk_label_new("");
    gtk_widget_set_vexpand(page, TRUE);
    strip_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_pack_start(GTK_BOX(box), page, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(strip_), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(window_);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(window_); }));
    pointer_away();
    notices_ = &DownloadNotices::of(strip_, french(), kFoldAfter);
    folder_ = fs::temp_directory_path() / ("mirva-notices-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }

  void TearDown() override {
    gtk_widget_destroy(window_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // A download that ran and finished into a file of its own.
  RowId done(const std::string& name) {
    const RowId id = notices_->add(name, nullptr);
    std::ofstream(folder_ / name) << "contenu\n";
    notices_->finished(id, folder_ / name);
    return id;
  }

  [[nodiscard]] std::vector<Seen> rows() const {
    std::vector<GtkWidget*> found;
    collect(GTK_WIDGET(strip_), "download-row", found);
    std::vector<Seen> out;
    for (GtkWidget* w : found) {
      if (!shown(w)) continue;
      out.push_back({text_of(part(w, "download-name")), text_of(part(w, "download-status")),
                     shown(part(w, "download-reason")) ? text_of(part(w, "download-reason")) : "",
                     shown(part(w, "download-cancel")), shown(part(w, "download-open")),
                     shown(part(w, "download-dismiss"))});
    }
    return out;
  }

  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& r : rows()) out.push_back(r.name);
    return out;
  }

  // The folded line's words, empty when it does not show.
  [[nodiscard]] std::string folded() const {
    GtkWidget* line = part(GTK_WIDGET(strip_), "download-folded");
    if (!shown(line)) return "";
    GtkWidget* show = part(line, "download-folded-show");
    return show != nullptr ? gtk_button_get_label(GTK_BUTTON(show)) : "?";
  }

  [[nodiscard]] GtkWidget* folded_button(const char* name) const { return part(GTK_WIDGET(strip_), name); }

  // The strip's rows, hidden ones too: what the strip holds.
  [[nodiscard]] std::size_t held() const {
    std::vector<GtkWidget*> found;
    collect(GTK_WIDGET(strip_), "download-row", found);
    return found.size();
  }

  void pointer_at(int x, int y) {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_warp(pointer, gtk_widget_get_screen(window_), x, y);
    gdk_display_sync(display);
  }
  void pointer_away() { pointer_at(1500, 1100); }
  void pointer_on_strip() {
    EXPECT_TRUE(run_until([&] { return laid_out(); }));
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window_), &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(strip_), &a);
    pointer_at(x + a.x + a.width / 2, y + a.y + a.height / 2);
  }

  // Every row and line that shows has its place on screen.
  [[nodiscard]] bool laid_out() const {
    GList* children = gtk_container_get_children(GTK_CONTAINER(strip_));
    bool all = true;
    for (GList* c = children; c != nullptr; c = c->next) {
      auto* w = GTK_WIDGET(c->data);
      if (shown(w) && (!gtk_widget_get_mapped(w) || gtk_widget_get_allocated_height(w) <= 1)) all = false;
    }
    g_list_free(children);
    return all;
  }

  // The window as drawn, into the screenshots' folder.
  fs::path picture(const std::string& name) const {
    EXPECT_TRUE(run_until([&] { return laid_out(); }));
    const fs::path file = fs::path(MIRVA_SCREENSHOT_DIR) / (name + ".png");
    fs::create_directories(file.parent_path());
    const int width = gtk_widget_get_allocated_width(window_);
    const int height = gtk_widget_get_allocated_height(window_);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window_, cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    return file;
  }

  GtkWidget* window_ = nullptr;
  GtkBox* strip_ = nullptr;
  DownloadNotices* notices_ = nullptr;
  fs::path folder_;
};

TEST_F(Strip, FinishedRowsFoldIntoOneLineRunningAndFailedOnesStay) {
  notices_->add("archive.zip", nullptr);
  done("rapport.pdf");
  const RowId broken = notices_->add("coupe.bin", nullptr);
  notices_->failed(broken);
  done("notes.txt");
  // Just finished: open, with their buttons.
  EXPECT_EQ(names(), (std::vector<std::string>{"archive.zip", "rapport.pdf", "coupe.bin", "notes.txt"}));
  EXPECT_EQ(rows()[1], (Seen{"rapport.pdf", "Terminé", "", false, true, true}));
  EXPECT_EQ(folded(), "");

  ASSERT_TRUE(run_until([&] { return !folded().empty(); }));
  ASSERT_TRUE(run_until([&] { return folded() == "2 téléchargements terminés"; })) << folded();
  EXPECT_EQ(names(), (std::vector<std::string>{"archive.zip", "coupe.bin"}));
  EXPECT_EQ(rows()[0].status, size_text(0));
  EXPECT_TRUE(rows()[0].cancel);
  EXPECT_EQ(rows()[1], (Seen{"coupe.bin", "Échec du téléchargement", "", false, false, true}));
  // Above the rows: it stands for the oldest ones.
  GList* children = gtk_container_get_children(GTK_CONTAINER(strip_));
  EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(children->data)), "download-folded");
  g_list_free(children);
  EXPECT_EQ(held(), 4u);
}

TEST_F(Strip, OneFinishedRowReadsInTheSingular) {
  done("rapport.pdf");
  ASSERT_TRUE(run_until([&] { return !folded().empty(); }));
  EXPECT_EQ(folded(), "1 téléchargement terminé");
  EXPECT_TRUE(rows().empty());
}

TEST_F(Strip, TheFoldedLineOpensTheListAgainUntilItFoldsAgain) {
  done("rapport.pdf");
  done("notes.txt");
  ASSERT_TRUE(run_until([&] { return folded() == "2 téléchargements terminés"; }));
  // From the keyboard: the line takes the focus and Enter activates it
  // (the button shows itself pressed for a moment first).
  GtkWidget* show = folded_button("download-folded-show");
  ASSERT_TRUE(gtk_widget_get_can_focus(show));
  gtk_widget_grab_focus(show);
  gtk_widget_activate(show);
  ASSERT_TRUE(run_until([&] { return folded().empty(); }));
  EXPECT_EQ(rows(), (std::vector<Seen>{{"rapport.pdf", "Terminé", "", false, true, true},
                                       {"notes.txt", "Terminé", "", false, true, true}}));
  // The keyboard goes on from the first row, not from the line gone.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
  ASSERT_NE(focus, nullptr);
  EXPECT_STREQ(gtk_widget_get_name(focus), "download-open");
  EXPECT_TRUE(gtk_widget_is_ancestor(focus, GTK_WIDGET(strip_)));

  // Nothing folds while the focus is in the strip; once it left, they fold again.
  const auto due = std::chrono::steady_clock::now() + 2 * kFoldAfter;
  run_until([&] { return std::chrono::steady_clock::now() > due; });
  EXPECT_EQ(folded(), "");
  EXPECT_EQ(rows().size(), 2u);
  gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
  ASSERT_TRUE(run_until([&] { return folded() == "2 téléchargements terminés"; })) << folded();
  EXPECT_TRUE(rows().empty());

  // A click (no focus taken) opens it the same way.
  gtk_button_clicked(GTK_BUTTON(folded_button("download-folded-show")));
  EXPECT_EQ(names(), (std::vector<std::string>{"rapport.pdf", "notes.txt"}));
  ASSERT_TRUE(run_until([&] { return folded() == "2 téléchargements terminés"; }));
}

TEST_F(Strip, NothingFoldsUnderThePointer) {
  done("rapport.pdf");
  pointer_on_strip();
  const auto due = std::chrono::steady_clock::now() + 2 * kFoldAfter;
  run_until([&] { return std::chrono::steady_clock::now() > due; });
  EXPECT_EQ(folded(), "");
  EXPECT_EQ(names(), std::vector<std::string>{"rapport.pdf"});
  pointer_away();
  ASSERT_TRUE(run_until([&] { return folded() == "1 téléchargement terminé"; }));
}

TEST_F(Strip, TheFoldedLinesCloseTakesAwayTheRowsItStandsFor) {
  done("rapport.pdf");
  done("notes.txt");
  ASSERT_TRUE(run_until([&] { return folded() == "2 téléchargements terminés"; }));
  notices_->add("archive.zip", nullptr);
  done("recent.txt");  // open for a while yet
  EXPECT_EQ(names(), (std::vector<std::string>{"archive.zip", "recent.txt"}));
  gtk_button_clicked(GTK_BUTTON(folded_button("download-folded-dismiss")));
  EXPECT_EQ(folded(), "");
  EXPECT_EQ(names(), (std::vector<std::string>{"archive.zip", "recent.txt"}));
  EXPECT_EQ(held(), 2u);
  // The recent one folds in its turn, alone.
  ASSERT_TRUE(run_until([&] { return folded() == "1 téléchargement terminé"; }));
  EXPECT_EQ(names(), std::vector<std::string>{"archive.zip"});
}

TEST_F(Strip, ACancelledRowGoesInsteadOfFolding) {
  const RowId id = notices_->add("gros.bin", nullptr);
  notices_->cancelled(id);
  EXPECT_EQ(rows(), (std::vector<Seen>{{"gros.bin", "Annulé", "", false, false, true}}));
  ASSERT_TRUE(run_until([&] { return held() == 0; }));
  EXPECT_EQ(folded(), "");
}

TEST_F(Strip, FoldedRowsCountInTheBoundAndGoBeforeFailedOnes) {
  const RowId broken = notices_->add("coupe.bin", nullptr);
  notices_->failed(broken);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) done(name);
  ASSERT_TRUE(run_until([&] { return folded() == "3 téléchargements terminés"; }));
  // The fifth row pushes out the oldest finished one, never the failed one.
  notices_->add("d.txt", nullptr);
  EXPECT_EQ(held(), kMaxDownloadRows);
  EXPECT_EQ(folded(), "2 téléchargements terminés");
  EXPECT_EQ(names(), (std::vector<std::string>{"coupe.bin", "d.txt"}));
  gtk_button_clicked(GTK_BUTTON(folded_button("download-folded-show")));
  EXPECT_EQ(names(), (std::vector<std::string>{"coupe.bin", "b.txt", "c.txt", "d.txt"}));
}

TEST_F(Strip, ABlockedRowSaysWhyOnOneLineAndStays) {
  const RowId first =
      notices_->blocked("rapport.pdf", "Le téléchargement n'a pas été demandé par un clic.\nDétails : aucun");
  EXPECT_EQ(rows(), (std::vector<Seen>{{"rapport.pdf", "Téléchargement bloqué",
                                        "Le téléchargement n'a pas été demandé par un clic.", false, false, true}}));
  done("notes.txt");
  ASSERT_TRUE(run_until([&] { return folded() == "1 téléchargement terminé"; }));
  EXPECT_EQ(names(), std::vector<std::string>{"rapport.pdf"});
  picture("gtk-download-blocked");

  // The next one takes its place, as the newest row; the strip never holds two.
  notices_->add("archive.zip", nullptr);
  const RowId second = notices_->blocked("export.csv", "Cette page n'a pas le droit de télécharger.");
  EXPECT_NE(second, first);
  EXPECT_EQ(names(), (std::vector<std::string>{"archive.zip", "export.csv"}));
  EXPECT_EQ(rows()[1].reason, "Cette page n'a pas le droit de télécharger.");
  EXPECT_EQ(rows()[1].status, "Téléchargement bloqué");
  for (int i = 0; i < 1000; ++i) notices_->blocked("f" + std::to_string(i) + ".txt", "Encore.");
  EXPECT_EQ(names(), (std::vector<std::string>{"archive.zip", "f999.txt"}));
  EXPECT_EQ(held(), 3u);
  // A reason of any length or bytes stays one valid line.
  notices_->blocked("g.txt", std::string(100000, 'x') + "\xff\xfe");
  const std::string reason = rows()[1].reason;
  EXPECT_LE(reason.size(), kMaxBlockedReasonBytes);
  EXPECT_TRUE(g_utf8_validate(reason.c_str(), static_cast<gssize>(reason.size()), nullptr));

  // Its own « Fermer » takes it away.
  std::vector<GtkWidget*> found;
  collect(GTK_WIDGET(strip_), "download-row", found);
  gtk_button_clicked(GTK_BUTTON(part(found.back(), "download-dismiss")));
  EXPECT_EQ(names(), std::vector<std::string>{"archive.zip"});
}

TEST_F(Strip, TheFoldedLinesButtonsHaveFrenchNames) {
  done("rapport.pdf");
  done("notes.txt");
  ASSERT_TRUE(run_until([&] { return !folded().empty(); }));
  ASSERT_TRUE(run_until([&] { return folded() == "2 téléchargements terminés"; }));
  AtkObject* show = gtk_widget_get_accessible(folded_button("download-folded-show"));
  AtkObject* close = gtk_widget_get_accessible(folded_button("download-folded-dismiss"));
  EXPECT_STREQ(atk_object_get_name(show), "2 téléchargements terminés");
  EXPECT_STREQ(atk_object_get_description(show), "Afficher les téléchargements terminés");
  EXPECT_EQ(atk_object_get_role(show), ATK_ROLE_PUSH_BUTTON);
  EXPECT_STREQ(atk_object_get_name(close), "Fermer");
  EXPECT_STREQ(atk_object_get_description(close), "Fermer les téléchargements terminés");
  // A running row beside it, for the picture.
  const RowId running = notices_->add("archive-2024.zip", nullptr);
  notices_->progress(running, 204800, 52428800);
  picture("gtk-download-folded");
}

}  // namespace
}  // namespace mirva::platform::gtk

// Each test in a process of its own (ctest), on an X server of its own.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  mirva::e2e::set_failure_reporter([](const std::string& what) { ADD_FAILURE() << what; });
  mirva::e2e::PrivateHome home("mirva-notices", {.url_recorder = false});
  mirva::e2e::Xvfb xvfb;
  if (!xvfb.running()) return 1;
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  if (gtk_init_check(&argc, &argv) == FALSE) {
    std::fprintf(stderr, "no display at %s\n", xvfb.display().c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
