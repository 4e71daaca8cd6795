// The native window: a GTK window hosting a WebKitGTK web view of the page.
// Built as a module that the program opens at run time, so that the program
// itself never links WebKitGTK. The page reaches the program only through
// HTTP: no script messages or functions are offered to it.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// The name the desktop knows the program by: the window's WM_CLASS (both
// parts) and, on Wayland, its application id. The desktop entry written by
// install-desktop-entry.sh names it as StartupWMClass and as its file name,
// so that the task switcher shows the entry's name and icon for the window.
constexpr const char* DESKTOP_NAME = "kovra-journal";
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// The folder this module was loaded from: the program folder, whose
// static/icons/ holds the icon at the sizes rendered by the build.
std::string module_dir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&module_dir), &info) == 0 || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Gives the window every size of the program's icon; without the files the
// window asks the icon theme for the entry's icon by name.
void set_window_icon(GtkWindow* window) {
  GList* icons = nullptr;
  std::string dir = module_dir() + "/static/icons/";
  for (int size : ICON_SIZES) {
    std::string file = dir + DESKTOP_NAME + "-" + std::to_string(size) + ".png";
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) icons = g_list_append(icons, pixbuf);
  }
  if (icons) {
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  } else {
    gtk_window_set_icon_name(window, DESKTOP_NAME);
  }
}

}  // namespace

namespace {

GtkWindow* toplevel_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  return top && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
}

void tell(WebKitDownload* download, GtkMessageType type, const char* text, const char* detail) {
  GtkWidget* dialog = gtk_message_dialog_new(toplevel_of(download), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text);
  if (detail) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// A web view saves a download into the home folder without a word; the
// window asks where instead, starting in the user's downloads folder with
// the name the page suggests, and confirms before replacing a file.
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  GtkWidget* chooser =
      gtk_file_chooser_dialog_new("Save the file", toplevel_of(download), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(fc, folder ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(fc, suggested && *suggested ? suggested : "download");
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(fc);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  gtk_widget_destroy(chooser);
  return TRUE;
}

// The page cannot see where the window saved the file: the window says it.
void on_download_finished(WebKitDownload* download, gpointer) {
  const gchar* uri = webkit_download_get_destination(download);
  gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
  tell(download, GTK_MESSAGE_INFO, "The file was saved.", path ? path : uri);
  g_free(path);
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  // Finished is emitted after failed too; the failure has been told.
  g_signal_handlers_disconnect_by_func(download, reinterpret_cast<gpointer>(on_download_finished), nullptr);
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  tell(download, GTK_MESSAGE_ERROR, "The file could not be saved.", error ? error->message : nullptr);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

namespace {

// The window of kovra_window_run, touched on the GTK thread only.
GtkWidget* shown_window = nullptr;

void forget_shown_window(GtkWidget*, gpointer) { shown_window = nullptr; }

gboolean present_shown_window(gpointer) {
  if (shown_window) gtk_window_present(GTK_WINDOW(shown_window));
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" {

// Raises the window from any thread: the work is queued onto the GTK loop.
__attribute__((visibility("default"))) void kovra_window_present() { g_idle_add(present_shown_window, nullptr); }

// Whether a window can be shown at all (GTK finds a display).
__attribute__((visibility("default"))) int kovra_window_available() {
  g_set_prgname(DESKTOP_NAME);
  if (!gtk_init_check(nullptr, nullptr)) return 0;
  // After the initialisation, which would set the class to "Kovra-journal".
  gdk_set_program_class(DESKTOP_NAME);
  return 1;
}

// Shows the window and runs the GTK loop on the calling thread until the
// window is closed. Returns 0 after a normal close, non-zero with `error`
// filled when the window could not be made.
__attribute__((visibility("default"))) int kovra_window_run(const char* title, const char* url, int width, int height,
                                                            int min_width, int min_height, char* error,
                                                            size_t error_len) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) {
    std::snprintf(error, error_len, "gtk_window_new failed");
    return 1;
  }
  gtk_window_set_title(GTK_WINDOW(window), title);
  set_window_icon(GTK_WINDOW(window));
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
  g_signal_connect(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), "download-started",
                   G_CALLBACK(on_download_started), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  shown_window = window;
  g_signal_connect(window, "destroy", G_CALLBACK(forget_shown_window), nullptr);
  gtk_main();
  return 0;
}

}  // extern "C"
