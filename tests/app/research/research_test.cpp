// archive_search, archive_reader and the shared research session, against the
// fake vendor service.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_state.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "mcp/mcp.h"
#include "research_session.h"

namespace zelvo::app {
namespace {

using testing::FakeVendorService;
using testing::Harness;
using Fault = FakeVendorService::McpFault;

const char* const sign_in = "Önce Vadri Zelvo hesabınızla giriş yapın.";

class Research : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ::setenv("ZELVO_BASE_URL", (vendor_.base_url() + "/").c_str(), 1);
    h_ = std::make_unique<Harness>();
    h_->keychain().put_raw("mcp_key", vendor_.desktop_key);
  }
  void TearDown() override {
    h_.reset();
    ::unsetenv("ZELVO_BASE_URL");
    set_research_time_limit(default_research_time_limit);
    TempHome::TearDown();
  }
  testing::CallResult search(const std::string& tool = "search_decisions", Json args = Json{{"query", "kira"}}) {
    return h_->invoke("archive_search", {{"tool", tool}, {"args", std::move(args)}});
  }
  std::vector<std::string> methods() {
    auto l = vendor_.lock();
    std::vector<std::string> out;
    for (const auto& m : vendor_.mcp_messages) out.push_back(m.value("method", ""));
    return out;
  }
  std::shared_ptr<mcp::McpClient> stored() { return *h_->state().research.lock(); }
  void answer(const std::string& tool, const std::string& text, bool is_error = false) {
    auto l = vendor_.lock();
    vendor_.mcp_results[tool] = Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
  }

  FakeVendorService vendor_;
  std::unique_ptr<Harness> h_;
};

using Strings = std::vector<std::string>;

TEST_F(Research, SearchConnectsOnceAndReadsTheHits) {
  answer("search_decisions",
         "2 sonuç.\n1. Yargıtay 3. HD. E. 2023/1\ndocument_id: Y-1 \xC2\xB7 source: yargitay\nÖzet metni\nlink: https://x");
  auto first = search();
  ASSERT_TRUE(first.ok()) << first.error_text();
  EXPECT_EQ(first.value.dump(),
            R"({"summary":"2 sonuç.","hits":[{"title":"Yargıtay 3. HD. E. 2023/1","id_key":"document_id","id":"Y-1",)"
            R"("source":"yargitay","excerpt":"Özet metni"}]})");
  auto second = search("search_legislation", Json::array({"aynen"}));
  ASSERT_TRUE(second.ok()) << second.error_text();
  EXPECT_EQ(methods(), (Strings{"initialize", "notifications/initialized", "tools/call", "tools/call"}));
  const auto reqs = vendor_.server().requests();
  EXPECT_EQ(reqs.at(0).path, "/mcp");  // the trailing "/" of the base address is gone
  EXPECT_EQ(reqs.at(3).body,
            R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search_legislation","arguments":["aynen"]}})");
  EXPECT_EQ(reqs.at(3).header("Mcp-Session-Id"), "oturum-1");
}

TEST_F(Research, UnknownSearchSendsNothing) {
  for (const char* tool : {"get_decision", "Search_Decisions", "search_decisions\n"}) {
    auto r = search(tool);
    EXPECT_EQ(r.error_text(), "Bilinmeyen arama.") << tool;
  }
  EXPECT_EQ(vendor_.server().request_count(), 0u);
}

TEST_F(Research, WithoutAKeyNothingIsSentAndTheClientIsDropped) {
  h_->keychain().put_raw("mcp_key", "");
  ASSERT_TRUE(h_->keychain().raw("mcp_key"));
  // An empty key is still a key: the server refuses it.
  EXPECT_EQ(search().error_text(), "Vadri Zelvo anahtarı geçersiz ya da süresi dolmuş. Yeniden giriş yapın.");
  h_->keychain().put_raw("mcp_key", vendor_.desktop_key);
  ASSERT_TRUE(search().ok());
  ASSERT_TRUE(stored());
  const auto sent = vendor_.server().request_count();

  ASSERT_TRUE(keychain::keychain_delete("mcp_key").has_value());
  EXPECT_EQ(search().error_text(), sign_in);
  EXPECT_EQ(vendor_.server().request_count(), sent);
  EXPECT_FALSE(stored());

  h_->keychain().fail(keychain::MemoryStore::Op::read, "kilitli");
  EXPECT_EQ(search().error_text(), "Anahtar zincirinden okunamadı: kilitli");
  EXPECT_EQ(vendor_.server().request_count(), sent);
}

TEST_F(Research, AnotherKeyMakesANewConnection) {
  ASSERT_TRUE(search().ok());
  {
    auto l = vendor_.lock();
    vendor_.desktop_key = "yeni-anahtar";
  }
  h_->keychain().put_raw("mcp_key", "yeni-anahtar");
  auto r = search();
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(methods(), (Strings{"initialize", "notifications/initialized", "tools/call", "initialize",
                                "notifications/initialized", "tools/call"}));
  const auto reqs = vendor_.server().requests();
  EXPECT_EQ(reqs.at(3).header("Authorization"), "Bearer yeni-anahtar");
  EXPECT_FALSE(reqs.at(3).header("Mcp-Session-Id"));
  EXPECT_EQ(reqs.at(5).header("Mcp-Session-Id"), "oturum-2");
  EXPECT_EQ(stored()->key, "yeni-anahtar");
}

TEST_F(Research, AFailedFirstCallReconnectsOnce) {
  {
    auto l = vendor_.lock();
    vendor_.mcp_faults.push_back(Fault{"tools/call", 500, "", {}, 0});
  }
  answer("search_decisions", "yalnız özet");
  auto r = search();
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, (Json{{"summary", "yalnız özet"}, {"hits", Json::array()}}));
  EXPECT_EQ(methods(), (Strings{"initialize", "notifications/initialized", "tools/call", "initialize",
                                "notifications/initialized", "tools/call"}));
  EXPECT_EQ(stored()->session_id, "oturum-2");
}

TEST_F(Research, TheSecondFailureIsAnsweredAndItsClientKept) {
  {
    auto l = vendor_.lock();
    vendor_.mcp_faults.push_back(Fault{"tools/call", 500, "", {}, 0});
    vendor_.mcp_faults.push_back(Fault{"tools/call", 503, "", {}, 0});
  }
  EXPECT_EQ(search().error_text(), "Vadri Zelvo MCP sunucusu 503 Service Unavailable döndü.");
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->session_id, "oturum-2");
  // The kept client serves the next call without connecting.
  ASSERT_TRUE(search().ok());
  EXPECT_EQ(vendor_.server().request_count(), 7u);
}

TEST_F(Research, AFailedConnectionIsNotRetried) {
  {
    auto l = vendor_.lock();
    vendor_.mcp_faults.push_back(Fault{"initialize", 503, "", {}, 0});
  }
  EXPECT_EQ(search().error_text(), "Vadri Zelvo MCP sunucusu 503 Service Unavailable döndü.");
  EXPECT_EQ(vendor_.server().request_count(), 1u);
  EXPECT_FALSE(stored());
  h_->keychain().put_raw("mcp_key", "yanlış");
  EXPECT_EQ(search().error_text(), "Vadri Zelvo anahtarı geçersiz ya da süresi dolmuş. Yeniden giriş yapın.");
  EXPECT_EQ(vendor_.server().request_count(), 2u);
}

TEST_F(Research, AToolErrorKeepsTheConnection) {
  answer("search_decisions", "Sorgu çok kısa.", true);
  EXPECT_EQ(search().error_text(), "Sorgu çok kısa.");
  EXPECT_EQ(search().error_text(), "Sorgu çok kısa.");
  EXPECT_EQ(methods(), (Strings{"initialize", "notifications/initialized", "tools/call", "tools/call"}));
}

TEST_F(Research, BothAttemptsShareOneTimeLimit) {
  set_research_time_limit(std::chrono::milliseconds(400));
  {
    auto l = vendor_.lock();
    vendor_.mcp_faults.push_back(Fault{"tools/call", 200, "{}", std::chrono::seconds(20), 0});
  }
  EXPECT_EQ(search().error_text(),
            "Vadri Zelvo MCP sunucusuna bağlanılamadı: zaman aşımı, sunucudan yanıt gelmedi "
            "(araştırma çağrısının süresi doldu)");
  // The second attempt found the time used up and sent nothing.
  EXPECT_EQ(methods(), (Strings{"initialize", "notifications/initialized", "tools/call"}));
}

// --- archive_reader ---

class Reader : public Research {
 protected:
  testing::CallResult read(const std::string& group, const std::string& id, Json terms = nullptr,
                           Json madde = nullptr, Json context = nullptr) {
    return h_->invoke("archive_reader",
                      {{"group", group}, {"id", id}, {"terms", terms}, {"madde", madde}, {"context", context}});
  }
};

const Json document = Json{{"markdown", "# K"}, {"title", "Karar"}, {"html", "<h1>K</h1>"}, {"anchor", "p3"},
                           {"marks", 2}, {"extra", true}};

TEST_F(Reader, FetchesTheDocumentWithTheTerms) {
  {
    auto l = vendor_.lock();
    vendor_.documents["decisions/Y-1"] = document;
  }
  auto r = read("decisions", "Y-1", "  kira tespiti ", "   ", nullptr);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value.dump(), R"({"title":"Karar","html":"<h1>K</h1>","anchor":"p3","marks":2,"markdown":"# K"})");
  const auto req = vendor_.server().requests().at(0);
  EXPECT_EQ(req.target, "/api/desktop/documents/decisions/Y-1?terms=kira+tespiti");
  EXPECT_EQ(req.header("Authorization"), "Bearer masaustu-anahtari");
  EXPECT_EQ(req.header("Accept"), "application/json");

  ASSERT_FALSE(read("legislation", "E. 2023:5 ç%2F", "a&b", "12", "x=y").ok());
  EXPECT_EQ(vendor_.server().requests().at(1).target,
            "/api/desktop/documents/legislation/E.%202023%3A5%20%C3%A7%252F?terms=a%26b&madde=12&context=x%3Dy");
}

TEST_F(Reader, RefusesBadDocumentsBeforeSending) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Decisions", "1"}, {"kararlar", "1"}, {"decisions", ""},  {"decisions", "a/b"}, {"decisions", "a?b"},
      {"decisions", "a#b"}, {"decisions", "."}, {"institutions", ".."},
  };
  for (const auto& [group, id] : cases) EXPECT_EQ(read(group, id).error_text(), "Geçersiz belge.") << group << " " << id;
  EXPECT_EQ(vendor_.server().request_count(), 0u);
  // The desktop key is looked at first.
  ASSERT_TRUE(keychain::keychain_delete("mcp_key").has_value());
  EXPECT_EQ(read("Decisions", "a/b").error_text(), sign_in);
}

TEST_F(Reader, RefusalsAndBrokenReplies) {
  vendor_.server().on("GET", "/api/desktop/documents/decisions/html", [](const testing::RawRequest&, testing::Exchange& ex) {
    ex.reply(404, "<html>yok</html>", {{"Content-Type", "text/html"}});
  });
  vendor_.server().on("GET", "/api/desktop/documents/decisions/bos", [](const testing::RawRequest&, testing::Exchange& ex) {
    ex.reply_json(500, R"({"message":""})");
  });
  vendor_.server().on("GET", "/api/desktop/documents/decisions/sayi", [](const testing::RawRequest&, testing::Exchange& ex) {
    ex.reply_json(422, R"({"message":5})");
  });
  vendor_.server().on("GET", "/api/desktop/documents/decisions/yarim", [](const testing::RawRequest&, testing::Exchange& ex) {
    ex.reply_json(200, R"({"title":"T","html":"","anchor":"","markdown":""})");
  });
  vendor_.server().on("GET", "/api/desktop/documents/decisions/bozuk", [](const testing::RawRequest&, testing::Exchange& ex) {
    ex.reply_json(200, R"({"title":)");
  });
  struct Case {
    std::string id;
    std::string error;  // exact, or a prefix ending in ": "
  };
  const std::vector<Case> cases = {
      {"yok", "Belge bulunamadı."},
      {"html", "Belge alınamadı (HTTP 404)."},
      {"bos", ""},
      {"sayi", "Belge alınamadı (HTTP 422)."},
      {"yarim", "Belge okunamadı: `marks` alanı yok"},
      {"bozuk", "Belge okunamadı: yanıt JSON olarak okunamadı: "},
  };
  for (const auto& c : cases) {
    auto r = read("decisions", c.id);
    ASSERT_EQ(r.kind, testing::CallResult::Kind::error) << c.id;
    if (c.error.ends_with(": ")) EXPECT_TRUE(r.error_text().starts_with(c.error)) << c.id << ": " << r.error_text();
    else EXPECT_EQ(r.error_text(), c.error) << c.id;
  }
}

TEST_F(Reader, NoServerGivesTheFetchSentence) {
  std::string url;
  {
    testing::LoopbackServer gone;
    url = gone.url();
  }
  ::setenv("ZELVO_BASE_URL", url.c_str(), 1);
  auto r = read("decisions", "1");
  EXPECT_TRUE(r.error_text().starts_with("Belge alınamadı: bağlantı kurulamadı")) << r.error_text();
}

}  // namespace
}  // namespace zelvo::app
