#include "sessions.h"

namespace zelvo::app {

chats::SessionGuard chat_session_for_tab(AppState& state, std::string_view tab) {
  return chats::chat_session_for_tab(state.sessions, tab);
}

void clear_chat_sessions(AppState& state) { chats::forget_all_sessions(state.sessions); }

}  // namespace zelvo::app
