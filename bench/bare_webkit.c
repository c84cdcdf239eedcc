/* The least WebKitGTK program: one window, one webview, one URL. The yardstick
 * for the shell's start-up time and memory.
 *
 * With BARE_WATCH_RESOURCES=1 in the environment it also listens to each
 * resource's start and end, as the least program that reports failed
 * resources would: what WebKit itself costs once someone watches them. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    g_print("loaded\n");
  }
}

static guint64 resources_failed;

static void on_resource_failed(WebKitWebResource *resource, GError *error, gpointer data) {
  (void)resource;
  (void)error;
  (void)data;
  resources_failed++;
}

static void on_resource_started(WebKitWebView *view, WebKitWebResource *resource, WebKitURIRequest *request,
                                gpointer data) {
  (void)view;
  (void)request;
  (void)data;
  g_signal_connect(resource, "failed", G_CALLBACK(on_resource_failed), NULL);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) {
    g_printerr("usage: bare_webkit URL\n");
    return 2;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  if (g_strcmp0(g_getenv("BARE_WATCH_RESOURCES"), "1") == 0) {
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_started), NULL);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
