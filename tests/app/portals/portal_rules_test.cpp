// The rules of the web portals without a window: which addresses the login
// window may go to, which pages are a signed-in user's, the login callback,
// form pairs and the cookie jar taken over from the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portal_hosts.h"
#include "portal_logins.h"

namespace zelvo::app {

using commands::WindowCookie;

namespace {

using testing::test_portal_hosts;

TEST(PortalRules, NavigationOnlyOverHttpsToTheTwoDomains) {
  const auto hosts = test_portal_hosts();
  struct Row {
    const char* url;
    bool allowed;
  };
  const Row rows[] = {
      {"https://uyap.test/", true},
      {"https://vatandas.uyap.test/main/vatandas/giris.jsp", true},
      {"https://a.b.uyap.test:8443/x?y=1", true},
      {"https://VATANDAS.UYAP.TEST/", true},
      {"https://edevlet.test", true},
      {"https://giris.edevlet.test/Giris/e-Imza", true},
      {"http://uyap.test/", false},
      {"http://giris.edevlet.test/", false},
      {"https://xuyap.test/", false},
      {"https://x-uyap.test/", false},
      {"https://xedevlet.test/", false},
      {"https://uyap.test@evil/", false},
      {"https://uyap.test.evil/", false},
      {"https://evil/?u=https://uyap.test/", false},
      {"wss://uyap.test/", false},
      {"ftp://uyap.test/", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"https:///main", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_allowed_portal_host(row.url, hosts), row.allowed) << row.url;
}

TEST(PortalRules, HomePagesOfEachPortal) {
  const auto hosts = test_portal_hosts();
  struct Row {
    const char* portal;
    const char* url;
    bool home;
  };
  const Row rows[] = {
      {"vatandas", "https://vatandas.uyap.test/main/vatandas/index.jsp", true},
      {"vatandas", "https://vatandas.uyap.test/main/vatandas/index.jsp;jsessionid=AB12", true},
      {"vatandas", "https://vatandas.uyap.test/main/vatandas/index.jsp?x=1", true},
      {"vatandas", "https://vatandas.uyap.test/main/jsp/vatandas/dosya.jsp", true},
      {"vatandas", "https://arabulucu.uyap.test/main/vatandas/index.jsp", false},
      {"vatandas", "https://vatandas.uyap.test/main/vatandas/giris.jsp", false},
      {"vatandas", "https://vatandas.uyap.test/main/vatandas/index.jspx", false},
      {"vatandas", "https://vatandas.uyap.test/main/jsp/vatandas", false},
      {"vatandas", "https://vatandas.uyap.test/", false},
      {"arabulucu", "https://arabulucu.uyap.test/main/arabulucu/index.jsp", true},
      {"arabulucu", "https://arabulucu.uyap.test/main/jsp/arabulucu/x.ajx", true},
      {"arabulucu", "https://arabulucu.uyap.test/main/vatandas/index.jsp", false},
      {"arabulucu", "https://vatandas.uyap.test/main/arabulucu/index.jsp", false},
      {"bilirkisi", "https://bilirkisi.uyap.test/", true},
      {"bilirkisi", "https://bilirkisi.uyap.test", true},
      {"bilirkisi", "https://bilirkisi.uyap.test/giris/", true},
      {"bilirkisi", "https://bilirkisi.uyap.test/isler", true},
      {"bilirkisi", "https://bilirkisi.uyap.test/giris", false},
      {"bilirkisi", "https://bilirkisi.uyap.test/giris;jsessionid=1", false},
      {"bilirkisi", "https://bilirkisi.uyap.test/login", false},
      {"bilirkisi", "https://bilirkisi.uyap.test/loginEdevlet", false},
      {"bilirkisi", "https://bilirkisi.uyap.test/startByEdevlet", false},
      {"bilirkisi", "https://bilirkisi.uyap.test/cikis", false},
      {"bilirkisi", "https://vatandas.uyap.test/", false},
  };
  for (const auto& row : rows) {
    auto spec = portal_spec(row.portal, hosts);
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->home_page_test(row.url), row.home) << row.portal << " " << row.url;
  }
}

TEST(PortalRules, TheLoginCallback) {
  const auto hosts = test_portal_hosts();
  struct Row {
    const char* url;
    bool callback;
  };
  const Row rows[] = {
      {"https://vatandas.uyap.test/main/login.uyap?code=abc", true},
      {"https://vatandas.uyap.test/login.uyap?state=1&code=", true},
      {"https://bilirkisi.uyap.test/x/login.uyap/y?code", true},
      {"https://vatandas.uyap.test/main/login.uyap?kod=abc", false},
      {"https://vatandas.uyap.test/main/login.uyap?codes=abc", false},
      {"https://vatandas.uyap.test/main/login.uyap?xcode=abc", false},
      {"https://vatandas.uyap.test/main/login.uyap", false},
      {"https://vatandas.uyap.test/main/giris.jsp?code=abc", false},
      {"https://uyap.test/login.uyap?code=abc", false},
      {"https://xuyap.test/login.uyap?code=abc", false},
      {"https://giris.edevlet.test/login.uyap?code=abc", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_login_callback(row.url, hosts), row.callback) << row.url;
}

TEST(PortalRules, SpecsAreExactAndCaseMatters) {
  const auto hosts = test_portal_hosts();
  auto vatandas = portal_spec("vatandas", hosts);
  ASSERT_TRUE(vatandas.has_value());
  EXPECT_EQ(vatandas->origin_url, "https://vatandas.uyap.test");
  EXPECT_EQ(vatandas->api_base_url, "https://vatandas.uyap.test/main/jsp/vatandas");
  EXPECT_EQ(vatandas->login_url, "https://vatandas.uyap.test/main/vatandas/giris.jsp");
  auto bilirkisi = portal_spec("bilirkisi", hosts);
  ASSERT_TRUE(bilirkisi.has_value());
  EXPECT_EQ(bilirkisi->api_base_url, "https://bilirkisi.uyap.test");
  EXPECT_EQ(bilirkisi->login_url, "https://bilirkisi.uyap.test/giris");
  EXPECT_FALSE(bilirkisi->form_body);
  for (const char* id : {"Vatandas", "VATANDAS", "vatandas ", "", "uyap"}) {
    auto spec = portal_spec(id, hosts);
    ASSERT_FALSE(spec.has_value()) << id;
    EXPECT_EQ(spec.error(), "Bilinmeyen portal.");
  }
}

TEST(PortalRules, FormPairsKeepTheOrderAndWriteNonTextsAsJson) {
  const Json body = parse_json(R"({"z":"a b","a":2,"t":true,"n":null,"l":[1, "x"],"o":{"k": 1.5},"f":-0.25})").value();
  EXPECT_EQ(form_pairs_from_json(body), (http::Pairs{{"z", "a b"}, {"a", "2"}, {"t", "true"}, {"n", "null"},
                                                     {"l", R"([1,"x"])"}, {"o", R"({"k":1.5})"}, {"f", "-0.25"}}));
  for (const char* other : {"null", "[1,2]", "\"x\"", "3"}) EXPECT_TRUE(form_pairs_from_json(parse_json(other).value()).empty()) << other;
}

TEST(PortalRules, CookieHeaderAndJar) {
  const std::vector<WindowCookie> cookies = {
      {"JSESSIONID", ""}, {"A", "1"}, {"B", "x=y"}, {"A", "2"}, {"E", ""}};
  const std::string header = cookie_header(cookies);
  EXPECT_EQ(header, "A=1; B=x=y; A=2");
  EXPECT_EQ(cookie_jar(header), (std::map<std::string, std::string>{{"A", "2"}, {"B", "x=y"}}));
  EXPECT_EQ(cookie_jar(" a = 1 ;noequals; ;b=\t2 "), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_TRUE(cookie_jar("").empty());
}

TEST(PortalRules, UrlPathWithoutParams) {
  EXPECT_EQ(url_path_without_params("https://h.test/a/b;jsessionid=1;x=2?q=1"), "/a/b");
  EXPECT_EQ(url_path_without_params("https://h.test/a/b?q=;1"), "/a/b");
  EXPECT_EQ(url_path_without_params("https://h.test"), "/");
}

}  // namespace
}  // namespace zelvo::app
