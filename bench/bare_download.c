/* The least WebKitGTK download: one web context saving one URL to one file,
 * no window, no policy, no progress shown. The yardstick for what WebKitGTK's
 * own download path (network process, then the file) allows the shell. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char *destination;
static int status = 1;

static gboolean on_decide_destination(WebKitDownload *download, gchar *suggested, gpointer data) {
  (void)suggested;
  (void)data;
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, destination);
  return TRUE;
}

static void on_failed(WebKitDownload *download, GError *error, gpointer data) {
  (void)download;
  (void)data;
  g_printerr("failed: %s\n", error->message);
  status = 1;
}

static void on_finished(WebKitDownload *download, gpointer data) {
  (void)data;
  if (status != 1 || webkit_download_get_received_data_length(download) > 0) status = 0;
  gtk_main_quit();
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) {
    g_printerr("usage: bare_download URL FILE-URI\n");
    return 2;
  }
  destination = argv[2];
  WebKitWebContext *context = webkit_web_context_new();
  WebKitDownload *download = webkit_web_context_download_uri(context, argv[1]);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), NULL);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), NULL);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), NULL);
  gtk_main();
  return status;
}
