// The least a web-view window can do: open, load a page, run its script.
// Prints "ready" once the page's script has reported and runs on until it is
// killed, so that what it spent can be read beside the launcher.
//
//   webkit_reference                one line of text (the start-up reference)
//   webkit_reference PAGE.html      that file at the launcher's window size
//                                   (the page memory reference)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ready",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     std::puts("ready");
                     std::fflush(stdout);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  if (argc > 1) {
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (!uri) return 1;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><body style='background:#13161b;color:#fff'><h1>Velorum</h1>"
                              "<script>requestAnimationFrame(function() { "
                              "window.webkit.messageHandlers.ready.postMessage(''); })</script>",
                              "about:blank");
  }
  gtk_main();
  return 1;
}
