// Model lists of the API providers against a loopback provider.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "chat/models.h"
#include "fakes/fake_provider.h"

namespace zelvo::chat {
namespace {

using Ids = std::vector<std::string>;

// One fake stands in for every provider: a test scripts the reply first, then calls list(), then
// reads the recorded requests to see what was sent.
class ModelLists : public ::testing::Test {
 protected:
  testing::FakeProvider fake;
  http::Client client = *http::Client::create();
  // Has to stay below fake, because members are initialised in declaration order and this one
  // calls fake.base(). The three addresses are the same, so a test tells providers apart by path
  // and headers.
  ApiBases bases{fake.base(), fake.base(), fake.base()};

  Result<Ids> list(Provider kind, std::string_view key, std::string_view server = {}) {
    return list_provider_models(client, kind, key, server, bases);
  }
};

// Takes Json values rather than strings so that a test can slip in an id of the wrong type, such
// as the number 7.
Json ids_reply(const std::vector<Json>& ids) {
  Json data = Json::array();
  for (const Json& id : ids) data.push_back({{"id", id}, {"object", "model"}});
  return {{"object", "list"}, {"data", data}};
}

TEST_F(ModelLists, OpenAiKeepsTheChatModelsInOrder) {
  // Of the thirteen ids four survive. The second "gpt-4o" stays, so duplicates are not merged, and
  // the number 7 is skipped without failing the whole list.
  fake.script_body(200, dump_json(ids_reply({"gpt-4o", "o3", "gpt-4o-audio-preview", "text-embedding-3-small",
                                             "omni-moderation-latest", "dall-e-3", "gpt-4o-realtime", "gpt-3.5-turbo-instruct",
                                             "gpt-4o-search-preview", "gpt-image-1", "gpt-4o-mini-tts", "gpt-4o", 7})));
  auto got = list(Provider::open_ai, "sk-o");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Ids{"gpt-4o", "o3", "omni-moderation-latest", "gpt-4o"}));
  const auto request = fake.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v1/models");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-o");
}

TEST_F(ModelLists, GeminiNeedsGenerateContentAndLosesThePrefix) {
  // Two of nine entries survive. "generateContent" is necessary but not enough: the embedding,
  // image, tts and gemma models have it and still go. An entry also goes when the methods are
  // absent or a plain string instead of an array, or when the name is not a string.
  // "models/models/gemini-2.0-flash" shows that a repeated prefix is removed completely.
  const Json reply = Json::parse(R"({"models":[
    {"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent","countTokens"]},
    {"name":"models/gemini-embedding-001","supportedGenerationMethods":["embedContent","generateContent"]},
    {"name":"models/gemini-2.5-pro"},
    {"name":"models/models/gemini-2.0-flash","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemini-2.5-flash-image","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemini-2.5-flash-preview-tts","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemma-3-27b-it","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemini-x","supportedGenerationMethods":"generateContent"},
    {"name":5,"supportedGenerationMethods":["generateContent"]}],
    "nextPageToken":"abc"})");
  fake.script_body(200, dump_json(reply));
  auto got = list(Provider::gemini, "g-key");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Ids{"gemini-2.5-flash", "gemini-2.0-flash"}));
  const auto request = fake.requests().at(0);
  EXPECT_EQ(request.path, "/v1beta/models");
  EXPECT_EQ(request.query_param("pageSize"), "1000");
  // Gemini gets the key in its own header, so the bearer header must stay absent.
  EXPECT_EQ(request.header("x-goog-api-key"), "g-key");
  EXPECT_FALSE(request.header("authorization"));
  EXPECT_EQ(fake.request_count(), 1u);  // the next page is not asked for
}

TEST_F(ModelLists, AnthropicAndLocalDropOnlyEmbeddingModels) {
  fake.script_body(200, dump_json(ids_reply({"claude-opus-4-1", "voyage-embed", "claude-haiku-4-5"})));
  auto got = list(Provider::anthropic, "sk-ant");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Ids{"claude-opus-4-1", "claude-haiku-4-5"}));
  auto request = fake.requests().at(0);
  EXPECT_EQ(request.path, "/v1/models");
  EXPECT_EQ(request.query_param("limit"), "100");
  EXPECT_EQ(request.header("x-api-key"), "sk-ant");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");

  // A local address: trimmed, trailing "/" removed; no key, no authorization.
  fake.script_body(200, dump_json(ids_reply({"qwen3:8b", "nomic-embed-text", "Embedding-X"})));
  // The address already ends in "/v1", and the request must still go to "/v1/models" with that
  // part appearing once.
  got = list(Provider::local, "", "  " + fake.base() + "/v1//  ");
  ASSERT_TRUE(got) << got.error();
  // "Embedding-X" stays while "nomic-embed-text" goes, so the match on the name is case-sensitive.
  EXPECT_EQ(*got, (Ids{"qwen3:8b", "Embedding-X"}));
  // The fake keeps requests from the whole test, so the index goes up with each call: 0 was
  // Anthropic, 1 is this one, 2 is the one with a key.
  request = fake.requests().at(1);
  EXPECT_EQ(request.target, "/v1/models");
  EXPECT_FALSE(request.header("authorization"));

  fake.script_body(200, dump_json(ids_reply({"m"})));
  ASSERT_TRUE(list(Provider::local, "yerel", fake.base()));
  EXPECT_EQ(fake.requests().at(2).header("authorization"), "Bearer yerel");
}

TEST_F(ModelLists, RepliesThatAreNotAListGiveNoModels) {
  // With status 200, a body that is empty, not JSON or of another shape counts as success with an
  // empty list, not as an error. The "models" body is Gemini's shape given to the OpenAI reader.
  for (const char* body : {"", "<html>", R"({"data":{"id":"x"}})", R"({"models":[]})", "[1,2]"}) {
    SCOPED_TRACE(body);
    fake.script_body(200, body);
    auto got = list(Provider::open_ai, "k");
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->empty());
  }
}

TEST_F(ModelLists, ErrorSentences) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // 401, 403 and a 400 that complains of the key share one sentence, with the provider's message
  // in brackets, or the status when there is none, as for "yasak". Other statuses show the message
  // after the number. If "error" is a plain string or the message is blank, only the HTTP status
  // is given.
  const Case cases[] = {
      {401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       "API anahtarı kabul edilmedi. Anahtarı yeniden kopyalayıp yapıştırın. (invalid x-api-key)"},
      {400, R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})",
       "API anahtarı kabul edilmedi. Anahtarı yeniden kopyalayıp yapıştırın. (API key not valid. Please pass a valid API key.)"},
      {403, "yasak", "API anahtarı kabul edilmedi. Anahtarı yeniden kopyalayıp yapıştırın. (HTTP 403)"},
      {500, "", "Model listesi alınamadı: hizmet hatayla yanıt verdi (HTTP 500)."},
      {429, R"({"error":{"message":"Rate limit reached"}})", "Model listesi alınamadı (429): Rate limit reached"},
      {404, R"({"error":"not found"})", "Model listesi alınamadı: hizmet hatayla yanıt verdi (HTTP 404)."},
      {502, R"({"error":{"message":"  "}})", "Model listesi alınamadı: hizmet hatayla yanıt verdi (HTTP 502)."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status);
    fake.script_body(k.status, k.body);
    auto got = list(Provider::anthropic, "k");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), k.error);
  }

  std::string closed;
  {
    // The server ends with this block, so the address it leaves behind is well formed but has no
    // listener, and connecting to it fails.
    testing::LoopbackServer gone;
    closed = gone.url();
  }
  auto got = list(Provider::local, "", closed);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Model sağlayıcısına bağlanılamadı: bağlantı kurulamadı (sunucuya ulaşılamadı)");
}

TEST_F(ModelLists, AgentProvidersSendNothing) {
  for (Provider kind : {Provider::claude_code, Provider::cursor, Provider::open_code}) {
    // A key and a working address are passed on purpose: a request sent by mistake would reach the
    // fake and be counted below.
    auto got = list(kind, "k", fake.base());
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace zelvo::chat
