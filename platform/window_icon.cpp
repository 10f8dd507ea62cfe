#include "platform/window_icon.h"

#include <gtk/gtk.h>

extern "C" {
extern const unsigned char zelvo_window_icon[];
extern const unsigned char zelvo_window_icon_end[];
}

namespace zelvo::platform {

std::string_view window_icon_png() {
  return {reinterpret_cast<const char*>(zelvo_window_icon), static_cast<std::size_t>(zelvo_window_icon_end - zelvo_window_icon)};
}

void set_default_window_icon() {
  const std::string_view png = window_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  if (gdk_pixbuf_loader_close(loader, nullptr) && read) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  }
  g_object_unref(loader);
}

}  // namespace zelvo::platform
