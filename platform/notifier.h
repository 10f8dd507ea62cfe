// Desktop notifications through libnotify (the freedesktop notification service).
#pragma once

#include <memory>
#include <string>

#include "base/platform.h"

namespace zelvo::platform {

std::unique_ptr<DesktopNotifier> make_libnotify_notifier(const std::string& app_name);

}  // namespace zelvo::platform
