// The e-Devlet login window for real, under Xvfb: fake e-Devlet and portal
// pages served over TLS by a loopback server on test hosts under ".localhost"
// (GLib resolves them to this computer), with a certificate made here that
// only the test build's login windows accept. The window sends the portals'
// User-Agent, gives its pages no bridge, never leaves the two domains or
// https, follows the callback to the portal and closes on the signed-in page.
// A whole login with marker secrets (typed into the e-Devlet form, set as
// cookies and in the pages' storage) leaves none of them in a file. On a
// ready computer, the citizen portal's screen signs in through the window,
// lists, opens and downloads through the backend.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/process.h"
#include "desktop.h"
#include "fake_secret_service.h"
#include "fakes/fake_uyap_portal.h"
#include "fakes/fake_vendor.h"
#include "fakes/loopback_server.h"
#include "fakes/test_env.h"
#include "fakes/tls_identity.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;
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
    before_launch();
    if (IsSkipped() || HasFatalFailure()) return;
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

  // Runs before the application starts, with the desktop and the TLS server up.
  virtual void before_launch() {}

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
    run_tool({"python3", script.string(), std::string(login_title)}, "the close request could not be sent");
  }

  // Types into the login window as the user does at the keyboard: the window
  // is activated and each text is typed, followed by its key (Tab, Return).
  void type_into_login_window(const std::vector<std::pair<std::string, std::string>>& entries) {
    if (!find_program("xdotool")) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    run_tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", std::string(login_title), "windowactivate", "--sync", "%1"},
             "the login window could not be activated");
    for (const auto& [text, key] : entries) {
      if (HasFatalFailure()) return;
      run_tool({"xdotool", "type", "--delay", "15", text}, "the text could not be typed");
      run_tool({"xdotool", "key", key}, "the key could not be pressed");
    }
  }

  // Runs a program of the desktop to its end (bounded), its output in a file of the home.
  void run_tool(const std::vector<std::string>& argv, const std::string& what) {
    ProcessOptions options;
    const auto log = desktop_->home() / "tool.log";
    options.argv = {"sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\" 2>&1", "sh", log.string()};
    options.argv.insert(options.argv.end(), argv.begin(), argv.end());
    options.pipe_stdout = false;
    options.pipe_stderr = false;
    auto p = Process::spawn(options);
    ASSERT_TRUE(p) << p.error();
    const ExitStatus st = p->run(nullptr, nullptr, {}, 30s);
    ASSERT_TRUE(st.success()) << what << " (" << st.code << "/" << st.signal << "/" << st.stopped << "): " << slurp(log);
  }

  static constexpr std::string_view login_title = "^e-Devlet ile giriş$";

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

// Each spelling a marker may have in a file: as typed, percent-encoded (in an
// address or a form body) and in UTF-16 (as WebKit keeps the texts of its
// storage). The markers are ASCII.
std::vector<std::string> spellings(const std::string& marker) {
  std::string percent, utf16;
  for (const char c : marker) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_' || c == '.' || c == '~';
    percent += unreserved ? std::string(1, c) : fmt::format("%{:02X}", static_cast<unsigned char>(c));
    utf16 += c;
    utf16 += '\0';
  }
  std::vector<std::string> out = {marker, utf16};
  if (percent != marker) out.push_back(percent);
  return out;
}

// Processes other than the test's own desktop (the window manager, the bus,
// the driver) that run with this home: the application and its helpers.
std::vector<std::string> processes_with_home(const fs::path& home) {
  std::vector<std::string> out;
  const std::string wanted = "HOME=" + home.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
    const std::string stat = slurp(entry.path() / "stat");
    const std::size_t close = stat.rfind(") ");
    if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0) continue;
    std::string comm = slurp(entry.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == "openbox" || comm == "dbus-daemon" || comm == "WebKitWebDriver") continue;
    const std::string environ = slurp(entry.path() / "environ");
    std::size_t at = 0;
    bool ours = false;
    while (at < environ.size() && !ours) {
      const std::size_t end = std::min(environ.find('\0', at), environ.size());
      ours = environ.compare(at, end - at, wanted) == 0;
      at = end + 1;
    }
    if (ours) out.push_back(pid + " " + comm);
  }
  return out;
}

// A whole e-Devlet login into the citizen portal with marker secrets, with the
// application's keychain on a Secret Service of the test's own and its
// temporary files under the home.
class PortalSecrets : public PortalWindow {
 protected:
  void before_launch() override {
    std::string why;
    bus_ = PrivateBus::start(why);
    if (!bus_) GTEST_SKIP() << "no private session bus: " << why;
    keyring_ = std::make_unique<FakeSecretService>(bus_->address());
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "TMPDIR"}) {
      const char* old = std::getenv(name);
      saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    fs::create_directories(desktop_->home() / "tmp");
    ::setenv("TMPDIR", (desktop_->home() / "tmp").c_str(), 1);
    for (const auto& [path, handler] : pages()) tls_->on("*", path, handler);
  }
  void TearDown() override {
    PortalWindow::TearDown();
    keyring_.reset();
    bus_.reset();
    for (const auto& [name, value] : saved_env_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  const std::string& marker(const std::string& what) const { return markers_.at(what); }

  // The fake portal and e-Devlet for this login, by path (the fixture's own serve the rest).
  std::vector<std::pair<std::string, Handler>> pages() {
    const HeaderList html = {{"Content-Type", "text/html; charset=utf-8"}};
    const std::string forever = "; Path=/; Secure; Max-Age=86400";
    return {
        // The portal's login page keeps a preference, a tab's state, a record and a
        // cached reply in the page's storage, then sends the user to e-Devlet.
        {"/main/vatandas/giris.jsp",
         [=, this](const RawRequest&, Exchange& ex) {
           ex.reply(200, fmt::format(R"HTML(<!doctype html><meta charset="utf-8"><title>Giriş</title>
<script>
  const go = async (idb) => {{
    let cache = "yok";
    try {{
      await (await caches.open("vatandas")).put("/main/vatandas/tercih", new Response("{cached}"));
      cache = "yazildi";
    }} catch (e) {{}}
    await fetch("/depo?idb=" + idb + "&cache=" + cache);
    location.href = "{edevlet}";
  }};
  localStorage.setItem("vatandasTercih", "{local}");
  sessionStorage.setItem("vatandasSekme", "{session}");
  try {{
    const open = indexedDB.open("vatandas", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("kayit");
    open.onerror = () => go("acilamadi");
    open.onsuccess = () => {{
      const tx = open.result.transaction("kayit", "readwrite");
      tx.objectStore("kayit").put("{indexed}", "oturum");
      tx.oncomplete = () => go("yazildi");
      tx.onerror = () => go("yazilamadi");
    }};
  }} catch (e) {{ go("yok"); }}
</script>)HTML",
                                     fmt::arg("edevlet", https("giris.edevlet.localhost", "/giris")),
                                     fmt::arg("local", marker("portal local storage")),
                                     fmt::arg("session", marker("portal session storage")),
                                     fmt::arg("indexed", marker("portal IndexedDB record")),
                                     fmt::arg("cached", marker("portal cache storage"))),
                    html);
         }},
        // e-Devlet: the form the user types into (GET) and its sign-in (POST), which
        // leads to the portal's callback with a one-time code.
        {"/giris",
         [=, this](const RawRequest& r, Exchange& ex) {
           if (r.method == "POST") {
             ex.reply(302, "",
                      {{"Location", https("vatandas.uyap.localhost", "/main/login.uyap?code=" + marker("callback code"))},
                       {"Set-Cookie", "edvToken=" + marker("e-Devlet sign-in cookie") + forever + "; HttpOnly"},
                       {"Cache-Control", "no-store"}});
             return;
           }
           HeaderList headers = html;
           headers.emplace_back("Set-Cookie", "edvOturum=" + marker("e-Devlet session cookie") + forever + "; HttpOnly");
           ex.reply(200, fmt::format(R"HTML(<!doctype html><meta charset="utf-8"><title>e-Devlet Kapısı</title>
<form method="post" action="/giris">
  <label>T.C. Kimlik No <input id="tckn" name="tckn" autocomplete="username"></label>
  <label>e-Devlet Şifresi <input id="sifre" name="sifre" type="password" autocomplete="current-password"></label>
  <button type="submit">Giriş Yap</button>
</form>
<script>
  localStorage.setItem("edevletDil", "{local}");
  document.getElementById("tckn").focus();
  new Image().src = "/hazir";
</script>)HTML",
                                     fmt::arg("local", marker("e-Devlet local storage"))),
                    headers);
         }},
        // The portal's origin sets the session, for a day, and leads to the signed-in page.
        {"/",
         [=, this](const RawRequest&, Exchange& ex) {
           ex.reply(302, "",
                    {{"Location", "/main/vatandas/index.jsp"},
                     {"Set-Cookie", "JSESSIONID=" + marker("portal session cookie") + forever + "; HttpOnly"},
                     {"Set-Cookie", "TS01=" + marker("portal cookie") + forever}});
         }},
        // The signed-in page, which a browser may keep in its cache for a day, shows the
        // user's identity number and reads the storage back.
        {"/main/vatandas/index.jsp",
         [=, this](const RawRequest&, Exchange& ex) {
           HeaderList headers = html;
           headers.emplace_back("Cache-Control", "private, max-age=86400");
           ex.reply(200, fmt::format(R"HTML(<!doctype html><meta charset="utf-8"><title>Vatandaş</title>
<p>Hoş geldiniz, {tckn}. {page}</p>
<script>
  new Image().src = "/okundu?r=" + encodeURIComponent(JSON.stringify({{
    local: localStorage.getItem("vatandasTercih"), session: sessionStorage.getItem("vatandasSekme") }}));
</script>)HTML",
                                     fmt::arg("tckn", marker("T.C. kimlik no")), fmt::arg("page", marker("signed-in page"))),
                    headers);
         }},
        // One call of the session through the backend.
        {"/main/jsp/vatandas/vatandas_dosyalari_sorgula.ajx",
         [](const RawRequest&, Exchange& ex) {
           ex.reply(200, R"({"dosyalar":[{"dosyaNo":"2025/1847"}]})", {{"Content-Type", "application/json"}});
         }},
    };
  }

  // Each secret of the login as a text no other byte sequence of the session contains.
  const std::map<std::string, std::string> markers_{
      {"e-Devlet password", "Sifre@MARKER-edv-4c1e"},
      {"T.C. kimlik no", "31459265358"},
      {"e-Devlet session cookie", "edv-oturum-MARKER-91b3"},
      {"e-Devlet sign-in cookie", "edv-token-MARKER-2d7c"},
      {"callback code", "kod-MARKER-6e21"},
      {"portal session cookie", "jsid-MARKER-57a0"},
      {"portal cookie", "ts-MARKER-d2f8"},
      {"portal local storage", "yerel-MARKER-0b9c"},
      {"portal session storage", "sekme-MARKER-a7d5"},
      {"portal IndexedDB record", "kayit-MARKER-8e6b"},
      {"portal cache storage", "onbellek-MARKER-1f5d"},
      {"e-Devlet local storage", "edv-yerel-MARKER-3f4a"},
      {"signed-in page", "sayfa-MARKER-c3e9"}};
  std::optional<PrivateBus> bus_;
  std::unique_ptr<FakeSecretService> keyring_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

TEST_F(PortalSecrets, NoSecretOfTheLoginIsLeftInAFile) {
  driver_->run_sync(start_login_js, Json::array({"vatandas"}));
  // The portal kept its storage, and e-Devlet's form is ready for the user.
  ASSERT_TRUE(eventually([&] { return !requests_to("/hazir").empty(); }, 30s, 100ms)) << "the e-Devlet form never loaded";
  const auto stored = requests_to("/depo");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].query_param("idb"), "yazildi");
  EXPECT_EQ(stored[0].query_param("cache"), "yazildi");
  type_into_login_window({{marker("T.C. kimlik no"), "Tab"}, {marker("e-Devlet password"), "Return"}});
  if (IsSkipped() || HasFatalFailure()) return;

  const Json answer = login_answer();
  ASSERT_EQ(plain(answer), plain(Json{{"ok", true}, {"value", nullptr}})) << dump_json(answer);
  EXPECT_TRUE(eventually([&] { return !login_window_open(); }, 10s, 100ms));
  // What the user typed reached e-Devlet, and the signed-in page read the portal's storage back.
  std::vector<RawRequest> signins;
  for (auto& r : requests_to("/giris"))
    if (r.method == "POST") signins.push_back(std::move(r));
  ASSERT_EQ(signins.size(), 1u);
  const HeaderList form = form_decode(signins[0].body);
  EXPECT_EQ(form, (HeaderList{{"tckn", marker("T.C. kimlik no")}, {"sifre", marker("e-Devlet password")}}));
  const auto read_back = requests_to("/okundu");
  ASSERT_EQ(read_back.size(), 1u);
  const auto kept = parse_json(read_back[0].query_param("r").value_or(""));
  ASSERT_TRUE(kept) << read_back[0].target;
  EXPECT_EQ(plain(*kept), plain(Json{{"local", marker("portal local storage")}, {"session", marker("portal session storage")}}));

  // The session serves a call from the backend with the cookies the window took.
  const Json listed = call("portal_call", Json{{"portal", "vatandas"}, {"endpoint", "vatandas_dosyalari_sorgula.ajx"},
                                               {"body", Json{{"dosyaDurumKod", 1}}}});
  EXPECT_EQ(plain(listed), plain(Json{{"ok", true}, {"value", R"({"dosyalar":[{"dosyaNo":"2025/1847"}]})"}}))
      << dump_json(listed);
  const auto calls = requests_to("/main/jsp/vatandas/vatandas_dosyalari_sorgula.ajx");
  ASSERT_EQ(calls.size(), 1u);
  const std::string cookie = calls[0].header("Cookie").value_or("");
  EXPECT_NE(cookie.find("JSESSIONID=" + marker("portal session cookie")), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("TS01=" + marker("portal cookie")), std::string::npos) << cookie;

  // The application ends as the user quits it, and every process of it is gone.
  const fs::path home = desktop_->home();
  const pid_t pid = call("test_process")["value"]["pid"].get<pid_t>();
  const auto running = processes_with_home(home);
  EXPECT_NE(std::find_if(running.begin(), running.end(),
                         [&](const std::string& p) { return p.starts_with(std::to_string(pid) + " "); }),
            running.end())
      << "the application is not among " << fmt::format("{}", fmt::join(running, ", "));
  EXPECT_NO_THROW(driver_->end());
  driver_.reset();
  EXPECT_TRUE(eventually([&] { return processes_with_home(home).empty(); }, 20s, 100ms))
      << "still running: " << fmt::format("{}", fmt::join(processes_with_home(home), ", ")) << " (the application was " << pid
      << ")";

  // Nothing was put into the keychain.
  EXPECT_EQ(keyring_->last_secret(), std::nullopt);
  // No file under the home (the application's folders, its log and caches,
  // WebKit's data and cache folders and the temporary files) holds a marker.
  for (auto it = fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    const std::string bytes = slurp(it->path());
    for (const auto& [what, secret] : markers_)
      for (const auto& spelling : spellings(secret))
        EXPECT_EQ(bytes.find(spelling), std::string::npos) << "the " << what << " stands in " << it->path();
  }
  // The search saw the files the session left: the application saved its window's state on the way out.
  EXPECT_TRUE(fs::exists(desktop_->support_dir() / ".window-state.json"));
}

// The citizen portal's screen on a ready computer: the sign-in through the
// login window, then the case list, a case and a download through the
// backend's forwarding, against the portal's endpoints on the TLS server.
class CitizenScreen : public PortalWindow {
 protected:
  void before_launch() override {
    ::setenv("ZELVO_BASE_URL", vendor_.base_url().c_str(), 1);
    store_ = desktop_->home() / "İndirilenler";
    write_ready_settings(*desktop_, Json{{"download_dir", store_.string()}});
    const HeaderList html = {{"Content-Type", "text/html; charset=utf-8"}};
    const std::string base = "/main/jsp/vatandas/";
    tls_->on("POST", base + "vatandas_dosyalari_sorgula.ajx", [](const RawRequest& r, Exchange& ex) {
      std::string category;
      for (const auto& [name, value] : form_decode(r.body))
        if (name == "yargiTuru") category = value;
      const std::string record = category != "1" ? "" :
          "<VatandasGenelDVO><dosyaId>9001</dosyaId><birimAdi>Ankara 2. Asliye Hukuk Mahkemesi</birimAdi>"
          "<esasNo>2024/77</esasNo><rol>Davacı</rol><dosyaAcilisTarihi>2024-02-01 09:00:00</dosyaAcilisTarihi></VatandasGenelDVO>";
      ex.reply(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root>" + record + "</root>", {{"Content-Type", "text/xml; charset=utf-8"}});
    });
    tls_->on("POST", base + "dosya_ayrinti_bilgileri_brd.ajx", [=](const RawRequest&, Exchange& ex) {
      ex.reply(200, "<table><tr><td>Dava Türleri:</td><td>Alacak</td><td>Dosya Durumu:</td><td>Açık</td></tr></table>", html);
    });
    tls_->on("POST", base + "dosya_taraf_bilgileri_brd.ajx", [=](const RawRequest&, Exchange& ex) {
      ex.reply(200, "<table><thead><tr><th>Rol</th><th>Tipi</th><th>Adı</th><th>Vekil</th></tr></thead>"
                    "<tbody><tr><td>Davacı</td><td>Kişi</td><td>Ali Kaya</td><td>Av. Ayşe Yılmaz</td></tr></tbody></table>", html);
    });
    tls_->on("POST", base + "dosya_evrak_bilgileri_brd.ajx", [=](const RawRequest&, Exchange& ex) {
      ex.reply(200, R"HTML(<script>var dosyaId = '9001'; var pageTotal = 1;</script>
<ul><li><span class="folder">Dava Dosyası</span><ul>
<li><span class="file" evrak_id="701" title="&lt;div&gt;Türü: Dava Dilekçesi&lt;/div&gt;&lt;div&gt;Evrakın Onaylandığı Tarih: 05/03/2024&lt;/div&gt;">Dilekçe</span></li>
</ul></li></ul>)HTML", html);
    });
    tls_->on("GET", base + "download_document_brd.uyap", [](const RawRequest&, Exchange& ex) {
      ex.reply(200, document_bytes(0, document_size), {{"Content-Type", "application/pdf"}});
    });
  }
  void TearDown() override {
    PortalWindow::TearDown();
    ::unsetenv("ZELVO_BASE_URL");
  }

  std::string screen_text() { return driver_->run_sync("return document.getElementById('screen')?.innerText ?? '';").dump(); }
  void picture(const std::string& name) {
    (void)driver_->run(R"JS(
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
    )JS");
    if (!desktop_->screenshot(output_dir() / name)) std::fprintf(stderr, "no screenshot (ImageMagick's import missing)\n");
  }

  static constexpr std::uint64_t document_size = 30'000;
  FakeVendorService vendor_;
  fs::path store_;
};

TEST_F(CitizenScreen, SignInListOpenAndDownload) {
  seed_ready_keychain(*driver_, vendor_.desktop_key);
  driver_->click("[data-nav=uyap]");
  driver_->click("[data-tab=vatandas]");
  ASSERT_TRUE(driver_->until("document.getElementById('portal-login-button')", 60s)) << screen_text();
  picture("portal-login.png");
  driver_->click("#portal-login-button");
  ASSERT_TRUE(driver_->until("document.querySelector('[data-open-case=\"0\"]:not([disabled])')", 60s)) << screen_text();
  EXPECT_FALSE(login_window_open());

  // The eight categories, each asked once with its code as text; the session's cookie went along.
  const auto lists = requests_to("/main/jsp/vatandas/vatandas_dosyalari_sorgula.ajx");
  std::vector<std::string> categories;
  for (const auto& r : lists) {
    for (const auto& [name, value] : form_decode(r.body))
      if (name == "yargiTuru") categories.push_back(value);
    EXPECT_NE(r.header("Cookie").value_or("").find("JSESSIONID=portal-oturumu"), std::string::npos);
  }
  EXPECT_EQ(categories, (std::vector<std::string>{"0", "1", "2", "5", "6", "11", "25", "26"}));
  EXPECT_EQ(driver_->run_sync("return document.querySelector('#portal-cases tbody td:nth-child(3)').textContent;"), "Hukuk");
  picture("portal-cases.png");

  driver_->click("[data-open-case=\"0\"]");
  ASSERT_TRUE(driver_->until("document.querySelector('#doc-list tr[data-key=\"701\"] .doc-one')", 60s)) << screen_text();
  const auto pages = requests_to("/main/jsp/vatandas/dosya_evrak_bilgileri_brd.ajx");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(form_decode(pages[0].body), (HeaderList{{"dosyaId", "9001"}}));
  driver_->click("#doc-list tr[data-key=\"701\"] .doc-one");
  ASSERT_TRUE(driver_->until("document.querySelector('#doc-list tr[data-key=\"701\"] .doc-done')", 60s)) << screen_text();
  picture("portal-case.png");
  const auto downloads = requests_to("/main/jsp/vatandas/download_document_brd.uyap");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].query_param("evrakId"), std::optional<std::string>("701"));
  EXPECT_EQ(downloads[0].query_param("dosyaId"), std::optional<std::string>("9001"));
  EXPECT_EQ(downloads[0].query_param("yargiTuru"), std::optional<std::string>("1"));

  // The document, whole, in its case folder under the citizen portal's.
  std::optional<fs::path> stored;
  eventually([&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(store_, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file() && it->path().extension() == ".pdf") stored = it->path();
    }
    return stored.has_value();
  }, 10s, 50ms);
  ASSERT_TRUE(stored) << "no document under " << store_;
  EXPECT_EQ(slurp(*stored), document_bytes(0, document_size));
  EXPECT_NE(stored->string().find("/VATANDAŞ PORTAL/"), std::string::npos) << *stored;
}

}  // namespace
}  // namespace zelvo::testing
