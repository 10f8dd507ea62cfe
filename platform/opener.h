// The desktop opener on GIO: default applications for URLs and files, and the
// file manager's "show item" for reveal.
#pragma once

#include <memory>

#include "commands/desktop.h"

namespace zelvo::platform {

std::unique_ptr<commands::Opener> make_gio_opener();

}  // namespace zelvo::platform
