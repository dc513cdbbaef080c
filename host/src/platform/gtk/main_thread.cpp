#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <utility>

namespace tavix::gtk {

void post_to_main_thread(std::function<void()> task) {
  // An idle source on the default context: g_main_context_invoke would run the task at
  // once on a worker thread that can acquire the context, for example before the main
  // loop starts.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void post_to_main_thread_while(std::weak_ptr<const void> owner, std::function<void()> task) {
  post_to_main_thread([owner = std::move(owner), task = std::move(task)] {
    if (!owner.expired()) task();
  });
}

}  // namespace tavix::gtk
