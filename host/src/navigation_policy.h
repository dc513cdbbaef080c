// Which addresses belong to the application, and what the window does with a navigation.
#pragma once

#include <string_view>

namespace tavix {

/// Whether `uri` is a page of the application's own origin: scheme "tavix", host "app",
/// no port, no user name or password. The one test of "ours" for serving, the bridge
/// and navigation.
bool is_app_origin(std::string_view uri);

/// A navigation the webview asks about.
struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;    // target=_blank, window.open
  bool user_clicked = false;  // a link the user clicked, not a script, redirect or form
};

enum class NavigationVerdict {
  load,             // load it in the webview
  open_externally,  // hand it to the desktop's browser or mail program; load nothing
  refuse,           // load nothing
};

/// The window shows only the application's own pages (and about:blank). A link the user
/// clicks to an http(s) or mailto address, and any request for a new window to one, opens
/// in the desktop's default program; everything else is refused.
NavigationVerdict decide_navigation(const NavigationRequest& request);

}  // namespace tavix
