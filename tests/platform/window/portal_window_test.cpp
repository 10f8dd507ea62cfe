// The e-Devlet login window for real, under Xvfb: fake e-Devlet and portal
// pages served over TLS by a loopback server on test hosts under ".localhost"
// (GLib resolves them to this computer), with a certificate made here that
// only the test build's login windows accept. The window sends the portals'
// User-Agent, gives its pages no bridge, never leaves the two domains or
// https, follows the callback to the portal and closes on the signed-in page.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/process.h"
#include "desktop.h"
#include "fakes/loopback_server.h"
#include "fakes/test_env.h"
#include "fakes/tls_identity.h"

namespace zelvo::testing {
namespace {

using namespace std::chrono_literals;

const char* invoke_js = R"JS(
  const done = arguments[arguments.length - 1];
  window.zelvo.invoke(arguments[0], arguments[1])
    .then((v) => done({ ok: true, value: v === undefined ? null : v }), (e) => done({ ok: false, error: e }));
)JS";

// Starts a login and leaves its answer in window.__login when it comes.
const char* start_login_js = R"JS(
  window.__login = null;
  window.zelvo.invoke("portal_login", { portal: arguments[0] })
    .then((v) => { window.__login = { ok: true, value: v === undefined ? null : v }; },
          (e) => { window.__login = { ok: false, error: e }; });
)JS";

constexpr std::string_view user_agent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/158.0.0.0 "
    "Safari/537.36";

// Key order does not matter when comparing what the page answered.
nlohmann::json plain(const Json& v) { return nlohmann::json::parse(dump_json(v)); }

std::string host_without_port(const RawRequest& r) {
  const std::string host = r.header("Host").value_or("");
  return host.substr(0, host.find(':'));
}

class PortalWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    desktop_ = Desktop::start(why);
    if (!desktop_) GTEST_SKIP() << "no X display for the window tests: " << why;
    identity_ = make_tls_identity({"vatandas.uyap.localhost", "arabulucu.uyap.localhost", "giris.edevlet.localhost",
                                   "x-uyap.localhost"});
    tls_ = std::make_unique<LoopbackServer>(identity_);
    tls_->on("*", "/*", [this](const RawRequest& r, Exchange& ex) { serve(r, ex); });
    plain_.on("*", "/*", [](const RawRequest&, Exchange& ex) { ex.reply(200, "düz"); });
    driver_ = std::make_unique<WebDriver>(test_app());
    driver_->wait_ready();
    const Json set = call("test_portal_setup",
                          Json{{"uyapDomain", "uyap.localhost"},
                               {"edevletDomain", "edevlet.localhost"},
                               {"citizenHost", host("vatandas.uyap.localhost")},
                               {"mediatorHost", host("arabulucu.uyap.localhost")},
                               {"expertHost", host("bilirkisi.uyap.localhost")},
                               {"certificate", identity_.certificate_pem},
                               // The look-alike host is trusted too: only the filter keeps the window away from it.
                               {"trust", Json::array({"vatandas.uyap.localhost", "arabulucu.uyap.localhost",
                                                      "giris.edevlet.localhost", "x-uyap.localhost"})}});
    ASSERT_EQ(set["ok"], true) << dump_json(set);
  }
  void TearDown() override {
    if (driver_) {
      EXPECT_NO_THROW(driver_->end());
    }
    driver_.reset();
  }

  std::string host(const std::string& name) const { return fmt::format("{}:{}", name, tls_->port()); }
  std::string https(const std::string& name, const std::string& path) const {
    return fmt::format("https://{}{}", host(name), path);
  }
  Json call(const std::string& name, Json args = Json::object()) { return driver_->run(invoke_js, Json::array({name, args})); }
  bool login_window_open() { return call("test_login_window", Json{{"label", "edevlet"}})["value"] == true; }
  Json login_answer() {
    Json answer;
    eventually([&] {
      answer = driver_->run_sync("return window.__login;");
      return !answer.is_null();
    }, 60s, 100ms);
    return answer;
  }
  // Requests that reached the TLS server for that path.
  std::vector<RawRequest> requests_to(const std::string& path) {
    std::vector<RawRequest> out;
    for (auto& r : tls_->requests())
      if (r.path == path) out.push_back(std::move(r));
    return out;
  }

  // The fake e-Devlet and the portals, by host.
  void serve(const RawRequest& r, Exchange& ex) {
    const std::string h = host_without_port(r);
    const HeaderList html = {{"Content-Type", "text/html; charset=utf-8"}};
    if (h == "vatandas.uyap.localhost" && r.path == "/main/vatandas/giris.jsp") {
      // A probe of the bridge, two addresses the window must not go to (as links
      // and as new windows), then e-Devlet.
      ex.reply(200, fmt::format(R"HTML(<!doctype html><meta charset="utf-8"><title>Giriş</title>
<a id="plain" href="{plain}">düz</a><a id="alike" href="{alike}">benzer</a>
<a id="popup" href="{plain}" target="_blank">yeni pencere</a>
<script>
  const has = {{ zelvo: typeof window.zelvo,
                 handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelvo) }};
  try {{ window.webkit.messageHandlers.zelvo.postMessage(JSON.stringify({{kind:"invoke",page:"x",id:1,cmd:"test_mark",args:{{}}}})); has.posted = true; }}
  catch (e) {{ has.posted = false; }}
  new Image().src = "/report?r=" + encodeURIComponent(JSON.stringify(has));
  setTimeout(() => document.getElementById("plain").click(), 100);
  setTimeout(() => document.getElementById("alike").click(), 300);
  setTimeout(() => document.getElementById("popup").click(), 500);
  setTimeout(() => window.open("{alike}"), 600);
  setTimeout(() => {{ location.href = "{edevlet}"; }}, 900);
</script>)HTML",
                                fmt::arg("plain", fmt::format("http://vatandas.uyap.localhost:{}/main/vatandas/index.jsp", plain_.port())),
                                fmt::arg("alike", https("x-uyap.localhost", "/main/vatandas/index.jsp")),
                                fmt::arg("edevlet", https("giris.edevlet.localhost", "/giris"))),
               html);
    } else if (h == "giris.edevlet.localhost" && r.path == "/giris") {
      // The e-Devlet sign-in done: back to the portal's callback.
      ex.reply(302, "", {{"Location", https("vatandas.uyap.localhost", "/main/login.uyap?code=e-devlet-kodu")}});
    } else if (h == "vatandas.uyap.localhost" && r.path == "/main/login.uyap") {
      ex.reply(200, "<!doctype html><title>Yönlendiriliyor</title><p>Lütfen bekleyin.</p>", html);
    } else if (h == "vatandas.uyap.localhost" && r.path == "/") {
      ex.reply(302, "",
               {{"Location", "/main/vatandas/index.jsp"},
                {"Set-Cookie", "JSESSIONID=portal-oturumu; Path=/; Secure; HttpOnly"},
                {"Set-Cookie", "TS01=iz; Path=/"}});
    } else if (h == "vatandas.uyap.localhost" && r.path == "/main/vatandas/index.jsp") {
      ex.reply(200, "<!doctype html><title>Vatandaş</title><p>Hoş geldiniz.</p>", html);
    } else if (h == "arabulucu.uyap.localhost" && r.path == "/main/arabulucu/giris.jsp") {
      ex.reply(200, "<!doctype html><title>Arabulucu</title><p>e-Devlet ile giriş yapın.</p>", html);
    } else {
      ex.reply(204, "");
    }
  }

  // Closes the login window as the user does with its close button: the
  // window manager is asked to close it (_NET_CLOSE_WINDOW), and asks the window.
  void close_as_the_user() {
    if (!find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    const auto script = desktop_->home() / "close_window.py";
    put(script, R"PY(
import ctypes, ctypes.util, subprocess, sys
ids = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", sys.argv[1]],
                     capture_output=True, text=True, timeout=20).stdout.split()
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")
root = x.XDefaultRootWindow(d)
for w in ids:
    e = Event()
    e.message.type = 33  # ClientMessage
    e.message.send_event = 1
    e.message.window = int(w)
    e.message.message_type = x.XInternAtom(d, b"_NET_CLOSE_WINDOW", 0)
    e.message.format = 32
    e.message.data[0] = 0
    e.message.data[1] = 2  # a request from a pager, as a task bar's close is
    x.XSendEvent(d, root, 0, (1 << 20) | (1 << 19), ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
print(len(ids))
)PY");
    ProcessOptions options;
    const auto log = desktop_->home() / "close_window.log";
    options.argv = {"sh", "-c", "exec python3 \"$0\" \"$1\" >\"$2\" 2>&1", script.string(), "^e-Devlet ile giriş$", log.string()};
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    auto p = Process::spawn(options);
    ASSERT_TRUE(p) << p.error();
    const ExitStatus st = p->run(nullptr, nullptr, {}, 30s);
    ASSERT_TRUE(st.success()) << "the close request could not be sent (" << st.code << "/" << st.signal << "/" << st.stopped << "): " << slurp(log);
  }

  std::optional<Desktop> desktop_;
  TlsIdentity identity_;
  std::unique_ptr<LoopbackServer> tls_;
  LoopbackServer plain_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(PortalWindow, TheLoginFollowsTheCallbackToTheSignedInPageAndCloses) {
  EXPECT_EQ(call("portal_status", Json{{"portal", "vatandas"}})["value"], false);
  driver_->run_sync(start_login_js, Json::array({"vatandas"}));

  // The probe on the login page: no bridge, nothing called.
  std::optional<std::string> report;
  eventually([&] {
    for (const auto& r : requests_to("/report")) report = r.query_param("r");
    return report.has_value();
  }, 30s, 100ms);
  ASSERT_TRUE(report) << "the login page never reported";
  auto has = parse_json(*report);
  ASSERT_TRUE(has) << *report;
  EXPECT_EQ((*has)["zelvo"], "undefined");
  EXPECT_EQ((*has)["handler"], false);
  EXPECT_EQ((*has)["posted"], false);
  // While the user works in the window, the status answers.
  EXPECT_EQ(call("portal_status", Json{{"portal", "vatandas"}})["value"], false);

  const Json answer = login_answer();
  EXPECT_EQ(plain(answer), plain(Json{{"ok", true}, {"value", nullptr}})) << dump_json(answer);
  EXPECT_EQ(call("portal_status", Json{{"portal", "vatandas"}})["value"], true);
  EXPECT_TRUE(eventually([&] { return !login_window_open(); }, 10s, 100ms));
  EXPECT_EQ(call("test_marked")["value"], false);

  // The callback led to the portal's origin, which set the session and led to the signed-in page.
  EXPECT_EQ(requests_to("/giris").size(), 1u);
  EXPECT_EQ(requests_to("/main/login.uyap").size(), 1u);
  EXPECT_EQ(requests_to("/").size(), 1u);
  EXPECT_EQ(requests_to("/main/vatandas/index.jsp").size(), 1u);
  // Neither the plain-http address nor the look-alike host was ever asked for, as a link or a new window.
  EXPECT_EQ(plain_.request_count(), 0u);
  std::vector<std::string> hosts;
  for (const auto& r : tls_->requests()) {
    hosts.push_back(host_without_port(r));
    EXPECT_EQ(r.header("User-Agent"), std::string(user_agent)) << r.target;
  }
  for (const auto& h : hosts) EXPECT_NE(h, "x-uyap.localhost");
  EXPECT_FALSE(hosts.empty());
}

TEST_F(PortalWindow, ClosingTheWindowEndsTheLogin) {
  driver_->run_sync(start_login_js, Json::array({"arabulucu"}));
  ASSERT_TRUE(eventually([&] { return !requests_to("/main/arabulucu/giris.jsp").empty(); }, 30s, 100ms));
  ASSERT_TRUE(login_window_open());
  // A second login, for another portal, is refused while the window is open.
  EXPECT_EQ(plain(call("portal_login", Json{{"portal", "vatandas"}})),
            plain(Json{{"ok", false}, {"error", "e-Devlet giriş penceresi zaten açık."}}));
  close_as_the_user();
  const Json answer = login_answer();
  EXPECT_EQ(plain(answer), plain(Json{{"ok", false}, {"error", "e-Devlet girişi tamamlanmadan pencere kapatıldı."}}))
      << dump_json(answer);
  EXPECT_FALSE(login_window_open());
  EXPECT_EQ(call("portal_status", Json{{"portal", "arabulucu"}})["value"], false);
}

}  // namespace
}  // namespace zelvo::testing
