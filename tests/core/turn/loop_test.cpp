// The tool loop against a loopback Anthropic server and the fake research
// server, with the local tools over a real folder.
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "chat/exchange.h"
#include "chat/prompt.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_vendor.h"
#include "fakes/loopback_server.h"
#include "support.h"
#include "turn/loop.h"
#include "turn/tool_result.h"

namespace zelvo::turn {
namespace {

namespace fs = std::filesystem;
using chat::ChatEvent;
using zelvo::testing::eventually;
using zelvo::testing::FakeProvider;
using zelvo::testing::FakeVendorService;
using zelvo::testing::put;
using zelvo::testing::ScriptedReply;
using zelvo::testing::sse_event;

std::string anthropic_event(const Json& data) { return sse_event(data, data["type"].get<std::string>()); }

std::string anthropic_stream(const std::vector<Json>& events, std::string_view stop_reason) {
  std::string out =
      anthropic_event({{"type", "message_start"}, {"message", {{"id", "msg_1"}, {"content", Json::array()}}}});
  for (const Json& e : events) out += anthropic_event(e);
  out += anthropic_event({{"type", "message_delta"}, {"delta", {{"stop_reason", stop_reason}}}});
  out += anthropic_event({{"type", "message_stop"}});
  return out;
}

struct Call {
  std::string id;
  std::string name;
  Json input;
};

ScriptedReply tool_round(const std::vector<Call>& calls) {
  std::vector<Json> events;
  int index = 0;
  for (const Call& c : calls) {
    events.push_back({{"type", "content_block_start"},
                      {"index", index},
                      {"content_block", {{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", Json::object()}}}});
    events.push_back({{"type", "content_block_delta"},
                      {"index", index},
                      {"delta", {{"type", "input_json_delta"}, {"partial_json", dump_json(c.input)}}}});
    events.push_back({{"type", "content_block_stop"}, {"index", index}});
    ++index;
  }
  ScriptedReply reply;
  reply.chunks = {anthropic_stream(events, "tool_use")};
  return reply;
}

ScriptedReply text_round(const std::string& text) {
  ScriptedReply reply;
  reply.chunks = {anthropic_stream({{{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
                                    {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}},
                                    {{"type", "content_block_stop"}, {"index", 0}}},
                                   "end_turn")};
  return reply;
}

class ChatLoopTest : public testing::TurnTest {
 protected:
  void SetUp() override {
    TurnTest::SetUp();
    folder_ = root() / "dosya";
    put(folder_ / "not.txt", "Sözleşme 1 Mart'ta feshedildi.");
    docs_.roots = {folder_};
    config_.kind = chat::Provider::anthropic;
    config_.model = "claude-test";
    config_.api_key = "sk-test";
    config_.extra_system = "Ek sistem bloğu.";
    auto connected = mcp::mcp_initialize(http_, vendor_.server().url("/mcp"), vendor_.desktop_key);
    ASSERT_TRUE(connected) << connected.error();
    research_client_.emplace(std::move(*connected));
  }

  Result<void> run(std::string_view text, InterjectionPoller poller = {}) {
    return run_chat_loop(ChatLoop{http_, config_, history_, mcp_research(*research_client_), text, tools_,
                                  local_document_handler(docs_), std::move(poller),
                                  [this](ChatEvent e) {
                                    const std::lock_guard lock(m_);
                                    events_.push_back(std::move(e));
                                    if (on_event_) on_event_(events_.back());
                                  },
                                  stop_.get_token(), bases_, search_url_});
  }

  std::vector<ChatEvent> events() {
    const std::lock_guard lock(m_);
    return events_;
  }

  Json body(std::size_t i) {
    const auto requests = fake_.requests();
    if (i >= requests.size()) return Json(nullptr);
    return parse_json(requests[i].body).value_or(Json(nullptr));
  }

  std::vector<Json> tool_calls_seen() {
    auto lock = vendor_.lock();
    std::vector<Json> out;
    for (const Json& m : vendor_.mcp_messages)
      if (m.value("method", std::string()) == "tools/call") out.push_back(m["params"]);
    return out;
  }

  FakeProvider fake_;
  FakeVendorService vendor_;
  http::Client http_ = *http::Client::create();
  chat::ApiBases bases_{fake_.base(), fake_.base(), fake_.base()};
  chat::ProviderConfig config_;
  std::vector<Json> history_;
  std::vector<chat::ToolDeclaration> tools_ = local_tool_declarations();
  std::optional<mcp::McpClient> research_client_;
  fs::path folder_;
  documents::PathSet reading_now_;
  LocalDocuments docs_{{}, {}, reading_now_};
  std::stop_source stop_;
  std::string search_url_ = std::string(web::default_search_url());
  std::mutex m_;
  std::vector<ChatEvent> events_;
  std::function<void(const ChatEvent&)> on_event_;
};

TEST_F(ChatLoopTest, CallsOfOneAnswerRunInOrderAndUnknownNamesGoToTheResearchServer) {
  fake_.script(tool_round({{"toolu_1", "read_local_document", {{"path", "not.txt"}}},
                           {"toolu_2", "bilinmeyen_arac", {{"soru", "kira"}}}}));
  fake_.script(text_round("Fesih 1 Mart'ta."));
  ASSERT_TRUE(run("Sözleşme ne zaman feshedildi?"));

  EXPECT_EQ(events(), (std::vector<ChatEvent>{
                          chat::ToolCallEvent{"read_local_document", {{"path", "not.txt"}}, std::nullopt},
                          chat::ToolResultEvent{"read_local_document", false, std::nullopt, "Sözleşme 1 Mart'ta feshedildi."},
                          chat::ToolCallEvent{"bilinmeyen_arac", {{"soru", "kira"}}, std::nullopt},
                          chat::ToolResultEvent{"bilinmeyen_arac", false, std::nullopt, R"(bilinmeyen_arac {"soru":"kira"})"},
                          chat::TextEvent{"Fesih 1 Mart'ta."},
                      }));
  // Only the unknown name reached the research server.
  const auto calls = tool_calls_seen();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["name"], "bilinmeyen_arac");

  ASSERT_EQ(fake_.request_count(), 2u);
  const Json second = body(1);
  EXPECT_EQ(second["system"], chat::system_prompt(config_));
  EXPECT_EQ(body(0)["system"], chat::system_prompt(config_));
  ASSERT_EQ(second["messages"].size(), 3u);
  const Json& results = second["messages"][2]["content"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["tool_use_id"], "toolu_1");
  EXPECT_EQ(results[1]["tool_use_id"], "toolu_2");
  // user, assistant with the calls, the results, the final answer
  ASSERT_EQ(history_.size(), 4u);
  EXPECT_EQ(history_[0], chat::user_message(chat::Provider::anthropic, "Sözleşme ne zaman feshedildi?"));
  EXPECT_EQ(history_[3]["role"], "assistant");
}

TEST_F(ChatLoopTest, WebToolNamesGoToTheWebToolsWithoutADeclaration) {
  zelvo::testing::LoopbackServer page;
  page.on("POST", "/lite/", [](const zelvo::testing::RawRequest&, zelvo::testing::Exchange& ex) {
    ex.reply(200, "<table><tr><td><a rel=\"nofollow\" href=\"https://karar.example/1\" class='result-link'>Kira kararı</a>"
                  "</td></tr><tr><td class='result-snippet'>Özet</td></tr></table>");
  });
  search_url_ = page.url("/lite/");
  fake_.script(tool_round({{"toolu_1", "web_search", {{"query", "kira"}}},
                           {"toolu_2", "web_fetch", {{"url", "http://127.0.0.1:9/"}}}}));
  fake_.script(text_round("Tamam."));
  ASSERT_TRUE(run("Ara."));
  EXPECT_TRUE(tool_calls_seen().empty());
  const auto seen = events();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(std::get<chat::ToolResultEvent>(seen[1]),
            (chat::ToolResultEvent{"web_search", false, std::nullopt, "Kira kararı\nhttps://karar.example/1\nÖzet"}));
  EXPECT_TRUE(std::get<chat::ToolResultEvent>(seen[3]).is_error);  // a loopback page is not fetched
  EXPECT_EQ(page.request_count(), 1u);
}

TEST_F(ChatLoopTest, AQueuedTextReachesTheHistoryOnceWrappedAndTheEventRaw) {
  std::mutex qm;
  std::deque<std::string> queue;
  int polls = 0;
  // The user writes while the first tool runs, then types only spaces.
  on_event_ = [&](const ChatEvent& e) {
    if (!std::holds_alternative<chat::ToolCallEvent>(e)) return;
    const std::lock_guard lock(qm);
    queue.push_back(polls == 0 ? "  Kiracı da itiraz etti.  " : "   ");
  };
  InterjectionPoller poller = [&]() -> std::optional<std::string> {
    const std::lock_guard lock(qm);
    ++polls;
    if (queue.empty()) return std::nullopt;
    std::string text = std::move(queue.front());
    queue.clear();
    return text;
  };
  fake_.script(tool_round({{"toolu_1", "find_local_documents", Json::object()}}));
  fake_.script(tool_round({{"toolu_2", "find_local_documents", {{"query", "yok"}}}}));
  fake_.script(text_round("Tamam."));
  ASSERT_TRUE(run("Evraklar?", poller));

  EXPECT_EQ(polls, 2);  // none after the final answer
  std::size_t interjected = 0;
  for (const ChatEvent& e : events())
    if (const auto* i = std::get_if<chat::InterjectedEvent>(&e)) {
      ++interjected;
      EXPECT_EQ(i->text, "  Kiracı da itiraz etti.  ");
    }
  EXPECT_EQ(interjected, 1u);

  const std::string wrapped = "[Kullanıcı yanıt sürerken şunu ekledi; dikkate al:]   Kiracı da itiraz etti.  ";
  const std::string all = dump_json(Json(history_));
  EXPECT_EQ(all.find(dump_json(Json(wrapped))), all.rfind(dump_json(Json(wrapped))));
  ASSERT_NE(all.find(dump_json(Json(wrapped))), std::string::npos);
  // Added to the results message of the first round, after its result block.
  const Json& first_results = history_[2]["content"];
  ASSERT_EQ(first_results.size(), 2u);
  EXPECT_EQ(first_results[0]["type"], "tool_result");
  EXPECT_EQ(first_results[1], (Json{{"type", "text"}, {"text", wrapped}}));
  EXPECT_EQ(history_[4]["content"].size(), 1u);  // the blank text was dropped
  EXPECT_EQ(body(1)["messages"][2]["content"][1]["text"], wrapped);
}

TEST_F(ChatLoopTest, ThirtyRoundsEndWithTheLimitAndNoThirtyFirstRequest) {
  for (int i = 0; i < 31; ++i)
    fake_.script(tool_round({{"toolu_" + std::to_string(i), "get_decision", {{"id", std::to_string(i)}}}}));
  const auto r = run("Her kararı getir.");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Araç çağrısı sınırına ulaşıldı; soruyu daraltıp yeniden deneyin.");
  EXPECT_EQ(fake_.request_count(), 30u);
  EXPECT_EQ(tool_calls_seen().size(), 30u);
  // The 30th round's results are in the history all the same.
  ASSERT_EQ(history_.size(), 61u);
  EXPECT_EQ(history_.back()["content"][0]["tool_use_id"], "toolu_29");
}

TEST_F(ChatLoopTest, AStopDuringAToolCallSendsNoFurtherRequest) {
  {
    auto lock = vendor_.lock();
    vendor_.mcp_faults.push_back({"tools/call", 200, "{}", std::chrono::minutes(5), 0});
  }
  fake_.script(tool_round({{"toolu_1", "get_decision", {{"id", "K-1"}}}}));
  fake_.script(text_round("Olmamalı."));
  Result<void> result;
  std::thread turn([&] { result = run("Kararı getir."); });
  ASSERT_TRUE(eventually([&] { return tool_calls_seen().size() == 1; }));
  stop_.request_stop();
  turn.join();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), chat::exchange_stopped);
  EXPECT_EQ(fake_.request_count(), 1u);
  // The abandoned call is neither reported nor kept.
  EXPECT_EQ(events(), (std::vector<ChatEvent>{chat::ToolCallEvent{"get_decision", {{"id", "K-1"}}, std::nullopt}}));
  EXPECT_EQ(history_.size(), 2u);
}

TEST_F(ChatLoopTest, AnExchangeErrorEndsTheTurnWithItsText) {
  fake_.script_body(400, dump_json({{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", "Bozuk istek."}}}}));
  const auto r = run("Merhaba");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Bozuk istek."), std::string::npos) << r.error();
  EXPECT_EQ(history_.size(), 1u);
  EXPECT_EQ(fake_.request_count(), 1u);
}

TEST_F(ChatLoopTest, FailedCallsStillLeadToANextRound) {
  {
    auto lock = vendor_.lock();
    vendor_.mcp_results["get_decision"] = {{"content", Json::array({{{"type", "text"}, {"text", "Karar bulunamadı."}}})},
                                           {"isError", true}};
  }
  fake_.script(tool_round({{"toolu_1", "get_decision", {{"id", "yok"}}},
                           {"toolu_2", "read_local_document", {{"path", "/etc/passwd"}}}}));
  fake_.script(text_round("Bulunamadı."));
  ASSERT_TRUE(run("Kararı getir."));
  const Json results = body(1)["messages"][2]["content"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["is_error"], true);
  EXPECT_EQ(results[1]["is_error"], true);
  const auto seen = events();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(std::get<chat::ToolResultEvent>(seen[1]),
            (chat::ToolResultEvent{"get_decision", true, std::nullopt, "Karar bulunamadı."}));
  EXPECT_EQ(std::get<chat::ToolResultEvent>(seen[3]),
            (chat::ToolResultEvent{"read_local_document", true, std::nullopt, std::string(msg::kOutsideRoots)}));
}

// A research result past the bound reaches the model and the interface cut,
// with the marker; the model's request stays far smaller than the result.
TEST_F(ChatLoopTest, AResearchResultPastTheBoundIsCutWithAMarker) {
  const std::string huge(kMaxToolResultBytes + 4096, 'k');
  {
    auto lock = vendor_.lock();
    vendor_.mcp_results["get_law"] = {{"content", Json::array({{{"type", "text"}, {"text", huge}}})}};
  }
  fake_.script(tool_round({{"toolu_1", "get_law", {{"id", "6098"}}}}));
  fake_.script(text_round("Tamam."));
  ASSERT_TRUE(run("Kanunu getir."));
  const std::string cut = huge.substr(0, kMaxToolResultBytes) + "\n\n[Araç sonucu burada kesildi: 8 MiB sınırı aşıldı.]";
  const Json results = body(1)["messages"][2]["content"];
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]["content"] == cut) << dump_json(results[0]).substr(0, 200);
  const auto seen = events();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::get<chat::ToolResultEvent>(seen[1]).output == cut);
}

}  // namespace
}  // namespace zelvo::turn
