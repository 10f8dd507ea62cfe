// The throttled download against the fake portal on a virtual clock: the
// window of four, the restriction waits, the re-login, the pages and
// envelopes that are never the document, and the streamed body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uyap/download.h"
#include "uyap_fixture.h"

namespace zelvo::uyap {
namespace {

using namespace std::chrono_literals;
using testing::PortalDocument;
using testing::PortalReply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string restriction_page = "<html><p>İnsan kullanımına uygun olmayan etkinlik tespit edildi.</p></html>";
const std::string session_ended = "UYAP oturumu sona erdi. Lütfen yeniden giriş yapın.";

PortalDocument document_of(std::string bytes, std::optional<std::string> mime = "application/pdf") {
  PortalDocument d;
  d.bytes = std::move(bytes);
  d.mime_type = std::move(mime);
  return d;
}

class UyapDownload : public PortalTest {
 protected:
  void SetUp() override {
    client = signed_in();
    // Pacing gaps are always the shortest; the jitter comes from `jitters`.
    client.random = [this](std::uint64_t low, std::uint64_t high) {
      asked.emplace_back(low, high);
      if (low != 0 || jitters.empty()) return low;
      const std::uint64_t next = jitters.front();
      jitters.pop_front();
      return next;
    };
    client.wait_notifier = [this](std::uint64_t seconds) { waits.push_back({seconds, clock->sleeps().size()}); };
    portal.set_document("e1", document_of("%PDF-1.7 evrak"));
  }

  Result<DownloadedDocument> download(const DownloadSource& source = UyapDocument{"d1", "e1"}) {
    body.clear();
    chunks = 0;
    return uyap_download_document(client, source, [this](std::string_view chunk) -> Result<void> {
      ++chunks;
      if (refuse) return fail(*refuse);
      body.append(chunk);
      return {};
    });
  }

  struct Wait {
    std::uint64_t seconds;
    std::size_t sleeps_before;  // sleeps recorded when the notifier was called
  };

  UyapClient client{http::Client::create().value()};
  std::deque<std::uint64_t> jitters;
  std::vector<Wait> waits;
  std::string body;
  std::size_t chunks = 0;
  std::optional<std::string> refuse;
};

TEST_F(UyapDownload, FourFreeThenTheFifthWaitsAndAnnouncesItFirst) {
  for (int i = 0; i < 4; ++i) {
    auto got = download();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(body, "%PDF-1.7 evrak");
  }
  EXPECT_THAT(waits, IsEmpty());
  // Each download is two paced exchanges of 600 ms: the first ended at 600 ms,
  // the fifth's content-type query ends at 4 800 ms. With a jitter of 1 700 ms
  // the wait is 21 000 + 1 700 - 4 200 = 18 500 ms, announced as 19 seconds.
  jitters = {1700};
  ASSERT_TRUE(download());
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].seconds, 19u);
  const auto sleeps = sleeps_ms();
  ASSERT_GT(sleeps.size(), waits[0].sleeps_before);
  EXPECT_EQ(sleeps[waits[0].sleeps_before], 18500ms);
  EXPECT_EQ(client.recent_downloads.size(), 1u);

  // The window starts afresh after the wait: three more are free, the ninth waits.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(download());
  EXPECT_EQ(waits.size(), 1u);
  jitters = {0};
  ASSERT_TRUE(download());
  ASSERT_EQ(waits.size(), 2u);
  // The fifth download ended at 23 300 ms, the ninth's query at 27 500 ms.
  EXPECT_EQ(waits[1].seconds, 17u);
  EXPECT_EQ(sleeps_ms()[waits[1].sleeps_before], 16800ms);
  EXPECT_EQ(portal.requests_to("/download_document_brd.uyap").size(), 9u);
}

TEST_F(UyapDownload, OldDownloadsLeaveTheWindowAndAWaitBelowHalfASecondIsNotAnnounced) {
  const auto t = clock->steady();
  client.recent_downloads = {t - 21000ms, t - 20000ms, t - 19000ms, t - 18000ms, t - 17000ms};
  // The first has left the window; four remain, the oldest 20 000 ms old when
  // the query (the client's first exchange, so no gap) has ended.
  jitters = {1400};
  ASSERT_TRUE(download());
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].seconds, 2u);
  EXPECT_EQ(sleeps_ms()[waits[0].sleeps_before], 2400ms);

  waits.clear();
  clock->clear_sleeps();
  client.last_request.reset();
  const auto now = clock->steady();
  client.recent_downloads = {now - 20999ms, now - 1ms, now, now};
  jitters = {0};
  ASSERT_TRUE(download());
  EXPECT_THAT(waits, IsEmpty());  // 1 ms rounds to no second
  EXPECT_EQ(sleeps_ms().front(), 1ms);
}

TEST_F(UyapDownload, RestrictionsAreWaitedOutThreeTimesWithAFreshContentTypeQuery) {
  portal.script("/download_document_brd.uyap", {PortalReply::html(restriction_page)});
  jitters = {2500, 0, 4000, 1000};
  auto got = download();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "UYAP, erişimi geçici olarak kısıtladı (insan kullanımına uygun olmayan etkinlik); 3 kez beklenip yeniden "
            "denendi. Hesabınızı korumak için birkaç dakika bekleyip tekrar deneyin.");
  EXPECT_EQ(chunks, 0u);
  EXPECT_EQ(portal.requests_to("/get_evrak_mimeType_brd.ajx").size(), 4u);
  EXPECT_EQ(portal.requests_to("/download_document_brd.uyap").size(), 4u);
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0].seconds, 24u);  // 23.5 s, rounded away from zero
  EXPECT_EQ(waits[1].seconds, 21u);
  EXPECT_EQ(waits[2].seconds, 25u);
  const auto sleeps = sleeps_ms();
  EXPECT_EQ(sleeps[waits[0].sleeps_before], 23500ms);
  EXPECT_EQ(sleeps[waits[1].sleeps_before], 21000ms);
  EXPECT_EQ(sleeps[waits[2].sleeps_before], 25000ms);
  // Each wait is followed by the query of the next attempt.
  const auto requests = portal.requests();
  std::vector<std::string> paths;
  for (const auto& r : requests) paths.push_back(r.path);
  EXPECT_THAT(paths, ElementsAre("/get_evrak_mimeType_brd.ajx", "/download_document_brd.uyap",
                                 "/get_evrak_mimeType_brd.ajx", "/download_document_brd.uyap",
                                 "/get_evrak_mimeType_brd.ajx", "/download_document_brd.uyap",
                                 "/get_evrak_mimeType_brd.ajx", "/download_document_brd.uyap"));
}

TEST_F(UyapDownload, ARestrictionOnceThenTheDocument) {
  portal.script("/download_document_brd.uyap", {PortalReply::html(restriction_page),
                                                PortalReply::typed("%PDF-ikinci", "application/pdf")});
  client.recent_downloads = {clock->steady(), clock->steady()};
  jitters = {0};
  auto got = download();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(body, "%PDF-ikinci");
  EXPECT_EQ(got->size, body.size());
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].seconds, 21u);
  // The restriction emptied the window; the document is its only entry.
  EXPECT_EQ(client.recent_downloads.size(), 1u);
}

TEST_F(UyapDownload, ARestrictionMetBeforeSendingCountsToo) {
  client.blocked_until = clock->steady() + 5200ms;
  auto got = download();
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].seconds, 5u);
  EXPECT_EQ(sleeps_ms()[waits[0].sleeps_before], 5200ms);
}

TEST_F(UyapDownload, PagesAreNeverTheDocument) {
  struct Case {
    std::string name;
    PortalReply reply;
    std::string sentence;
  };
  const std::string long_page = "<html><body><p>" + std::string(200, 'x') + "</p></body></html>";
  const std::vector<Case> cases = {
      {"html with a charset", PortalReply::typed("<html><b>Bakım</b> çalışması</html>", "text/html; charset=UTF-8"),
       "UYAP beklenmeyen bir yanıt verdi: Bakım çalışması"},
      {"html in capitals, Turkish charset",
       PortalReply::typed(std::string("<HTML>Bak\xFDm</HTML>"), "TEXT/HTML;charset=ISO-8859-9"),
       "UYAP beklenmeyen bir yanıt verdi: Bakım"},
      {"a long page is cut", PortalReply::typed(long_page, "text/html"),
       "UYAP beklenmeyen bir yanıt verdi: " + std::string(160, 'x') + "…"},
      {"an empty page", PortalReply::typed("", "text/html"), "UYAP beklenmeyen bir yanıt verdi: (boş yanıt)"},
      {"an error status", PortalReply::typed("%PDF-olmayan", "application/pdf", 500), "Evrak indirilemedi (HTTP 500)."},
      {"a human check", PortalReply::html("<p>Robot olmadığınızı doğrulayın</p>"),
       "UYAP insan doğrulaması istiyor. avukatbeta.uyap.gov.tr adresini tarayıcınızda açıp doğrulamayı tamamlayın, "
       "sonra tekrar deneyin."},
      {"a portal message", PortalReply::json(R"({"error":"Evrak bulunamadı"})"), "UYAP: Evrak bulunamadı"},
      {"an envelope without a message", PortalReply::json(R"({"type":"error","message":3})"),
       "UYAP: işlem başarısız."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal.script("/download_document_brd.uyap", {c.reply});
    auto got = download();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.sentence);
    EXPECT_EQ(chunks, 0u);
    EXPECT_TRUE(client.recent_downloads.empty());
  }
}

TEST_F(UyapDownload, JsonThatIsNotTheEnvelopeIsADocument) {
  const std::string big = "[\"" + std::string(100'000, 'a') + "\"]";
  for (const std::string& text : {std::string(R"({"dosya":1,"type":"ok"})"), std::string("[1,2]"), std::string("{kırık"), big}) {
    portal.script("/download_document_brd.uyap", {PortalReply::json(text)});
    auto got = download(PortalPath{"download_document_brd.uyap", {}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(body, text);
    EXPECT_EQ(got->content_type, "application/json;charset=UTF-8");
  }
}

TEST_F(UyapDownload, AnEnvelopeThatLostTheSessionLogsInAgainOnce) {
  client.credentials = Credentials{"sertifika-1", "1234"};
  client.logged_in = false;
  int relogins = 0;
  client.relogin = [&](UyapClient&, const Credentials&) -> Result<void> {
    ++relogins;
    return {};
  };
  portal.script("/download_document_brd.uyap",
                {PortalReply::json(R"({"error":"NoSessionObject"})"), PortalReply::typed("%PDF-yeni", "application/pdf")});
  auto got = download();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(body, "%PDF-yeni");
  EXPECT_EQ(relogins, 1);
  EXPECT_EQ(portal.requests_to("/get_evrak_mimeType_brd.ajx").size(), 2u);

  // Lost again after the one re-login: the session ends.
  portal.script("/download_document_brd.uyap", {PortalReply::html("", 302)});
  got = download();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), session_ended);
  EXPECT_EQ(relogins, 2);  // one for this download
  EXPECT_EQ(portal.requests_to("/download_document_brd.uyap").size(), 4u);
}

TEST_F(UyapDownload, WithoutASessionTheReloginComesFirst) {
  client.logged_in = false;
  int relogins = 0;
  client.relogin = [&](UyapClient&, const Credentials&) -> Result<void> {
    ++relogins;
    return {};
  };
  // Without remembered credentials the re-login cannot run and nothing is sent.
  auto got = download();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), session_ended);
  EXPECT_EQ(relogins, 0);
  EXPECT_EQ(portal.request_count(), 0u);

  // A re-login that fails is the result, and the credentials are forgotten.
  client.credentials = Credentials{"sertifika-1", "1234"};
  client.relogin = [&](UyapClient&, const Credentials&) -> Result<void> {
    ++relogins;
    return fail("PIN hatalı");
  };
  portal.script("/get_evrak_mimeType_brd.ajx", {PortalReply::json(R"({"error":"NoSessionObject"})")});
  got = download();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), session_ended);
  EXPECT_EQ(relogins, 1);
  EXPECT_FALSE(client.credentials);
  EXPECT_EQ(portal.request_count(), 1u);
  EXPECT_TRUE(portal.requests_to("/download_document_brd.uyap").empty());
}

TEST_F(UyapDownload, TheRequestsAreFormEncodedInTheirOrder) {
  portal.set_document("e 1&2", document_of("%PDF"));
  ASSERT_TRUE(download(UyapDocument{"dosya/7=ö", "e 1&2"}));
  const auto query = portal.requests_to("/get_evrak_mimeType_brd.ajx");
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(query[0].body, R"({"evrakId":"e 1&2"})");
  EXPECT_EQ(query[0].method, "POST");
  const auto get = portal.requests_to("/download_document_brd.uyap");
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0].method, "GET");
  EXPECT_EQ(get[0].query, "evrakId=e+1%262&dosyaId=dosya%2F7%3D%C3%B6");
  EXPECT_EQ(get[0].header("Accept"), "*/*");
  EXPECT_EQ(get[0].header("X-Requested-With"), std::nullopt);
}

TEST_F(UyapDownload, TheContentType) {
  struct Case {
    std::string name;
    Json reply;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"jasperreport", Json{{"mimeType", "application/jasperreport"}}, "application/pdf"},
      {"stylereport", Json{{"mimeType", "application/stylereport"}}, "application/pdf"},
      {"no mimeType", Json::object(), "application/pdf"},
      {"not a text", Json{{"mimeType", 7}}, "application/pdf"},
      {"not an object", Json::array({"image/tiff"}), "application/pdf"},
      {"any other type stands", Json{{"mimeType", "image/tiff"}}, "image/tiff"},
      {"spelled as given", Json{{"mimeType", "Application/JasperReport"}}, "Application/JasperReport"},
  };
  for (const auto& c : cases) EXPECT_EQ(document_content_type(c.reply), c.type) << c.name;

  // The lawyer portal's type comes from the query, not from the reply's header.
  PortalDocument d = document_of("yalın baytlar", "application/jasperreport");
  d.content_type = "application/octet-stream";
  portal.set_document("e2", d);
  auto got = download(UyapDocument{"d1", "e2"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->content_type, "application/pdf");
  EXPECT_EQ(body, "yalın baytlar");
}

TEST_F(UyapDownload, APortalPathTakesTheReplysContentType) {
  struct Case {
    std::string name;
    std::optional<std::string> header;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"as it stands", "Application/PDF; name=\"a b.pdf\"", "Application/PDF; name=\"a b.pdf\""},
      {"none", std::nullopt, "application/octet-stream"},
      {"not visible ASCII", "application/pdf; name=\"ö.pdf\"", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortalDocument d = document_of("içerik");
    d.content_type = c.header;
    portal.set_path_document("/belge/indir", d);
    auto got = download(PortalPath{"belge/indir", {{"id", "5"}, {"tur", "a b"}}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->content_type, c.type);
    EXPECT_EQ(body, "içerik");
  }
  EXPECT_EQ(portal.requests_to("/belge/indir").back().query, "id=5&tur=a+b");
  EXPECT_TRUE(portal.requests_to("/get_evrak_mimeType_brd.ajx").empty());
}

TEST_F(UyapDownload, TheBodyStreamsAndABreakOrARefusingSinkFails) {
  PortalDocument big;
  big.size = 3'000'000;
  big.chunk_size = 65536;
  portal.set_document("buyuk", big);
  auto got = download(UyapDocument{"d1", "buyuk"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size, 3'000'000u);
  EXPECT_EQ(body, testing::document_bytes(0, 3'000'000));
  EXPECT_GT(chunks, 2u);  // handed on as it came, not gathered whole first

  big.close_after = 1'000'000;
  portal.set_document("kopuk", big);
  got = download(UyapDocument{"d1", "kopuk"});
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error(), StartsWith("UYAP'a ulaşılamadı: "));
  EXPECT_EQ(client.recent_downloads.size(), 1u);  // only the whole one counts

  refuse = "Evrak kaydedilemedi: disk dolu";
  got = download();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Evrak kaydedilemedi: disk dolu");
}

}  // namespace
}  // namespace zelvo::uyap
