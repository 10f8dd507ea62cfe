// The web tools against loopback pages: the address rule, HTML to text, page
// fetches (under a public-looking name the test allows) and searches over a
// fixture results page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "fakes/loopback_server.h"
#include "fakes/public_peers.h"
#include "web/web.h"

namespace zelvo::web {
namespace {

using namespace std::chrono_literals;
using testing::Exchange;
using testing::LoopbackServer;
using testing::PublicPeers;
using testing::RawRequest;

http::Client make_client() {
  http::ClientOptions options;
  options.connect_timeout = 2s;
  options.read_timeout = 5s;
  auto c = http::Client::create(options);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

const std::string address_rule = "Yalnızca internetteki http(s) adresleri açılabilir.";

TEST(WebTools, Declarations) {
  const auto tools = web_tool_declarations();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].name, "web_search");
  EXPECT_EQ(tools[0].description,
            "İnternette arama yapar; hava durumu, döviz kuru, haber gibi güncel ve genel bilgiler için. Hukuki içtihat "
            "ve mevzuat için Zelvo araçlarını kullan.");
  EXPECT_EQ(dump_json(tools[0].input_schema),
            R"({"type":"object","properties":{"query":{"type":"string","description":"Arama ifadesi"}},"required":["query"]})");
  EXPECT_EQ(tools[1].name, "web_fetch");
  EXPECT_EQ(tools[1].description, "Bir web sayfasının metnini getirir (ör. web_search sonucundaki bir adres).");
  EXPECT_EQ(dump_json(tools[1].input_schema),
            R"j({"type":"object","properties":{"url":{"type":"string","description":"Sayfanın tam adresi (https://…)"}},"required":["url"]})j");
}

TEST(WebTools, PublicWebAddressTable) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/yol?x=1", true},
      {"http://www.adalet.gov.tr", true},
      {"HTTPS://Example.COM/", true},
      {"http://172.32.0.1/", true},
      {"http://8.8.8.8:8080/", true},
      {"http://[2606:4700::1]/", true},
      {"http://intranet/", false},
      {"http://localhost/", false},
      {"http://LOCALHOST:8080/", false},
      {"http://app.localhost/", false},
      {"http://yazici.local/", false},
      {"http://YAZICI.LOCAL/", false},
      {"http://10.1.2.3/", false},
      {"http://127.0.0.1:5975/", false},
      {"http://172.20.0.1/", false},
      {"http://192.168.1.1/", false},
      {"http://169.254.1.1/", false},
      {"http://0.0.0.0/", false},
      {"http://[::1]/", false},
      {"http://[fd00::1]/", false},
      {"http://[fe80::1]/", false},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      // Beyond the host text: multicast and IPv4-mapped forms of refused addresses.
      {"http://224.0.0.1/", false},
      {"http://[ff02::1]/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::ffff:192.168.1.1]/", false},
      {"http://[::]/", false},
      // Shared address space and other blocks that are not globally reachable.
      {"http://100.64.0.1/", false},
      {"http://198.18.0.1/", false},
      {"http://192.0.0.1/", false},
      {"http://240.0.0.1/", false},
      {"http://255.255.255.255/", false},
      {"http://[64:ff9b::a00:1]/", false},
      {"http://[2002:c0a8:101::1]/", false},
      {"http://[::127.0.0.1]/", false},
      {"http://[fec0::1]/", false},
      {"http://[64:ff9b::808:808]/", true},
      // A trailing dot names the same host.
      {"http://localhost./", false},
      {"http://LOCALHOST.:8080/", false},
      {"http://app.localhost./", false},
      {"http://yazici.local./", false},
      {"http://127.0.0.1./", false},
      {"http://intranet./", false},
      {"http://example.com./", true},
  };
  for (const auto& c : cases) EXPECT_EQ(public_web_address(c.url), c.allowed) << c.url;
}

TEST(WebTools, HtmlToText) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<p>bir</p><p>iki</p>", "bir iki"},
      {"ka<b>lı</b>n<i>ca</i><span>sı</span>", "kalıncası"},
      {"bir<br>iki", "bir iki"},
      {"bir<br/>iki<BR >üç", "bir iki üç"},
      {"a</STRONG>b<Em class='x'>c</em>d", "abcd"},
      {"ön<!-- yorum -->son", "ön son"},
      {"metin < kalan kısım", "metin"},
      {"  \n\t boşluklar \r\n  arasında  ", "boşluklar arasında"},
      {"iki&nbsp;&amp;&nbsp;kelime", "iki & kelime"},
      {"&lt;b&gt;etiket değil&lt;/b&gt;", "<b>etiket değil</b>"},
      {"&amp;nbsp; &amp;amp;", "&nbsp; &amp;"},
      {"&quot;tırnak&quot; &#39;a&#x27;", "\"tırnak\" 'a'"},
      {"bir\xC2\xA0iki", "bir iki"},  // a raw no-break space is white space too
      {"<a href='x'>bağ</a>lantı", "bağlantı"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
  EXPECT_EQ(decode_html_entities("&amp;lt; &nbsp;&copy;"), "&lt;  &copy;");
}

TEST(WebTools, BlockRemoval) {
  struct Case {
    const char* html;
    const char* kept;
  };
  const Case cases[] = {
      {"a<script>x</script>b", "ab"},
      {"a<SCRIPT type=x>x</SCRIPT>b<ScRiPt>y</sCrIpT>c", "abc"},
      {"a<script>x</script >b", "a"},  // no exact closing tag: the rest goes
      {"a<style>p{}</style>b<noscript>n</noscript>c", "abc"},
      {"a<script>document.write('<style>')</script>b</style>c", "ab</style>c"},
      {"İİİİŞĞ<script>x</script>ÇÖÜ", "İİİİŞĞÇÖÜ"},
      {"önce<script>kalan her şey", "önce"},
      {"a<scripts>x</scripts>b", "a"},  // an opening is "<" and the name
  };
  for (const auto& c : cases) EXPECT_EQ(remove_blocks(c.html), c.kept) << c.html;
}

class WebFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    peers.map("sayfa.example.com", page.port());
    peers.map("ic.example.com", inner.port());
    peers.allow(page.port());
  }
  std::string url(std::string_view path) const {
    return fmt::format("http://sayfa.example.com:{}{}", page.port(), path);
  }
  void serve(std::string path, std::string body, int status = 200) {
    page.on("GET", path, [body, status](const RawRequest&, Exchange& ex) {
      ex.reply(status, body, {{"Content-Type", "text/html; charset=utf-8"}});
    });
  }
  ToolAnswer fetch(std::string_view path) { return web_fetch(client, Json{{"url", url(path)}}); }
  ToolAnswer fetch_url(const std::string& address) { return web_fetch(client, Json{{"url", address}}); }
  // No connection reached `server` before this point (see the HTTP tests).
  void expect_untouched(LoopbackServer& server) {
    server.on("GET", "/probe", [](const RawRequest&, Exchange& ex) { ex.reply(200, "ok", {{"Connection", "close"}}); });
    ASSERT_TRUE(client.send(http::Request::get(server.url("/probe"))).has_value());
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.connection_count(), 1u);
  }

  LoopbackServer page, inner;
  PublicPeers peers;
  http::Client client = make_client();
};

TEST_F(WebFetch, PagesAsText) {
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<p>iki&nbsp;&amp;&nbsp;kelime</p><script>var gizli = 1;</script>", "iki & kelime"},
      {"<h1>İSTANBUL ŞİŞLİ İİİ ĞÜÇÖ</h1><SCRIPT>x()</SCRIPT><p>Son İş</p>", "İSTANBUL ŞİŞLİ İİİ ĞÜÇÖ Son İş"},
      {"<p>önce</p><script>hiç kapanmayan", "önce"},
      {"<style>p { color: red }</style><noscript>JS açın</noscript><div>içerik</div>", "içerik"},
      {"ka<b>lı</b>n<br>satır", "kalın satır"},
      {"bozuk \xFF bayt", "bozuk \xEF\xBF\xBD bayt"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = fmt::format("/s{}", i++);
    serve(path, c.html);
    EXPECT_EQ(fetch(path), (ToolAnswer{c.text, false})) << c.html;
  }
  const auto requests = page.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("User-Agent"), std::string(web_user_agent));
}

TEST_F(WebFetch, CutAfterTwentyThousandCharacters) {
  std::string exact;
  for (int i = 0; i < 10000; ++i) exact += "ş";  // two bytes each
  exact += std::string(10000, 'a');
  serve("/tam", exact);
  serve("/fazla", exact + "ğ");
  EXPECT_EQ(fetch("/tam"), (ToolAnswer{exact, false}));
  const auto cut = fetch("/fazla");
  EXPECT_FALSE(cut.is_error);
  EXPECT_EQ(cut.text, exact + " […]");
  EXPECT_EQ(char_count(cut.text), 20004u);
}

TEST_F(WebFetch, StatusAndTransportFailures) {
  serve("/yok", "<p>bulunamadı</p>", 404);
  serve("/hata", "", 503);
  page.on("GET", "/kopuk", [](const RawRequest&, Exchange& ex) { ex.close(); });
  EXPECT_EQ(fetch("/yok"), (ToolAnswer{"Sayfa 404 Not Found döndü.", true}));
  EXPECT_EQ(fetch("/hata"), (ToolAnswer{"Sayfa 503 Service Unavailable döndü.", true}));
  const auto broken = fetch("/kopuk");
  EXPECT_TRUE(broken.is_error);
  EXPECT_TRUE(broken.text.starts_with("Sayfa açılamadı: ")) << broken.text;
}

TEST_F(WebFetch, AddressesRefused) {
  for (const Json& arguments : {Json{{"url", "adres değil"}}, Json{{"url", ""}}, Json{{"url", 5}}, Json::object(),
                                Json::array()})
    EXPECT_EQ(web_fetch(client, arguments), (ToolAnswer{"Geçersiz adres.", true})) << arguments.dump();
  for (const std::string& address : {std::string("ftp://example.com/"), fmt::format("http://localhost:{}/", page.port()),
                                    fmt::format("http://127.0.0.1:{}/", page.port())})
    EXPECT_EQ(fetch_url(address), (ToolAnswer{address_rule, true})) << address;
  // A public-looking name that resolves to a loopback address the test did not allow.
  EXPECT_EQ(fetch_url(fmt::format("http://ic.example.com:{}/", inner.port())), (ToolAnswer{address_rule, true}));
  expect_untouched(inner);
}

TEST_F(WebFetch, RedirectToPrivateAddressRefusedWithoutConnecting) {
  const std::string targets[] = {"http://10.0.0.1/", fmt::format("http://localhost:{}/", inner.port()),
                                 fmt::format("http://ic.example.com:{}/", inner.port()),
                                 fmt::format("http://[::ffff:127.0.0.1]:{}/", inner.port())};
  int i = 0;
  for (const auto& target : targets) {
    const std::string path = fmt::format("/git{}", i++);
    page.on("GET", path, [target](const RawRequest&, Exchange& ex) { ex.reply(302, "", {{"Location", target}}); });
    EXPECT_EQ(fetch(path), (ToolAnswer{address_rule, true})) << target;
  }
  expect_untouched(inner);

  serve("/hedef", "<p>vardık</p>");
  page.on("GET", "/git-izinli", [&](const RawRequest&, Exchange& ex) { ex.reply(301, "", {{"Location", "/hedef"}}); });
  EXPECT_EQ(fetch("/git-izinli"), (ToolAnswer{"vardık", false}));
}

TEST_F(WebFetch, BodyIsReadOnlyUpToItsLimit) {
  // Past the limit the script block would close and the text would show.
  const std::string body = "<p>baş</p><script>" + std::string(max_page_bytes, 'x') + "</script><p>GÖRÜNÜR</p>";
  serve("/buyuk", body);
  serve("/kucuk", "<p>baş</p><script>" + std::string(1000, 'x') + "</script><p>GÖRÜNÜR</p>");
  EXPECT_EQ(fetch("/kucuk"), (ToolAnswer{"baş GÖRÜNÜR", false}));
  EXPECT_EQ(fetch("/buyuk"), (ToolAnswer{"baş", false}));
}

// ---- Search -----------------------------------------------------------------

std::string result_row(int i, std::string_view href_attr, bool snippet) {
  std::string row = fmt::format(
      "<tr><td valign='top'>{}.&nbsp;</td><td><a rel=\"nofollow\" {} class='result-link'>Sonuç <b>{}</b> &amp; "
      "başlık</a></td></tr>\n",
      i, href_attr, i);
  if (snippet)
    row += fmt::format("<tr><td>&nbsp;</td><td class='result-snippet'>Özet {} <b>kalın</b>\n metin</td></tr>\n", i);
  row += "<tr><td>&nbsp;</td><td><span class='link-text'>adres</span></td></tr>\n";
  return row;
}

class WebSearch : public ::testing::Test {
 protected:
  ToolAnswer search(const Json& arguments) { return web_search(client, arguments, {}, server.url("/lite/")); }
  void serve(std::string page, int status = 200) {
    server.on("POST", "/lite/", [page, status](const RawRequest&, Exchange& ex) { ex.reply(status, page); });
  }
  LoopbackServer server;
  http::Client client = make_client();
};

TEST_F(WebSearch, FirstEightHitsOfTwelve) {
  std::string page = "<html><body><form action='/lite/'><input name='q'></form><table>\n";
  for (int i = 1; i <= 12; ++i) {
    // The third link's attribute lacks its closing quote; the fifth has no snippet.
    const std::string href = i == 3 ? "href=\"https://ucuncu.example/" : fmt::format("href=\"https://s{}.example/?a=1&amp;b={}\"", i, i);
    page += result_row(i, href, i != 5);
  }
  page += "</table></body></html>";
  serve(page);
  const auto answer = search(Json{{"query", "kira artışı"}});
  ASSERT_FALSE(answer.is_error) << answer.text;
  std::vector<std::string> expected;
  for (int i : {1, 2, 4, 5, 6, 7, 8, 9}) {
    const std::string snippet = i == 5 ? "" : fmt::format("Özet {} kalın metin", i);
    expected.push_back(fmt::format("Sonuç {} & başlık\nhttps://s{}.example/?a=1&b={}\n{}", i, i, i, snippet));
  }
  std::string joined;
  for (const auto& hit : expected) joined += (joined.empty() ? "" : "\n\n") + hit;
  EXPECT_EQ(answer.text, joined);
}

TEST_F(WebSearch, RequestIsTheQueryAsGiven) {
  serve(result_row(1, "href=\"https://a.example/\"", true));
  const auto answer = search(Json{{"query", "  kira & artış  "}});
  EXPECT_EQ(answer, (ToolAnswer{"Sonuç 1 & başlık\nhttps://a.example/\nÖzet 1 kalın metin", false}));
  ASSERT_EQ(server.request_count(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("User-Agent"), std::string(web_user_agent));
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(testing::form_decode(request.body), (testing::HeaderList{{"q", "  kira & artış  "}}));
}

TEST_F(WebSearch, EmptyQueriesSendNothing) {
  serve(result_row(1, "href=\"https://a.example/\"", true));
  for (const Json& arguments : {Json{{"query", "   \t\n"}}, Json{{"query", ""}}, Json{{"query", 3}}, Json::object()})
    EXPECT_EQ(search(arguments), (ToolAnswer{"Arama ifadesi boş.", true})) << arguments.dump();
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(WebSearch, NoHitsAndFailures) {
  serve("<html><body>Sonuç yok</body></html>");
  EXPECT_EQ(search(Json{{"query", "x"}}), (ToolAnswer{"Web aramasında sonuç bulunamadı.", true}));
  // Links that all lack an address give no hit either.
  serve(result_row(1, "title='yok'", true));
  EXPECT_EQ(search(Json{{"query", "x"}}), (ToolAnswer{"Web aramasında sonuç bulunamadı.", true}));
  serve("aşırı yük", 503);
  const auto busy = search(Json{{"query", "x"}});
  EXPECT_TRUE(busy.is_error);
  EXPECT_TRUE(busy.text.starts_with("Web araması yapılamadı: ")) << busy.text;
  server.on("POST", "/lite/", [](const RawRequest&, Exchange& ex) { ex.close(); });
  const auto cut = search(Json{{"query", "x"}});
  EXPECT_TRUE(cut.is_error);
  EXPECT_TRUE(cut.text.starts_with("Web araması yapılamadı: ")) << cut.text;
}

}  // namespace
}  // namespace zelvo::web
