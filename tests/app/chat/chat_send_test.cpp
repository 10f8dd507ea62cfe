// chat_send through the command layer: API turns against the fake model
// provider and the fake research server, and the race against chat_stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "app_state.h"
#include "base/folders.h"
#include "chat/prompt.h"
#include "chats/session.h"
#include "documents/listing.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "keychain/keychain.h"
#include "sessions.h"
#include "settings/settings.h"
#include "turn/turn.h"

namespace zelvo::app {

using settings::save_settings_file;
using settings::Settings;

namespace {

namespace fs = std::filesystem;
using testing::CallResult;
using testing::eventually;
using testing::FakeProvider;
using testing::FakeVendorService;
using testing::Harness;
using testing::ScriptedReply;
using testing::sse_event;
using Strings = std::vector<std::string>;

std::string anthropic_event(const Json& data) { return sse_event(data, data["type"].get<std::string>()); }

std::string stream_start() {
  return anthropic_event({{"type", "message_start"}, {"message", {{"id", "msg_1"}, {"content", Json::array()}}}}) +
         anthropic_event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
}
std::string text_delta(const std::string& text) {
  return anthropic_event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
}
std::string stream_end() {
  return anthropic_event({{"type", "content_block_stop"}, {"index", 0}}) +
         anthropic_event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}) +
         anthropic_event({{"type", "message_stop"}});
}

ScriptedReply answer(const std::string& text) {
  ScriptedReply reply;
  reply.chunks = {stream_start() + text_delta(text) + stream_end()};
  return reply;
}

// A stream that has sent a piece of text and then says nothing more.
ScriptedReply hanging(const std::string& text) {
  ScriptedReply reply;
  reply.chunks = {stream_start() + text_delta(text)};
  reply.end = ScriptedReply::End::hold;
  return reply;
}

const std::string refused = R"({"type":"error","error":{"type":"invalid_request_error","message":"bozuk istek"}})";

class ChatSend : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value()}) f->reset_for_testing();
    metin_ = root() / "data" / "metin";
    fs::create_directories(metin_);
    metin_dir_value().set(metin_);
    ocr_dir_value().set(root() / "data" / "ocr");
    ::setenv("ZELVO_BASE_URL", vendor_.base_url().c_str(), 1);
    turn::set_turn_peers({chat::ApiBases{provider_.base(), provider_.base(), provider_.base()}, "http://127.0.0.1:9/"});
    h_ = std::make_unique<Harness>();
    h_->keychain().put_raw("mcp_key", vendor_.desktop_key);
    h_->keychain().put_raw("llm_anthropic", "sk-ant");
    h_->keychain().put_raw("llm_open_ai", "sk-oa");
    {
      auto l = vendor_.lock();
      vendor_.mcp_tool_pages = {{Json{{"name", "search_decisions"}, {"description", "Karar ara"},
                                      {"inputSchema", {{"type", "object"}}}}}};
    }
    use(chat::Provider::anthropic);
  }
  void TearDown() override {
    h_.reset();
    ::unsetenv("ZELVO_BASE_URL");
    turn::set_turn_peers({});
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value()}) f->reset_for_testing();
    TempHome::TearDown();
  }

  void use(chat::Provider provider) {
    Settings s;
    s.provider = provider;
    if (provider == chat::Provider::open_ai) s.model = "gpt-test";
    ASSERT_TRUE(save_settings_file(s));
  }

  CallResult send(const std::string& text, std::optional<std::string> hint = std::nullopt,
                  const std::string& tab = "sekme-1") {
    Json args{{"text", text}, {"onEvent", h_->channel()}, {"tab", tab}};
    if (hint) args["hint"] = *hint;
    return h_->invoke("chat_send", std::move(args));
  }
  std::future<CallResult> send_async(const std::string& text) {
    return std::async(std::launch::async, [this, text] { return send(text); });
  }
  void stop(const std::string& tab = "sekme-1") { ASSERT_TRUE(h_->invoke("chat_stop", {{"tab", tab}}).ok()); }

  // Whether chat_send of the tab is waiting for its stop signal.
  bool stop_awaited(const std::string& tab = "sekme-1") {
    auto signals = h_->state().stop_signals.lock();
    auto it = signals->find(tab);
    return it != signals->end() && it->second->waiting() > 0;
  }

  Strings mcp_methods() {
    auto l = vendor_.lock();
    Strings out;
    for (const auto& m : vendor_.mcp_messages) out.push_back(m.value("method", ""));
    return out;
  }
  Json body(std::size_t i) {
    const auto reqs = provider_.requests();
    if (i >= reqs.size()) return Json(nullptr);
    return parse_json(reqs[i].body).value_or(Json(nullptr));
  }
  static Strings tool_names(const Json& body) {
    Strings out;
    for (const auto& t : body["tools"]) out.push_back(t["name"].get<std::string>());
    return out;
  }
  template <class F>
  void with_session(F&& f, const std::string& tab = "sekme-1") {
    auto session = chat_session_for_tab(h_->state(), tab);
    f(*session);
  }

  // Without rules or a firm profile the block is the standing instruction alone.
  static std::string rules_piece() {
    return chat::rules_prompt_block({user_documents_dir(), std::nullopt, {}}, "x");
  }

  fs::path metin_;
  FakeProvider provider_;
  FakeVendorService vendor_;
  std::unique_ptr<Harness> h_;
};

TEST_F(ChatSend, ApiTurnsStreamTheAnswerAndConnectToResearchOnce) {
  provider_.script(answer("Kira tespit davası açılabilir."));
  provider_.script(answer("Süre beş yıldır."));
  auto first = send("Kira artışı?");
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_TRUE(first.value.is_null());
  Strings texts;
  for (const auto& [id, m] : first.messages)
    if (m["type"] == "text") texts.push_back(m["text"].get<std::string>());
  EXPECT_EQ(texts, Strings{"Kira tespit davası açılabilir."});
  EXPECT_EQ(first.late_messages, 0u);

  auto second = send("Süre ne kadar?");
  ASSERT_TRUE(second.ok()) << second.error_text();
  EXPECT_EQ(mcp_methods(), (Strings{"initialize", "notifications/initialized", "tools/list"}));

  // The second request carries the first exchange; the tools are research, then web; nothing attached.
  const Json b = body(1);
  ASSERT_EQ(b["messages"].size(), 3u) << b.dump();
  EXPECT_NE(b["messages"].dump().find("Kira tespit davası"), std::string::npos);
  EXPECT_EQ(tool_names(b), (Strings{"search_decisions", "web_search", "web_fetch"}));
  // Each piece starts with its two line feeds, also the first one.
  EXPECT_EQ(b["system"], chat::base_system_prompt() + "\n\n\n\n" + rules_piece());
  with_session([metin = metin_](chats::ChatSession& s) {
    EXPECT_EQ(s.turn_starts, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(s.history.size(), 4u);
    ASSERT_TRUE(s.research_connection);
    EXPECT_EQ(s.tool_activity.roots, (Strings{metin.string()}));  // the text copies, even with nothing attached
  });
}

TEST_F(ChatSend, AFailedLoopDropsTheConnectionAndTheNextTurnConnectsAgain) {
  provider_.script_body(400, refused);
  auto first = send("Soru");
  EXPECT_FALSE(first.ok());
  EXPECT_NE(first.error_text().find("bozuk istek"), std::string::npos) << first.error_text();
  with_session([](chats::ChatSession& s) { EXPECT_FALSE(s.research_connection); });

  provider_.script(answer("Tamam."));
  ASSERT_TRUE(send("Yeniden").ok());
  const Strings once{"initialize", "notifications/initialized", "tools/list"};
  Strings twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(mcp_methods(), twice);
}

TEST_F(ChatSend, AFailedResearchConnectionFailsTheTurnAndLeavesNoConnection) {
  {
    auto l = vendor_.lock();
    vendor_.mcp_faults.push_back({.method = "tools/list", .status = 500, .body = "{}"});
  }
  auto first = send("Soru");
  EXPECT_FALSE(first.ok());
  EXPECT_EQ(provider_.request_count(), 0u);
  with_session([](chats::ChatSession& s) {
    EXPECT_FALSE(s.research_connection);
    EXPECT_EQ(s.turn_starts.size(), 1u);  // what the turn changed before the failure stays
  });
  provider_.script(answer("Tamam."));
  EXPECT_TRUE(send("Yeniden").ok());
}

TEST_F(ChatSend, AProviderSwitchEmptiesTheHistory) {
  provider_.script(answer("Birinci."));
  ASSERT_TRUE(send("Bir").ok());
  use(chat::Provider::open_ai);
  provider_.script_body(400, R"({"error":{"message":"olmadı"}})");
  EXPECT_FALSE(send("İki").ok());
  const Json b = body(1);
  EXPECT_EQ(b["model"], "gpt-test");
  const std::string messages = b["messages"].dump();
  EXPECT_EQ(messages.find("Birinci"), std::string::npos) << messages;
  EXPECT_NE(messages.find("İki"), std::string::npos);
  with_session([](chats::ChatSession& s) {
    EXPECT_EQ(s.history_provider, chat::Provider::open_ai);
    EXPECT_EQ(s.turn_starts, (std::vector<std::uint64_t>{0}));
  });
}

TEST_F(ChatSend, TheExtraSystemPiecesFollowTheirConditions) {
  const fs::path folder = root() / "dosya";
  testing::put(folder / "not.txt", "Kira sözleşmesi.");
  with_session([&](chats::ChatSession& s) { s.folders = {folder, root() / "silinmiş"}; });
  provider_.script(answer("Yazarım."));
  // The hint asks for a petition; the message alone does not.
  auto r = send("Merhaba", "dilekçe hazırla");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const Json b = body(0);
  const std::string expected = chat::base_system_prompt() + "\n\n" + std::string(turn::msg::kFolderListingIntro) +
                               "\n\n" + documents::folder_summary(folder, false) + "\n\n" +
                               chat::petition_instructions() + "\n\n" + rules_piece();
  EXPECT_EQ(b["system"], expected);
  EXPECT_EQ(tool_names(b), (Strings{"search_decisions", "web_search", "web_fetch", "read_local_document",
                                    "find_local_documents", "view_document_page"}));
  EXPECT_EQ(b["messages"].dump().find("dilekçe"), std::string::npos);  // the hint is never sent
  with_session([&](chats::ChatSession& s) {
    EXPECT_EQ(s.tool_activity.roots, (Strings{folder.string(), metin_.string()}));
  });
}

TEST_F(ChatSend, AStopMidStreamRollsBackAndTheNoteReachesTheNextRequest) {
  provider_.script(answer("Birinci cevap."));
  ASSERT_TRUE(send("Birinci soru").ok());
  provider_.script(hanging("Yarım"));
  auto stopped = send_async("İkinci soru");
  ASSERT_TRUE(eventually([&] { return provider_.request_count() == 2 && stop_awaited(); }));
  stop();
  auto r = stopped.get();
  EXPECT_EQ(r.error_text(), "Yanıt durduruldu.");
  const std::string note = "Kullanıcı: İkinci soru\n\n[Bu mesajın yanıtı kullanıcı tarafından yarıda durduruldu.]";
  with_session([&](chats::ChatSession& s) {
    EXPECT_EQ(s.history.size(), 2u);
    EXPECT_EQ(s.turn_starts, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(s.pending_context, note);
    EXPECT_TRUE(s.research_connection);
  });

  provider_.script(answer("Üçüncü cevap."));
  ASSERT_TRUE(send("Üçüncü soru").ok());
  const Json last = body(2)["messages"].back();
  const std::string sent = last.dump();
  EXPECT_NE(sent.find("Bu sohbet, kullanıcı önceki bir mesajını düzenlediği için"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Kullanıcı: İkinci soru"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Yeni mesaj: Üçüncü soru"), std::string::npos) << sent;
  with_session([](chats::ChatSession& s) {
    EXPECT_FALSE(s.pending_context);
    EXPECT_EQ(s.turn_starts, (std::vector<std::uint64_t>{0, 2, 2}));
  });
}

TEST_F(ChatSend, TwoStopsInARowKeepOnlyTheSecondMessage) {
  for (const std::string text : {"Bir", "İki"}) {
    provider_.script(hanging("..."));
    const auto before = provider_.request_count();
    auto stopped = send_async(text);
    ASSERT_TRUE(eventually([&] { return provider_.request_count() == before + 1 && stop_awaited(); }));
    stop();
    EXPECT_EQ(stopped.get().error_text(), "Yanıt durduruldu.");
  }
  // The second turn took the first note into its own message before it was stopped.
  with_session([](chats::ChatSession& s) {
    EXPECT_EQ(s.pending_context, turn::stop_note(std::nullopt, "İki"));
    EXPECT_TRUE(s.history.empty());
  });
  EXPECT_NE(body(1)["messages"].dump().find("Kullanıcı: Bir"), std::string::npos);
}

// A turn stopped while it waits for the session pushed no start: the earlier,
// completed turn stays, and the message joins the note still waiting.
TEST_F(ChatSend, AStopWhileWaitingForTheSessionKeepsTheEarlierTurn) {
  provider_.script(answer("Tamam."));
  ASSERT_TRUE(send("Birinci").ok());
  std::shared_ptr<Locked<chats::ChatSession>> ref;
  {
    auto map = h_->state().sessions.lock();
    ref = map->at("sekme-1");
  }
  auto held = chat_session_for_tab(h_->state(), "sekme-1");
  held->pending_context = "eski not";
  auto stopped = send_async("İkinci");
  ASSERT_TRUE(eventually([&] { return ref->waiting() > 0 && stop_awaited(); }));
  stop();
  // chat_send has seen the stop (and fires the turn's own right after).
  ASSERT_TRUE(eventually([&] { return !stop_awaited(); }));
  held.release();
  EXPECT_EQ(stopped.get().error_text(), "Yanıt durduruldu.");
  with_session([](chats::ChatSession& s) {
    EXPECT_EQ(s.history.size(), 2u);
    EXPECT_EQ(s.turn_starts, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(s.pending_context, turn::stop_note(std::string("eski not"), "İkinci"));
  });
  EXPECT_EQ(provider_.request_count(), 1u);
}

// A stop that reached the turn just before the tab was closed rolls back the
// turn's own session, which goes with the command: none is left for the tab.
TEST_F(ChatSend, AStopJustBeforeTheCloseLeavesNoSession) {
  provider_.script(hanging("Yarım"));
  auto stopped = send_async("Kapanırken");
  ASSERT_TRUE(eventually([&] { return provider_.request_count() == 1 && stop_awaited(); }));
  auto signal = chats::find_registry_value(h_->state().stop_signals, "sekme-1");
  ASSERT_TRUE(signal);
  std::weak_ptr<Locked<chats::ChatSession>> turn_session = h_->state().sessions.lock()->at("sekme-1");
  ASSERT_TRUE(h_->invoke("chat_close", {{"tab", "sekme-1"}}).ok());
  signal->stop();  // the stop, sent before the close, seen only now
  EXPECT_EQ(stopped.get().error_text(), "Yanıt durduruldu.");
  EXPECT_EQ(chats::session_count(h_->state().sessions), 0u);
  EXPECT_TRUE(turn_session.expired());
}

// The user presses stop right after sending, before chat_send's own thread
// waits for the stop: the turn counts as running from its dispatch and the
// stop is kept for it.
TEST_F(ChatSend, AStopBeforeTheTurnWaitsForItIsNotLost) {
  provider_.script(answer("Tam cevap"));
  std::future<CallResult> sent;
  {
    // chat_send's body takes the session map's lock before it waits: held
    // here, its thread cannot get to the wait before the stop.
    auto map = h_->state().sessions.lock();
    sent = send_async("Hemen durdurulan");
    ASSERT_TRUE(eventually([&] { return h_->state().sessions.waiting() > 0; }));
    stop();
  }
  EXPECT_EQ(sent.get().error_text(), "Yanıt durduruldu.");
  // The stop was that turn's: the next one answers.
  provider_.script(answer("Sonraki"));
  EXPECT_TRUE(send("Devam").ok());
}

// Whatever the turn's thread throws (a library, the memory), the turn ends
// with a sentence the user can read and the application goes on.
TEST_F(ChatSend, AnExceptionInTheTurnEndsItWithATurkishSentence) {
  struct Throwing final : keychain::Store {
    std::function<void()> raise;
    std::string service() const override { return "com.vadrizelvo.test"; }
    std::expected<std::optional<std::string>, std::string> read(const keychain::Entry&) override {
      raise();
      return std::nullopt;
    }
    std::expected<void, std::string> write(const keychain::Entry&, std::string_view) override { return {}; }
    std::expected<void, std::string> remove(const keychain::Entry&) override { return {}; }
  };
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string sentence;
  };
  const Case cases[] = {
      {"a library's throw", [] { throw std::runtime_error("basic_string::_M_create"); },
       "Yanıt hazırlanırken beklenmeyen bir hata oluştu. Lütfen tekrar deneyin."},
      {"out of memory", [] { throw std::bad_alloc(); },
       "Yanıt hazırlanırken bellek yetmedi. Başka uygulamaları kapatıp tekrar deneyin."},
      {"not an exception", [] { throw 42; }, "Yanıt hazırlanırken beklenmeyen bir hata oluştu. Lütfen tekrar deneyin."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<Throwing>();
    store->raise = c.raise;
    keychain::set_store(store);
    auto r = send("Patlayan");
    EXPECT_EQ(r.error_text(), c.sentence);
  }
  // The harness's keychain again: the application still answers.
  keychain::set_store(std::shared_ptr<keychain::Store>(std::shared_ptr<void>(), &h_->keychain()));
  provider_.script(answer("Yine buradayım"));
  EXPECT_TRUE(send("Sonra").ok());
}

TEST_F(ChatSend, InterjectionsLeftAtTheEndAreDropped) {
  {
    auto registry = h_->state().interjections.lock();
    auto& q = (*registry)["sekme-1"];
    q = chats::new_interjection_queue();
    q->lock()->push_back("Geç kalan not");
  }
  provider_.script(answer("Cevap."));
  ASSERT_TRUE(send("Soru").ok());
  auto q = chats::find_registry_value(h_->state().interjections, "sekme-1");
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->lock()->empty());
  EXPECT_EQ(body(0).dump().find("Geç kalan not"), std::string::npos);
}

// The failed send still leaves the tab its session: the save that follows
// the turn is the tab's own, not a late command of a closed tab.
TEST_F(ChatSend, AMissingKeyFailsBeforeTheSessionIsTaken) {
  ASSERT_TRUE(keychain::keychain_delete("llm_anthropic").has_value());
  auto r = send("Soru");
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(r.error_text().empty());
  EXPECT_EQ(provider_.request_count(), 0u);
  EXPECT_TRUE(h_->state().sessions.lock()->contains("sekme-1"));
  with_session([](chats::ChatSession& s) { EXPECT_TRUE(s.turn_starts.empty()); });
}

TEST_F(ChatSend, AgentModelsAnswersOptionsOrTheSentence) {
  auto fixed = h_->invoke("agent_models", {{"provider", "gemini_cli"}});
  ASSERT_TRUE(fixed.ok()) << fixed.error_text();
  EXPECT_EQ(fixed.value.at(0).dump(), R"({"id":"gemini-2.5-pro","label":"Gemini 2.5 Pro — en güçlü","default":false})");
  EXPECT_EQ(h_->invoke("agent_models", {{"provider", "local"}}).error_text(), "Bu sağlayıcı bir ajan değil.");
}

}  // namespace
}  // namespace zelvo::app
