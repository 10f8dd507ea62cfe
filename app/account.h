// Signing in and out of the vendor's service, as the command bodies do it.
#pragma once

#include "app_state.h"
#include "base/error.h"
#include "commands/command.h"

namespace zelvo::app {

// Closes the search view, deletes `mcp_key` and then `profile`, and empties
// the chat-session map. The keychain's sentence when a deletion fails.
Result<void> sign_out(commands::AppHandle& app, AppState& state);

}  // namespace zelvo::app
