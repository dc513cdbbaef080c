// The webview's downloads: saved in the user's download directory under a name no other
// file holds, with a notice in the window saying where each one went.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace tavix::gtk {

class DownloadHandler {
 public:
  /// Takes over every download of `context`. Notices appear along the bottom of `overlay`,
  /// whose main child is the webview. Main thread only; lives no longer than the window.
  DownloadHandler(WebKitWebContext* context, GtkOverlay* overlay);
  ~DownloadHandler();
  DownloadHandler(const DownloadHandler&) = delete;
  DownloadHandler& operator=(const DownloadHandler&) = delete;

 private:
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_failed(WebKitDownload* download, GError* error, gpointer self);
  static void on_finished(WebKitDownload* download, gpointer self);

  void show_notice(GtkMessageType type, const char* text);

  WebKitWebContext* context_;
  GtkInfoBar* notice_ = nullptr;  // weak: the window owns it
  GtkLabel* notice_text_ = nullptr;
  std::vector<WebKitDownload*> active_;  // referenced until finished
};

}  // namespace tavix::gtk
