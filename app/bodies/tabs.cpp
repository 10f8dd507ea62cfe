// The tab commands: stop, keep waiting, interject, close and reset. Stop,
// keep-waiting and interjection go through their registries and never wait
// for the tab's session, so they act while a turn holds it; reset waits for
// the session and so acts between turns.
#include <utility>

#include "app_state.h"
#include "chats/registries.h"
#include "chats/session.h"
#include "commands/command.h"
#include "sessions.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace {

// Stops every running turn of the tab, also one whose chat_send has been
// dispatched but does not wait yet; with no turn running it does nothing.
Outcome chat_stop(Context& ctx) {
  auto signals = ctx.state.stop_signals.lock();
  if (auto it = signals->find(ctx.args.text("tab")); it != signals->end()) it->second->stop();
  return ok_null();
}

// Wakes the stalled run's watchdog, or stores one wake-up for its next wait.
Outcome chat_keep_waiting(Context& ctx) {
  auto signals = ctx.state.keep_waiting.lock();
  if (auto it = signals->find(ctx.args.text("tab")); it != signals->end()) it->second->notify_one();
  return ok_null();
}

// Queues the text for the tab's API turn; a command-line agent takes no
// interjections, so the text is dropped and the answer is false. The settings
// decide at the moment of the call (a missing or unreadable file means the
// default provider). A queue already holding its bound takes no more (false).
Outcome chat_interject(Context& ctx) {
  if (!chat::is_api_provider(settings::load_settings().provider)) return Answer{Json(false)};
  auto registry = ctx.state.interjections.lock();
  auto& entry = chats::tab_registry_entry(*registry, ctx.args.text("tab"));
  if (!entry) entry = chats::new_interjection_queue();
  return Answer{Json(chats::queue_interjection(*entry, ctx.args.text("text")))};
}

// Forgets the tab: its session, its stop and keep-waiting signals and its
// queue of interjections (tab ids are never reused). A turn holding the
// session runs to its end on its own references, which no later chat_stop
// reaches.
template <class V>
std::shared_ptr<V> take_entry(Locked<chats::Registry<V>>& registry, const std::string& tab) {
  auto map = registry.lock();
  auto it = map->find(tab);
  if (it == map->end()) return nullptr;
  std::shared_ptr<V> value = std::move(it->second);
  map->erase(it);
  return value;
}

Outcome chat_close(Context& ctx) {
  const std::string& tab = ctx.args.text("tab");
  // Let go of the session only after the map lock is released.
  chats::SessionRef session = close_tab_session(ctx.state, tab);
  session.reset();
  // Each value goes after its registry's lock is released.
  take_entry(ctx.state.stop_signals, tab);
  take_entry(ctx.state.keep_waiting, tab);
  take_entry(ctx.state.interjections, tab);
  return ok_null();
}

// Empties the tab's conversation once its running turn has ended; the
// attachments, the research connection and the agent's memory of what it was
// told stay. A tab with no session has nothing to empty and gets none.
Outcome chat_reset(Context& ctx) {
  auto session = find_chat_session(ctx.state, ctx.args.text("tab"));
  if (!session) return ok_null();
  chats::reset_conversation(*session);
  session.release();
  return ok_null();
}

}  // namespace

ZELVO_COMMAND("chat_stop", chat_stop);
ZELVO_COMMAND("chat_keep_waiting", chat_keep_waiting);
ZELVO_COMMAND("chat_interject", chat_interject);
ZELVO_COMMAND("chat_close", chat_close);
ZELVO_COMMAND("chat_reset", chat_reset);

}  // namespace zelvo::app
