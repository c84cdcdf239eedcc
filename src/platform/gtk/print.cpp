// Printing: the system's print dialog for the window's page, at the user's
// word (Ctrl+P, the menu) or at the page's `window.print()` when the user
// has just acted in the top document.
//
// WebKit's own handling of `window.print()` runs a modal dialog in a loop of
// its own, for any frame, as often as it is called: a page (or an ad frame)
// that calls it again after each Escape holds the window for ever, and while
// that loop runs the window's close request, Ctrl+Q and SIGTERM go nowhere.
// So the engine answers every `print` request itself. The dialog is the
// system's, attached to the window but neither modal nor run in a loop of its
// own: the window keeps answering, and closing it takes the dialog along.
// The page is printed once the dialog is answered, with what was chosen.
//
// Which frame calls `window.print()` WebKit does not say. The top document's
// page-world wrapper (permission_asks.js) tells the isolated world just
// before it prints, and that world tells it here ("print"); a frame has no
// such wrapper. Its isolated world also tells each real input of the user in
// the top document (`isTrusted`), which a page cannot make up.
#include <gtk/gtkunixprint.h>

#include "platform/gtk/engine_impl.h"

namespace mirva::platform::gtk {

namespace {

// How long the user's own input lets the page print: a click's handler
// prints at once, or after a short step of its own.
constexpr gint64 kActivationLife = 2 * G_USEC_PER_SEC;

constexpr const char* kPrintHeld = "mirva-print-held";

// Gives back the reference that kept a print operation going, once.
void release_print(WebKitPrintOperation* operation) {
  if (g_object_get_data(G_OBJECT(operation), kPrintHeld) == nullptr) return;
  g_object_set_data(G_OBJECT(operation), kPrintHeld, nullptr);
  g_object_unref(operation);
}

void on_print_finished(WebKitPrintOperation* operation, gpointer) {
  guarded("print finished", [&] { release_print(operation); });
}

// The dialog's way back to its window, which may be gone by its answer.
struct PrintDialogOwner {
  WebKitEngine* engine;
  std::weak_ptr<int> alive;
  std::string label;
};

void print_with(WebWindow& w, GtkPrintUnixDialog* dialog) {
  GObjectPtr<GtkPrintSettings> settings(gtk_print_unix_dialog_get_settings(dialog));
  if (!settings) return;
  // The chosen printer is found again by its name when the page is sent.
  if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog)) {
    gtk_print_settings_set_printer(settings.get(), gtk_printer_get_name(printer));
  }
  w.print_settings = retain(settings.get());
  auto operation = adopt(webkit_print_operation_new(w.view.get()));
  webkit_print_operation_set_print_settings(operation.get(), settings.get());
  if (GtkPageSetup* setup = gtk_print_unix_dialog_get_page_setup(dialog)) {
    webkit_print_operation_set_page_setup(operation.get(), setup);
  }
  // Printing goes on after the dialog, while the page is laid out and sent:
  // the operation is kept until it is finished (or failed, which finishes it
  // too).
  g_object_set_data(G_OBJECT(operation.get()), kPrintHeld, GINT_TO_POINTER(1));
  g_object_ref(operation.get());
  g_signal_connect(operation.get(), "finished", G_CALLBACK(on_print_finished), nullptr);
  webkit_print_operation_print(operation.get());
}

void on_print_response(GtkDialog* dialog, gint response, gpointer data) {
  guarded("print answer", [&] {
    auto* owner = static_cast<PrintDialogOwner*>(data);
    WebWindow* w = owner->alive.expired() ? nullptr : owner->engine->find_window(owner->label);
    if (w != nullptr && w->print_dialog == GTK_WIDGET(dialog)) {
      w->print_dialog = nullptr;
      if (response == GTK_RESPONSE_OK) {
        print_with(*w, GTK_PRINT_UNIX_DIALOG(dialog));
      } else {
        w->print_cancelled_at = g_get_monotonic_time();
      }
    }
  });
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

GObjectPtr<GtkPrintSettings> starting_settings(WebWindow& w) {
  if (const auto& file = w.engine->options().print_to_file; !file.empty()) {
    auto settings = adopt(gtk_print_settings_new());
    GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    // GTK names its file printer in the user's language.
    gtk_print_settings_set_printer(settings.get(), g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    if (uri) gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
    return settings;
  }
  return w.print_settings ? retain(w.print_settings.get()) : GObjectPtr<GtkPrintSettings>();
}

void open_print_dialog(WebWindow& w) {
  if (w.print_dialog != nullptr) {
    gtk_window_present(GTK_WINDOW(w.print_dialog));
    return;
  }
  GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, w.window.get());
  auto* print = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_print_unix_dialog_set_embed_page_setup(print, TRUE);
  gtk_print_unix_dialog_set_manual_capabilities(
      print,
      GtkPrintCapabilities(GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
                           GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_COPIES |
                           GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_SCALE));
  if (auto settings = starting_settings(w)) gtk_print_unix_dialog_set_settings(print, settings.get());
  gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_print_response),
      new PrintDialogOwner{w.engine, w.engine->alive_token(), w.label},
      [](gpointer p, GClosure*) { delete static_cast<PrintDialogOwner*>(p); }, GConnectFlags(0));
  // Gone with its window before any answer: nothing of it is kept.
  w.print_dialog = dialog;
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

// The page asks to be printed. Answered here in every case: WebKit's own
// answer is the modal loop above.
gboolean on_print_request(WebKitWebView* view, WebKitPrintOperation*, gpointer data) {
  guarded("page print", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    const gint64 now = g_get_monotonic_time();
    // The word is taken whatever the outcome: each call gets one.
    const bool top_document = take_page_ask(w, "print");
    const bool user = w.activation_at != 0 && now - w.activation_at <= kActivationLife;
    // The user just said no: the page does not ask again at once.
    const gint64 pause = static_cast<gint64>(w.engine->options().print_pause_after_cancel.count()) * 1000;
    const bool after_cancel = w.print_cancelled_at != 0 && now - w.print_cancelled_at < pause;
    if (!top_document || !user || after_cancel || w.print_dialog != nullptr) {
      w.engine->host().refused(w.label, PageRefusal{PageRefusal::Kind::print, view_uri(view)});
      return;
    }
    // One input, one dialog.
    w.activation_at = 0;
    print_page(w);
  });
  return TRUE;
}

}  // namespace

void watch_print(WebWindow& w) { connect_signal(w, w.view.get(), "print", on_print_request); }

void print_page(WebWindow& w) {
  // From the loop, never inside the dispatch of the key or request that
  // asked for it.
  w.engine->post([engine = w.engine, label = w.label] {
    if (WebWindow* win = engine->find_window(label)) open_print_dialog(*win);
  });
}

void close_print_dialog(WebWindow& w) {
  if (GtkWidget* dialog = std::exchange(w.print_dialog, nullptr)) gtk_widget_destroy(dialog);
}

}  // namespace mirva::platform::gtk
