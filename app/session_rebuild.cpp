#include "session_rebuild.h"

#include <utility>

#include "base/task.h"

namespace zelvo::app {

std::vector<SessionHandle> collect_sessions(AppState& state) {
  std::vector<SessionHandle> out;
  auto sessions = state.sessions.lock();
  const auto& map = sessions.operator*();
  // Member calls only: an operator found by argument-dependent lookup would
  // need ChatSession's definition, which only the chat-session module has.
  out.reserve(map.size());
  auto it = map.cbegin();
  for (std::size_t i = 0, n = map.size(); i < n; ++i) {
    out.push_back(SessionHandle{it.operator->()->second});
    it.operator++();
  }
  return out;
}

void start_session_rebuild(std::vector<SessionHandle> sessions) {
  if (sessions.empty()) return;
  run_task(
      [sessions = std::move(sessions)]() mutable {
        for (auto& session : sessions) {
          app::reset_session_keeping_folders(session);  // qualified: no lookup into ChatSession
          session.session.reset();  // drop the handle before the next one
        }
      },
      "session-rebuild");
}

// The chat-session module, which defines ChatSession, performs this reset: it
// takes the session's lock, moves `folders` out, replaces the session by a
// default-constructed one and moves `folders` back. Until that module is part
// of the build no session is ever created, so no handle reaches this point.
void reset_session_keeping_folders(const SessionHandle&) {}

}  // namespace zelvo::app
