// The GTK/WebKit host: opens the window and turns the main loop until it closes.
#pragma once

#include "app_context.h"

namespace tavix::gtk {

/// Runs the application on the calling (main) thread. Returns the exit status once
/// the window has been closed; throws when the toolkit cannot start.
int run_host(const AppContext& context);

}  // namespace tavix::gtk
