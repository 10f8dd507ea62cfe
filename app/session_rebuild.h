// Starting every open tab's conversation afresh after the provider or the
// local server address changed (save_settings). A tab keeps its attached
// paths and its saved chat, which its next save writes over.
#pragma once

#include <memory>
#include <vector>

#include "app_state.h"

namespace zelvo::app {

// A shared handle to one tab's session. Wrapped so that containers of handles
// never look into ChatSession, which only the chat-session module defines.
struct SessionHandle {
  std::shared_ptr<Locked<chats::ChatSession>> session;
};

// A shared handle to every session of the map, in the map's order. The map
// lock is held only while the handles are copied.
std::vector<SessionHandle> collect_sessions(AppState& state);

// Resets the collected sessions one after the other on a detached task, never
// holding the map lock; a session whose turn is running is reset once the turn
// has ended. Sessions created after the collection are new already.
void start_session_rebuild(std::vector<SessionHandle> sessions);

// The reset of one session: under the session's own lock it is replaced by a
// tab's start state, keeping only its attached files and folders and the id
// of the saved chat it is stored in.
void reset_session_keeping_folders(const SessionHandle& session);

}  // namespace zelvo::app
