// One prompt sent to the AI the settings choose, outside a chat tab: an API
// provider through the tool loop with a research connection of the call's
// own, or the command-line agent through the agent runner. The answer
// reaches the caller only as events through its sink.
#pragma once

#include <chrono>
#include <stop_token>
#include <string_view>

#include "agents/runner.h"
#include "app_state.h"
#include "base/error.h"
#include "chat/api_bases.h"
#include "chat/event.h"
#include "settings/settings.h"

namespace zelvo::app {

// The silence after which an agent run that nobody can stop is ended, when
// the settings set no limit of their own.
inline constexpr std::chrono::minutes unstoppable_stop_limit{15};

// The watchdog of an agent run from the settings, with a keep-waiting signal
// that nothing wakes; a run its caller cannot stop always has a stop limit.
agents::WatchdogSettings ask_watchdog(const settings::Notifications& notifications, bool stoppable);

// Success, or the failed step's sentence. A caller that can stop the call
// passes its token; without one (stop_possible() false) an agent run always
// has a stop limit.
Result<void> ask_provider(AppState& state, const settings::Settings& settings, std::string_view prompt,
                          const chat::ChatEventSink& sink, std::stop_token stop = {},
                          const chat::ApiBases& bases = chat::public_api_bases());

}  // namespace zelvo::app
