// Native dialogs with GTK 3. Each call blocks its (task) thread while the main
// thread shows the dialog.
#pragma once

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "base/platform.h"

namespace zelvo::platform {

// `parent` gives the window the dialogs belong to (may answer nullptr).
std::unique_ptr<Dialogs> make_gtk_dialogs(std::function<GtkWindow*()> parent);

}  // namespace zelvo::platform
