#include "platform/gtk/app_window.h"

#include <memory>
#include <string>

#include "app_identity.h"
#include "platform/gtk/command_bridge.h"
#include "platform/gtk/navigation_guard.h"
#include "platform/gtk/render_node.h"
#include "platform/gtk/scheme_handler.h"
#include "platform/gtk/window_icon.h"

namespace tavix::gtk {
namespace {

std::string user_directory(const char* base) {
  std::unique_ptr<gchar, decltype(&g_free)> path(
      g_build_filename(base, identity::kApplicationId, nullptr), &g_free);
  return path.get();
}

/// The page's script engine lets 32 MiB of garbage pile up between collections by
/// default, a budget sized for large sites. The interface's own heap is a few MiB, while
/// a transfer leaves 40 to 130 KiB of strings behind per 16 KiB chunk, so that budget
/// alone keeps about 30 MiB of dead strings in the web process at its peak; with 2 MiB
/// the young collections come more often and cost no measurable time. JavaScriptCore
/// reads its options from the environment the web process inherits; one the user set is kept.
void limit_script_garbage() {
  constexpr char kCollectionBudgetBytes[] = "2097152";
  g_setenv("JSC_largeHeapSize", kCollectionBudgetBytes, FALSE);
}

WebKitWebContext* create_web_context() {
  limit_script_garbage();
  // Local storage and the rest of the webview's data outlive restarts, per user.
  const std::string data_dir = user_directory(g_get_user_data_dir());
  const std::string cache_dir = user_directory(g_get_user_cache_dir());
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

constexpr char kCrashPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Tavix</title></head>
<body style="font: 15px sans-serif; margin: 3em; line-height: 1.6">
<p>页面意外停止运行。请关闭窗口并重新打开 Tavix 客户端。</p>
<p>The page stopped unexpectedly. Close the window and start Tavix Client again.</p>
</body></html>
)";

void apply_window_configuration(GtkWindow* window) {
  gtk_widget_set_name(GTK_WIDGET(window), identity::kWindowLabel);
  gtk_window_set_title(window, identity::kWindowTitle);
  gtk_window_set_default_size(window, identity::kWindowWidth, identity::kWindowHeight);
  GdkGeometry minimum{};
  minimum.min_width = identity::kWindowMinWidth;
  minimum.min_height = identity::kWindowMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
}

}  // namespace

AppWindow::AppWindow(const AppContext& context, WindowOptions options) {
  web_context_ = create_web_context();
  register_app_scheme(web_context_, context.catalog);
  if (options.controlled_by_automation)
    webkit_web_context_set_automation_allowed(web_context_, TRUE);

  content_manager_ = webkit_user_content_manager_new();
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content_manager_,
      "is-controlled-by-automation", options.controlled_by_automation, nullptr));
  g_object_ref_sink(web_view_);
  // Composited on a software GL every repaint costs the web process tens of milliseconds
  // of CPU (a progress text redrawn during a transfer takes a core); drawn without
  // compositing it costs about one.
  if (!gpu_render_node_present()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(web_view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  install_command_bridge(web_view_, context.catalog.data().shell_scripts, options.services);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  apply_window_configuration(window_);
  apply_window_icon(window_);
  install_navigation_guard(web_view_, window_);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   this);
  // The overlay carries the download notices over the bottom of the page.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web_view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  downloads_ = std::make_unique<DownloadHandler>(web_context_, GTK_OVERLAY(overlay));
  // The page (or an automation session) closing its view closes the window.
  g_signal_connect_swapped(web_view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
}

AppWindow::~AppWindow() {
  downloads_.reset();
  g_clear_object(&web_view_);
  g_clear_object(&content_manager_);
  g_clear_object(&web_context_);
}

gboolean AppWindow::on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason reason,
                                              AppWindow* self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
  // A crash (or the system reclaiming memory) leaves a blank view.
  switch (self->crash_recovery_.on_crash(std::chrono::steady_clock::now())) {
    case CrashRecovery::Action::reload:
      webkit_web_view_load_uri(view, identity::kStartPage);
      break;
    case CrashRecovery::Action::show_message:
      webkit_web_view_load_html(view, kCrashPage, "about:blank");
      break;
  }
  return TRUE;
}

void AppWindow::open() {
  webkit_web_view_load_uri(web_view_, identity::kStartPage);
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
}

}  // namespace tavix::gtk
