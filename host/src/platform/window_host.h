// The seam between the portable host and a window backend: main() builds the context and
// hands it here. Each backend implements this once (platform/gtk/gtk_host.cpp; on Windows
// platform/windows/windows_host.cpp). What a backend provides is listed in the README
// under "Porting".
#pragma once

#include "app_context.h"

namespace tavix::platform {

/// Runs the application on the calling (main) thread. Returns the exit status once
/// the window has been closed; throws when the backend cannot start.
int run_host(const AppContext& context);

}  // namespace tavix::platform
