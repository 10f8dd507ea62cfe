/*
 * Checks how a provider's settings and stored key become a configuration, how keys are saved and
 * removed, and how a request is sent with a single retry. The key tests put an in-memory store in
 * place of the global keychain, fill it directly, and make chosen operations fail to see the error
 * sentences. The transport tests talk to loopback servers that vanish or close the connection. The
 * store and the clock are global, so a test that replaces one must set it back to nullptr for the
 * tests after it.
 */
#include <memory>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "chat/provider.h"
#include "chat/transport.h"
#include "fakes/loopback_server.h"
#include "keychain/memory_store.h"

namespace zelvo::chat {
namespace {

using namespace std::chrono_literals;

class ProviderKeys : public ::testing::Test {
 protected:
  void SetUp() override { keychain::set_store(store_); }
  void TearDown() override { keychain::set_store(nullptr); }
  // Shared with the global keychain, so a test can seed, inspect or break the same store that the
  // code under test uses.
  std::shared_ptr<keychain::MemoryStore> store_ = std::make_shared<keychain::MemoryStore>();
};

TEST_F(ProviderKeys, ConfigurationTable) {
  // Only Anthropic and the local provider have keys, so the OpenAI and Gemini rows that name a
  // model end in the missing-key error.
  store_->put_raw("llm_anthropic", "sk-ant");
  store_->put_raw("llm_local", "yerel");
  const std::string missing_openai =
      "Uygulama içi sohbet için OpenAI API anahtarı kayıtlı değil. Ayarlar'dan anahtar girin ya da bilgisayarınızda "
      "kurulu Claude Code, Cursor (cursor-agent) veya OpenCode'u seçin.";
  // model_or_error is the expected model when ok is true and the expected error sentence
  // otherwise.
  struct Case {
    const char* name;
    ProviderSettings settings;
    std::string model_or_error;
    std::optional<std::string> key;
    bool ok;
  };
  // A blank model falls back to a default for Anthropic but is an error for OpenAI. A model that
  // is not blank is passed on untouched, including the blanks in " my-model ".
  const Case cases[] = {
      {"anthropic default model", {Provider::anthropic, "  \t", std::nullopt, std::nullopt}, "claude-sonnet-5-5", "sk-ant", true},
      {"model kept as stored", {Provider::anthropic, " my-model ", std::nullopt, Effort::high}, " my-model ", "sk-ant", true},
      {"openai blank model", {Provider::open_ai, " ", std::nullopt, std::nullopt}, "Model adı girilmemiş.", std::nullopt, false},
      {"openai without key", {Provider::open_ai, "gpt", std::nullopt, std::nullopt}, missing_openai, std::nullopt, false},
      {"gemini names Google Gemini", {Provider::gemini, "g", std::nullopt, std::nullopt},
       "Uygulama içi sohbet için Google Gemini API anahtarı kayıtlı değil. Ayarlar'dan anahtar girin ya da "
       "bilgisayarınızda kurulu Claude Code, Cursor (cursor-agent) veya OpenCode'u seçin.",
       std::nullopt, false},
      {"local with key", {Provider::local, "m", "http://127.0.0.1:1234/v1", std::nullopt}, "m", "yerel", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = provider_api_key(c.settings);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? got->model : got.error());
    if (!c.ok) {
      EXPECT_EQ(got.error(), c.model_or_error);
      // A failed result has no configuration, so the checks below must not read it.
      continue;
    }
    EXPECT_EQ(got->model, c.model_or_error);
    EXPECT_EQ(got->api_key, c.key);
    EXPECT_EQ(got->kind, c.settings.provider);
    EXPECT_EQ(got->local_url, c.settings.local_url);
    EXPECT_EQ(got->effort, c.settings.effort);
    EXPECT_TRUE(got->extra_system.empty());
  }

  // Local works without a key.
  store_->put_raw("llm_local", "");
  ASSERT_TRUE(keychain::keychain_delete("llm_local"));
  // Without a key OpenAI gets an error, but here api_key is just left empty. The absent address is
  // no error at this step either.
  auto local = provider_api_key({Provider::local, "m", std::nullopt, std::nullopt});
  ASSERT_TRUE(local.has_value());
  EXPECT_FALSE(local->api_key);

  // A missing model is reported before the keychain; a keychain failure before a missing key.
  store_->fail(keychain::MemoryStore::Op::read, "kilitli");
  EXPECT_EQ(provider_api_key({Provider::open_ai, std::nullopt, std::nullopt, std::nullopt}).error(), "Model adı girilmemiş.");
  EXPECT_EQ(provider_api_key({Provider::open_ai, "gpt", std::nullopt, std::nullopt}).error(),
            "Anahtar zincirinden okunamadı: kilitli");
}

TEST_F(ProviderKeys, SetProviderKeyTrimsAndBlankRemoves) {
  // Line breaks and tabs that come along when a key is pasted must not end up in the stored key.
  ASSERT_TRUE(set_provider_key(Provider::gemini, " \n anahtar-1\t\r\n"));
  EXPECT_EQ(store_->raw("llm_gemini"), "anahtar-1");
  ASSERT_TRUE(set_provider_key(Provider::gemini, "anahtar-2"));
  EXPECT_EQ(store_->raw("llm_gemini"), "anahtar-2");
  ASSERT_TRUE(set_provider_key(Provider::gemini, "   "));
  EXPECT_FALSE(store_->raw("llm_gemini"));
  // The entry is already gone, so removing a key that is not there must count as success.
  ASSERT_TRUE(set_provider_key(Provider::gemini, ""));
  store_->fail(keychain::MemoryStore::Op::write, "dolu");
  EXPECT_EQ(set_provider_key(Provider::gemini, "k").error(), "Anahtar zincirine yazılamadı: dolu");
  store_->fail(keychain::MemoryStore::Op::remove, "kilitli");
  // A blank key takes the removal path, so the failure reported is the one for deleting, not for
  // writing.
  EXPECT_EQ(set_provider_key(Provider::gemini, " ").error(), "Anahtar zincirinden silinemedi: kilitli");
}

TEST(ProviderNames, IdsLabelsAndEntries) {
  for (Provider p : all_providers) EXPECT_EQ(provider_from_id(provider_id(p)), p);
  // Ids are matched exactly: neither other capitals nor a trailing blank is accepted.
  EXPECT_FALSE(provider_from_id("OpenAI"));
  EXPECT_FALSE(provider_from_id("anthropic "));
  EXPECT_EQ(provider_key_entry(Provider::open_ai), "llm_open_ai");
  EXPECT_EQ(provider_label(Provider::local), "OpenAI uyumlu API");
  EXPECT_TRUE(is_api_provider(Provider::local));
  EXPECT_FALSE(is_api_provider(Provider::claude_code));
}

// Short limits, so that a connection that hangs fails the test within seconds.
http::Client short_client() {
  http::ClientOptions o;
  o.connect_timeout = 2s;
  o.read_timeout = 2s;
  return *http::Client::create(o);
}

TEST(ProviderTransport, OneImmediateRetry) {
  // Refused twice.
  std::string gone_url;
  {
    // Destroyed at the end of the block, so both attempts meet an address where nobody listens.
    testing::LoopbackServer gone;
    gone_url = gone.url("/v1/messages");
  }
  auto refused = send_provider_request(short_client(), http::Request::post(gone_url).json(Json::object()), "Anthropic'e");
  ASSERT_FALSE(refused.has_value());
  // Only the start is compared, which leaves the reason in the brackets open. The caller's label
  // supplies the first word.
  EXPECT_TRUE(refused.error().starts_with("Anthropic'e bağlanılamadı: bağlantı kurulamadı (")) << refused.error();

  // The first attempt gets no reply; the second gets a 500, which is a response.
  testing::LoopbackServer server;
  int calls = 0;
  server.on("POST", "/v1/chat", [&](const testing::RawRequest&, testing::Exchange& ex) {
    // Closing without a reply makes the first attempt a transport failure, the kind that is
    // retried.
    if (++calls == 1) return ex.close();
    ex.reply_json(500, R"({"error":"busy"})");
  });
  auto second = send_provider_request(short_client(), http::Request::post(server.url("/v1/chat")).json(Json{{"a", 1}}),
                                      "Model sunucusuna");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->status, 500);
  const auto log = server.requests();
  // Exactly two requests: the 500 is handed back to the caller and not tried again. The equal
  // bodies below show that the retry sends the full content once more.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].body, log[1].body);
}

TEST(ProviderTransport, UnixNowIsZeroBeforeTheEpoch) {
  // A clock set 365 days before 1970; plain conversion would give -31,536,000 seconds, and
  // unix_now() has to return 0 instead.
  struct Before final : Clock {
    std::chrono::system_clock::time_point now() const override {
      return std::chrono::system_clock::time_point(-std::chrono::hours(24 * 365));
    }
    std::chrono::steady_clock::time_point steady() const override { return std::chrono::steady_clock::now(); }
    bool sleep_for(std::chrono::nanoseconds, std::stop_token) const override { return true; }
  };
  set_clock(std::make_shared<Before>());
  EXPECT_EQ(unix_now(), 0);
  set_clock(nullptr);
  // The real clock is back; the bound is a moment already past, so the check does not depend on
  // the day it runs.
  EXPECT_GT(unix_now(), 1'700'000'000);
}

}  // namespace
}  // namespace zelvo::chat
