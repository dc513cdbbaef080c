// The floor for the start-up benchmark: a bare WebKitGTK window that loads the same
// page from a custom scheme, reading the files from disk, with no catalogue, no policy
// and no bridge. Prints the same figures as the host's start-up probe build.
//
//   bare-webview DIST_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "platform/gtk/render_node.h"
#include "platform/gtk/startup_probe.h"

namespace {

std::string dist_dir;

void serve_from_disk(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  GFile* file = g_file_new_for_path((dist_dir + path).c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  if (stream == nullptr) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = path.ends_with(".html")  ? "text/html"
                     : path.ends_with(".js")  ? "text/javascript"
                     : path.ends_with(".css") ? "text/css"
                                              : "application/octet-stream";
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, type);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bare-webview DIST_DIR\n", stderr);
    return 2;
  }
  dist_dir = argv[1];
  gtk_init(&argc, &argv);

  // Persistent data, like the host's, so the floor pays for the same storage set-up.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "bare-webview", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "bare-webview", nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "bare", serve_from_disk, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bare");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  tavix::gtk::install_startup_probe(content, window);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  // Drawn as the host draws it, so the two start-ups compare like with like.
  if (!tavix::gtk::gpu_render_node_present()) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), 1240, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
