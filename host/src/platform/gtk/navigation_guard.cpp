#include "platform/gtk/navigation_guard.h"

#include "navigation_policy.h"

namespace tavix::gtk {
namespace {

/// Hands `uri` to the desktop (GIO looks up the default program for its scheme). A
/// failure, such as no program for the scheme, leaves the page as it is.
void open_externally(GtkWindow* window, const char* uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, &error)) g_clear_error(&error);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer window) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own handling
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationRequest request;
  request.uri = uri != nullptr ? uri : "";
  request.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  request.user_clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action);

  switch (decide_navigation(request)) {
    case NavigationVerdict::load:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::open_externally:
      webkit_policy_decision_ignore(decision);
      open_externally(GTK_WINDOW(window), uri);
      break;
    case NavigationVerdict::refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

/// window.open asks for a view without a new-window policy decision: no view is ever
/// created; the address goes where a new window's address belongs.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer window) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationRequest request;
  request.uri = uri != nullptr ? uri : "";
  request.new_window = true;
  if (decide_navigation(request) == NavigationVerdict::open_externally) {
    open_externally(GTK_WINDOW(window), uri);
  }
  return nullptr;
}

}  // namespace

void install_navigation_guard(WebKitWebView* web_view, GtkWindow* window) {
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), window);
  g_signal_connect(web_view, "create", G_CALLBACK(on_create), window);
}

}  // namespace tavix::gtk
