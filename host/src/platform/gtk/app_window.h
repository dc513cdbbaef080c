// The one application window with its webview.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "app_context.h"
#include "crash_recovery.h"
#include "platform/gtk/download_handler.h"
#include "service_control.h"

namespace tavix::gtk {

struct WindowOptions {
  /// Lets WebKitWebDriver drive the webview. Only the test build sets it.
  bool controlled_by_automation = false;
  /// Where `systemctl` is. Only the test build points it elsewhere.
  ServiceControlOptions services;
};

class AppWindow {
 public:
  /// Creates the web context (persistent data under the user's data directory,
  /// the app scheme), the webview and the window, and starts loading the page.
  AppWindow(const AppContext& context, WindowOptions options);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  [[nodiscard]] WebKitWebContext* web_context() const { return web_context_; }
  [[nodiscard]] WebKitWebView* web_view() const { return web_view_; }
  [[nodiscard]] WebKitUserContentManager* content_manager() const { return content_manager_; }
  [[nodiscard]] GtkWindow* window() const { return window_; }

  /// Shows the window and loads the start page.
  void open();

 private:
  static gboolean on_web_process_terminated(WebKitWebView* view,
                                            WebKitWebProcessTerminationReason reason,
                                            AppWindow* self);

  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<DownloadHandler> downloads_;
  CrashRecovery crash_recovery_;
};

}  // namespace tavix::gtk
