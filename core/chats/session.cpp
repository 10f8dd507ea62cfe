/*
 * Hands out exclusive access to per-tab sessions through two levels of locking. A lookup copies a
 * shared reference while the map lock is held, drops that lock, and then waits on the session's
 * own lock inside lock_session. Visiting and forgetting follow the same split, so neither waiting
 * for a session nor destroying one happens under the map lock. The last two functions change a
 * session in place and take no lock, so their caller must already have exclusive access.
 */
#include "chats/session.h"

#include <utility>

#include "base/text.h"

namespace zelvo::chats {

SessionGuard& SessionGuard::operator=(SessionGuard&& o) noexcept {
  if (this != &o) {
    // Unlocks and lets go of the old session before taking the new one. Member-wise assignment
    // would replace session_ first and could destroy the session while guard_ still held its lock.
    // The self check keeps a guard from giving up its own session.
    release();
    session_ = std::move(o.session_);
    guard_ = std::move(o.guard_);
  }
  return *this;
}

void SessionGuard::release() {
  guard_.unlock();
  session_.reset();
}

// Needs a non-null reference, since it is dereferenced at once.
SessionGuard lock_session(SessionRef session) {
  auto guard = session->lock();
  return SessionGuard(std::move(session), std::move(guard));
}

SessionRef session_ref_for_tab(SessionMap& sessions, std::string_view tab) {
  auto map = sessions.lock();
  auto& entry = map->try_emplace(std::string(tab)).first->second;
  if (!entry) entry = std::make_shared<Locked<ChatSession>>();
  return entry;
}

SessionGuard chat_session_for_tab(SessionMap& sessions, std::string_view tab) {
  return lock_session(session_ref_for_tab(sessions, tab));
}

SessionGuard find_session_for_tab(SessionMap& sessions, std::string_view tab) {
  SessionRef session;
  {
    auto map = sessions.lock();
    if (auto it = map->find(std::string(tab)); it != map->end()) session = it->second;
  }
  if (!session) return {};
  return lock_session(std::move(session));
}

std::size_t session_count(SessionMap& sessions) { return sessions.lock()->size(); }

void release_session_guard(SessionGuard& guard) { guard.release(); }

std::vector<std::string> session_folder_list(SessionMap& sessions, std::string_view tab) {
  auto session = chat_session_for_tab(sessions, tab);
  std::vector<std::string> out;
  out.reserve(session->folders.size());
  for (const auto& folder : session->folders) out.push_back(lossy_utf8(folder.native()));
  return out;
}

std::vector<SessionRef> collect_sessions(SessionMap& sessions) {
  std::vector<SessionRef> out;
  auto map = sessions.lock();
  out.reserve(map->size());
  for (const auto& [tab, session] : *map) out.push_back(session);
  return out;
}

void visit_sessions(std::vector<SessionRef> sessions, const std::function<void(ChatSession&)>& visit) {
  for (auto& ref : sessions) {
    // Taking the reference out of the vector leaves the guard as its owner, so it goes at the end
    // of this pass.
    auto session = lock_session(std::exchange(ref, nullptr));
    visit(*session);
  }
}

void visit_all_sessions(SessionMap& sessions, const std::function<void(ChatSession&)>& visit) {
  visit_sessions(collect_sessions(sessions), visit);
}

SessionRef forget_session(SessionMap& sessions, std::string_view tab) {
  auto map = sessions.lock();
  auto it = map->find(std::string(tab));
  if (it == map->end()) return nullptr;
  // Moved out before the erase, so erasing the entry destroys no session under the map lock.
  SessionRef gone = std::move(it->second);
  map->erase(it);
  return gone;
}

void forget_all_sessions(SessionMap& sessions) {
  // Declared outside the block so that the swapped-out sessions are destroyed after the map lock
  // is gone.
  std::map<std::string, SessionRef> gone;
  {
    auto map = sessions.lock();
    gone.swap(*map);
  }
}

void reset_conversation(ChatSession& session) {
  session.history.clear();
  // These are lengths of `history`, so they would point past its end if they outlived it.
  session.turn_starts.clear();
  session.pending_context.reset();
  session.agent_session.reset();
  session.saved_id.reset();
}

void renew_keeping_folders(ChatSession& session) {
  auto folders = std::move(session.folders);
  session = ChatSession{};
  session.folders = std::move(folders);
}

}  // namespace zelvo::chats
