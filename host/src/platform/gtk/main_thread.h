// Hands work back to the GTK main thread from any thread.
#pragma once

#include <functional>
#include <memory>

namespace tavix::gtk {

/// Queues `task` to run on the main thread, on a later turn of the default main loop,
/// never inline, even when called on the main thread or while no loop runs. WebKit
/// objects may only be touched from the main thread.
void post_to_main_thread(std::function<void()> task);

/// Like post_to_main_thread, but the task is dropped, not run, when `owner` has expired
/// by the time the main loop reaches it; its captures are released either way. For
/// replies to an object that may be gone by then (a closed window's view).
void post_to_main_thread_while(std::weak_ptr<const void> owner, std::function<void()> task);

}  // namespace tavix::gtk
