// The session store and the registry helpers on their own.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chats/registries.h"
#include "chats/session.h"
#include "fakes/test_env.h"

namespace zelvo::chats {
namespace {

using namespace std::chrono_literals;

// Neighbours are joined by one blank line, so an empty text still adds its separator: "a", "", "c"
// comes out with four line feeds between "a" and "c". A drained queue gives nullopt, not an empty
// string, and so does one that never held a text.
TEST(DrainInterjections, JoinsEveryQueuedTextWithABlankLineAndEmptiesTheQueue) {
  struct Case {
    std::vector<std::string> queued;
    std::optional<std::string> drained;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"tek"}, "tek"},
      {{"önce", "sonra"}, "önce\n\nsonra"},
      {{"a", "", "c"}, "a\n\n\n\nc"},
  };
  for (const auto& c : cases) {
    auto queue = new_interjection_queue();
    for (const auto& t : c.queued) queue->lock()->push_back(t);
    EXPECT_EQ(drain_interjections(*queue), c.drained);
    EXPECT_EQ(drain_interjections(*queue), std::nullopt) << "texts were left in the queue";
  }
}

// The queue holds at most its bound, all its texts together: a text that
// would pass it is not taken, the texts before it stay, and once drained the
// queue takes texts again.
TEST(QueueInterjection, TakesTextsUpToTheBound) {
  struct Case {
    const char* name;
    std::vector<std::string> sent;
    std::vector<bool> taken;
  };
  const std::vector<Case> cases = {
      {"within", {"abc", "def"}, {true, true}},
      {"up to the bound exactly", {std::string(6, 'a'), std::string(4, 'b')}, {true, true}},
      {"one byte past", {std::string(6, 'a'), std::string(5, 'b'), "c"}, {true, false, true}},
      {"one text past the bound", {std::string(11, 'a'), "b"}, {false, true}},
      {"empty texts", {"", std::string(10, 'a'), ""}, {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = new_interjection_queue();
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      // With the bound set to 10 bytes, 6 + 4 is taken and 6 + 5 is not. A refused text adds
      // nothing to the sum, so the "c" after it still fits at 6 + 1.
      EXPECT_EQ(queue_interjection(*queue, c.sent[i], 10), c.taken[i]) << i;
      if (c.taken[i]) kept.push_back(c.sent[i]);
    }
    EXPECT_EQ(*queue->lock(), kept);
  }
  // A flood with no turn to take the texts leaves no more than the bound.
  auto flooded = new_interjection_queue();
  std::size_t taken = 0;
  // No bound is passed, so the default applies. The texts come to 8,192,000 bytes in all; if the
  // bound were raised well past that, none would be refused and the count below would no longer
  // match.
  for (int i = 0; i < 2000; ++i) taken += queue_interjection(*flooded, std::string(4096, 'x')) ? 1 : 0;
  EXPECT_EQ(taken, kMaxQueuedInterjectionBytes / 4096);
  ASSERT_TRUE(drain_interjections(*flooded));
  EXPECT_TRUE(queue_interjection(*flooded, "sonra"));
  EXPECT_EQ(drain_interjections(*flooded), "sonra");
}

TEST(TabRegistryEntry, GivesTheExistingEntryOrAnEmptyPlaceUnderTheExactId) {
  Locked<Registry<Notifier>> registry;
  auto first = registry_value(registry, "sekme", new_notifier);
  EXPECT_EQ(registry_value(registry, "sekme", new_notifier), first);
  EXPECT_NE(registry_value(registry, "Sekme", new_notifier), first) << "ids are compared byte for byte";
  // registry_value takes the registry itself while tab_registry_entry takes the map already
  // locked, so the registry_value calls all come before this lock.
  auto map = registry.lock();
  EXPECT_EQ(tab_registry_entry(*map, "sekme"), first);
  EXPECT_EQ(tab_registry_entry(*map, "yeni"), nullptr);
  // "sekme", "Sekme" and "yeni": looking up an unknown id leaves an empty place behind, so the
  // lookup changes the map.
  EXPECT_EQ(map->size(), 3u);
}

TEST(SessionFolderList, ShowsInvalidBytesAsReplacementCharactersAndCreatesTheSession) {
  SessionMap sessions;
  EXPECT_TRUE(session_folder_list(sessions, "t").empty());
  EXPECT_TRUE(sessions.lock()->contains("t"));
  {
    auto s = chat_session_for_tab(sessions, "t");
    // The space after \xfe ends the escape; without it the "ad" would be read as more hex digits.
    // Each of the two invalid bytes gets its own U+FFFD.
    s->folders = {"/dava/dilekçe.pdf", std::string("/dava/bozuk\xff\xfe ad")};
  }
  EXPECT_EQ(session_folder_list(sessions, "t"),
            (std::vector<std::string>{"/dava/dilekçe.pdf", "/dava/bozuk\uFFFD\uFFFD ad"}));
}

TEST(SessionGuard, AssigningAnotherGuardReleasesTheFirstAndAForgottenSessionDiesWithItsLastGuard) {
  SessionMap sessions;
  auto guard = chat_session_for_tab(sessions, "a");
  // A weak pointer, so that watching the session does not itself keep it alive.
  std::weak_ptr<Locked<ChatSession>> a = sessions.lock()->at("a");
  EXPECT_EQ(forget_session(sessions, "a").use_count(), 2);  // the returned one and the guard's
  EXPECT_FALSE(a.expired());
  // The pointer returned by forget_session went at the end of its statement and the map's share is
  // gone, so the guard is the last owner of "a" and this assignment destroys it.
  guard = chat_session_for_tab(sessions, "b");
  EXPECT_TRUE(a.expired());
  // "b" is still held by the guard: a second taker waits until it is released.
  auto second = std::async(std::launch::async, [&] { return chat_session_for_tab(sessions, "b"); });
  const SessionRef b = sessions.lock()->at("b");
  // Once a waiter is counted, the other thread has reached the lock of "b". The timeout below then
  // means that it is blocked, not that it has yet to start.
  EXPECT_TRUE(::zelvo::testing::eventually([&] { return b->waiting() == 1; }));
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  // Must come before second.get(): this thread holds "b", and the other one can't finish until it
  // is let go.
  release_session_guard(guard);
  EXPECT_FALSE(guard);
  EXPECT_TRUE(second.get());
}

TEST(RenewKeepingFolders, GivesTheStartStateWithTheOldFolders) {
  ChatSession s;
  s.history = {Json("x")};
  s.folders = {"/a", "/b"};
  s.saved_id = "id";
  s.templates_sent = true;
  s.history_provider = chat::Provider::local;
  s.tool_activity.pending_call = std::pair{std::string("get_document"), Json::object()};
  renew_keeping_folders(s);
  // Compared with a default session rather than written-out values, so the test follows a change
  // of the defaults.
  ChatSession expected;
  expected.folders = {"/a", "/b"};
  EXPECT_EQ(s.history, expected.history);
  EXPECT_EQ(s.folders, expected.folders);
  EXPECT_EQ(s.saved_id, std::nullopt);
  EXPECT_FALSE(s.templates_sent);
  EXPECT_EQ(s.history_provider, std::nullopt);
  EXPECT_EQ(s.tool_activity, agents::ToolActivity{});
}

}  // namespace
}  // namespace zelvo::chats
