// The desktop opener on GIO: default applications for URLs and files, and the
// file manager's "show item" for reveal.
#pragma once

#include <memory>

#include "base/platform.h"

namespace zelvo::platform {

std::unique_ptr<Opener> make_gio_opener();

}  // namespace zelvo::platform
