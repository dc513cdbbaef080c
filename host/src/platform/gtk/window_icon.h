// The window's icon: the image of the desktop menu entry, compiled into the host.
#pragma once

#include <gtk/gtk.h>

namespace tavix::gtk {

/// Gives `window` the application icon. A broken compiled-in image is reported
/// as a warning; the window then keeps the system's default icon.
void apply_window_icon(GtkWindow* window);

}  // namespace tavix::gtk
