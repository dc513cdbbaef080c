// Start-up benchmark support: reports when the page reaches DOMContentLoaded.
// Built only into the benchmark executables, never into the shipped host.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tavix::gtk {

/// Prints "dom_content_loaded_ns N" (CLOCK_MONOTONIC, comparable with the benchmark's
/// own clock) and the process's peak resident memory ("VmHWM: ... kB") once the page
/// reaches DOMContentLoaded, then destroys `window`.
void install_startup_probe(WebKitUserContentManager* manager, GtkWidget* window);

}  // namespace tavix::gtk
