// One round against a loopback provider that replays scripted streams in
// each wire format and records every request.
#include <algorithm>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "chat/exchange.h"
#include "chat/fallbacks.h"
#include "chat/problems.h"
#include "chat/streams.h"
#include "fakes/fake_provider.h"
#include "fakes/test_env.h"

namespace zelvo::chat {
namespace {

using testing::FakeProvider;
using testing::keys_of;
using testing::ScriptedReply;
using testing::sse_event;

// The stores are process-wide: every test uses model ids of its own.
std::string model_id(std::string_view stem) {
  return fmt::format("{}-{}", stem, ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

std::string anthropic_event(const Json& data) { return sse_event(data, data["type"].get<std::string>()); }

std::string anthropic_stream(const std::vector<Json>& events) {
  std::string out = anthropic_event({{"type", "message_start"}, {"message", {{"id", "msg_1"}, {"content", Json::array()}}}});
  for (const Json& e : events) out += anthropic_event(e);
  out += anthropic_event({{"type", "message_stop"}});
  return out;
}

Json block_start(int index, Json block) { return {{"type", "content_block_start"}, {"index", index}, {"content_block", std::move(block)}}; }
Json block_delta(int index, Json delta) { return {{"type", "content_block_delta"}, {"index", index}, {"delta", std::move(delta)}}; }
Json block_stop(int index) { return {{"type", "content_block_stop"}, {"index", index}}; }
Json text_delta(int index, std::string text) { return block_delta(index, {{"type", "text_delta"}, {"text", std::move(text)}}); }
Json stop_reason(std::string reason) {
  return {{"type", "message_delta"}, {"delta", {{"stop_reason", std::move(reason)}}}, {"usage", {{"output_tokens", 3}}}};
}

std::string anthropic_text(std::string text) {
  return anthropic_stream({block_start(0, {{"type", "text"}, {"text", ""}}), text_delta(0, std::move(text)), block_stop(0),
                           stop_reason("end_turn")});
}

std::string openai_chunk(Json delta) {
  return sse_event({{"id", "c1"}, {"object", "chat.completion.chunk"}, {"choices", Json::array({{{"index", 0}, {"delta", std::move(delta)}}})}});
}
std::string openai_text(std::string text) {
  return openai_chunk({{"role", "assistant"}, {"content", std::move(text)}}) + "data: [DONE]\n\n";
}

std::string gemini_chunk(Json parts) {
  return sse_event({{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", std::move(parts)}}}}})}});
}
// A whole answer: its parts, then the candidate's finish reason.
std::string gemini_answer(Json parts) {
  return gemini_chunk(std::move(parts)) + sse_event({{"candidates", Json::array({{{"finishReason", "STOP"}}})}});
}

ScriptedReply stream_of(std::string text, std::size_t piece = 4096) {
  ScriptedReply reply;
  reply.chunks = testing::cut_into(text, piece);
  return reply;
}

std::string error_body(std::string_view message) { return dump_json({{"error", {{"type", "invalid_request_error"}, {"message", message}}}}); }

class ExchangeTest : public ::testing::Test {
 protected:
  FakeProvider fake;
  http::Client client = *http::Client::create();
  ApiBases bases{fake.base(), fake.base(), fake.base()};
  std::vector<Json> history;
  std::vector<ToolDeclaration> tools{{"search_decisions", "Karar arar.", {{"type", "object"}}}};
  std::stop_source stop;

  std::mutex m;
  std::vector<std::string> texts;
  ChatEventSink sink = [this](ChatEvent event) {
    if (auto* text = std::get_if<TextEvent>(&event)) {
      const std::lock_guard lock(m);
      texts.push_back(text->text);
    }
  };
  std::vector<std::string> texts_seen() {
    const std::lock_guard lock(m);
    return texts;
  }

  static ProviderConfig config(Provider kind, std::string model, std::optional<std::string> key = "sk-test") {
    ProviderConfig c;
    c.kind = kind;
    c.model = std::move(model);
    c.api_key = std::move(key);
    return c;
  }

  Result<std::vector<ToolCall>> round(const ProviderConfig& c) {
    return exchange_round(RoundRequest{client, c, "Sistem metni.", tools, sink, stop.get_token(), bases}, history);
  }

  Json body(std::size_t i) {
    const auto requests = fake.requests();
    EXPECT_LT(i, requests.size());
    if (i >= requests.size()) return Json(nullptr);
    return parse_json(requests[i].body).value_or(Json(nullptr));
  }
};

TEST_F(ExchangeTest, AnthropicStreamsTextThinkingAndASplitToolInput) {
  ProviderConfig c = config(Provider::anthropic, model_id("claude-sonnet-4"));
  c.effort = Effort::high;
  history.push_back(user_message(Provider::anthropic, "Kira artışı?"));
  const std::string stream = anthropic_stream({
      block_start(0, {{"type", "thinking"}, {"thinking", ""}, {"signature", ""}}),
      block_delta(0, {{"type", "thinking_delta"}, {"thinking", "Önce emsal "}}),
      block_delta(0, {{"type", "thinking_delta"}, {"thinking", "kararlara bakmalıyım."}}),
      block_delta(0, {{"type", "signature_delta"}, {"signature", "c2lnbmF0dXJl"}}),
      block_stop(0),
      block_start(1, {{"type", "text"}, {"text", ""}}),
      text_delta(1, "Kira "),
      text_delta(1, ""),
      text_delta(1, "bedeli"),
      block_stop(1),
      {{"type", "ping"}},
      block_start(2, {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "search_decisions"}, {"input", Json::object()}}),
      block_delta(2, {{"type", "input_json_delta"}, {"partial_json", "{\"phrase\": \"ki"}}),
      block_delta(2, {{"type", "input_json_delta"}, {"partial_json", "ra\", \"page\""}}),
      block_delta(2, {{"type", "input_json_delta"}, {"partial_json", ": 2}"}}),
      block_stop(2),
      stop_reason("tool_use"),
  });
  fake.script(stream_of(stream, 7));

  auto calls = round(c);
  ASSERT_TRUE(calls) << calls.error();
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0], (ToolCall{"toolu_1", "search_decisions", {{"phrase", "kira"}, {"page", 2}}}));
  // The empty piece goes out too.
  EXPECT_EQ(texts_seen(), (std::vector<std::string>{"Kira ", "", "bedeli"}));

  ASSERT_EQ(history.size(), 2u);
  const Json expected = Json::parse(R"({"role":"assistant","content":[
    {"type":"thinking","thinking":"Önce emsal kararlara bakmalıyım.","signature":"c2lnbmF0dXJl"},
    {"type":"text","text":"Kira bedeli"},
    {"type":"tool_use","id":"toolu_1","name":"search_decisions","input":{"phrase":"kira","page":2}}]})");
  EXPECT_EQ(dump_json(history[1]), dump_json(expected));

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/messages");
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-test");
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  const Json sent = body(0);
  EXPECT_EQ(keys_of(sent), (std::vector<std::string>{"model", "max_tokens", "system", "messages", "tools", "stream",
                                                     "thinking", "output_config"}));
  EXPECT_EQ(sent["model"], c.model);
  EXPECT_EQ(sent["max_tokens"], 32000);
  EXPECT_EQ(sent["system"], "Sistem metni.");
  EXPECT_EQ(dump_json(sent["messages"]), dump_json(Json::array({history[0]})));
  EXPECT_EQ(dump_json(sent["tools"]),
            R"([{"name":"search_decisions","description":"Karar arar.","input_schema":{"type":"object"}}])");
  EXPECT_EQ(sent["thinking"], Json({{"type", "adaptive"}}));
  EXPECT_EQ(sent["output_config"], Json({{"effort", "high"}}));

  // The thinking block and its signature go back with the history.
  fake.script(stream_of(anthropic_text("Tamam.")));
  ASSERT_TRUE(round(c));
  EXPECT_EQ(dump_json(body(1)["messages"][1]), dump_json(expected));
}

TEST_F(ExchangeTest, AnthropicThinkingFallsBackAndStaysLearned) {
  const ProviderConfig c = config(Provider::anthropic, model_id("claude-opus-4"));
  history.push_back(user_message(Provider::anthropic, "Soru"));
  fake.script_body(400, error_body("thinking.type: adaptive is not supported; use budget_tokens"));
  fake.script(stream_of(anthropic_text("Bir.")));
  ASSERT_TRUE(round(c));
  EXPECT_EQ(body(0)["thinking"], Json({{"type", "adaptive"}}));
  EXPECT_EQ(body(1)["thinking"], Json({{"type", "enabled"}, {"budget_tokens", 8192}}));
  EXPECT_EQ(thinking_level(c.model), thinking_fixed_budget);

  // A later turn starts at the learned level and may still fall further.
  history.push_back(user_message(Provider::anthropic, "İkinci soru"));
  fake.script_body(400, error_body("Thinking is not enabled for this organization"));
  fake.script(stream_of(anthropic_text("İki.")));
  ASSERT_TRUE(round(c));
  EXPECT_EQ(body(2)["thinking"], Json({{"type", "enabled"}, {"budget_tokens", 8192}}));
  EXPECT_FALSE(body(3).contains("thinking"));
  EXPECT_EQ(thinking_level(c.model), thinking_none);

  fake.script(stream_of(anthropic_text("Üç.")));
  ASSERT_TRUE(round(c));
  EXPECT_EQ(fake.request_count(), 5u);
  EXPECT_FALSE(body(4).contains("thinking"));
  EXPECT_EQ(history.size(), 5u);
}

TEST_F(ExchangeTest, AnthropicOtherModelsNeverThinkAndA400IsReportedAtOnce) {
  const ProviderConfig c = config(Provider::anthropic, model_id("claude-haiku-4"));
  history.push_back(user_message(Provider::anthropic, "Soru"));
  const std::string refused = error_body("thinking: unexpected budget_tokens");
  fake.script_body(400, refused);
  auto got = round(c);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), provider_http_error(400, refused));
  EXPECT_EQ(fake.request_count(), 1u);
  EXPECT_FALSE(body(0).contains("thinking"));
  EXPECT_EQ(history.size(), 1u);

  // Thinking was sent, but the body names neither it nor the effort.
  const ProviderConfig sonnet = config(Provider::anthropic, model_id("Claude-SONNET"));
  fake.script_body(400, error_body("messages: roles must alternate"));
  got = round(sonnet);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Model sağlayıcısı 400 döndü: messages: roles must alternate");
  EXPECT_EQ(body(1)["thinking"], Json({{"type", "adaptive"}}));
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(ExchangeTest, AnEffortRefusalHoldsForTheModelInEveryTabAndKind) {
  const std::string model = model_id("claude-sonnet-shared");
  ProviderConfig anthropic = config(Provider::anthropic, model);
  anthropic.effort = Effort::max;
  history.push_back(user_message(Provider::anthropic, "Soru"));
  fake.script_body(400, error_body("output_config.effort: Extra inputs are not permitted"));
  fake.script(stream_of(anthropic_text("Yanıt.")));
  ASSERT_TRUE(round(anthropic));
  EXPECT_EQ(body(0)["output_config"], Json({{"effort", "max"}}));
  EXPECT_FALSE(body(1).contains("output_config"));
  // The effort went first; the thinking parameter stayed.
  EXPECT_EQ(body(1)["thinking"], Json({{"type", "adaptive"}}));
  const auto rejected = rejected_effort_models();
  EXPECT_NE(std::ranges::find(rejected, model), rejected.end());

  // Another tab (thread) under another kind, the same model id.
  ProviderConfig openai = config(Provider::open_ai, model);
  openai.effort = Effort::high;
  ProviderConfig gemini = config(Provider::gemini, model);
  gemini.effort = Effort::low;
  EXPECT_FALSE(effort_for_model(openai));
  std::vector<Json> other{user_message(Provider::open_ai, "Soru")};
  fake.script(stream_of(openai_text("A")));
  std::thread tab([&] {
    auto done = exchange_round(RoundRequest{client, openai, "S", tools, sink, {}, bases}, other);
    EXPECT_TRUE(done) << done.error();
  });
  tab.join();
  EXPECT_FALSE(body(2).contains("reasoning_effort"));
  std::vector<Json> third{user_message(Provider::gemini, "Soru")};
  fake.script(stream_of(gemini_answer(Json::array({{{"text", "B"}}}))));
  ASSERT_TRUE(exchange_round(RoundRequest{client, gemini, "S", tools, sink, {}, bases}, third));
  EXPECT_FALSE(body(3).contains("generationConfig"));
  EXPECT_EQ(fake.request_count(), 4u);
}

// Without a configured model the default one is asked; its refusal holds for
// the next round too, and the list names it once.
TEST_F(ExchangeTest, GeminiRefusalUnderTheDefaultModelHoldsForLaterRounds) {
  ProviderConfig c = config(Provider::gemini, "");
  c.effort = Effort::high;
  history = {user_message(Provider::gemini, "Soru")};
  fake.script_body(400, error_body("Thinking level is not supported for this model"));
  fake.script(stream_of(gemini_answer(Json::array({{{"text", "A"}}}))));
  ASSERT_TRUE(round(c));
  EXPECT_TRUE(body(0).contains("generationConfig"));
  EXPECT_FALSE(body(1).contains("generationConfig"));

  history = {user_message(Provider::gemini, "İkinci soru")};
  fake.script(stream_of(gemini_answer(Json::array({{{"text", "B"}}}))));
  ASSERT_TRUE(round(c));
  EXPECT_FALSE(body(2).contains("generationConfig"));
  EXPECT_EQ(fake.request_count(), 3u);
  EXPECT_EQ(std::ranges::count(rejected_effort_models(), "gemini-flash-latest"), 1);
}

// A huge error body is kept only up to its first MiB, which is the error text.
TEST_F(ExchangeTest, ALargeErrorBodyIsCutAtTheLimit) {
  const ProviderConfig c = config(Provider::open_ai, model_id("gpt"));
  history.push_back(user_message(Provider::open_ai, "Soru"));
  ScriptedReply huge;
  huge.status = 400;
  huge.headers = {{"Content-Type", "text/plain"}};
  huge.chunks = testing::cut_into(std::string(3u << 20, 'x'), 64 * 1024);
  fake.script(std::move(huge));
  auto got = round(c);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Model sağlayıcısı 400 döndü: " + std::string(1u << 20, 'x'));
  EXPECT_EQ(fake.request_count(), 1u);
}

TEST_F(ExchangeTest, EffortNamesAndRefusalsOfTheOtherKinds) {
  struct Case {
    Provider kind;
    Effort effort;
    std::string key;
    Json expected;
  };
  const Case cases[] = {
      {Provider::open_ai, Effort::max, "reasoning_effort", "xhigh"},
      {Provider::local, Effort::xhigh, "reasoning_effort", "xhigh"},
      {Provider::open_ai, Effort::low, "reasoning_effort", "low"},
      {Provider::gemini, Effort::max, "generationConfig", {{"thinkingConfig", {{"thinkingLevel", "high"}}}}},
      {Provider::gemini, Effort::medium, "generationConfig", {{"thinkingConfig", {{"thinkingLevel", "medium"}}}}},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(n);
    ProviderConfig c = config(k.kind, model_id(fmt::format("m{}", n++)));
    c.effort = k.effort;
    c.local_url = fake.base();
    history = {user_message(k.kind, "Soru")};
    const std::size_t before = fake.request_count();
    const bool gemini = k.kind == Provider::gemini;
    // The first refusal names the parameter; the re-send goes without it.
    fake.script_body(400, error_body(gemini ? "Thinking level is not supported" : "Unsupported parameter: 'reasoning_effort'"));
    fake.script(stream_of(gemini ? gemini_answer(Json::array({{{"text", "T"}}})) : openai_text("T")));
    auto got = round(c);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(body(before)[k.key], k.expected);
    EXPECT_FALSE(body(before + 1).contains(k.key));
    EXPECT_FALSE(effort_for_model(c));
  }
}

TEST_F(ExchangeTest, OpenAiImageRefusalReplacesTheImagesOnceAndResends) {
  const ProviderConfig c = config(Provider::open_ai, model_id("gpt-4o"));
  history.push_back(user_message(Provider::open_ai, "Sayfaya bak"));
  history.push_back(openai_assistant_message("", {{"call_1", "view_document_page", "{\"page\":1}"}}));
  for (Json& m : provider_messages(Provider::open_ai, {{"call_1", "Sayfa 1", ToolImage{"image/png", "iVBORw0KGgo="}, false}}))
    history.push_back(std::move(m));
  ASSERT_EQ(history.size(), 4u);
  const std::string refused = error_body("This model does not support Vision input.");
  fake.script_body(404, refused);
  fake.script(stream_of(openai_text("Metinden okuyorum.")));

  auto got = round(c);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(fake.request_count(), 2u);
  EXPECT_EQ(body(0)["messages"][4]["content"][1]["type"], "image_url");
  EXPECT_EQ(body(1)["messages"][4]["content"], no_vision_note);
  // The tool message keeps its text; the replacement stays in the history.
  EXPECT_EQ(history[2]["content"], "Sayfa 1");
  EXPECT_EQ(history[3], Json({{"role", "user"}, {"content", no_vision_note}}));
  EXPECT_EQ(history[4], Json({{"role", "assistant"}, {"content", "Metinden okuyorum."}}));
  EXPECT_EQ(body(1)["messages"][0], Json({{"role", "system"}, {"content", "Sistem metni."}}));
}

TEST_F(ExchangeTest, OpenAiErrorStatusesWithoutAFallbackAreReportedAtOnce) {
  const ProviderConfig c = config(Provider::open_ai, model_id("gpt-4o"));
  // No image and no effort: a 404 naming vision is still only an error.
  history.push_back(user_message(Provider::open_ai, "Soru"));
  const std::string not_found = error_body("The model does not exist or has no vision");
  fake.script_body(404, not_found);
  auto got = round(c);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), provider_http_error(404, not_found));
  EXPECT_EQ(fake.request_count(), 1u);

  // With an image, a body that names nothing of it.
  for (Json& m : provider_messages(Provider::open_ai, {{"c", "S", ToolImage{"image/png", "AA=="}, false}})) history.push_back(std::move(m));
  fake.script_body(422, "bozuk istek");
  got = round(c);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Model sağlayıcısı 422 döndü: bozuk istek");
  EXPECT_EQ(history.back()["content"][1]["type"], "image_url");

  // A 429 goes through the classification.
  fake.script_body(429, "{}");
  got = round(c);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), provider_http_error(429, "{}"));
  EXPECT_EQ(fake.request_count(), 3u);
  EXPECT_EQ(history.size(), 3u);
}

TEST_F(ExchangeTest, KeysAddressesAndAuthorization) {
  struct Case {
    const char* name;
    ProviderConfig config;
    std::string error;  // empty: one request goes out
  };
  ProviderConfig local = config(Provider::local, "yerel-model", std::nullopt);
  local.local_url = fake.base() + "/v1///";
  ProviderConfig local_blank_key = local;
  local_blank_key.api_key = "";
  ProviderConfig local_no_url = local;
  local_no_url.local_url = "";
  ProviderConfig local_keyed = local;
  local_keyed.api_key = "yerel-anahtar";
  const Case cases[] = {
      {"local without a key", local, ""},
      {"local with an empty key", local_blank_key, ""},
      {"local with a key", local_keyed, ""},
      {"local without an address", local_no_url, "API adresi girilmemiş."},
      {"open_ai without a key", config(Provider::open_ai, "gpt-4o", std::nullopt), "OpenAI API anahtarı girilmemiş."},
      {"open_ai with an empty key", config(Provider::open_ai, "gpt-4o", ""), "OpenAI API anahtarı girilmemiş."},
      {"anthropic without a key", config(Provider::anthropic, "claude", std::nullopt), "Anthropic API anahtarı girilmemiş."},
      {"gemini with an empty key", config(Provider::gemini, "gemini", ""), "Gemini API anahtarı girilmemiş."},
      {"gemini without a key", config(Provider::gemini, "gemini", std::nullopt), "Gemini API anahtarı girilmemiş."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    history = {user_message(k.config.kind, "Soru")};
    const std::size_t before = fake.request_count();
    if (k.error.empty()) fake.script(stream_of(openai_text("Yanıt")));
    auto got = round(k.config);
    if (!k.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), k.error);
      EXPECT_EQ(fake.request_count(), before);
      EXPECT_EQ(history.size(), 1u);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    const auto request = fake.requests().at(before);
    EXPECT_EQ(request.path, "/v1/chat/completions");
    const bool keyed = k.config.api_key && !k.config.api_key->empty();
    EXPECT_EQ(request.header("authorization"), keyed ? std::optional<std::string>("Bearer yerel-anahtar") : std::nullopt);
  }

  // The public kind: base + "/v1", the body's members in order.
  history = {user_message(Provider::open_ai, "Soru")};
  fake.script(stream_of(openai_text("Yanıt")));
  ASSERT_TRUE(round(config(Provider::open_ai, "gpt-4o", "sk-o")));
  const auto request = fake.requests().back();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-o");
  const Json sent = parse_json(request.body).value_or(Json());
  EXPECT_EQ(keys_of(sent), (std::vector<std::string>{"model", "messages", "tools", "stream"}));
  EXPECT_EQ(dump_json(sent["tools"]),
            R"([{"type":"function","function":{"name":"search_decisions","description":"Karar arar.","parameters":{"type":"object"}}}])");
}

TEST(RejectedParams, TheFirstNamedWordRecordsTheModel) {
  const std::string model = model_id("m");
  struct Case {
    std::string body;
    Provider kind;
    bool rejected;
  };
  const Case cases[] = {
      {"OUTPUT_CONFIG: extra inputs are not permitted", Provider::anthropic, true},
      {"Unrecognized request argument supplied: Reasoning_Effort", Provider::local, true},
      {"thinking_level is not supported", Provider::gemini, true},
      {"max_tokens: too large", Provider::anthropic, false},
      {"", Provider::open_ai, false},
      {"effort", Provider::gemini, false},
  };
  std::size_t recorded = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    EXPECT_EQ(record_rejected_param(k.body, effort_words(k.kind), model), k.rejected);
    if (k.rejected) ++recorded;
  }
  // Every refusal answers true; the id stands in the list once.
  EXPECT_EQ(recorded, 3u);
  const auto rejected = rejected_effort_models();
  EXPECT_EQ(std::ranges::count(rejected, model), 1);
  ProviderConfig c;
  c.model = model;
  c.effort = Effort::low;
  EXPECT_FALSE(effort_for_model(c));
  // Exact text: another spelling of the id keeps its effort.
  c.model = model + " ";
  EXPECT_EQ(effort_for_model(c), Effort::low);
}

TEST(ChatCompletionsUrl, OneSlashBeforeTheEndpoint) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:1234/v1", "http://127.0.0.1:1234/v1/chat/completions"},
      {"http://127.0.0.1:1234/v1/", "http://127.0.0.1:1234/v1/chat/completions"},
      {"http://127.0.0.1:1234/v1///", "http://127.0.0.1:1234/v1/chat/completions"},
      {"http://localhost:11434", "http://localhost:11434/chat/completions"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(chat_completions_url(base), url) << base;
}

TEST_F(ExchangeTest, OpenAiToolCallSlotsGrowByIndex) {
  const ProviderConfig c = config(Provider::open_ai, model_id("gpt-5"));
  history.push_back(user_message(Provider::open_ai, "Ara"));
  const std::string stream =
      openai_chunk({{"role", "assistant"}, {"content", nullptr}}) +
      // Without an index: slot 0.
      openai_chunk({{"tool_calls", Json::array({{{"id", "call_a"}, {"type", "function"}, {"function", {{"name", "search_"}, {"arguments", ""}}}}})}}) +
      openai_chunk({{"tool_calls", Json::array({{{"index", 0}, {"function", {{"name", "decisions"}, {"arguments", "{\"phrase\":"}}}}})}}) +
      // Slot 1 never gets an id.
      openai_chunk({{"tool_calls", Json::array({{{"index", 1}, {"function", {{"name", "read"}, {"arguments", "  "}}}}})}}) +
      openai_chunk({{"tool_calls", Json::array({{{"index", 0}, {"function", {{"arguments", "\"kira\"}"}}}}})}}) +
      sse_event({{"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "tool_calls"}}})}}) +
      "data: [DONE]\n\n";
  fake.script(stream_of(stream, 5));
  auto calls = round(c);
  ASSERT_TRUE(calls) << calls.error();
  EXPECT_EQ(*calls, (std::vector<ToolCall>{{"call_a", "search_decisions", {{"phrase", "kira"}}}, {"", "read", Json::object()}}));
  EXPECT_EQ(dump_json(history.back()),
            R"({"role":"assistant","content":null,"tool_calls":[)"
            R"({"id":"call_a","type":"function","function":{"name":"search_decisions","arguments":"{\"phrase\":\"kira\"}"}},)"
            R"({"id":"","type":"function","function":{"name":"read","arguments":"  "}}]})");
  EXPECT_TRUE(texts_seen().empty());
}

// A call whose arguments do not parse still gets its answer, so the next
// request of the tab carries a history the provider accepts.
TEST_F(ExchangeTest, UnreadableToolArgumentsAreAnsweredByErrorToolMessages) {
  const ProviderConfig c = config(Provider::open_ai, model_id("gpt-5"));
  history.push_back(user_message(Provider::open_ai, "Ara"));
  const std::string stream =
      openai_chunk({{"content", "Arıyorum."}}) +
      openai_chunk({{"tool_calls", Json::array({{{"index", 0}, {"id", "call_a"}, {"function", {{"name", "search_decisions"}, {"arguments", "{\"phrase\":\"kira\"}"}}}},
                                                {{"index", 1}, {"id", "call_b"}, {"function", {{"name", "read"}, {"arguments", "{\"id\": "}}}}})}}) +
      "data: [DONE]\n\n";
  fake.script(stream_of(stream));
  auto got = round(c);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Araç girdisi okunamadı: ")) << got.error();
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[1]["tool_calls"].size(), 2u);
  EXPECT_EQ(history[1]["content"], "Arıyorum.");
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& answer = history[2 + i];
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"role", "tool_call_id", "content"}));
    EXPECT_EQ(answer["role"], "tool");
    EXPECT_EQ(answer["tool_call_id"], i == 0 ? "call_a" : "call_b");
    EXPECT_TRUE(answer["content"].get<std::string>().starts_with("Araç girdisi okunamadı: "));
  }
  EXPECT_EQ(history[3]["content"], got.error());

  // The tab goes on: the next request carries every answer.
  history.push_back(user_message(Provider::open_ai, "Tekrar dene"));
  fake.script(stream_of(openai_text("Tamam.")));
  ASSERT_TRUE(round(c));
  EXPECT_EQ(body(1)["messages"].size(), 6u);
}

TEST_F(ExchangeTest, AnEmptyAssistantMessageIsNotAppended) {
  struct Case {
    const char* name;
    Provider kind;
    std::string stream;
  };
  const Case cases[] = {
      {"anthropic without blocks", Provider::anthropic, anthropic_stream({stop_reason("end_turn")})},
      {"anthropic with an empty text block", Provider::anthropic,
       anthropic_stream({block_start(0, {{"type", "text"}, {"text", ""}}), text_delta(0, ""), block_stop(0), stop_reason("end_turn")})},
      {"gemini with only thought parts", Provider::gemini,
       gemini_chunk(Json::array({{{"text", "Düşünüyorum"}, {"thought", true}}})) + gemini_answer(Json::array())},
      {"openai without content or calls", Provider::open_ai,
       openai_chunk({{"role", "assistant"}, {"content", ""}}) + "data: [DONE]\n\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    history = {user_message(k.kind, "Soru")};
    fake.script(stream_of(k.stream));
    auto got = round(config(k.kind, model_id("claude-haiku")));
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->empty());
    EXPECT_EQ(history.size(), 1u);
  }
  // Only the Anthropic empty piece was sent.
  EXPECT_EQ(texts_seen(), (std::vector<std::string>{""}));
}

TEST_F(ExchangeTest, GeminiSkipsThoughtsAndKeepsCallIds) {
  ProviderConfig c = config(Provider::gemini, "gemini-2.5-pro");
  c.effort = Effort::xhigh;
  c.model = model_id("gemini-2.5-pro");
  history.push_back(user_message(Provider::gemini, "Ara"));
  const std::string stream =
      gemini_chunk(Json::array({{{"text", "Plan yapıyorum"}, {"thought", true}}, {{"text", "Merhaba "}}})) +
      gemini_chunk(Json::array({{{"text", "dünya"}},
                                {{"functionCall", {{"name", "search_decisions"}, {"args", {{"phrase", "kira"}}}, {"id", "fc-1"}}}, {"thoughtSignature", "c2ln"}},
                                {{"functionCall", {{"name", "read"}, {"args", Json::array({1})}}}},
                                {{"text", ""}}})) +
      sse_event({{"candidates", Json::array({{{"finishReason", "STOP"}}})}, {"usageMetadata", {{"totalTokenCount", 9}}}});
  fake.script(stream_of(stream, 3));
  auto calls = round(c);
  ASSERT_TRUE(calls) << calls.error();
  EXPECT_EQ(*calls, (std::vector<ToolCall>{{"search_decisions\x1f" "fc-1", "search_decisions", {{"phrase", "kira"}}},
                                           {"read\x1f", "read", Json::object()}}));
  EXPECT_EQ(texts_seen(), (std::vector<std::string>{"Merhaba ", "dünya"}));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(dump_json(history[1]),
            R"({"role":"model","parts":[{"text":"Merhaba "},{"text":"dünya"},)"
            R"({"functionCall":{"name":"search_decisions","args":{"phrase":"kira"},"id":"fc-1"},"thoughtSignature":"c2ln"},)"
            R"({"functionCall":{"name":"read","args":[1]}},{"text":""}]})");

  const auto request = fake.requests().at(0);
  EXPECT_EQ(request.path, fmt::format("/v1beta/models/{}:streamGenerateContent", c.model));
  EXPECT_EQ(request.query, "alt=sse");
  EXPECT_EQ(request.header("x-goog-api-key"), "sk-test");
  EXPECT_FALSE(request.header("authorization"));
  const Json sent = body(0);
  EXPECT_EQ(keys_of(sent), (std::vector<std::string>{"systemInstruction", "contents", "tools", "generationConfig"}));
  EXPECT_EQ(sent["systemInstruction"], Json::parse(R"({"parts":[{"text":"Sistem metni."}]})"));
  EXPECT_EQ(dump_json(sent["tools"]),
            R"([{"functionDeclarations":[{"name":"search_decisions","description":"Karar arar.","parametersJsonSchema":{"type":"object"}}]}])");
  EXPECT_EQ(sent["generationConfig"], Json::parse(R"({"thinkingConfig":{"thinkingLevel":"high"}})"));

  // No model named: the default one; no effort: no generationConfig.
  history = {user_message(Provider::gemini, "Soru")};
  tools.clear();
  fake.script(stream_of(gemini_answer(Json::array({{{"text", "T"}}}))));
  ASSERT_TRUE(round(config(Provider::gemini, "")));
  EXPECT_EQ(fake.requests().at(1).path, "/v1beta/models/gemini-flash-latest:streamGenerateContent");
  EXPECT_EQ(dump_json(body(1)["tools"]), R"([{"functionDeclarations":[]}])");
  EXPECT_FALSE(body(1).contains("generationConfig"));
}

TEST_F(ExchangeTest, ErrorsInTheStreamEndTheRoundAndAppendNothing) {
  struct Case {
    const char* name;
    Provider kind;
    std::string stream;
    std::string error;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"gemini error chunk", Provider::gemini,
       gemini_chunk(Json::array({{{"text", "Baş"}}})) + sse_event({{"error", {{"code", 429}, {"message", "Resource has been exhausted"}}}}),
       "Gemini hatası: Resource has been exhausted", {"Baş"}},
      {"openai error chunk", Provider::open_ai, openai_text("Kısmi") + sse_event({{"error", {{"message", "context length exceeded"}}}}),
       "Model hatası: context length exceeded", {"Kısmi"}},
      {"anthropic error event", Provider::anthropic,
       anthropic_event({{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}),
       "Anthropic hatası: Overloaded", {}},
      {"anthropic error without a message", Provider::anthropic, anthropic_event({{"type", "error"}, {"error", 5}}),
       "Anthropic hatası: bilinmeyen", {}},
      {"anthropic delta before its block", Provider::anthropic,
       anthropic_stream({block_start(0, {{"type", "text"}, {"text", ""}}), text_delta(1, "x")}), "Beklenmeyen akış olayı.", {}},
      {"anthropic refusal", Provider::anthropic,
       anthropic_stream({block_start(0, {{"type", "text"}, {"text", ""}}), text_delta(0, "Bunu "), block_stop(0), stop_reason("refusal")}),
       "Model bu isteği yanıtlamayı reddetti.", {"Bunu "}},
      {"anthropic tool input that is no JSON", Provider::anthropic,
       anthropic_stream({block_start(0, {{"type", "tool_use"}, {"id", "t"}, {"name", "n"}, {"input", Json::object()}}),
                         block_delta(0, {{"type", "input_json_delta"}, {"partial_json", "{\"a\":"}}), block_stop(0)}),
       "Araç girdisi okunamadı: ", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    {
      const std::lock_guard lock(m);
      texts.clear();
    }
    history = {user_message(k.kind, "Soru")};
    fake.script(stream_of(k.stream, 11));
    auto got = round(config(k.kind, model_id("claude-haiku")));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(k.error)) << got.error();
    EXPECT_EQ(history.size(), 1u);
    EXPECT_EQ(texts_seen(), k.texts);
  }
}

TEST_F(ExchangeTest, ABrokenStreamAndAnUnreachableServer) {
  history = {user_message(Provider::open_ai, "Soru")};
  ScriptedReply cut = stream_of(openai_chunk({{"content", "Yarım"}}));
  cut.end = ScriptedReply::End::cut;
  fake.script(cut);
  auto got = round(config(Provider::open_ai, "gpt-4o"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Yanıt akışı kesildi: ")) << got.error();
  EXPECT_EQ(history.size(), 1u);
  EXPECT_EQ(fake.request_count(), 1u);  // no second attempt once the body began

  std::string closed;
  {
    testing::LoopbackServer gone;
    closed = gone.url();
  }
  const ApiBases nowhere{closed, closed, closed};
  const ProviderConfig anthropic = config(Provider::anthropic, "claude-haiku");
  history = {user_message(Provider::anthropic, "Soru")};
  got = exchange_round(RoundRequest{client, anthropic, "S", tools, sink, {}, nowhere}, history);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Anthropic'e bağlanılamadı: bağlantı kurulamadı")) << got.error();
  EXPECT_EQ(history.size(), 1u);
}

// A server that ignores "stream" (or a proxy that sends its error page with
// 200) gives no event at all: that is no answer, whatever the status says.
TEST_F(ExchangeTest, A2xxReplyThatIsNoEventStreamIsUnexpected) {
  struct Case {
    const char* name;
    Provider kind;
    std::string body;
    std::string content_type;
    std::string error;
  };
  const std::string completion =
      R"({"id":"c1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"Tam yanıt"},"finish_reason":"stop"}]})";
  const Case cases[] = {
      {"openai whole completion", Provider::open_ai, completion, "application/json",
       "Beklenmeyen yanıt: " + completion},
      {"proxy page as 200", Provider::anthropic, "<html><body>  Bad gateway </body></html>", "text/html",
       "Beklenmeyen yanıt: <html><body>  Bad gateway </body></html>"},
      {"gemini whole answer", Provider::gemini, R"({"candidates":[{"finishReason":"STOP"}]})", "application/json",
       R"(Beklenmeyen yanıt: {"candidates":[{"finishReason":"STOP"}]})"},
      {"empty body", Provider::local, "", "text/event-stream", std::string(empty_reply)},
      {"a long body shows its first words", Provider::open_ai, std::string(300, 'x'), "text/plain",
       "Beklenmeyen yanıt: " + std::string(200, 'x')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    history = {user_message(k.kind, "Soru")};
    ScriptedReply reply;
    reply.chunks = {k.body};
    reply.headers = {{"Content-Type", k.content_type}};
    fake.script(reply);
    ProviderConfig c = config(k.kind, model_id("claude-haiku"));
    c.local_url = fake.base();
    auto got = round(c);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), k.error);
    EXPECT_EQ(history.size(), 1u);
  }
}

// A stream whose body ends before the answer's end marker is a cut answer:
// the text already shown stays with the interface, the round fails.
TEST_F(ExchangeTest, AStreamThatEndsBeforeItsEndIsACutAnswer) {
  struct Case {
    const char* name;
    Provider kind;
    std::string stream;
    bool whole;
  };
  const std::string anthropic_open = anthropic_event({{"type", "message_start"}, {"message", Json::object()}}) +
                                     anthropic_event(block_start(0, {{"type", "text"}, {"text", ""}})) +
                                     anthropic_event(text_delta(0, "Kira artışı"));
  const std::string openai_open = openai_chunk({{"role", "assistant"}, {"content", "Kira artışı"}});
  const Case cases[] = {
      {"anthropic without message_stop", Provider::anthropic,
       anthropic_open + anthropic_event(block_stop(0)) + anthropic_event(stop_reason("end_turn")), false},
      {"anthropic whole", Provider::anthropic, anthropic_open + anthropic_event(block_stop(0)) +
                                                   anthropic_event(stop_reason("end_turn")) +
                                                   anthropic_event({{"type", "message_stop"}}),
       true},
      {"openai without finish reason or [DONE]", Provider::open_ai, openai_open, false},
      {"openai closed by [DONE] alone", Provider::open_ai, openai_open + "data: [DONE]\n\n", true},
      {"openai closed by its finish reason alone", Provider::open_ai,
       openai_open + sse_event({{"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})}}),
       true},
      {"gemini without finish reason", Provider::gemini, gemini_chunk(Json::array({{{"text", "Kira artışı"}}})), false},
      {"gemini whole", Provider::gemini, gemini_answer(Json::array({{{"text", "Kira artışı"}}})), true},
      {"gemini prompt blocked", Provider::gemini, sse_event({{"promptFeedback", {{"blockReason", "SAFETY"}}}}), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    {
      const std::lock_guard lock(m);
      texts.clear();
    }
    history = {user_message(k.kind, "Soru")};
    fake.script(stream_of(k.stream, 7));
    auto got = round(config(k.kind, model_id("claude-haiku")));
    if (k.whole) {
      EXPECT_TRUE(got) << got.error();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Yanıt akışı kesildi: sunucu yanıtı bitirmeden bağlantıyı kapattı");
    EXPECT_EQ(history.size(), 1u);
    EXPECT_EQ(texts_seen(), (std::vector<std::string>{"Kira artışı"}));
  }
}

// Servers that leave the index out send each call whole with its own id.
TEST_F(ExchangeTest, OpenAiCallsWithoutIndexAreToldApartByTheirIds) {
  const ProviderConfig c = config(Provider::local, model_id("yerel"));
  ProviderConfig local = c;
  local.local_url = fake.base();
  history.push_back(user_message(Provider::local, "Ara"));
  const std::string stream =
      openai_chunk({{"tool_calls", Json::array({{{"id", "call_a"}, {"type", "function"}, {"function", {{"name", "search_decisions"}, {"arguments", "{\"phrase\":\"kira\"}"}}}}})}}) +
      openai_chunk({{"tool_calls", Json::array({{{"id", "call_b"}, {"type", "function"}, {"function", {{"name", "get_decision"}, {"arguments", "{\"document_id\":"}}}}})}}) +
      // A continuation without index or id belongs to the call before it.
      openai_chunk({{"tool_calls", Json::array({{{"function", {{"arguments", "\"K-1\"}"}}}}})}}) +
      openai_chunk({{"tool_calls", Json::array({{{"id", "call_b"}, {"function", {{"arguments", ""}}}}})}}) +
      "data: [DONE]\n\n";
  fake.script(stream_of(stream, 9));
  auto calls = round(local);
  ASSERT_TRUE(calls) << calls.error();
  EXPECT_EQ(*calls, (std::vector<ToolCall>{{"call_a", "search_decisions", {{"phrase", "kira"}}},
                                           {"call_b", "get_decision", {{"document_id", "K-1"}}}}));
}

TEST_F(ExchangeTest, AStopMidStreamEndsTheRoundAndAppendsNothing) {
  struct Case {
    Provider kind;
    std::string first_piece;
  };
  const Case cases[] = {
      {Provider::anthropic, anthropic_event({{"type", "message_start"}, {"message", Json::object()}}) +
                                anthropic_event(block_start(0, {{"type", "text"}, {"text", ""}})) +
                                anthropic_event(text_delta(0, "Yazıyorum"))},
      {Provider::open_ai, openai_chunk({{"content", "Yazıyorum"}})},
      {Provider::gemini, gemini_chunk(Json::array({{{"text", "Yazıyorum"}}}))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(provider_id(k.kind));
    {
      const std::lock_guard lock(m);
      texts.clear();
    }
    stop = std::stop_source();
    history = {user_message(k.kind, "Soru")};
    ScriptedReply held = stream_of(k.first_piece);
    held.end = ScriptedReply::End::hold;
    fake.script(held);
    Result<std::vector<ToolCall>> got;
    std::thread turn([&] { got = round(config(k.kind, "claude-haiku")); });
    EXPECT_TRUE(testing::eventually([&] { return !texts_seen().empty(); }));
    stop.request_stop();
    turn.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), exchange_stopped);
    EXPECT_EQ(history.size(), 1u);
    EXPECT_EQ(texts_seen(), (std::vector<std::string>{"Yazıyorum"}));
  }
}

}  // namespace
}  // namespace zelvo::chat
