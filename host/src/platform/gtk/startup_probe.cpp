/*
 * Reports start-up timing from inside the page. A script message handler is registered, then a
 * top-frame script injected at document start posts to it on DOMContentLoaded. The handler prints
 * a monotonic nanosecond timestamp and the VmHWM line of /proc/self/status, then destroys the
 * window.
 */
#include "platform/gtk/startup_probe.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

namespace tavix::gtk {
namespace {

std::string peak_resident_memory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Returns the whole status line, label and unit included; a missing line or unreadable file
    // gives the fallback text.
    if (line.starts_with("VmHWM:")) return line;
  }
  return "VmHWM: unknown";
}

void report(WebKitUserContentManager*, JSCValue*, gpointer window) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("dom_content_loaded_ns %lld\n%s\n",
              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
              peak_resident_memory().c_str());
  std::fflush(stdout);
  gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace

void install_startup_probe(WebKitUserContentManager* manager, GtkWidget* window) {
  // The handler is registered before the script is added, so the script's postMessage to
  // messageHandlers.startupProbe has somewhere to go.
  webkit_user_content_manager_register_script_message_handler(manager, "startupProbe");
  g_signal_connect(manager, "script-message-received::startupProbe", G_CALLBACK(report), window);
  WebKitUserScript* script = webkit_user_script_new(
      "document.addEventListener('DOMContentLoaded', () => "
      "window.webkit.messageHandlers.startupProbe.postMessage(1));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace tavix::gtk
