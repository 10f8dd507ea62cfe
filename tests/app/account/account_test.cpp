// login, logout and refresh_profile against the fake vendor service, with a
// stand-in browser that follows the authorize address to the loopback redirect.
#include <gtest/gtest.h>

#include <thread>

#include "auth/auth.h"
#include "base/folders.h"
#include "base/http.h"
#include "fixture.h"
#include "keychain/keychain.h"

namespace zelvo::app {
namespace {

namespace fs = std::filesystem;

// Opens each URL the way a browser does: follows the service's redirect to
// the loopback listener and keeps what the tab finally shows.
class FakeBrowser {
 public:
  explicit FakeBrowser(testing::RecordingOpener& opener) {
    opener.on_url([this](const std::string& url) {
      threads_.emplace_back([this, url] {
        auto client = http::Client::create();
        if (!client) return;
        auto page = client->send(http::Request::get(url));
        std::lock_guard l(m_);
        pages_.push_back(page ? page->body : "<no page: " + http::transport_error_text(page.error()) + ">");
      });
    });
  }
  ~FakeBrowser() {
    for (auto& t : threads_) t.join();
  }
  std::vector<std::string> pages() {
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::lock_guard l(m_);
    return pages_;
  }

 private:
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::vector<std::string> pages_;
};

TEST_F(AccountTest, LoginThroughTheBrowser) {
  open_tabs();
  FakeBrowser browser(h().app().opener_);
  const auto r = h().invoke("login");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(dump_json(r.value), R"({"name":"Av. Deneme Kullanıcı"})");

  // The authorize address: seven pairs in order, the challenge of the verifier the token request proved.
  const auto opened = h().app().opener_.entries();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].target.starts_with(vendor().base_url() + "/oauth/authorize?")) << opened[0].target;
  ASSERT_EQ(vendor().authorize_requests.size(), 1u);
  const auto& pairs = vendor().authorize_requests[0];
  std::vector<std::string> names;
  for (const auto& [k, v] : pairs) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "code_challenge",
                                             "code_challenge_method", "state", "scope"}));
  EXPECT_EQ(pairs[1].second, std::string(auth::built_in_client_id()));
  EXPECT_TRUE(pairs[2].second.starts_with("http://127.0.0.1:") && pairs[2].second.ends_with("/callback"));
  EXPECT_EQ(pairs[4].second, "S256");
  EXPECT_EQ(pairs[5].second.size(), 32u);
  EXPECT_EQ(pairs[6].second, "");
  EXPECT_TRUE(vendor().grants.empty());  // the code was exchanged with the right verifier

  // The desktop-key request carries the device identity.
  std::optional<testing::RawRequest> token;
  for (const auto& req : vendor().server().requests())
    if (req.path == "/api/desktop/token") token = req;
  ASSERT_TRUE(token);
  EXPECT_EQ(token->header("Authorization"), "Bearer " + vendor().access_token);
  auto body = parse_json(token->body);
  ASSERT_TRUE(body);
  const fs::path support = *app_support_dir();
  EXPECT_EQ(dump_json(*body), dump_json(Json{{"device_id", auth::compute_device_id(support)},
                                              {"device_name", auth::computer_name()}}));

  EXPECT_EQ(keys().raw("mcp_key"), vendor().desktop_key);
  EXPECT_EQ(keys().raw("profile"), R"({"name":"Av. Deneme Kullanıcı"})");
  EXPECT_EQ(tab_count(), 0u);
  const auto pages = browser.pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("Giriş tamamlandı."), std::string::npos) << pages[0];
}

TEST_F(AccountTest, LoginClosesTheSearchView) {
  sign_in_directly();
  ASSERT_TRUE(h().invoke("search_show", {{"bounds", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}}).ok());
  ASSERT_TRUE(h().app().fake_webview("search"));
  FakeBrowser browser(h().app().opener_);
  ASSERT_TRUE(h().invoke("login").ok());
  EXPECT_FALSE(h().app().fake_webview("search"));
}

TEST_F(AccountTest, FailedLoginsChangeNothing) {
  sign_in_directly("onceki-anahtar");
  open_tabs();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string want;
  };
  const Case cases[] = {
      {"browser refuses", [&] { vendor().lock(), vendor().authorize_error = "access_denied"; },
       "Giriş reddedildi: access_denied"},
      {"device limit", [&] {
         vendor().lock(), vendor().authorize_error.reset(), vendor().token_refusal = "Cihaz sınırı doldu.";
       },
       "Cihaz sınırı doldu."},
      {"key reply without user", [&] {
         vendor().lock(), vendor().token_refusal.reset(), vendor().desktop_token_reply = std::pair{200, R"({"key":"k"})"};
       },
       "Masaüstü anahtarı yanıtı okunamadı: yanıt gövdesi çözümlenemedi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    FakeBrowser browser(h().app().opener_);
    const auto r = h().invoke("login");
    EXPECT_EQ(r.error_text(), c.want);
    EXPECT_EQ(keys().raw("mcp_key"), "onceki-anahtar");
    EXPECT_EQ(tab_count(), 2u);
  }

  h().app().opener_.on_url(nullptr);
  h().app().opener_.fail_with("varsayılan tarayıcı yok");
  EXPECT_EQ(h().invoke("login").error_text(), "Tarayıcı açılamadı: varsayılan tarayıcı yok");
}

TEST_F(AccountTest, LoginKeychainFailureIsTheKeychainsSentence) {
  keys().fail(keychain::MemoryStore::Op::write, "kilitli");
  FakeBrowser browser(h().app().opener_);
  const auto r = h().invoke("login");
  EXPECT_TRUE(r.error_text().starts_with("Anahtar zincirine yazılamadı: ")) << r.error_text();
}

TEST_F(AccountTest, LogoutTwiceAnswersNull) {
  sign_in_directly();
  open_tabs();
  ASSERT_TRUE(h().invoke("search_show", {{"bounds", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}}).ok());
  for (int i = 0; i < 2; ++i) {
    const auto r = h().invoke("logout");
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_TRUE(r.value.is_null());
  }
  EXPECT_EQ(keys().size(), 0u);
  EXPECT_EQ(tab_count(), 0u);
  EXPECT_FALSE(h().app().fake_webview("search"));

  sign_in_directly();
  keys().fail(keychain::MemoryStore::Op::remove, "kilitli");
  EXPECT_TRUE(h().invoke("logout").error_text().starts_with("Anahtar zincirinden silinemedi: "));
  EXPECT_EQ(keys().raw("mcp_key"), "masaustu-anahtari");
}

TEST_F(AccountTest, RefreshProfile) {
  // Signed out: null, no request.
  auto r = h().invoke("refresh_profile");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(requests_to("/api/desktop/profile"), 0u);

  sign_in_directly();
  r = h().invoke("refresh_profile");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(dump_json(r.value), R"({"name":"Av. Deneme Kullanıcı"})");
  EXPECT_EQ(keys().raw("profile"), R"({"name":"Av. Deneme Kullanıcı"})");

  const std::pair<std::pair<int, std::string>, std::string> failures[] = {
      {{500, "{}"}, "Profil bilgisi alınamadı: HTTP 500 Internal Server Error"},
      {{200, R"({"name":"Yeni"} çöp)"}, "Profil yanıtı okunamadı: yanıt gövdesi çözümlenemedi"},
      {{200, R"({"email":"a@b"})"}, "Profil yanıtı okunamadı: yanıt gövdesi çözümlenemedi"},
  };
  for (const auto& [reply, want] : failures) {
    vendor().lock(), vendor().profile_reply = reply;
    EXPECT_EQ(h().invoke("refresh_profile").error_text(), want);
    EXPECT_EQ(keys().raw("profile"), R"({"name":"Av. Deneme Kullanıcı"})");
    EXPECT_EQ(keys().raw("mcp_key"), "masaustu-anahtari");
  }
}

TEST_F(AccountTest, RefusedKeySignsOut) {
  sign_in_directly("iptal-edilmis");
  open_tabs();
  ASSERT_TRUE(keychain::keychain_set("mcp_key", "iptal-edilmis"));
  vendor().server().on("POST", "/api/desktop/web-link", [](const testing::RawRequest&, testing::Exchange& ex) {
    ex.reply_json(200, R"({"url":"https://arama.example.com/"})");
  });
  ASSERT_TRUE(h().invoke("search_show", {{"bounds", {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}}).ok());
  const auto r = h().invoke("refresh_profile");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(keys().size(), 0u);
  EXPECT_EQ(tab_count(), 0u);
  EXPECT_FALSE(h().app().fake_webview("search"));
}

TEST_F(AccountTest, RefusedKeyLeavesAKeyStoredMeanwhile) {
  sign_in_directly("eski-anahtar");
  open_tabs();
  // The service refuses the old key; while it answers, a sign-in stores a new one.
  vendor().server().on("GET", "/api/desktop/profile", [](const testing::RawRequest&, testing::Exchange& ex) {
    EXPECT_TRUE(keychain::keychain_set("mcp_key", "yeni-anahtar"));
    EXPECT_TRUE(keychain::keychain_set("profile", R"({"name":"Av. Yeni"})"));
    ex.reply_json(401, R"({"message":"Yetkisiz."})");
  });
  const auto r = h().invoke("refresh_profile");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(dump_json(r.value), R"({"name":"Av. Yeni"})");
  EXPECT_EQ(keys().raw("mcp_key"), "yeni-anahtar");
  EXPECT_EQ(tab_count(), 2u);
}

TEST_F(AccountTest, RefusedKeyWhoseSignOutFailsIsTheKeychainsSentence) {
  sign_in_directly("iptal");
  keys().fail(keychain::MemoryStore::Op::remove, "kilitli");
  EXPECT_TRUE(h().invoke("refresh_profile").error_text().starts_with("Anahtar zincirinden silinemedi: "));
}

}  // namespace
}  // namespace zelvo::app
