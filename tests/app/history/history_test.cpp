// The history commands and chat_rewind driven as the page calls them, with
// real chat files in a private home and test tasks standing in for running
// turns.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/folders.h"
#include "chats/saved.h"
#include "chats/session.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "sessions.h"
#include "settings/settings.h"

namespace zelvo::app {

using settings::load_settings;
using settings::Provider;
using settings::save_settings_file;
using settings::Settings;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::CallResult;
using testing::Harness;

using testing::eventually;

// A task standing in for a turn: holds the tab's session until let go.
class Holder {
 public:
  Holder(AppState& state, std::string tab) {
    thread_ = std::thread([this, &state, tab = std::move(tab)] {
      auto session = chat_session_for_tab(state, tab);
      held_.set_value();
      gone_.get_future().wait();
    });
    held_future_.wait();
  }
  ~Holder() {
    let_go();
    thread_.join();
  }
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

Json user(const std::string& text) { return Json{{"role", "user"}, {"text", text}}; }
Json assistant(const std::string& text) { return Json{{"role", "assistant"}, {"text", text}}; }

class History : public testing::HarnessHome {
 protected:
  fs::path chats() const { return *app_support_dir() / "chats"; }

  CallResult save(const std::string& tab, Json messages) {
    return h().invoke("chat_save", {{"messages", std::move(messages)}, {"tab", tab}});
  }
  // A tab saves after a turn or a change of its attachments, which gave it its session.
  std::string saved(const std::string& tab, Json messages) {
    chat_session_for_tab(state(), tab).release();
    auto r = save(tab, std::move(messages));
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.value.is_string() ? r.value.get<std::string>() : std::string();
  }
  bool has_session(const std::string& tab) { return state().sessions.lock()->contains(tab); }
  void sign_out() { clear_chat_sessions(state()); }
  template <class F>
  void with_session(const std::string& tab, F f) {
    auto s = chat_session_for_tab(state(), tab);
    f(*s);
  }
  chats::SavedChat file(const std::string& id) {
    auto c = chats::read_saved_chat(chats(), id);
    EXPECT_TRUE(c) << c.error();
    return c ? *c : chats::SavedChat{};
  }
};

TEST_F(History, AnEmptyLogIsNotSaved) {
  EXPECT_EQ(save("t", Json::array()).error_text(), "Boş sohbet kaydedilmez.");
  EXPECT_FALSE(fs::exists(chats()));
  EXPECT_FALSE(has_session("t"));
}

TEST_F(History, SavingCopiesTheSessionAndTheSettingsAndSavingAgainKeepsIdTitleAndCreation) {
  Settings s;
  s.provider = Provider::claude_code;
  s.model = "sonnet";
  ASSERT_TRUE(save_settings_file(s));
  with_session("t", [](chats::ChatSession& session) {
    session.history = {Json{{"role", "user"}, {"content", "Soru"}}};
    session.turn_starts = {0};
    session.agent_session = chats::AgentSession{Provider::claude_code, "ajan-7"};
    session.folders = {"/ev/Evrak/", fs::path(std::string("/ev/k\xff"))};
  });

  set_clock(std::make_shared<testing::FixedClock>(1700000000));
  const Json log = Json::array({user("  Kira   artışı\n davası "), Json{{"text", "Yanıt"}, {"role", "assistant"}, {"x", 1}}});
  const std::string id = saved("t", log);
  EXPECT_EQ(id.size(), 20u) << id;
  auto first = file(id);
  EXPECT_EQ(first.title, "Kira artışı davası");
  EXPECT_EQ(first.provider, "claude_code");
  EXPECT_EQ(first.model, "sonnet");
  EXPECT_EQ(first.created_at, 1700000000000u);
  EXPECT_EQ(first.updated_at, 1700000000000u);
  EXPECT_EQ(first.agent_session, "ajan-7");
  EXPECT_EQ(first.turn_starts, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(first.folders, (std::vector<std::string>{"/ev/Evrak/", "/ev/k\xef\xbf\xbd"}));
  EXPECT_EQ(first.history.at(0).dump(), R"({"role":"user","content":"Soru"})");
  EXPECT_EQ(first.messages.at(1).dump(), R"({"text":"Yanıt","role":"assistant","x":1})");

  set_clock(std::make_shared<testing::FixedClock>(1700000100));
  Json longer = log;
  longer[0]["text"] = "Başka bir ilk soru";
  longer.push_back(user("İkinci"));
  EXPECT_EQ(saved("t", longer), id);
  EXPECT_EQ(testing::names_in(chats()), (std::vector<std::string>{id + ".json"}));
  auto second = file(id);
  EXPECT_EQ(second.title, "Kira artışı davası");
  EXPECT_EQ(second.created_at, 1700000000000u);
  EXPECT_EQ(second.updated_at, 1700000100000u);
  EXPECT_EQ(second.messages.size(), 3u);

  // Another tab saves a chat of its own.
  EXPECT_NE(saved("u", Json::array({user("Başka")})), id);
}

TEST_F(History, OpeningPutsTheChatIntoTheTabAndKeepsItsAttachments) {
  chats::SavedChat c;
  c.id = "1-abc";
  c.title = "Açılan";
  c.provider = "gemini";
  c.created_at = 1;
  c.updated_at = 2;
  c.messages = {user("Soru"), Json{{"role", "assistant"}, {"text", "Yanıt"}, {"id", 9}}};
  c.history = {Json{{"role", "user"}, {"parts", Json::array()}}};
  c.agent_session = "eski-ajan";
  c.turn_starts = {0};
  c.folders = {"/ev/A", "/ev/B"};
  ASSERT_TRUE(chats::write_saved_chat(chats(), c));

  with_session("t", [](chats::ChatSession& s) {
    s.folders = {"/ev/A/", "/ev/C"};
    s.pending_context = "not";
    s.sent_listing = "liste";
    s.sent_rules = "kurallar";
    s.history = {Json("eski")};
  });
  auto r = h().invoke("chat_open", {{"id", "1-abc"}, {"tab", "t"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value.dump(),
            R"({"id":"1-abc","title":"Açılan","provider":"gemini","messages":[{"role":"user","text":"Soru"},)"
            R"({"role":"assistant","text":"Yanıt","id":9}]})");
  with_session("t", [](chats::ChatSession& s) {
    EXPECT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.turn_starts, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(s.history_provider, Provider::gemini);
    EXPECT_EQ(s.agent_session, (chats::AgentSession{Provider::gemini, "eski-ajan"}));
    EXPECT_EQ(s.saved_id, "1-abc");
    EXPECT_EQ(s.pending_context, std::nullopt);
    EXPECT_EQ(s.sent_listing, std::nullopt);
    EXPECT_EQ(s.sent_rules, "kurallar");
    EXPECT_EQ(s.folders, (std::vector<fs::path>{"/ev/A/", "/ev/C", "/ev/B"}));
  });

  // A provider text that names no provider: no history provider, no agent session, the text replied unchanged.
  c.id = "2-abc";
  c.provider = "Anthropic";
  ASSERT_TRUE(chats::write_saved_chat(chats(), c));
  auto odd = h().invoke("chat_open", {{"id", "2-abc"}, {"tab", "t"}});
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd.value["provider"], "Anthropic");
  with_session("t", [](chats::ChatSession& s) {
    EXPECT_EQ(s.history_provider, std::nullopt);
    EXPECT_EQ(s.agent_session, std::nullopt);
    EXPECT_EQ(s.history.size(), 1u);
  });

  EXPECT_EQ(h().invoke("chat_open", {{"id", "3-abc"}, {"tab", "n"}}).error_text(), "Sohbet bulunamadı.");
  EXPECT_EQ(h().invoke("chat_open", {{"id", "../x"}, {"tab", "n"}}).error_text(), "Geçersiz sohbet.");
  EXPECT_FALSE(has_session("n")) << "a failed open touches no session";
}

TEST_F(History, TheListShowsHeadsNewestFirst) {
  auto empty = h().invoke("chat_list");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value, Json::array());

  set_clock(std::make_shared<testing::FixedClock>(1000));
  const std::string older = saved("a", Json::array({user("Eski"), assistant("x")}));
  set_clock(std::make_shared<testing::FixedClock>(2000));
  const std::string newer = saved("b", Json::array({user("Yeni")}));
  auto list = h().invoke("chat_list");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_EQ(list.value[0].dump(), fmt::format(R"({{"id":"{}","title":"Yeni","provider":"anthropic",)"
                                              R"("created_at":2000000,"updated_at":2000000,"message_count":1}})",
                                              newer));
  EXPECT_EQ(list.value[1]["id"], older);
  EXPECT_EQ(list.value[1]["message_count"], 2);

  // Renaming does not move a chat in the list.
  ASSERT_TRUE(h().invoke("chat_rename", {{"id", older}, {"title", "Yeniden adlandı"}}).ok());
  auto after = h().invoke("chat_list");
  EXPECT_EQ(after.value[1]["id"], older);
  EXPECT_EQ(after.value[1]["title"], "Yeniden adlandı");
}

TEST_F(History, RenamingRunsOnTheMainThreadAndTheNextSaveKeepsTheNewTitle) {
  const std::string id = saved("t", Json::array({user("İlk ad")}));
  auto r = h().invoke("chat_rename", {{"id", id}, {"title", "  Yeni ad \n"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_TRUE(r.answered_on_main);
  EXPECT_EQ(saved("t", Json::array({user("İlk ad"), user("iki")})), id);
  EXPECT_EQ(file(id).title, "Yeni ad");
  EXPECT_EQ(h().invoke("chat_rename", {{"id", id}, {"title", "   "}}).error_text(), "Sohbet adı boş olamaz.");
  EXPECT_EQ(h().invoke("chat_rename", {{"id", "9-9"}, {"title", "Ad"}}).error_text(), "Sohbet bulunamadı.");
}

TEST_F(History, DeletingAnOpenChatMakesItsTabSaveANewOne) {
  const std::string id = saved("t", Json::array({user("Silinecek")}));
  with_session("t", [](chats::ChatSession& s) {
    s.history = {Json("h")};
    s.turn_starts = {0};
    s.agent_session = chats::AgentSession{Provider::cursor, "a"};
    s.folders = {"/ev/A"};
    s.pending_context = "not";
  });
  const std::string other = saved("u", Json::array({user("Kalacak")}));
  with_session("u", [](chats::ChatSession& s) { s.history = {Json("kalır")}; });

  auto r = h().invoke("chat_delete", {{"id", id}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, Json(nullptr));
  EXPECT_EQ(testing::names_in(chats()), (std::vector<std::string>{other + ".json"}));
  with_session("t", [](chats::ChatSession& s) {
    EXPECT_EQ(s.saved_id, std::nullopt);
    EXPECT_TRUE(s.history.empty() && s.turn_starts.empty());
    EXPECT_EQ(s.agent_session, std::nullopt);
    EXPECT_EQ(s.folders, (std::vector<fs::path>{"/ev/A"}));
    EXPECT_EQ(s.pending_context, "not");
  });
  with_session("u", [&](chats::ChatSession& s) {
    EXPECT_EQ(s.saved_id, other);
    EXPECT_EQ(s.history.size(), 1u);
  });

  const std::string next = saved("t", Json::array({user("Silinecek"), user("devam")}));
  EXPECT_NE(next, id);
  EXPECT_FALSE(fs::exists(chats() / (id + ".json")));

  // A file already gone counts as deleted; a refused id is refused.
  EXPECT_TRUE(h().invoke("chat_delete", {{"id", id}}).ok());
  EXPECT_EQ(h().invoke("chat_delete", {{"id", "a.b"}}).error_text(), "Geçersiz sohbet.");
}

// A new provider or local server starts every tab's conversation afresh, but
// each tab stays stored in its chat: the next save writes over it, and the
// history never holds two copies of one chat.
TEST_F(History, ANewProviderStartsTheConversationAfreshAndTheTabSavesOverItsChat) {
  const std::string id = saved("t", Json::array({user("Kira"), assistant("Cevap")}));
  with_session("t", [](chats::ChatSession& s) {
    s.history = {Json("eski")};
    s.turn_starts = {0};
    s.folders = {"/ev/A"};
  });
  for (const auto& change : {std::pair{Provider::open_ai, std::optional<std::string>()},
                             std::pair{Provider::local, std::optional<std::string>("http://127.0.0.1:1/v1")}}) {
    Settings next = load_settings();
    next.provider = change.first;
    next.local_url = change.second;
    ASSERT_TRUE(h().invoke("save_settings", {{"settings", settings_to_json(next)}}).ok());
    ASSERT_TRUE(eventually([&] {
      auto s = chat_session_for_tab(state(), "t");
      return s->history.empty();
    })) << "the conversation was not renewed";
    with_session("t", [&](chats::ChatSession& s) {
      EXPECT_EQ(s.saved_id, id);
      EXPECT_TRUE(s.turn_starts.empty());
      EXPECT_EQ(s.folders, (std::vector<fs::path>{"/ev/A"}));
      s.history = {Json("yeni")};
    });
    EXPECT_EQ(saved("t", Json::array({user("Kira"), assistant("Cevap"), user("Devam")})), id);
    EXPECT_EQ(testing::names_in(chats()), (std::vector<std::string>{id + ".json"}));
  }
}

// While the sweep waits for a tab whose turn runs, other tabs still get
// their sessions; the busy tab is swept when its turn ends.
TEST_F(History, TheDeleteSweepDoesNotFreezeOtherTabs) {
  const std::string id = saved("busy", Json::array({user("Uzun iş")}));
  auto busy = std::make_unique<Holder>(state(), "busy");
  auto deleting = std::async(std::launch::async, [&] { return h().invoke("chat_delete", {{"id", id}}); });
  chats::SessionRef busy_ref = state().sessions.lock()->at("busy");
  ASSERT_TRUE(eventually([&] { return busy_ref->waiting() >= 1; }));
  EXPECT_FALSE(fs::exists(chats() / (id + ".json"))) << "the file goes before the sweep";

  EXPECT_TRUE(h().invoke("chat_folders", {{"tab", "other"}}, 10s).ok());
  EXPECT_TRUE(h().invoke("chat_attach_paths", {{"tab", "new"}, {"paths", Json::array({"/"})}}, 10s).ok());
  EXPECT_EQ(deleting.wait_for(0s), std::future_status::timeout);

  busy->let_go();
  EXPECT_TRUE(deleting.get().ok());
  busy.reset();
  with_session("busy", [](chats::ChatSession& s) { EXPECT_EQ(s.saved_id, std::nullopt); });
}

// A save queued behind a turn writes what the session holds once the turn is done.
TEST_F(History, ASaveWaitsForTheRunningTurnOfItsTab) {
  auto busy = std::make_unique<Holder>(state(), "t");
  auto saving = std::async(std::launch::async, [&] { return save("t", Json::array({user("Bekleyen")})); });
  chats::SessionRef ref = state().sessions.lock()->at("t");
  ASSERT_TRUE(eventually([&] { return ref->waiting() >= 1; }));
  EXPECT_FALSE(fs::exists(chats()));
  busy->let_go();
  auto r = saving.get();
  ASSERT_TRUE(r.ok()) << r.error_text();
  busy.reset();
  with_session("t", [&](chats::ChatSession& s) { EXPECT_EQ(s.saved_id, r.value.get<std::string>()); });
}

TEST_F(History, AFailedSaveLeavesTheSessionAndTheFileAsTheyWere) {
  const std::string id = saved("t", Json::array({user("İlk")}));
  const std::string before = testing::slurp(chats() / (id + ".json"));
  fs::create_directories(chats() / (id + ".json.tmp"));
  auto r = save("t", Json::array({user("İlk"), user("iki")}));
  EXPECT_TRUE(r.error_text().starts_with("Sohbet kaydedilemedi: ")) << r.error_text();
  EXPECT_EQ(testing::slurp(chats() / (id + ".json")), before);
  with_session("t", [&](chats::ChatSession& s) { EXPECT_EQ(s.saved_id, id); });
}

// A command that reaches a tab after chat_close freed its session (the page
// sent it just before the close) brings no session back, and a save writes
// no second copy of the tab's chat.
TEST_F(History, ACommandAfterTheTabClosedBringsNoSessionBack) {
  const Json log = Json::array({user("Kapanan sekme")});
  struct Case {
    std::string command;
    Json args;
    std::string error;  // empty: answers null
  };
  const std::vector<Case> cases = {
      {"chat_save", {{"messages", log}}, "Bu sekme kapatıldı."},
      {"chat_rewind", {{"turn", 0}, {"turns", 1}, {"before", Json::array({user("önce")})}}, ""},
      {"chat_reset", Json::object(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string tab = "kapanan-" + c.command;
    const std::string id = saved(tab, log);
    ASSERT_TRUE(h().invoke("chat_close", {{"tab", tab}}).ok());
    Json args = c.args;
    args["tab"] = tab;
    const CallResult r = h().invoke(c.command, args);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error_text();
      EXPECT_EQ(r.value, Json(nullptr));
    } else {
      EXPECT_EQ(r.error_text(), c.error);
    }
    EXPECT_FALSE(has_session(tab));
    EXPECT_EQ(file(id).messages, std::vector<Json>(log.begin(), log.end()));
  }
  EXPECT_EQ(chats::session_count(state().sessions), 0u);
  EXPECT_EQ(testing::names_in(chats()).size(), cases.size()) << "a chat was saved twice";
}

// Signing in or out empties the session map but the tabs stay open: their
// next save still writes the chat, and a rewind rebuilds the conversation from
// what the tab shows.
TEST_F(History, AfterSigningOutAnOpenTabStillSavesAndRewinds) {
  const Json log = Json::array({user("Soru"), assistant("Yanıt")});
  const std::string id = saved("açık", log);
  sign_out();
  const CallResult again = h().invoke("chat_save", {{"tab", "açık"}, {"messages", log}});
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_TRUE(has_session("açık"));

  sign_out();
  const Json before = Json::array({user("Soru"), assistant("Yanıt")});
  ASSERT_TRUE(h().invoke("chat_rewind", {{"tab", "açık"}, {"turn", 1}, {"turns", 1}, {"before", before}}).ok());
  with_session("açık", [](chats::ChatSession& s) {
    EXPECT_TRUE(s.history.empty());
    EXPECT_EQ(s.pending_context, "Kullanıcı: Soru\n\nAsistan: Yanıt");
  });
  EXPECT_EQ(file(id).messages, std::vector<Json>(log.begin(), log.end()));
}

TEST_F(History, RewindingCutsOrRebuildsTheTabsConversation) {
  auto seed = [&](const std::string& tab) {
    with_session(tab, [](chats::ChatSession& s) {
      s.history.clear();
      for (int i = 0; i < 12; ++i) s.history.push_back(Json(i));
      s.turn_starts = {0, 4, 9};
      s.pending_context = "eski not";
    });
  };
  const Json before = Json::array({user("Soru"), assistant("Yanıt ```json\n{}")});
  seed("t");
  ASSERT_TRUE(h().invoke("chat_rewind", {{"tab", "t"}, {"turn", 1}, {"turns", 3}, {"before", before}}).ok());
  with_session("t", [](chats::ChatSession& s) {
    EXPECT_EQ(s.history.size(), 4u);
    EXPECT_EQ(s.turn_starts, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(s.pending_context, "eski not");
  });

  seed("t");
  auto r = h().invoke("chat_rewind", {{"tab", "t"}, {"turn", 1}, {"turns", 2}, {"before", before}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, Json(nullptr));
  with_session("t", [](chats::ChatSession& s) {
    EXPECT_TRUE(s.history.empty() && s.turn_starts.empty());
    EXPECT_EQ(s.pending_context, "Kullanıcı: Soru\n\nAsistan: Yanıt\n[dosya bloğu]");
  });

  // A tab never seen gets a session and rebuilds into nothing.
  ASSERT_TRUE(h().invoke("chat_rewind", {{"tab", "yeni"}, {"turn", 0}, {"turns", 0}, {"before", Json::array()}}).ok());
  with_session("yeni", [](chats::ChatSession& s) { EXPECT_EQ(s.pending_context, std::nullopt); });
}

}  // namespace
}  // namespace zelvo::app
