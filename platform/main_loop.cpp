/*
 * Moves the callable to the heap and queues it as a one-shot source of the main loop.
 */
#include "platform/main_loop.h"

#include <glib.h>

namespace zelvo::platform {

void post_main(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Ends the source, whose destroy notify then frees the callable.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zelvo::platform
