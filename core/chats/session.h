// The in-memory chat session of each interface tab, and the map that holds
// them.
//
// Every user of a session reaches it through chat_session_for_tab (find or
// create) or find_session_for_tab (find only), which hold the map's lock only
// for the lookup and then wait for the session's own FIFO-fair lock. The guard it returns owns a shared reference,
// so it may be kept across waits, moved to another task and released there; a
// session whose tab was closed meanwhile lives until its last guard goes.
//
// Lock order: the map lock is taken before a session lock and never while one
// is held or awaited. Code that must visit every session collects the shared
// references under the map lock, releases it, and only then locks each
// session (visit_sessions); holding the map lock while waiting for a session
// would freeze every tab behind one long turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/tool_activity.h"
#include "base/json.h"
#include "base/sync.h"
#include "chat/provider.h"
#include "chat/tools.h"

namespace zelvo::mcp { class McpClient; }

namespace zelvo::chats {

// The tab's own connection to the research server and the tools it offered.
struct ResearchConnection {
  std::shared_ptr<mcp::McpClient> client;
  std::vector<chat::ToolDeclaration> tools;
};

// The session id a command-line agent reported, with the provider whose agent made it.
struct AgentSession {
  chat::Provider provider = chat::Provider::claude_code;
  std::string id;

  bool operator==(const AgentSession&) const = default;
};

// A default-constructed session is a new tab's start state.
struct ChatSession {
  // The conversation, one JSON value per message in the format of
  // `history_provider` (objects keep their key order).
  std::vector<Json> history;
  std::optional<ResearchConnection> research_connection;
  // Attached files and folders in attachment order; no two equal as paths.
  std::vector<std::filesystem::path> folders;
  std::optional<AgentSession> agent_session;
  // The folder listing last given to the agent session.
  std::optional<std::string> sent_listing;
  // The saved chat file this conversation is stored in.
  std::optional<std::string> saved_id;
  // The rules block last given to the agent session.
  std::optional<std::string> sent_rules;
  agents::ToolActivity tool_activity;
  // The length of `history` at the start of each API turn; never decreasing.
  std::vector<std::uint64_t> turn_starts;
  // Put in front of the next user message, once.
  std::optional<std::string> pending_context;
  bool templates_sent = false;
  bool petition_sent = false;
  std::optional<chat::Provider> history_provider;
};

using SessionRef = std::shared_ptr<Locked<ChatSession>>;
// Tab id (compared byte for byte) → the tab's session.
using SessionMap = Locked<std::map<std::string, SessionRef>>;

// Exclusive access to one tab's session. Owns a shared reference to it; the
// lock is released (and the reference dropped) by release(), by assigning
// another guard or by destruction, on whichever thread that happens.
class SessionGuard {
 public:
  SessionGuard() = default;
  SessionGuard(SessionGuard&& o) noexcept = default;
  SessionGuard& operator=(SessionGuard&& o) noexcept;
  ~SessionGuard() { release(); }

  ChatSession* operator->() const { return guard_.operator->(); }
  ChatSession& operator*() const { return *guard_; }
  explicit operator bool() const { return static_cast<bool>(guard_); }

  // Unlocks the session, then drops the reference (destroying the session
  // when the tab was closed and nobody else holds it).
  void release();

 private:
  friend SessionGuard lock_session(SessionRef session);
  SessionGuard(SessionRef session, Locked<ChatSession>::Guard guard)
      : session_(std::move(session)), guard_(std::move(guard)) {}

  SessionRef session_;                // destroyed after guard_
  Locked<ChatSession>::Guard guard_;
};

// Waits for the session's own lock.
SessionGuard lock_session(SessionRef session);

// The tab's session, created in its start state when the tab has none; takes
// only the map lock, never the session's own.
SessionRef session_ref_for_tab(SessionMap& sessions, std::string_view tab);

// Gets or creates the tab's session under the map lock, releases the map lock,
// then waits for the session's lock. Never fails. Only the commands that may
// start a tab's conversation use it: one that arrives after chat_close would
// otherwise bring back a session that nothing frees.
SessionGuard chat_session_for_tab(SessionMap& sessions, std::string_view tab);

// The tab's session when it has one, locked as chat_session_for_tab locks it;
// an empty guard when the tab has none (never seen, closed, or signed out).
SessionGuard find_session_for_tab(SessionMap& sessions, std::string_view tab);

// How many tabs have a session.
std::size_t session_count(SessionMap& sessions);

void release_session_guard(SessionGuard& guard);

// The tab's attached paths as display text (invalid UTF-8 shown as U+FFFD).
// Creates the session when the tab has none yet.
std::vector<std::string> session_folder_list(SessionMap& sessions, std::string_view tab);

// Every session of the map, in the map's order; the map lock is held only
// while the references are copied.
std::vector<SessionRef> collect_sessions(SessionMap& sessions);

// Locks each session in turn and calls `visit` on it, dropping each reference
// before the next. Holds no map lock, so other tabs go on while a session
// waited for is busy.
void visit_sessions(std::vector<SessionRef> sessions, const std::function<void(ChatSession&)>& visit);

// collect_sessions then visit_sessions: the one way to visit every session.
void visit_all_sessions(SessionMap& sessions, const std::function<void(ChatSession&)>& visit);

// Removes the tab's entry and hands it back, so that the caller lets go of it
// after the map lock is released. Null when the tab had none.
SessionRef forget_session(SessionMap& sessions, std::string_view tab);

// Removes every entry; the sessions are let go after the map lock is released.
// A task holding a session keeps it until it ends.
void forget_all_sessions(SessionMap& sessions);

// chat_reset's change: empties the conversation, its turn starts, the pending
// context, the agent session and the saved id; keeps everything else.
void reset_conversation(ChatSession& session);

// A new tab's start state that keeps only the attached paths.
void renew_keeping_folders(ChatSession& session);

}  // namespace zelvo::chats
