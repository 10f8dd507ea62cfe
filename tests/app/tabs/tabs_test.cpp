// The tab commands driven as the page calls them, with test tasks standing in
// for running turns: a task takes a tab's session and holds it, and inserts
// the registry entries a turn would insert.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chats/registries.h"
#include "chats/session.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "sessions.h"
#include "settings/settings.h"

namespace zelvo::app {

using settings::Provider;
using settings::provider_id;
using settings::save_settings_file;
using settings::Settings;
using settings::settings_path;
using settings::settings_to_json;

namespace {

using namespace std::chrono_literals;
using testing::CallResult;
using testing::Harness;

using testing::eventually;

// A task standing in for a turn: takes the tab's session (appending `mark` to
// its history once it has it) and, when asked to hold, keeps it until let go.
class Holder {
 public:
  Holder(AppState& state, std::string tab, std::string mark, bool hold = true) {
    thread_ = std::thread([this, &state, tab = std::move(tab), mark = std::move(mark), hold] {
      auto session = chat_session_for_tab(state, tab);
      if (!mark.empty()) session->history.push_back(Json(mark));
      held_.set_value();
      if (hold) gone_.get_future().wait();
    });
  }
  ~Holder() {
    let_go();
    thread_.join();
  }
  void wait_held() { held_future_.wait(); }
  bool has_it() { return held_future_.wait_for(0s) == std::future_status::ready; }
  void let_go() {
    if (!released_) gone_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> held_;
  std::shared_future<void> held_future_ = held_.get_future().share();
  std::promise<void> gone_;
  bool released_ = false;
  std::thread thread_;
};

class Tabs : public testing::HarnessHome {
 protected:

  CallResult call(const std::string& name, const std::string& tab) { return h().invoke(name, {{"tab", tab}}); }
  std::future<CallResult> call_async(const std::string& name, const std::string& tab) {
    return std::async(std::launch::async, [this, name, tab] { return call(name, tab); });
  }

  chats::SessionRef session_ref(const std::string& tab) {
    auto map = state().sessions.lock();
    auto it = map->find(tab);
    return it == map->end() ? nullptr : it->second;
  }
  // Waits until `n` tasks queue for the tab's session.
  bool queued(const std::string& tab, std::size_t n) {
    auto ref = session_ref(tab);
    return ref && eventually([&] { return ref->waiting() >= n; });
  }
  template <class V>
  static bool has_entry(Locked<chats::Registry<V>>& registry, const std::string& tab) {
    return registry.lock()->contains(tab);
  }
  void select_provider(Provider p) {
    Settings s;
    s.provider = p;
    ASSERT_TRUE(save_settings_file(s));
  }
  std::optional<std::string> drain(const std::string& tab) {
    auto queue = chats::find_registry_value(state().interjections, tab);
    if (!queue) return std::nullopt;
    return chats::drain_interjections(*queue);
  }
};

std::vector<std::string> marks(chats::ChatSession& s) {
  std::vector<std::string> out;
  for (const auto& m : s.history) out.push_back(m.get<std::string>());
  return out;
}

TEST_F(Tabs, TasksOnOneTabGetItsSessionInArrivalOrderWhileOtherTabsGoOn) {
  Holder first(state(), "t", "1");
  first.wait_held();
  std::vector<std::unique_ptr<Holder>> queue;
  for (int i = 2; i <= 4; ++i) {
    queue.push_back(std::make_unique<Holder>(state(), "t", std::to_string(i), false));
    ASSERT_TRUE(queued("t", static_cast<std::size_t>(i - 1)));
  }
  // Another tab's commands, and the signals of the busy tab, are answered
  // while the session of "t" is held.
  EXPECT_TRUE(call("chat_reset", "u").ok());
  EXPECT_TRUE(call("chat_stop", "t").ok());
  EXPECT_TRUE(call("chat_keep_waiting", "t").ok());
  EXPECT_EQ(h().invoke("chat_interject", {{"tab", "t"}, {"text", "ek"}}).value, Json(true));
  EXPECT_FALSE(queue.front()->has_it());

  first.let_go();
  for (auto& q : queue) q->wait_held();
  queue.clear();
  auto s = chat_session_for_tab(state(), "t");
  EXPECT_EQ(marks(*s), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(Tabs, AGuardReleasedOnAnotherThreadLetsTheNextWaiterIn) {
  auto guard = chat_session_for_tab(state(), "t");
  guard->history.push_back(Json("held"));
  Holder next(state(), "t", "next", false);
  ASSERT_TRUE(queued("t", 1));
  std::thread([g = std::move(guard)]() mutable { g.release(); }).join();
  next.wait_held();
  auto s = chat_session_for_tab(state(), "t");
  EXPECT_EQ(marks(*s), (std::vector<std::string>{"held", "next"}));
}

TEST_F(Tabs, KeepWaitingStoresOneWakeUpAndAStopReachesOnlyTurnsThatRun) {
  auto keep = chats::registry_value(state().keep_waiting, "t", chats::new_notifier);
  auto stop = chats::registry_value(state().stop_signals, "t", chats::new_stop_signal);

  ASSERT_EQ(call("chat_keep_waiting", "t").value, Json(nullptr));
  ASSERT_TRUE(call("chat_keep_waiting", "t").ok());
  EXPECT_EQ(keep->wait_for(0ms, {}), Notifier::Wake::notified);
  // A stored wake-up is taken at once: a wait that finds none times out at once.
  EXPECT_EQ(keep->wait_for(0ms, {}), Notifier::Wake::timed_out) << "the second press stored a second wake-up";

  // No turn runs: the stop does nothing, and a later turn does not see it.
  ASSERT_EQ(call("chat_stop", "t").value, Json(nullptr));
  {
    chats::RunningTurn later(stop);
    EXPECT_FALSE(stop->stopped_since(later.mark())) << "a stop with no turn running was remembered";
  }

  // A turn that runs but does not wait yet keeps the stop until it looks.
  chats::RunningTurn running(stop);
  ASSERT_TRUE(call("chat_stop", "t").ok());
  std::stop_source never;
  EXPECT_EQ(running.wait(never.get_token()), chats::StopSignal::Wake::stopped);
  // One that starts after it is not stopped by it.
  chats::RunningTurn next(stop);
  EXPECT_FALSE(stop->stopped_since(next.mark()));
  // The same signal serves every later turn: a waiting one is reached.
  auto woke = std::async(std::launch::async, [&] { return next.wait(never.get_token()); });
  EXPECT_TRUE(eventually([&] { return stop->waiting() == 1; }));
  ASSERT_TRUE(call("chat_stop", "t").ok());
  EXPECT_EQ(woke.get(), chats::StopSignal::Wake::stopped);
  EXPECT_EQ(chats::find_registry_value(state().stop_signals, "t"), stop);
}

TEST_F(Tabs, SignalsAndCloseForAnUnknownTabChangeNothingAndCreateNoSession) {
  for (const char* command : {"chat_stop", "chat_keep_waiting", "chat_close"}) {
    EXPECT_EQ(call(command, "nie").value, Json(nullptr)) << command;
  }
  EXPECT_EQ(h().invoke("chat_interject", {{"tab", "nie"}, {"text", "x"}}).value, Json(true));
  EXPECT_EQ(session_ref("nie"), nullptr);
  EXPECT_FALSE(has_entry(state().stop_signals, "nie"));
  EXPECT_FALSE(has_entry(state().keep_waiting, "nie"));
}

TEST_F(Tabs, CloseWhileATaskHoldsTheSession) {
  auto stop = chats::registry_value(state().stop_signals, "t", chats::new_stop_signal);
  auto keep = chats::registry_value(state().keep_waiting, "t", chats::new_notifier);
  ASSERT_EQ(h().invoke("chat_interject", {{"tab", "t"}, {"text", "sonra"}}).value, Json(true));
  chats::RunningTurn running(stop);
  std::weak_ptr<Locked<chats::ChatSession>> old;
  {
    Holder turn(state(), "t", "turn");
    turn.wait_held();
    old = session_ref("t");
    EXPECT_EQ(call("chat_close", "t").value, Json(nullptr));  // answered while the session is held
    EXPECT_EQ(session_ref("t"), nullptr);
    EXPECT_FALSE(old.expired()) << "the holder's session went away under it";
    // The turn's stop signal left the registry: stops sent while the turn
    // waits on it reach nothing.
    EXPECT_FALSE(has_entry(state().stop_signals, "t"));
    std::stop_source cancel;
    auto waited = std::async(std::launch::async, [&] { return running.wait(cancel.get_token()); });
    EXPECT_TRUE(eventually([&] { return stop->waiting() == 1; }));
    // A stop answers once it has notified: one that reached the turn would
    // already have woken it when the wait is cancelled.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(call("chat_stop", "t").ok());
    cancel.request_stop();
    EXPECT_EQ(waited.get(), chats::StopSignal::Wake::done) << "a stop after chat_close reached the turn";
  }
  EXPECT_TRUE(old.expired()) << "the closed session outlived its last holder";
  {
    auto fresh = chat_session_for_tab(state(), "t");
    EXPECT_TRUE(fresh->history.empty());
  }
  // The tab's other records went with it: tab ids are never reused, and a
  // record kept for every closed tab would only grow.
  EXPECT_FALSE(has_entry(state().keep_waiting, "t"));
  EXPECT_FALSE(has_entry(state().interjections, "t"));
  EXPECT_EQ(drain("t"), std::nullopt);
}

// A save or rewind that comes right after its tab closed finds the tab closed;
// the record of closed tabs keeps the latest ones only.
TEST(ClosedTabs, KeepTheLatestUpToTheirBound) {
  app::ClosedTabs closed;
  for (std::size_t i = 0; i <= app::closed_tabs_kept; ++i) closed.emplace("t" + std::to_string(i));
  closed.emplace("t5");  // again: no second place
  EXPECT_EQ(closed.size(), app::closed_tabs_kept);
  EXPECT_FALSE(closed.contains("t0"));
  EXPECT_TRUE(closed.contains("t1"));
  EXPECT_TRUE(closed.contains("t" + std::to_string(app::closed_tabs_kept)));
}

TEST_F(Tabs, InterjectQueuesOnlyForApiProviders) {
  const std::vector<std::pair<Provider, bool>> cases = {
      {Provider::anthropic, true},    {Provider::open_ai, true},  {Provider::gemini, true},
      {Provider::local, true},        {Provider::claude_code, false}, {Provider::cursor, false},
      {Provider::gemini_cli, false},  {Provider::antigravity, false}, {Provider::open_code, false},
  };
  for (const auto& [provider, queues] : cases) {
    const std::string tab = std::string(provider_id(provider));
    select_provider(provider);
    EXPECT_EQ(h().invoke("chat_interject", {{"tab", tab}, {"text", "metin"}}).value, Json(queues)) << tab;
    EXPECT_EQ(drain(tab), queues ? std::optional<std::string>("metin") : std::nullopt) << tab;
    EXPECT_EQ(has_entry(state().interjections, tab), queues) << tab;
    EXPECT_EQ(session_ref(tab), nullptr) << tab;
  }
}

// With no turn to take them, queued texts stay within the queue's bound: the
// call that would pass it answers false and the page keeps that text.
TEST_F(Tabs, InterjectKeepsNoMoreThanTheBound) {
  const std::string big(chats::kMaxQueuedInterjectionBytes - 2, 'a');
  EXPECT_EQ(h().invoke("chat_interject", {{"tab", "t"}, {"text", big}}).value, Json(true));
  EXPECT_EQ(h().invoke("chat_interject", {{"tab", "t"}, {"text", "üç"}}).value, Json(false));  // four bytes
  EXPECT_EQ(h().invoke("chat_interject", {{"tab", "t"}, {"text", "ik"}}).value, Json(true));
  EXPECT_EQ(drain("t"), big + "\n\nik");
  EXPECT_EQ(h().invoke("chat_interject", {{"tab", "t"}, {"text", "üç"}}).value, Json(true));
  EXPECT_EQ(drain("t"), "üç");
}

TEST_F(Tabs, InterjectWithoutUsableSettingsCountsAsTheDefaultProvider) {
  // No settings file at all, then one that is not JSON.
  EXPECT_EQ(h().invoke("chat_interject", {{"tab", "t"}, {"text", "bir"}}).value, Json(true));
  auto path = settings_path();
  ASSERT_TRUE(path);
  testing::put(*path, "{ bozuk");
  EXPECT_EQ(h().invoke("chat_interject", {{"tab", "t"}, {"text", "iki"}}).value, Json(true));
  EXPECT_EQ(drain("t"), "bir\n\niki");
  EXPECT_EQ(drain("t"), std::nullopt);
}

TEST_F(Tabs, InterjectionsAndDrainsOnOtherThreadsLoseAndSplitNothing) {
  constexpr int senders = 4, per_sender = 20;
  std::set<std::string> drained;
  std::atomic<bool> done{false};
  auto take = [&] {
    if (auto text = drain("t")) {
      std::size_t start = 0;
      for (;;) {
        const auto end = text->find("\n\n", start);
        drained.insert(text->substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 2;
      }
    }
  };
  std::thread poller([&] {
    while (!done) {
      take();
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < per_sender; ++i) {
        h().invoke("chat_interject", {{"tab", "t"}, {"text", "s" + std::to_string(s) + " satır " + std::to_string(i)}});
      }
    });
  }
  for (auto& t : threads) t.join();
  done = true;
  poller.join();
  take();
  std::set<std::string> expected;
  for (int s = 0; s < senders; ++s)
    for (int i = 0; i < per_sender; ++i) expected.insert("s" + std::to_string(s) + " satır " + std::to_string(i));
  EXPECT_EQ(drained, expected);
}

TEST_F(Tabs, ResetWaitsForTheHolderEmptiesTheConversationAndKeepsTheRest) {
  chats::ChatSession before;
  before.history = {Json{{"role", "user"}, {"content", "soru"}}, Json{{"role", "assistant"}, {"content", "cevap"}}};
  before.research_connection = chats::ResearchConnection{nullptr, {{"search_decisions", "Karar ara", Json::object()}}};
  before.folders = {"/dava/bir", "/dava/iki.pdf"};
  before.agent_session = chats::AgentSession{Provider::cursor, "oturum-1"};
  before.sent_listing = "liste";
  before.saved_id = "kayit-1";
  before.sent_rules = "kurallar";
  before.tool_activity.roots = {"/dava/bir"};
  before.tool_activity.document_titles = {{"d1", "Karar"}};
  before.turn_starts = {0, 2};
  before.pending_context = "önceki";
  before.templates_sent = true;
  before.petition_sent = true;
  before.history_provider = Provider::gemini;

  auto turn = chat_session_for_tab(state(), "t");
  *turn = before;
  auto reset = call_async("chat_reset", "t");
  ASSERT_TRUE(queued("t", 1));
  EXPECT_EQ(reset.wait_for(0s), std::future_status::timeout) << "chat_reset did not wait for the turn";
  turn.release();
  ASSERT_TRUE(reset.get().ok());

  auto s = chat_session_for_tab(state(), "t");
  EXPECT_TRUE(s->history.empty());
  EXPECT_TRUE(s->turn_starts.empty());
  EXPECT_EQ(s->pending_context, std::nullopt);
  EXPECT_EQ(s->agent_session, std::nullopt);
  EXPECT_EQ(s->saved_id, std::nullopt);
  // Kept as they were.
  EXPECT_EQ(s->folders, before.folders);
  EXPECT_EQ(s->history_provider, before.history_provider);
  ASSERT_TRUE(s->research_connection);
  EXPECT_EQ(s->research_connection->tools, before.research_connection->tools);
  EXPECT_EQ(s->tool_activity, before.tool_activity);
  EXPECT_EQ(s->sent_listing, before.sent_listing);
  EXPECT_EQ(s->sent_rules, before.sent_rules);
  EXPECT_TRUE(s->templates_sent);
  EXPECT_TRUE(s->petition_sent);
}

// The settings rebuild visits every session without the map lock: one busy
// tab delays only its own renewal.
TEST_F(Tabs, VisitingAllSessionsWhileOneIsHeldDoesNotBlockOtherTabs) {
  for (const char* tab : {"b", "c"}) {
    auto s = chat_session_for_tab(state(), tab);
    s->history.push_back(Json("eski"));
    s->folders.emplace_back(std::string("/dava/") + tab);
  }
  Holder busy(state(), "a", "eski");
  busy.wait_held();

  Settings changed;
  changed.provider = Provider::open_ai;
  ASSERT_TRUE(h().invoke("save_settings", {{"settings", settings_to_json(changed)}}).ok());
  ASSERT_TRUE(queued("a", 1)) << "the rebuild never reached the busy session";

  // While the rebuild waits for "a", the other tabs and new tabs are served.
  EXPECT_TRUE(call("chat_reset", "c").ok());
  EXPECT_TRUE(call("chat_reset", "new").ok());
  EXPECT_EQ(chats::session_folder_list(state().sessions, "b"), (std::vector<std::string>{"/dava/b"}));

  busy.let_go();
  ASSERT_TRUE(eventually([&] {
    for (const char* tab : {"a", "b", "c"}) {
      auto s = chat_session_for_tab(state(), tab);
      if (!s->history.empty()) return false;
    }
    return true;
  }));
  EXPECT_EQ(chats::session_folder_list(state().sessions, "b"), (std::vector<std::string>{"/dava/b"}));
  EXPECT_EQ(chats::session_folder_list(state().sessions, "c"), (std::vector<std::string>{"/dava/c"}));
}

TEST_F(Tabs, ClearingTheSessionsLeavesRunningTasksTheirOwnAndGivesEveryTabAFreshOne) {
  {
    auto s = chat_session_for_tab(state(), "b");
    s->folders.emplace_back("/dava/b");
  }
  std::weak_ptr<Locked<chats::ChatSession>> held;
  {
    Holder turn(state(), "a", "sürüyor");
    turn.wait_held();
    held = session_ref("a");
    clear_chat_sessions(state());  // returns while "a" is held
    EXPECT_TRUE(state().sessions.lock()->empty());
    EXPECT_FALSE(held.expired());
  }
  EXPECT_TRUE(held.expired());
  EXPECT_TRUE(chats::session_folder_list(state().sessions, "b").empty());
  auto a = chat_session_for_tab(state(), "a");
  EXPECT_TRUE(a->history.empty());
}

}  // namespace
}  // namespace zelvo::app
