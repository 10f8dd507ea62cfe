// Native dialogs on GTK 3: folder and file pickers (GtkFileChooserNative, so a
// desktop portal is used where one runs) and the yes/no alert (GtkMessageDialog).
// Dialogs are opened on the GTK main loop; the calling task thread waits for the answer.
#pragma once

#include <functional>
#include <memory>

#include <gtk/gtk.h>

#include "commands/desktop.h"

namespace zelvo::platform {

// `parent` names the window the pickers belong to (it may answer nullptr); the
// yes/no alert is never attached to a window.
std::unique_ptr<commands::Dialogs> make_gtk_dialogs(std::function<GtkWindow*()> parent = {});

}  // namespace zelvo::platform
