// Native dialogs on GTK 3: folder and file pickers (GtkFileChooserNative, so a
// desktop portal is used where one runs) and the yes/no alert (GtkMessageDialog).
// Dialogs are opened on the GTK main loop; the calling task thread waits for the answer.
#pragma once

#include <memory>

#include "base/platform.h"

namespace zelvo::platform {

std::unique_ptr<Dialogs> make_gtk_dialogs();

}  // namespace zelvo::platform
