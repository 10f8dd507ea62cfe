#include "session_rebuild.h"

#include <utility>

#include "base/task.h"
#include "chats/session.h"

namespace zelvo::app {

namespace {

// A tab's start state that keeps its attached paths and the saved chat it is
// stored in: the tab's next save writes over that chat, not a second copy of it.
void renew_for_new_settings(chats::ChatSession& session) {
  auto saved_id = std::move(session.saved_id);
  chats::renew_keeping_folders(session);
  session.saved_id = std::move(saved_id);
}

}  // namespace

std::vector<SessionHandle> collect_sessions(AppState& state) {
  std::vector<SessionHandle> out;
  for (auto& session : chats::collect_sessions(state.sessions)) out.push_back(SessionHandle{std::move(session)});
  return out;
}

void start_session_rebuild(std::vector<SessionHandle> sessions) {
  if (sessions.empty()) return;
  std::vector<chats::SessionRef> refs;
  refs.reserve(sessions.size());
  for (auto& handle : sessions) refs.push_back(std::move(handle.session));
  run_task(
      [refs = std::move(refs)]() mutable { chats::visit_sessions(std::move(refs), renew_for_new_settings); },
      "session-rebuild");
}

void reset_session_keeping_folders(const SessionHandle& handle) {
  if (!handle.session) return;
  auto session = chats::lock_session(handle.session);
  renew_for_new_settings(*session);
}

}  // namespace zelvo::app
