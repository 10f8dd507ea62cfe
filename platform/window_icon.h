// The windows' icon: the 32 x 32 RGBA mark built into the program
// (shell-config/icons/32x32.png), shown in the title bar and the task switcher.
#pragma once

#include <string_view>

namespace zelvo::platform {

// The PNG file's bytes.
std::string_view window_icon_png();

// Makes the mark the default icon of every window the shell opens. Call on
// the main thread after GTK is initialised; a mark that cannot be read
// leaves the windows without an icon.
void set_default_window_icon();

}  // namespace zelvo::platform
