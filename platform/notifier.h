// Desktop notifications through libnotify (the freedesktop notification service).
#pragma once

#include <memory>
#include <string>

#include "commands/desktop.h"

namespace zelvo::platform {

std::unique_ptr<commands::DesktopNotifier> make_libnotify_notifier(const std::string& app_name);

}  // namespace zelvo::platform
