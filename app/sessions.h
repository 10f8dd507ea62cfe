// The tabs' chat sessions as the command bodies reach them through AppState.
#pragma once

#include <filesystem>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app_state.h"
#include "chats/registries.h"
#include "chats/session.h"

namespace zelvo::app {

static_assert(std::is_same_v<InterjectionQueue, chats::InterjectionQueue>);

// The tab's session, created in its start state when the tab has none yet.
chats::SessionGuard chat_session_for_tab(AppState& state, std::string_view tab);

// The tab's session when it has one, else an empty guard. Commands that only
// read or change an existing conversation use it, so that one arriving after
// chat_close leaves no session behind.
chats::SessionGuard find_chat_session(AppState& state, std::string_view tab);

// The tab's session, created when it has none, unless chat_close ended the
// tab: then an empty guard. A tab left without a session by signing in or out
// gets a fresh one, as with every other command.
chats::SessionGuard open_tab_session(AppState& state, std::string_view tab);

// Ends the tab: marks it closed and hands back its session (null when it had
// none) for the caller to let go of after every lock is released.
chats::SessionRef close_tab_session(AppState& state, std::string_view tab);

// The tab's attached files and folders (none when the tab has no session);
// the session is held only for the copy.
std::vector<std::filesystem::path> attached_paths(AppState& state, std::string_view tab);

// Empties the session map (signing in or out). The sessions are let go after
// the map's lock is released; a running turn finishes on its own reference and
// every tab gets a fresh session with its next command.
void clear_chat_sessions(AppState& state);

}  // namespace zelvo::app
