// The native window: a GTK window hosting a WebKitGTK web view of the page.
// Built as a module that the program opens at run time, so that the program
// itself never links WebKitGTK. The page reaches the program only through
// HTTP: no script messages or functions are offered to it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

extern "C" {

// Whether a window can be shown at all (GTK finds a display).
__attribute__((visibility("default"))) int kovra_window_available() {
  return gtk_init_check(nullptr, nullptr) ? 1 : 0;
}

// Shows the window and runs the GTK loop on the calling thread until the
// window is closed. Returns 0 after a normal close, non-zero with `error`
// filled when the window could not be made.
__attribute__((visibility("default"))) int kovra_window_run(const char* title, const char* url, int width,
                                                             int height, int min_width, int min_height,
                                                             char* error, size_t error_len) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) {
    std::snprintf(error, error_len, "gtk_window_new failed");
    return 1;
  }
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GdkGeometry hints{};
  hints.min_width = min_width;
  hints.min_height = min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  GtkWidget* view = webkit_web_view_new();
  if (!view) {
    std::snprintf(error, error_len, "webkit_web_view_new failed");
    gtk_widget_destroy(window);
    return 1;
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // extern "C"
