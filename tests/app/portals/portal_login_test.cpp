// portal_login on the scripted login window: the window it opens, the pages
// it waits for, the callback page, the cookies it takes over, and every way a
// login ends without a session. portal_status and portal_logout beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app_state.h"
#include "fakes/test_env.h"
#include "fakes/virtual_clock.h"
#include "harness/harness.h"
#include "portal_hosts.h"
#include "portal_logins.h"
#include "uyap/uyap.h"

namespace zelvo::app {
namespace {

using namespace std::chrono_literals;
using testing::CallResult;
using testing::FakeLoginWindow;
using testing::Harness;
using testing::eventually;

class PortalLogin : public ::testing::Test {
 protected:
  void SetUp() override { set_portal_setup(PortalSetup{testing::test_portal_hosts(), clock, {}}); }
  void TearDown() override {
    // A login still waiting ends with its window.
    if (auto w = windows().window()) w->user_close();
    for (auto& f : pending_) f.wait();
    set_portal_setup(PortalSetup{});
  }

  testing::FakeLoginWindows& windows() { return h.app().login_windows_; }
  // Starts a login; its answer comes later.
  std::shared_future<CallResult> start(const std::string& portal) {
    auto f = std::async(std::launch::async, [this, portal] { return h.invoke("portal_login", Json{{"portal", portal}}); }).share();
    pending_.push_back(f);
    return f;
  }
  // Starts a login and waits for its window.
  std::pair<std::shared_future<CallResult>, std::shared_ptr<FakeLoginWindow>> open(const std::string& portal) {
    const int before = windows().attempts();
    auto f = start(portal);
    EXPECT_TRUE(eventually([&] { return windows().attempts() > before && windows().window() != nullptr; }));
    return {f, windows().window()};
  }
  static CallResult answer(const std::shared_future<CallResult>& f) {
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
  }
  bool status(const std::string& portal) {
    auto r = h.invoke("portal_status", Json{{"portal", portal}});
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.value == Json(true);
  }
  std::shared_ptr<uyap::UyapClient> client(const std::string& portal) {
    auto guard = h.state().portals.lock();
    auto it = guard->find(portal);
    return it == guard->end() ? nullptr : it->second;
  }
  void put_session(const std::string& portal) {
    auto made = uyap::new_uyap_client("https://eski.uyap.test");
    ASSERT_TRUE(made.has_value());
    made->logged_in = true;
    (*h.state().portals.lock())[portal] = std::make_shared<uyap::UyapClient>(std::move(*made));
  }

  std::shared_ptr<testing::VirtualClock> clock = std::make_shared<testing::VirtualClock>();
  Harness h;
  std::vector<std::shared_future<CallResult>> pending_;
};

TEST_F(PortalLogin, OpensThePrivateWindowAndTakesTheSessionOver) {
  auto [login, w] = open("vatandas");
  ASSERT_TRUE(w);
  const auto& spec = w->spec();
  EXPECT_EQ(spec.label, "edevlet");
  EXPECT_EQ(spec.title, "e-Devlet ile giriş");
  EXPECT_EQ(spec.url, "https://vatandas.uyap.test/main/vatandas/giris.jsp");
  EXPECT_EQ(spec.width, 1100);
  EXPECT_EQ(spec.height, 820);
  EXPECT_TRUE(spec.centred);
  EXPECT_EQ(spec.user_agent,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/158.0.0.0 Safari/537.36");
  // The filter is the navigation rule.
  EXPECT_FALSE(w->navigate("http://vatandas.uyap.test/main/vatandas/index.jsp"));
  EXPECT_FALSE(w->navigate("https://x-uyap.test/main/vatandas/index.jsp"));
  // e-Devlet pages and the login page itself are no signed-in pages.
  ASSERT_TRUE(w->navigate(spec.url));
  ASSERT_TRUE(w->navigate("https://giris.edevlet.test/Giris/e-Imza"));
  // Another UYAP host with the citizen path is none either.
  ASSERT_TRUE(w->navigate("https://arabulucu.uyap.test/main/vatandas/index.jsp"));
  // The old session, if any, keeps serving while the window is open.
  EXPECT_FALSE(status("vatandas"));

  w->set_cookies({{"JSESSIONID", "S1"}, {"TS01", "t"}});
  ASSERT_TRUE(w->navigate("https://vatandas.uyap.test/main/vatandas/index.jsp;jsessionid=S1"));
  const CallResult r = answer(login);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_TRUE(r.value.is_null());
  // Read once, for the portal's origin rather than the page, then closed.
  EXPECT_EQ(w->cookie_reads(), std::vector<std::string>{"https://vatandas.uyap.test"});
  EXPECT_EQ(w->closed_by_command(), 1);
  EXPECT_FALSE(h.app().login_window("edevlet"));
  auto c = client("vatandas");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->portal_base, "https://vatandas.uyap.test/main/jsp/vatandas");
  EXPECT_EQ(c->cookies, (std::map<std::string, std::string>{{"JSESSIONID", "S1"}, {"TS01", "t"}}));
  EXPECT_TRUE(c->logged_in);
  EXPECT_FALSE(c->credentials.has_value());
  EXPECT_EQ(c->hosts.edevlet_domain, "edevlet.test");
  EXPECT_TRUE(status("vatandas"));
  EXPECT_FALSE(status("arabulucu"));
  // Nothing was slept without a callback page.
  EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(PortalLogin, TheCallbackPageWaitsThenLoadsTheOriginAndIsNeverAHomePage) {
  auto [login, w] = open("bilirkisi");
  ASSERT_TRUE(w);
  w->set_cookies({{"JSESSIONID", "B"}});
  // By its path alone this would be a signed-in page of the expert portal.
  ASSERT_TRUE(w->navigate("https://bilirkisi.uyap.test/main/login.uyap?code=xyz"));
  ASSERT_TRUE(eventually([&] { return !w->loads().empty(); }));
  EXPECT_EQ(w->loads(), std::vector<std::string>{"https://bilirkisi.uyap.test"});
  EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{1500ms}));
  EXPECT_TRUE(w->cookie_reads().empty());
  EXPECT_FALSE(w->gone());
  // The origin's root is the expert portal's signed-in page.
  ASSERT_TRUE(w->navigate("https://bilirkisi.uyap.test/"));
  const CallResult r = answer(login);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_TRUE(status("bilirkisi"));
}

TEST_F(PortalLogin, WithoutTheCodeParameterTheHomeTestDecides) {
  auto [login, w] = open("bilirkisi");
  ASSERT_TRUE(w);
  w->set_cookies({{"JSESSIONID", "B"}});
  ASSERT_TRUE(w->navigate("https://bilirkisi.uyap.test/main/login.uyap?kod=xyz"));
  const CallResult r = answer(login);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_TRUE(w->loads().empty());
  EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(PortalLogin, AnEmptySessionCookieCountsButStaysOutOfTheJar) {
  auto [login, w] = open("arabulucu");
  ASSERT_TRUE(w);
  w->set_cookies({{"JSESSIONID", ""}, {"ARB", "1"}, {"DUP", "first"}, {"DUP", "later"}});
  ASSERT_TRUE(w->navigate("https://arabulucu.uyap.test/main/arabulucu/index.jsp"));
  const CallResult r = answer(login);
  ASSERT_TRUE(r.ok()) << r.error_text();
  auto c = client("arabulucu");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->cookies, (std::map<std::string, std::string>{{"ARB", "1"}, {"DUP", "later"}}));
}

TEST_F(PortalLogin, NoSessionCookieFailsAfterTheWindowClosed) {
  put_session("arabulucu");
  auto before = client("arabulucu");
  auto [login, w] = open("arabulucu");
  ASSERT_TRUE(w);
  // The name is exact, letter case included.
  w->set_cookies({{"jsessionid", "x"}, {"ARB", "1"}});
  ASSERT_TRUE(w->navigate("https://arabulucu.uyap.test/main/jsp/arabulucu/liste.jsp"));
  const CallResult r = answer(login);
  EXPECT_EQ(r.error_text(), "e-Devlet girişi tamamlandı ama portal oturumu alınamadı. Tekrar deneyin.");
  EXPECT_EQ(w->closed_by_command(), 1);
  EXPECT_TRUE(w->gone());
  EXPECT_EQ(client("arabulucu"), before);
}

TEST_F(PortalLogin, AFailedCookieReadKeepsTheWindowAndBlocksTheNextLogin) {
  auto [login, w] = open("vatandas");
  ASSERT_TRUE(w);
  w->fail_cookies("çerez deposu yanıt vermedi");
  ASSERT_TRUE(w->navigate("https://vatandas.uyap.test/main/vatandas/index.jsp"));
  EXPECT_EQ(answer(login).error_text(), "Oturum okunamadı: çerez deposu yanıt vermedi");
  EXPECT_FALSE(w->gone());
  EXPECT_EQ(w->closed_by_command(), 0);
  EXPECT_FALSE(client("vatandas"));

  // Until the user closes it, every login is refused and brings it to the front.
  for (const char* portal : {"vatandas", "bilirkisi"}) {
    const CallResult again = h.invoke("portal_login", Json{{"portal", portal}});
    EXPECT_EQ(again.error_text(), "e-Devlet giriş penceresi zaten açık.") << portal;
  }
  EXPECT_EQ(w->focused(), 2);
  // The letter case of the id is checked first.
  EXPECT_EQ(h.invoke("portal_login", Json{{"portal", "Vatandas"}}).error_text(), "Bilinmeyen portal.");
  EXPECT_EQ(w->focused(), 2);
  EXPECT_EQ(windows().attempts(), 1);
  w->user_close();
  EXPECT_FALSE(h.app().login_window("edevlet"));
}

TEST_F(PortalLogin, ClosingTheWindowLeavesTheEarlierSession) {
  put_session("vatandas");
  auto before = client("vatandas");
  auto [login, w] = open("vatandas");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->navigate("https://giris.edevlet.test/"));
  w->user_close();
  EXPECT_EQ(answer(login).error_text(), "e-Devlet girişi tamamlanmadan pencere kapatıldı.");
  EXPECT_EQ(client("vatandas"), before);
  EXPECT_TRUE(status("vatandas"));
}

TEST_F(PortalLogin, AQueueThatEndsWithoutTheClosedNotice) {
  auto [login, w] = open("vatandas");
  ASSERT_TRUE(w);
  w->drop_callbacks();
  EXPECT_EQ(answer(login).error_text(), "e-Devlet girişi tamamlanamadı.");
  w->user_close();
}

TEST_F(PortalLogin, AWindowThatCannotBeCreated) {
  windows().fail_next_open("görüntü yok");
  EXPECT_EQ(h.invoke("portal_login", Json{{"portal", "vatandas"}}).error_text(), "Giriş penceresi açılamadı: görüntü yok");
  EXPECT_FALSE(h.app().login_window("edevlet"));
}

TEST_F(PortalLogin, ASecondLoginReplacesTheSessionOnlyWhenItSucceeds) {
  put_session("bilirkisi");
  auto old = client("bilirkisi");
  auto [login, w] = open("bilirkisi");
  ASSERT_TRUE(w);
  // While the user works in the window, nothing waits for the login: status,
  // logout of another portal and the old session all answer.
  EXPECT_TRUE(status("bilirkisi"));
  EXPECT_TRUE(h.invoke("portal_logout", Json{{"portal", "arabulucu"}}).ok());
  EXPECT_EQ(h.invoke("portal_login", Json{{"portal", "arabulucu"}}).error_text(), "e-Devlet giriş penceresi zaten açık.");
  EXPECT_EQ(client("bilirkisi"), old);
  w->set_cookies({{"JSESSIONID", "YENI"}});
  ASSERT_TRUE(w->navigate("https://bilirkisi.uyap.test/isler"));
  ASSERT_TRUE(answer(login).ok());
  auto now = client("bilirkisi");
  ASSERT_TRUE(now);
  EXPECT_NE(now, old);
  EXPECT_EQ(now->cookies.at("JSESSIONID"), "YENI");
}

TEST_F(PortalLogin, StatusAndLogoutNeverFailAndTouchNoWindow) {
  put_session("vatandas");
  EXPECT_FALSE(status("Vatandas"));
  EXPECT_FALSE(status("yok"));
  for (const char* id : {"yok", "arabulucu", "vatandas"}) {
    const CallResult r = h.invoke("portal_logout", Json{{"portal", id}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_TRUE(r.value.is_null());
  }
  EXPECT_FALSE(status("vatandas"));
  EXPECT_FALSE(client("vatandas"));
  EXPECT_EQ(windows().attempts(), 0);
}

}  // namespace
}  // namespace zelvo::app
