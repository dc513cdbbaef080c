// Hands work back to the GTK main thread from any thread.
#pragma once

#include <functional>

namespace tavix::gtk {

/// Runs `task` on the GTK main thread: at once when called there, otherwise on the
/// main loop's next turn. WebKit objects may only be touched from the main thread.
void post_to_main_thread(std::function<void()> task);

}  // namespace tavix::gtk
