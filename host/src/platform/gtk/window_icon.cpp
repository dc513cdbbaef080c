#include "platform/gtk/window_icon.h"

#include "window_icon_png.h"  // generated: kWindowIconPng, the PNG file's bytes

namespace tavix::gtk {

void apply_window_icon(GtkWindow* window) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  if (gdk_pixbuf_loader_write(loader, kWindowIconPng, sizeof kWindowIconPng, &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
  } else {
    // Closing unconditionally ends the loader's work even after a failed write.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_warning("cannot decode the window icon: %s",
              error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
  }
  g_object_unref(loader);
}

}  // namespace tavix::gtk
