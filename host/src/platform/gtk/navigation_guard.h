// Keeps the webview on the application's own pages: the WebKitGTK side of the
// navigation policy.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tavix::gtk {

/// Decides every navigation of `web_view` (main frame, sub-frames, new windows) by
/// decide_navigation: our own pages load; a clicked http(s) or mailto link and any new
/// window to one open in the desktop's default program, shown over `window`; all else
/// loads nothing. Call it once, before the view loads its first page.
void install_navigation_guard(WebKitWebView* web_view, GtkWindow* window);

}  // namespace tavix::gtk
