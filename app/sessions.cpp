/*
 * Passes the application's session map to the chats functions and adds the record of closed tabs.
 */
#include "sessions.h"

namespace zelvo::app {

chats::SessionGuard chat_session_for_tab(AppState& state, std::string_view tab) {
  return chats::chat_session_for_tab(state.sessions, tab);
}

chats::SessionGuard find_chat_session(AppState& state, std::string_view tab) {
  return chats::find_session_for_tab(state.sessions, tab);
}

chats::SessionGuard open_tab_session(AppState& state, std::string_view tab) {
  chats::SessionRef ref;
  {
    // close_tab_session marks and forgets under this same lock, so a tab cannot be closed between
    // the check and the creation.
    auto closed = state.closed_tabs.lock();
    if (closed->contains(tab)) return {};
    ref = chats::session_ref_for_tab(state.sessions, tab);
  }
  // Locked after closed_tabs is released, so waiting for a busy session does not hold up other
  // tabs.
  return chats::lock_session(std::move(ref));
}

chats::SessionRef close_tab_session(AppState& state, std::string_view tab) {
  auto closed = state.closed_tabs.lock();
  closed->emplace(tab);
  return chats::forget_session(state.sessions, tab);
}

std::vector<std::filesystem::path> attached_paths(AppState& state, std::string_view tab) {
  auto session = find_chat_session(state, tab);
  if (!session) return {};
  return session->folders;
}

void clear_chat_sessions(AppState& state) { chats::forget_all_sessions(state.sessions); }

}  // namespace zelvo::app
