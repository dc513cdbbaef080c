#include "platform/gtk/command_bridge.h"

#include <memory>
#include <string>
#include <utility>

#include "app_identity.h"
#include "command_dispatcher.h"
#include "navigation_policy.h"
#include "platform/gtk/main_thread.h"
#include "task_pool.h"

namespace tavix::gtk {
namespace {

constexpr char kHandlerName[] = "tavix";
constexpr char kDataKey[] = "tavix-command-bridge";
constexpr char kForeignSender[] = "The host bridge serves only the application's own pages";
constexpr char kMalformedMessage[] = "malformed bridge message: JSON text expected";

/// Owned by the web view (object data), so the worker threads stop with it.
struct CommandBridge {
  CommandBridge(WebKitWebView* view, const ServiceControlOptions& services)
      : web_view(view),
        dispatcher(
            pool.executor(),
            [owner = std::weak_ptr<const void>(alive)](std::function<void()> task) {
              // A reply reaching the main loop after the view is gone is dropped.
              post_to_main_thread_while(owner, std::move(task));
            },
            kNativeEngine, services) {}

  WebKitWebView* web_view;  // not owned: the view owns this bridge
  std::shared_ptr<const int> alive = std::make_shared<const int>(0);
  TaskPool pool;
  CommandDispatcher dispatcher;
};

/// A call's reply and the script context to build its answer in, released on the main
/// thread whether or not the answer is ever given.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply(webkit_script_message_reply_ref(reply)),
        context(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

/// Message handlers are visible to whatever page the view shows, so the page's origin is
/// checked on every call. Frames inside our page can only be of our own origin (the
/// navigation guard loads no other), and those could reach `parent.tavixHost` anyway.
bool sender_is_trusted(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_app_origin(uri);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<CommandBridge*>(data);
  if (!sender_is_trusted(bridge->web_view)) {
    webkit_script_message_reply_return_error_message(reply, kForeignSender);
    return TRUE;
  }
  if (!jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, kMalformedMessage);
    return TRUE;
  }
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(message), &g_free);

  // The reply is finished later for the slow commands: keep it, and a context to build
  // the answer in, until then.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  bridge->dispatcher.dispatch_message(text.get(), [pending](Result<std::string> outcome) {
    if (outcome) {
      JSCValue* value = jsc_value_new_string(pending->context, outcome.value().c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(pending->reply, outcome.error().c_str());
    }
  });
  return TRUE;
}

}  // namespace

void install_command_bridge(WebKitWebView* web_view,
                            std::span<const std::string_view> bridge_scripts,
                            const ServiceControlOptions& services) {
  auto* bridge = new CommandBridge(web_view, services);
  g_object_set_data_full(G_OBJECT(web_view), kDataKey, bridge,
                         [](gpointer data) { delete static_cast<CommandBridge*>(data); });

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(web_view);
  const std::string allowed = std::string(identity::kOrigin) + "/*";
  const char* const allow_list[] = {allowed.c_str(), nullptr};
  for (std::string_view source : bridge_scripts) {
    const std::string text(source);  // exactly the text whose hash the page's policy lists
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(manager,
                   (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_script_message), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
}

}  // namespace tavix::gtk
