// The real window under Xvfb, driven by WebKitWebDriver: the bridge, the
// content security policy, the gate around the bridge, links and window state.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <fmt/format.h>

#include "desktop.h"
#include "fake_secret_service.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Key order does not matter when comparing what the page answered.
nlohmann::json plain(const Json& v) { return nlohmann::json::parse(dump_json(v)); }

// Calls a command from the page; answers {ok, value} or {ok:false, error}.
const char* invoke_js = R"JS(
  const done = arguments[arguments.length - 1];
  window.zelvo.invoke(arguments[0], arguments[1])
    .then((v) => done({ ok: true, value: v === undefined ? null : v }), (e) => done({ ok: false, error: e }));
)JS";

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    desktop_ = Desktop::start(why);
    if (!desktop_) GTEST_SKIP() << "no X display for the window tests: " << why;
  }
  // Every session ends through DELETE /session, and the driver answers success.
  void TearDown() override {
    if (driver_) {
      EXPECT_NO_THROW(driver_->end());
    }
    driver_.reset();
  }
  void launch() {
    driver_ = std::make_unique<WebDriver>(test_app());
    driver_->wait_ready();
  }
  // The window state as the application sees it, once the window manager is done with it
  // (WebKit's automation may refuse a script while the window changes state).
  Json settled_window(const std::function<bool(const Json&)>& wanted = [](const Json&) { return true; }) {
    Json last;
    int same = 0;
    eventually([&] {
      try {
        Json now = call("test_window");
        same = now == last ? same + 1 : 0;
        last = now;
        return same >= 5 && wanted(now["value"]);
      } catch (const std::exception&) {
        same = 0;
        return false;
      }
    }, 15s, 100ms);
    return last;
  }
  Json call(const std::string& name, Json args = Json::object()) { return driver_->run(invoke_js, Json::array({name, args})); }
  // Ends the session: the application closes its window as when the user
  // closes it, and ends. Waits until the process is gone.
  void quit() {
    const pid_t pid = call("test_process")["value"]["pid"].get<pid_t>();
    EXPECT_NO_THROW(driver_->end());
    EXPECT_TRUE(eventually([&] { return !running(pid); })) << "the application still runs after its session ended";
    driver_.reset();
  }
  // False once the process has ended (gone, or a zombie not yet reaped).
  static bool running(pid_t pid) {
    const std::string stat = slurp(fmt::format("/proc/{}/stat", pid));
    const std::size_t close = stat.rfind(") ");
    return close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0;
  }

  std::optional<Desktop> desktop_;
  std::unique_ptr<WebDriver> driver_;
};

// A loopback web server that records every request.
class Loopback {
 public:
  Loopback() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard l(m_);
        seen_.push_back(req.path + (req.params.empty() ? "" : "?" + req.get_param_value("r")));
      }
      if (req.path == "/probe.html") {
        res.set_content(R"JS(<!doctype html><meta charset="utf-8"><script>
          const has = { zelvo: typeof window.zelvo, handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelvo) };
          try { window.webkit.messageHandlers.zelvo.postMessage(JSON.stringify({kind:"invoke",page:"x",id:1,cmd:"test_mark",args:{}})); has.posted = true; } catch (e) { has.posted = false; }
          new Image().src = "/report?r=" + encodeURIComponent(JSON.stringify(has));
        </script>)JS", "text/html");
      } else {
        res.set_content("ok", "text/plain");
      }
    });
    server_.set_tcp_nodelay(true);  // each reply goes out at once, not after the peer's delayed acknowledgement
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Loopback() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<std::string> seen() {
    std::lock_guard l(m_);
    return seen_;
  }
  std::optional<std::string> wait_report(std::chrono::milliseconds limit) {
    std::optional<std::string> report;
    eventually([&] {
      for (const auto& s : seen())
        if (s.starts_with("/report?")) report = s.substr(8);
      return report.has_value();
    }, limit, 50ms);
    return report;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> seen_;
};

TEST_F(Window, CommandsAnswerStreamAndFailWithExactValues) {
  launch();
  const Json echo = Json{{"tr", "ğüşıöçİ"}, {"n", 3}, {"list", Json::array({1, nullptr, true})}};
  EXPECT_EQ(plain(call("test_echo", Json{{"value", echo}})), plain(Json{{"ok", true}, {"value", echo}}));

  // A task streams 1,000 numbered messages; all arrive in order before the answer.
  const Json streamed = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const got = [];
    const ch = new window.zelvo.Channel((m) => got.push(m.n));
    window.zelvo.invoke("test_stream", { count: 1000, onEvent: ch }).then((v) => {
      let inOrder = got.length === 1000;
      for (let i = 0; i < got.length; i++) if (got[i] !== i) inOrder = false;
      done({ answer: v, received: got.length, inOrder });
    }, (e) => done({ error: e }));
  )JS");
  EXPECT_EQ(plain(streamed), plain(Json{{"answer", 1000}, {"received", 1000}, {"inOrder", true}}));

  const std::pair<Json, std::string> errors[] = {
      {Json::array({"test_nope", Json::object()}), "Command test_nope not found"},
      {Json::array({"TEST_ECHO", Json::object()}), "Command TEST_ECHO not found"},
      {Json::array({"test_need_key", Json::object()}),
       "invalid args `key` for command `test_need_key`: command test_need_key missing required key key"},
      {Json::array({"test_stream", Json{{"count", 1}, {"onEvent", "kanal"}}}),
       "invalid channel value `kanal`, expected a string in the `__CHANNEL__:ID` format"},
      {Json::array({"test_fail", Json::object()}), "Deneme işlemi başarısız oldu: ğüşıöç"},
      // Arguments that are not one object are refused, by a command without any too.
      {Json::array({"app_info", Json::array({1, 2})}),
       "invalid args for command `app_info`: invalid type: array, expected an object"},
      {Json::array({"app_info", "x"}), "invalid args for command `app_info`: invalid type: string \"x\", expected an object"},
  };
  for (const auto& [args, text] : errors) {
    EXPECT_EQ(plain(driver_->run(invoke_js, args)), plain(Json{{"ok", false}, {"error", text}})) << dump_json(args);
  }

  // Arguments nested as deep as the backend reads are answered; one level more
  // is refused by the page's bridge with the argument error (the backend could
  // not read the message, so it could never answer it).
  const Json nested = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const nest = (n) => { let v = "iç"; for (let i = 0; i < n; i++) v = [v]; return v; };
    const depth = (v) => { let n = 0; while (Array.isArray(v)) { v = v[0]; n++; } return n; };
    const settle = (p) => p.then((v) => ({ depth: depth(v) }), (e) => ({ error: e }));
    Promise.all([settle(window.zelvo.invoke("test_echo", { value: nest(510) })),
                 settle(window.zelvo.invoke("test_echo", { value: nest(511) })),
                 settle(window.zelvo.invoke("test_echo", nest(600)))]).then(done);
  )JS");
  EXPECT_EQ(plain(nested), plain(Json::array(
                               {Json{{"depth", 510}},
                                Json{{"error", "invalid args `value` for command `test_echo`: nesting deeper than 512 levels"}},
                                Json{{"error", "invalid args for command `test_echo`: nesting deeper than 512 levels"}}})));

  // An event whose payload is a bare number arrives as a number.
  const Json event = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    window.zelvo.listen("uyap-wait", (p) => done({ type: typeof p, value: p }))
      .then(() => window.zelvo.invoke("test_emit", { name: "uyap-wait", payload: 21 }));
  )JS");
  EXPECT_EQ(plain(event), plain(Json{{"type", "number"}, {"value", 21}}));

  // Keep a picture of the window.
  if (!desktop_->screenshot(output_dir() / "shell-window.png")) std::fprintf(stderr, "no screenshot (ImageMagick's import missing)\n");
}

// The page in the real window: signed out, the setup wizard's sign-in step
// stands in place of the layout; signed in on a ready computer, the layout
// draws, its footer naming the user and the service address and version that
// app_info answers.
TEST_F(Window, SignedOutTheWizardSignedInTheLayoutWithTheVersion) {
  FakeVendorService vendor;
  ::setenv("ZELVO_BASE_URL", vendor.base_url().c_str(), 1);
  write_ready_settings(*desktop_);
  launch();
  const Json wizard = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const read = (tries) => {
      const card = document.getElementById("wizard-card");
      if (!card || !card.querySelector("h2")) return tries > 0 ? setTimeout(() => read(tries - 1), 50) : done({ error: document.body.innerText });
      done({ step: card.dataset.step, heading: card.querySelector("h2").textContent, layout: !!document.querySelector("[data-nav]") });
    };
    read(400);
  )JS");
  ASSERT_FALSE(wizard.contains("error")) << dump_json(wizard);
  EXPECT_EQ(plain(wizard), plain(Json{{"step", "account"}, {"heading", "1. Vadri Zelvo hesabınızla giriş yapın"}, {"layout", false}}));
  settled_window();
  if (!desktop_->screenshot(output_dir() / "page-wizard.png")) std::fprintf(stderr, "no screenshot (ImageMagick's import missing)\n");

  seed_ready_keychain(*driver_, vendor.desktop_key);
  const Json got = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const read = (tries) => {
      const user = document.getElementById("footer-user");
      const service = document.getElementById("footer-service");
      if (!user || !service) return tries > 0 ? setTimeout(() => read(tries - 1), 50) : done({ error: document.body.innerText });
      window.zelvo.invoke("app_info").then((info) => done({
        user: user.textContent,
        service: service.textContent,
        answered: info.base_url + " · v" + info.version,
        version: info.version,
        nav: Array.from(document.querySelectorAll("[data-nav]"), (b) => b.textContent),
      }), (e) => done({ error: String(e) }));
    };
    read(400);
  )JS");
  ASSERT_FALSE(got.contains("error")) << dump_json(got);
  EXPECT_EQ(got["version"], "1.3.14");
  EXPECT_EQ(got["user"], "Av. Deneme Kullanıcı");
  EXPECT_EQ(got["service"], got["answered"]);
  EXPECT_EQ(plain(got["nav"]), plain(Json::array({"Hesabım", "Hızlı Arama", "Evraklarım", "Sohbet", "Portallar", "Ayarlar"})));
  settled_window();
  if (!desktop_->screenshot(output_dir() / "page-layout.png")) std::fprintf(stderr, "no screenshot (ImageMagick's import missing)\n");
  ::unsetenv("ZELVO_BASE_URL");
}

TEST_F(Window, BinaryAnswerArrivesByteIdentical) {
  launch();
  constexpr std::size_t size = 20 * 1024 * 1024;
  const Json got = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    window.zelvo.invoke("test_bytes", { size: arguments[0] })
      .then((buf) => crypto.subtle.digest("SHA-256", buf).then((d) => ({ buf, d })))
      .then(({ buf, d }) => done({ kind: buf instanceof ArrayBuffer, length: buf.byteLength,
                                   sha: Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, "0")).join("") }),
            (e) => done({ error: String(e) }));
  )JS", Json::array({size}));
  std::vector<unsigned char> expected(size);
  std::uint32_t x = 2463534242u;
  for (auto& b : expected) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<unsigned char>(x);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, expected.data(), expected.size());
  std::string hex;
  for (unsigned char c : digest) hex += fmt::format("{:02x}", c);
  EXPECT_EQ(plain(got), plain(Json{{"kind", true}, {"length", size}, {"sha", hex}}));
  // The one-time path is gone once fetched.
  const Json again = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const seen = [];
    const orig = window.fetch;
    window.fetch = (u, o) => { seen.push(u); return orig(u, o); };
    window.zelvo.invoke("test_bytes", { size: 4 }).then(() => orig(seen[0]).then((r) => done(r.status)), (e) => done(String(e)));
  )JS");
  EXPECT_EQ(again, 404);
}

TEST_F(Window, ContentSecurityPolicyAndOwnFiles) {
  Loopback web;
  launch();
  const Json csp = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const out = {};
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.head.appendChild(s);
    out.inline = window.__inlineRan === true;
    fetch("http://127.0.0.1:" + arguments[0] + "/outside").then(() => "reached", () => "refused").then((r) => {
      out.outside = r;
      return fetch("/ocr/tur.traineddata.gz").then((res) => res.arrayBuffer().then((b) => {
        out.model = { status: res.status, type: res.headers.get("content-type"), gzip: new Uint8Array(b)[0] === 0x1f && new Uint8Array(b)[1] === 0x8b };
      }));
    }).then(() => done(out), (e) => done({ error: String(e) }));
  )JS", Json::array({web.port()}));
  EXPECT_EQ(csp["inline"], false);
  EXPECT_EQ(csp["outside"], "refused");
  EXPECT_EQ(plain(csp["model"]), plain(Json{{"status", 200}, {"type", "application/gzip"}, {"gzip", true}}));
  for (const auto& s : web.seen()) EXPECT_FALSE(s.starts_with("/outside")) << "the page reached an outside address";

  // The PDF reader: module from /assets/, its module worker, decoder WebAssembly and fonts from /ocr/.
  const Json pdf = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const text = "BT /F1 24 Tf 72 700 Td (Merhaba Zelvo) Tj ET";
    const objs = [
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + text.length + " >>\nstream\n" + text + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ];
    let pdf = "%PDF-1.4\n";
    const offsets = [];
    objs.forEach((o, i) => { offsets.push(pdf.length); pdf += (i + 1) + " 0 obj\n" + o + "\nendobj\n"; });
    const xref = pdf.length;
    pdf += "xref\n0 " + (objs.length + 1) + "\n0000000000 65535 f \n";
    for (const off of offsets) pdf += String(off).padStart(10, "0") + " 00000 n \n";
    pdf += "trailer\n<< /Size " + (objs.length + 1) + " /Root 1 0 R >>\nstartxref\n" + xref + "\n%%EOF";
    import("/assets/pdf.min.mjs").then(async (lib) => {
      lib.GlobalWorkerOptions.workerSrc = "/ocr/pdf.worker.min.mjs";
      const doc = await lib.getDocument({ data: new TextEncoder().encode(pdf), isEvalSupported: false,
        wasmUrl: "/ocr/pdfjs/wasm/", cMapUrl: "/ocr/pdfjs/cmaps/", standardFontDataUrl: "/ocr/pdfjs/standard_fonts/" }).promise;
      const page = await doc.getPage(1);
      const content = await page.getTextContent();
      const wasm = await WebAssembly.compile(await (await fetch("/ocr/pdfjs/wasm/qcms_bg.wasm")).arrayBuffer());
      done({ text: content.items.map((i) => i.str).join(""), wasm: wasm instanceof WebAssembly.Module });
    }).catch((e) => done({ error: String(e) }));
  )JS");
  EXPECT_EQ(plain(pdf), plain(Json{{"text", "Merhaba Zelvo"}, {"wasm", true}}));

  // The OCR engine's worker starts from its own file and loads its WebAssembly core.
  const Json ocr = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const w = new Worker("/ocr/worker.min.js");
    const timer = setTimeout(() => done({ error: "no answer from the OCR worker" }), 60000);
    w.onerror = (e) => { clearTimeout(timer); done({ error: "worker error: " + e.message }); };
    w.onmessage = (e) => {
      const m = e.data || {};
      if (m.action === "load" && m.status !== "progress") { clearTimeout(timer); w.terminate(); done({ status: m.status }); }
    };
    w.postMessage({ workerId: "w1", jobId: "j1", action: "load",
      payload: { options: { corePath: "/ocr/tesseract-core-simd-lstm.wasm.js", logging: false, workerBlobURL: false } } });
  )JS");
  EXPECT_EQ(plain(ocr), plain(Json{{"status", "resolve"}}));
}

TEST_F(Window, OnlyTheMainPageReachesTheBridge) {
  Loopback web;
  launch();
  const std::string url = fmt::format("http://127.0.0.1:{}/probe.html", web.port());
  EXPECT_EQ(call("test_open_window", Json{{"label", "probe"}, {"url", url}})["ok"], true);
  auto report = web.wait_report(30s);
  ASSERT_TRUE(report) << "the probe page never reported";
  auto has = parse_json(*report);
  ASSERT_TRUE(has) << *report;
  EXPECT_EQ((*has)["zelvo"], "undefined");
  EXPECT_EQ((*has)["handler"], false);
  EXPECT_EQ(plain(call("test_marked")), plain(Json{{"ok", true}, {"value", false}}));

  // The main window never navigates away from its own origin. The page asks the
  // application something after the navigation has gone out: the question
  // travels behind the navigation's own, so once it is answered the window has
  // decided, and the next one sees where the window went.
  driver_->run_sync("window.__stayed = true;");
  const Json asked = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    window.location.href = arguments[0];
    setTimeout(() => window.zelvo.invoke("test_marked").then(() => done(true), (e) => done(String(e))), 0);
  )JS", Json::array({url}));
  EXPECT_EQ(asked, true);
  const Json state = call("test_window");
  EXPECT_TRUE(state["value"]["uri"].get<std::string>().starts_with("zelvo://localhost/")) << dump_json(state);
  EXPECT_EQ(driver_->run_sync("return window.__stayed === true;"), true);
}

TEST_F(Window, SearchViewShowsTheServicePageWithoutTheBridge) {
  FakeVendorService vendor;
  vendor.server().on("GET", "/probe.html", [](const RawRequest&, Exchange& ex) {
    ex.reply(200, R"JS(<!doctype html><meta charset="utf-8"><script>
      const has = { zelvo: typeof window.zelvo, handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zelvo) };
      try { window.webkit.messageHandlers.zelvo.postMessage(JSON.stringify({kind:"invoke",page:"x",id:1,cmd:"test_mark",args:{}})); has.posted = true; } catch (e) { has.posted = false; }
      new Image().src = "/report?r=" + encodeURIComponent(JSON.stringify(has));
      setTimeout(() => { location.href = "file:///etc/hostname"; }, 300);
    </script>)JS", {{"Content-Type", "text/html; charset=utf-8"}});
  });
  vendor.web_link = vendor.base_url() + "/probe.html";
  ::setenv("ZELVO_BASE_URL", vendor.base_url().c_str(), 1);
  write_ready_settings(*desktop_);
  launch();
  seed_ready_keychain(*driver_, vendor.desktop_key);
  auto view_state = [&](const std::function<bool(const Json&)>& wanted) {
    Json last;
    eventually([&] {
      last = call("test_child_view", Json{{"label", "search"}})["value"];
      return wanted(last);
    }, 10s, 100ms);
    return last;
  };
  auto bounds = [](double x, double y, double w, double h) {
    return Json{{"bounds", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}}};
  };

  // The page hides the view on every screen but the search screen: open that
  // one first, as the user does, once the page has drawn its navigation.
  ASSERT_TRUE(eventually([&] {
    return driver_->run_sync(R"JS(
      const b = document.querySelector('[data-nav="search"]');
      if (!b) return false;
      if (!b.classList.contains("nav-current")) b.click();
      return document.querySelector('[data-nav="search"]').classList.contains("nav-current");
    )JS") == true;
  }, 10s, 50ms)) << "the page never drew its navigation";

  // Width 0 and height -5 make a view of one point by one.
  const Json shown = call("search_show", bounds(10, 20, 0, -5));
  ASSERT_EQ(shown["ok"], true) << dump_json(shown);
  Json v = view_state([](const Json& s) { return s.is_object() && s["width"] == 1; });
  EXPECT_EQ(plain(Json{{"x", v["x"]}, {"y", v["y"]}, {"width", v["width"]}, {"height", v["height"]}, {"visible", v["visible"]}}),
            plain(Json{{"x", 10}, {"y", 20}, {"width", 1}, {"height", 1}, {"visible", true}}))
      << dump_json(v);

  std::optional<std::string> report;
  eventually([&] {
    for (const auto& r : vendor.server().requests())
      if (r.path == "/report") report = r.query_param("r");
    return report.has_value();
  }, 30s, 100ms);
  ASSERT_TRUE(report) << "the service page never reported";
  auto has = parse_json(*report);
  ASSERT_TRUE(has) << *report;
  EXPECT_EQ((*has)["zelvo"], "undefined");
  EXPECT_EQ((*has)["handler"], false);
  EXPECT_EQ(plain(call("test_marked")), plain(Json{{"ok", true}, {"value", false}}));

  // Moved and resized, hidden, shown again: one link request in all.
  ASSERT_EQ(call("search_show", bounds(5, 6, 300, 200))["ok"], true);
  v = view_state([](const Json& s) { return s.is_object() && s["width"] == 300; });
  EXPECT_EQ(v["x"], 5);
  EXPECT_EQ(v["height"], 200);
  ASSERT_EQ(call("search_hide")["ok"], true);
  EXPECT_EQ(view_state([](const Json& s) { return s.is_object() && s["visible"] == false; })["visible"], false);
  ASSERT_EQ(call("search_show", bounds(5, 6, 300, 200))["ok"], true);
  EXPECT_EQ(view_state([](const Json& s) { return s.is_object() && s["visible"] == true; })["visible"], true);
  std::size_t links = 0;
  for (const auto& r : vendor.server().requests())
    if (r.path == "/api/desktop/web-link") ++links;
  EXPECT_EQ(links, 1u);
  // The page tried to go to a file: it stayed on the service.
  EXPECT_TRUE(view_state([](const Json&) { return true; })["uri"].get<std::string>().starts_with(vendor.base_url()));

  // Signing out closes it.
  ASSERT_EQ(call("logout")["ok"], true);
  EXPECT_TRUE(view_state([](const Json& s) { return s.is_null(); }).is_null());
  ::unsetenv("ZELVO_BASE_URL");
}

TEST_F(Window, LinkClickGoesToTheDesktopOpener) {
  const fs::path record = desktop_->install_recording_browser();
  launch();
  driver_->run_sync(R"JS(
    for (const [id, href] of [["web", "https://example.test/yol?a=1"], ["mail", "mailto:avukat@example.test"], ["js", "javascript:void(0)"],
                              ["last", "https://example.test/son"]]) {
      const a = document.createElement("a");
      a.id = id; a.href = href; a.textContent = id; a.style.display = "block"; a.style.fontSize = "30px";
      document.body.appendChild(a);
    }
  )JS");
  driver_->click("#web");
  driver_->click("#mail");
  driver_->click("#js");
  // The last link goes out after the script link was handled.
  driver_->click("#last");
  std::vector<std::string> lines;
  eventually([&] {
    lines.clear();
    std::ifstream in(record);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return std::find(lines.begin(), lines.end(), "https://example.test/son") != lines.end() && lines.size() >= 3;
  }, 10s, 50ms);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"https://example.test/son", "https://example.test/yol?a=1",
                                             "mailto:avukat@example.test"}));
  const Json state = call("test_window");
  EXPECT_TRUE(state["value"]["uri"].get<std::string>().starts_with("zelvo://localhost/")) << dump_json(state);
}

TEST_F(Window, EndingTheSessionClosesTheApplicationWhichKeepsItsProgramName) {
  launch();
  const Json process = call("test_process");
  ASSERT_EQ(process["ok"], true) << dump_json(process);
  // The system lists the process under its program's name (cut to 15 bytes), never a thread's.
  EXPECT_EQ(process["value"]["name"], test_app().filename().string().substr(0, 15)) << dump_json(process);
  quit();
  EXPECT_TRUE(fs::exists(desktop_->support_dir() / ".window-state.json"));  // closed as the user closes it
}

TEST_F(Window, FirstLaunchMaximizesLaterLaunchesRestore) {
  const fs::path file = desktop_->support_dir() / ".window-state.json";
  Loopback web;
  launch();
  const Json first = settled_window();
  EXPECT_EQ(first["value"]["maximized"], true) << dump_json(first);
  EXPECT_EQ(call("test_resize", Json{{"width", 900}, {"height", 650}})["ok"], true);
  const Json resized = settled_window([](const Json& v) { return v["width"] == 900 && v["maximized"] == false; });
  EXPECT_EQ(resized["value"]["width"], 900) << dump_json(resized);
  EXPECT_EQ(resized["value"]["height"], 650) << dump_json(resized);
  // A portal login window is open too; its state must never be kept.
  EXPECT_EQ(call("test_open_window", Json{{"label", "edevlet"}, {"url", fmt::format("http://127.0.0.1:{}/giris", web.port())}})["ok"], true);
  quit();

  ASSERT_TRUE(fs::exists(file));
  std::ifstream in(file);
  const Json saved = Json::parse(in);
  EXPECT_TRUE(saved.contains("main")) << dump_json(saved);
  EXPECT_FALSE(saved.contains("edevlet")) << dump_json(saved);
  EXPECT_EQ(saved["main"]["width"], 900);
  EXPECT_EQ(saved["main"]["maximized"], false);

  launch();
  const Json second = settled_window();
  EXPECT_EQ(second["value"]["maximized"], false) << dump_json(second);
  EXPECT_EQ(second["value"]["width"], 900) << dump_json(second);
  EXPECT_EQ(second["value"]["height"], 650) << dump_json(second);
}

// A keyring that asks the user before it stores a key (a locked keyring, or a
// first key with no keyring yet) holds only the call that waits for it.
TEST_F(Window, AKeyringThatAsksTheUserHoldsNeitherTheWindowNorOtherCommands) {
  std::string why;
  auto bus = PrivateBus::start(why);
  if (!bus) GTEST_SKIP() << "no private session bus: " << why;
  FakeSecretService keyring(bus->address());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  launch();

  EXPECT_EQ(driver_->run_sync(R"JS(
    window.__keySaved = null;
    window.zelvo.invoke("set_provider_key", { provider: "anthropic", key: arguments[0] }).then(
      (v) => { window.__keySaved = { ok: true, value: v === undefined ? null : v }; },
      (e) => { window.__keySaved = { ok: false, error: e }; });
    return true;
  )JS", Json::array({"sk-deneme-anahtar"})), true);
  ASSERT_TRUE(eventually([&] { return keyring.open_prompts() == 1; })) << "the keyring was never asked to store the key";

  // The prompt is open. Other commands answer, the window does what a task asks of it
  // on the main loop, and the page runs its scripts.
  EXPECT_EQ(plain(call("test_echo", Json{{"value", "hâlâ çalışıyor"}})), plain(Json{{"ok", true}, {"value", "hâlâ çalışıyor"}}));
  EXPECT_EQ(plain(call("diag_note", Json{{"text", "anahtar zinciri soruyor"}})), plain(Json{{"ok", true}, {"value", nullptr}}));
  const Json window = call("test_window");
  EXPECT_EQ(window["ok"], true) << dump_json(window);
  EXPECT_EQ(driver_->run_sync("const p = document.createElement('p'); p.textContent = 'ğ'; document.body.append(p);"
                              "const t = p.textContent; p.remove(); return [t, window.__keySaved];"),
            Json::array({"ğ", nullptr}));
  EXPECT_EQ(keyring.open_prompts(), 1);

  // The user answers: the key is stored and the first call answers.
  keyring.complete();
  const Json saved = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const poll = setInterval(() => { if (window.__keySaved) { clearInterval(poll); done(window.__keySaved); } }, 20);
  )JS");
  EXPECT_EQ(plain(saved), plain(Json{{"ok", true}, {"value", nullptr}})) << dump_json(saved);
  EXPECT_EQ(keyring.last_secret(), std::optional<std::string>("sk-deneme-anahtar"));

  // The keyring is locked: reading the keys for the start-up snapshot asks to unlock it.
  keyring.lock();
  EXPECT_EQ(driver_->run_sync(R"JS(
    window.__info = null;
    window.zelvo.invoke("app_info", {}).then((v) => { window.__info = { ok: true, value: v }; },
                                             (e) => { window.__info = { ok: false, error: e }; });
    return true;
  )JS"), true);
  ASSERT_TRUE(eventually([&] { return keyring.open_prompts() == 1; })) << "the keyring was never asked to unlock";
  EXPECT_EQ(plain(call("test_echo", Json{{"value", 7}})), plain(Json{{"ok", true}, {"value", 7}}));
  EXPECT_EQ(driver_->run_sync("return window.__info;"), Json(nullptr));
  keyring.complete();
  const Json info = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const poll = setInterval(() => { if (window.__info) { clearInterval(poll); done(window.__info); } }, 20);
  )JS");
  ASSERT_EQ(info["ok"], true) << dump_json(info);
  const Json& keys = info["value"]["provider_keys"];
  EXPECT_NE(std::find(keys.begin(), keys.end(), Json("anthropic")), keys.end()) << dump_json(info);
  quit();
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace zelvo::testing
