/*
 * Follows each download of the web context through WebKit's signals. on_started keeps a reference,
 * and on_decide_destination creates an empty file under a unique name and points the download at
 * it. on_failed deletes that file, and on_finished shows a notice and drops the reference.
 * Per-download state lives in a DownloadRecord attached to the download object. The notice widgets
 * are held through weak pointers, so notices that come after the window is gone are skipped.
 */
#include "platform/gtk/download_handler.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "download_destination.h"

namespace tavix::gtk {
namespace {

constexpr char kSavedNotice[] = "下载已保存到 / Download saved to: ";
constexpr char kFailedNotice[] = "下载失败 / Download failed: ";

/// What the handler knows about one download, kept on the download object itself.
struct DownloadRecord {
  std::filesystem::path reserved;  // the file created for it, empty until then
  std::string failure;             // empty while nothing went wrong
};
constexpr char kRecordKey[] = "tavix-download-record";

// Attaches an empty record on the first call; the download frees it when it is finalized, so the
// handlers may call this in any order.
DownloadRecord& record_of(WebKitDownload* download) {
  auto* record = static_cast<DownloadRecord*>(g_object_get_data(G_OBJECT(download), kRecordKey));
  if (record == nullptr) {
    record = new DownloadRecord();
    g_object_set_data_full(G_OBJECT(download), kRecordKey, record,
                           [](gpointer data) { delete static_cast<DownloadRecord*>(data); });
  }
  return *record;
}

std::filesystem::path current_download_directory() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // An unset special directory is passed as an empty string, with the home directory given
  // alongside.
  return download_directory(configured ? configured : "", g_get_home_dir());
}

/// This API version of WebKitGTK takes the destination as a file URI.
bool set_destination(WebKitDownload* download, const std::filesystem::path& file) {
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr),
                                                &g_free);
  // A null URI means the path could not be turned into one; the caller then cancels the download.
  if (!uri) return false;
  webkit_download_set_destination(download, uri.get());
  return true;
}

}  // namespace

DownloadHandler::DownloadHandler(WebKitWebContext* context, GtkOverlay* overlay)
    : context_(WEBKIT_WEB_CONTEXT(g_object_ref(context))) {
  notice_ = GTK_INFO_BAR(gtk_info_bar_new());
  gtk_info_bar_set_show_close_button(notice_, TRUE);
  gtk_widget_set_valign(GTK_WIDGET(notice_), GTK_ALIGN_END);
  // no_show_all keeps the window's show_all from revealing the bar before show_notice; the close
  // button's response hides it again.
  gtk_widget_set_no_show_all(GTK_WIDGET(notice_), TRUE);
  g_signal_connect(notice_, "response", G_CALLBACK(gtk_widget_hide), nullptr);

  notice_text_ = GTK_LABEL(gtk_label_new(nullptr));
  gtk_label_set_selectable(notice_text_, TRUE);  // the path can be copied
  gtk_label_set_line_wrap(notice_text_, TRUE);
  gtk_label_set_line_wrap_mode(notice_text_, PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(notice_text_, 0);
  gtk_widget_show(GTK_WIDGET(notice_text_));
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(notice_)),
                    GTK_WIDGET(notice_text_));
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(notice_));
  // These null the members when the window destroys the widgets, which show_notice checks.
  g_object_add_weak_pointer(G_OBJECT(notice_), reinterpret_cast<gpointer*>(&notice_));
  g_object_add_weak_pointer(G_OBJECT(notice_text_), reinterpret_cast<gpointer*>(&notice_text_));

  g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this);
}

DownloadHandler::~DownloadHandler() {
  // Disconnecting everything that carries this object as data keeps later signals from reaching a
  // freed handler; downloads still active also lose the reference taken in on_started.
  g_signal_handlers_disconnect_by_data(context_, this);
  for (WebKitDownload* download : active_) {
    g_signal_handlers_disconnect_by_data(download, this);
    g_object_unref(download);
  }
  if (notice_)
    g_object_remove_weak_pointer(G_OBJECT(notice_), reinterpret_cast<gpointer*>(&notice_));
  if (notice_text_) {
    g_object_remove_weak_pointer(G_OBJECT(notice_text_),
                                 reinterpret_cast<gpointer*>(&notice_text_));
  }
  g_object_unref(context_);
}

void DownloadHandler::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  static_cast<DownloadHandler*>(self)->active_.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), self);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), self);
}

gboolean DownloadHandler::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                                gpointer) {
  DownloadRecord& record = record_of(download);
  // The name comes from the page or the server: only its plain last component is used,
  // and the file is created here, exclusively, so nothing existing is ever replaced.
  const auto created = create_unique_file(current_download_directory(),
                                          download_file_name(suggested ? suggested : ""));
  if (!created.ok()) {
    record.failure = created.error();
    webkit_download_cancel(download);
    return TRUE;
  }
  record.reserved = *created;
  // The file is the empty one just created for this download; WebKit may fill it.
  webkit_download_set_allow_overwrite(download, TRUE);
  if (!set_destination(download, record.reserved)) {
    record.failure = "cannot name " + record.reserved.string() + " as a URI";
    webkit_download_cancel(download);
  }
  return TRUE;
}

void DownloadHandler::on_failed(WebKitDownload* download, GError* error, gpointer) {
  DownloadRecord& record = record_of(download);
  // A reason stored before cancelling, in on_decide_destination, is kept rather than replaced by
  // the cancellation error WebKit reports.
  if (record.failure.empty()) record.failure = error ? error->message : "unknown error";
  // A failed download leaves nothing behind, not even the name it held.
  if (!record.reserved.empty()) {
    // Removal errors are ignored; the notice already carries the download's own error.
    std::error_code ignored;
    std::filesystem::remove(record.reserved, ignored);
  }
}

void DownloadHandler::on_finished(WebKitDownload* download, gpointer self) {
  auto* handler = static_cast<DownloadHandler*>(self);
  const DownloadRecord& record = record_of(download);
  if (record.failure.empty()) {
    std::unique_ptr<gchar, decltype(&g_free)> shown(
        g_filename_display_name(record.reserved.c_str()), &g_free);
    // g_filename_display_name gives displayable UTF-8 even when the path's bytes are not valid
    // UTF-8.
    handler->show_notice(GTK_MESSAGE_INFO, (kSavedNotice + std::string(shown.get())).c_str());
  } else {
    handler->show_notice(GTK_MESSAGE_ERROR, (kFailedNotice + record.failure).c_str());
  }
  // The download leaves active_ before its reference is dropped, so the destructor never releases
  // it a second time.
  g_signal_handlers_disconnect_by_data(download, self);
  std::erase(handler->active_, download);
  g_object_unref(download);
}

void DownloadHandler::show_notice(GtkMessageType type, const char* text) {
  if (!notice_ || !notice_text_) return;  // the window is already gone
  gtk_info_bar_set_message_type(notice_, type);
  gtk_label_set_text(notice_text_, text);
  gtk_widget_show(GTK_WIDGET(notice_));
}

}  // namespace tavix::gtk
