// search_show, search_hide and close_search_view on the fake shell.
#include <gtest/gtest.h>

#include "fixture.h"
#include "search_view.h"

namespace zelvo::app {
namespace {

Json bounds(double x, double y, double w, double h) { return Json{{"bounds", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}}}; }

class SearchView : public AccountTest {
 protected:
  std::shared_ptr<testing::FakeWebView> view() { return h().app().fake_webview("search"); }
};

TEST_F(SearchView, ShowMoveHideAndClose) {
  sign_in_directly();
  ASSERT_TRUE(h().invoke("search_show", bounds(10.5, 20, 0, -5)).ok());
  ASSERT_TRUE(view());
  EXPECT_EQ(view()->url(), vendor().web_link);
  EXPECT_TRUE(view()->visible());
  EXPECT_EQ(view()->area().x, 10.5);
  EXPECT_EQ(view()->area().width, 1);
  EXPECT_EQ(view()->area().height, 1);
  const auto link = vendor().server().requests().back();
  EXPECT_EQ(link.path, "/api/desktop/web-link");
  EXPECT_EQ(link.method, "POST");
  EXPECT_EQ(link.header("Authorization"), "Bearer masaustu-anahtari");
  EXPECT_EQ(link.header("Accept"), "application/json");

  const auto hidden = h().invoke("search_hide");
  ASSERT_TRUE(hidden.ok());
  EXPECT_TRUE(hidden.answered_on_main);
  EXPECT_FALSE(view()->visible());

  // Shown again at new bounds: no new link, the same view.
  ASSERT_TRUE(h().invoke("search_show", bounds(1, 2, 300, 0.5)).ok());
  EXPECT_TRUE(view()->visible());
  EXPECT_EQ(view()->area().y, 2);
  EXPECT_EQ(view()->area().width, 300);
  EXPECT_EQ(view()->area().height, 1);
  EXPECT_EQ(requests_to("/api/desktop/web-link"), 1u);
  EXPECT_EQ(h().app().webviews_created(), 1);

  close_search_view(h().app());
  EXPECT_FALSE(view());
  close_search_view(h().app());  // nothing to close
  EXPECT_TRUE(h().invoke("search_hide").ok());

  vendor().lock(), vendor().web_link = "https://arama.example.com/yeni";
  ASSERT_TRUE(h().invoke("search_show", bounds(0, 0, 5, 5)).ok());
  EXPECT_EQ(view()->url(), "https://arama.example.com/yeni");
  EXPECT_EQ(requests_to("/api/desktop/web-link"), 2u);
}

TEST_F(SearchView, FailuresLeaveNoView) {
  EXPECT_EQ(h().invoke("search_show", bounds(0, 0, 1, 1)).error_text(), "Önce Vadri Zelvo hesabınızla giriş yapın.");
  EXPECT_EQ(requests_to("/api/desktop/web-link"), 0u);

  sign_in_directly("reddedilen");
  const std::string refused = h().invoke("search_show", bounds(0, 0, 1, 1)).error_text();
  EXPECT_EQ(refused, "Arama oturumu açılamadı: HTTP 401 Unauthorized");

  sign_in_directly();
  struct Case {
    std::string link_reply;
    std::string want_prefix;
  };
  const Case cases[] = {
      {R"({"url":"/giris?t=1"})", "Geçersiz adres: "},
      {R"({"url":"http://arama.example.com/"})", "Geçersiz adres: "},
      {R"({"url":"file:///etc/passwd"})", "Geçersiz adres: "},
      {R"({"url":"javascript:void"})", "Geçersiz adres: "},
      {R"({"link":"https://a/"})", "Arama oturumu açılamadı: "},
      {"<html>", "Arama oturumu açılamadı: "},
  };
  for (const auto& c : cases) {
    vendor().server().on("POST", "/api/desktop/web-link", [reply = c.link_reply](const testing::RawRequest&, testing::Exchange& ex) {
      ex.reply_json(200, reply);
    });
    const std::string e = h().invoke("search_show", bounds(0, 0, 1, 1)).error_text();
    EXPECT_TRUE(e.starts_with(c.want_prefix)) << c.link_reply << " → " << e;
    EXPECT_FALSE(view()) << c.link_reply;
  }

  // A loopback http page is allowed (the fake vendor's own pages in tests).
  vendor().server().on("POST", "/api/desktop/web-link", [this](const testing::RawRequest&, testing::Exchange& ex) {
    ex.reply_json(200, dump_json(Json{{"url", vendor().base_url() + "/arama"}}));
  });
  h().app().fail_next_webview("aynı adla görünüm var");
  EXPECT_EQ(h().invoke("search_show", bounds(0, 0, 1, 1)).error_text(), "Arama görünümü açılamadı: aynı adla görünüm var");
  EXPECT_FALSE(view());
  h().app().remove_window("main");
  EXPECT_EQ(h().invoke("search_show", bounds(0, 0, 1, 1)).error_text(), "Ana pencere bulunamadı.");
  h().app().add_window("main");
  ASSERT_TRUE(h().invoke("search_show", bounds(0, 0, 1, 1)).ok());

  // An existing view that cannot be moved answers the shell's text.
  view()->fail_with("görünüm taşınamadı");
  EXPECT_EQ(h().invoke("search_show", bounds(3, 3, 3, 3)).error_text(), "görünüm taşınamadı");
  EXPECT_EQ(h().invoke("search_hide").error_text(), "görünüm taşınamadı");
}

TEST_F(SearchView, BoundsAreChecked) {
  const auto r = h().invoke("search_show", Json{{"bounds", {{"x", 0}, {"y", 0}, {"width", "geniş"}, {"height", 1}}}});
  EXPECT_TRUE(r.error_text().starts_with("invalid args `bounds` for command `search_show`: ")) << r.error_text();
  const auto missing = h().invoke("search_show", Json{{"bounds", {{"x", 0}, {"y", 0}, {"width", 1}}}});
  EXPECT_NE(missing.error_text().find("missing field `height`"), std::string::npos) << missing.error_text();
}

TEST_F(SearchView, SavingSettingsClosesIt) {
  sign_in_directly();
  ASSERT_TRUE(h().invoke("search_show", bounds(0, 0, 5, 5)).ok());
  auto settings = h().invoke("app_info");
  ASSERT_TRUE(settings.ok()) << settings.error_text();
  ASSERT_TRUE(h().invoke("save_settings", Json{{"settings", settings.value["settings"]}}).ok());
  EXPECT_FALSE(view());
}

}  // namespace
}  // namespace zelvo::app
