// The application's shared research session (AppState field `research`): one
// MCP client behind its own lock, made by the first research call.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::app {

struct AppState;

// Calls one research tool through the shared session and answers its text; a
// result the tool flags as an error is a failure with the tool's text.
//
// Holds the session's lock for the whole call. Reads the desktop key first:
// without one it answers the sign-in sentence and drops the stored client; a
// client made with another key is dropped and the session connects anew. A
// failed first attempt drops the client and connects once more. Both attempts
// together are bounded by research_time_limit(); past it the call fails with
// the connection sentence and the time-out reason.
Result<std::string> research_call(AppState& state, std::string_view tool, const Json& arguments);

inline constexpr std::chrono::milliseconds default_research_time_limit = std::chrono::seconds(180);
std::chrono::milliseconds research_time_limit();
// For tests: a shorter bound.
void set_research_time_limit(std::chrono::milliseconds limit);

}  // namespace zelvo::app
