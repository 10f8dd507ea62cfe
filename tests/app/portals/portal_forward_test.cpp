// The forwarding commands against a fake portal on a plain-HTTP loopback
// server: a client for its address is put into `portals` as a login would.
// The allow-lists, the form and JSON bodies, pages, the session drop, the one
// lock over all portals, and downloads filed in the document store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_state.h"
#include "base/folders.h"
#include "fakes/fake_uyap_portal.h"
#include "fakes/test_env.h"
#include "fakes/virtual_clock.h"
#include "harness/harness.h"
#include "portal_hosts.h"
#include "portal_logins.h"
#include "background_reading.h"
#include "uyap/uyap.h"

namespace zelvo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CallResult;
using testing::FakeUyapPortal;
using testing::Harness;
using testing::PortalReply;
using testing::eventually;

const char* const edevlet_page =
    "<!DOCTYPE html><html><head><title>e-Devlet Kapısı</title></head><body>"
    "<form action=\"https://giris.edevlet.test/Giris/giris.jsp\"></form></body></html>";

std::string base_path(const std::string& portal) {
  if (portal == "vatandas") return "/main/jsp/vatandas";
  if (portal == "arabulucu") return "/main/jsp/arabulucu";
  return "";
}

class PortalForward : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value(), &log_dir_value()}) f->reset_for_testing();
    ocr_dir_value().set(root() / "ocr");
    metin_dir_value().set(root() / "metin");
    log_dir_value().set(root() / "log");
    fs::create_directories(root() / "log");
    set_portal_setup(PortalSetup{testing::test_portal_hosts(), clock, {}});
    h_ = std::make_unique<Harness>();
  }
  void TearDown() override {
    EXPECT_TRUE(eventually(
        [&] {
          forget_interface_requests(h().state());
          return h().state().reading_queued.lock()->empty();
        },
        20s));
    h_.reset();
    set_portal_setup(PortalSetup{});
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value(), &log_dir_value()}) f->reset_for_testing();
    TempHome::TearDown();
  }

  Harness& h() { return *h_; }
  // A signed-in client of the portal on its own fake server, as portal_login leaves it.
  void sign_in(const std::string& portal, FakeUyapPortal& server) {
    auto made = uyap::new_uyap_client(server.base_url() + base_path(portal));
    ASSERT_TRUE(made.has_value()) << made.error();
    made->hosts = testing::test_portal_hosts();
    made->clock = clock;
    made->random = [](std::uint64_t low, std::uint64_t) { return low; };
    made->cookies = {{"JSESSIONID", "S-" + portal}};
    made->logged_in = true;
    (*h().state().portals.lock())[portal] = std::make_shared<uyap::UyapClient>(std::move(*made));
  }
  CallResult call(const std::string& portal, const std::string& endpoint, Json body = Json::object()) {
    return h().invoke("portal_call", Json{{"portal", portal}, {"endpoint", endpoint}, {"body", std::move(body)}});
  }
  CallResult page(const std::string& portal, const std::string& path) {
    return h().invoke("portal_page", Json{{"portal", portal}, {"path", path}});
  }
  CallResult download(const std::string& portal, const std::string& path, Json query = Json::array()) {
    return h().invoke("portal_download", Json{{"portal", portal}, {"path", path}, {"query", std::move(query)},
                                              {"label", Json{{"case", "2025/12 Esas"}, {"date", "2025-03-01"},
                                                             {"kind", "Bilirkişi Raporu"}, {"owner", "Ayşe Yılmaz"}}}});
  }
  bool status(const std::string& portal) {
    auto r = h().invoke("portal_status", Json{{"portal", portal}});
    return r.ok() && r.value == Json(true);
  }

  std::shared_ptr<testing::VirtualClock> clock = std::make_shared<testing::VirtualClock>();
  FakeUyapPortal vatandas, arabulucu, bilirkisi;
  std::unique_ptr<Harness> h_;
};

TEST_F(PortalForward, OnlyTheAllowListIsForwarded) {
  for (auto* s : {&vatandas, &arabulucu, &bilirkisi})
    s->server().on("*", "/*", [](const testing::RawRequest&, testing::Exchange& ex) { ex.reply_json(200, "[]"); });
  sign_in("vatandas", vatandas);
  sign_in("arabulucu", arabulucu);
  sign_in("bilirkisi", bilirkisi);
  struct Row {
    const char* command;
    const char* portal;
    const char* path;
    bool allowed;
  };
  const Row rows[] = {
      {"portal_call", "vatandas", "dosya_safahat_bilgileri_brd.ajx", true},
      {"portal_call", "arabulucu", "dosya_safahat_bilgileri_brd.ajx", false},
      {"portal_call", "arabulucu", "seriBasvuruDosyalariSayi.ajx", true},
      {"portal_call", "bilirkisi", "list_dosya_evraklar_mobil.ajx", true},
      {"portal_call", "bilirkisi", "vatandas_dosyalari_sorgula.ajx", false},
      {"portal_call", "vatandas", "../vatandas_dosyalari_sorgula.ajx", false},
      {"portal_call", "vatandas", "vatandas_dosyalari_sorgula.ajx?x=1", false},
      {"portal_call", "vatandas", "VATANDAS_DOSYALARI_SORGULA.AJX", false},
      {"portal_call", "vatandas", "download_document_brd.uyap", false},
      {"portal_page", "vatandas", "page/vatandas_dosya_sorgula.jsp", true},
      {"portal_page", "vatandas", "page/başka.jsp", false},
      {"portal_page", "arabulucu", "page/vatandas_dosya_sorgula.jsp", false},
      {"portal_page", "bilirkisi", "page/vatandas_dosya_sorgula.jsp", false},
      {"portal_download", "arabulucu", "download_document_brd.uyap", true},
      {"portal_download", "vatandas", "download_document_brd.uyap/../x", false},
      {"portal_download", "bilirkisi", "dosya_ayrinti_bilgileri_brd.ajx", false},
  };
  for (const auto& row : rows) {
    const std::size_t before = vatandas.request_count() + arabulucu.request_count() + bilirkisi.request_count();
    const std::string cmd = row.command;
    CallResult r = cmd == "portal_call" ? call(row.portal, row.path)
                   : cmd == "portal_page" ? page(row.portal, row.path)
                                          : download(row.portal, row.path);
    const std::size_t after = vatandas.request_count() + arabulucu.request_count() + bilirkisi.request_count();
    SCOPED_TRACE(fmt::format("{} {} {}", row.command, row.portal, row.path));
    if (row.allowed) {
      EXPECT_TRUE(r.ok()) << r.error_text();
      EXPECT_EQ(after, before + 1);
    } else {
      EXPECT_EQ(r.error_text(), fmt::format("İzin verilmeyen portal isteği: {}", row.path));
      EXPECT_EQ(after, before);
    }
  }
  // Unknown portals, before anything else.
  EXPECT_EQ(call("Vatandas", "dosya_safahat_bilgileri_brd.ajx").error_text(), "Bilinmeyen portal.");
  EXPECT_EQ(page("uyap", "x").error_text(), "Bilinmeyen portal.");
  EXPECT_EQ(download("", "download_document_brd.uyap").error_text(), "Bilinmeyen portal.");
}

TEST_F(PortalForward, FormCallsPostTheMembersInOrderAndAnswerText) {
  sign_in("vatandas", vatandas);
  const std::string path = "/main/jsp/vatandas/vatandas_dosyalari_sorgula.ajx";
  vatandas.script(path, {PortalReply::json(R"({"dosyalar":[1,2]})")});
  const CallResult r = call("vatandas", "vatandas_dosyalari_sorgula.ajx", parse_json(R"({"dosyaId":"1 2","pageNumber":2})").value());
  ASSERT_TRUE(r.ok()) << r.error_text();
  // Text even though the reply is JSON.
  EXPECT_EQ(r.value, Json(R"({"dosyalar":[1,2]})"));
  auto sent = vatandas.requests_to(path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, "dosyaId=1+2&pageNumber=2");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].header("X-Requested-With"), "XMLHttpRequest");
  EXPECT_EQ(sent[0].header("Cookie"), "JSESSIONID=S-vatandas");

  // A body that is no object is an empty form.
  for (const Json& body : {Json(nullptr), Json::array({1}), Json("dosyaId=1")}) {
    const CallResult again = call("vatandas", "vatandas_dosyalari_sorgula.ajx", body);
    ASSERT_TRUE(again.ok()) << body.dump() << " " << again.error_text() << " " << again.value.dump();
    EXPECT_EQ(vatandas.requests_to(path).back().body, "") << body.dump();
  }
}

TEST_F(PortalForward, TheExpertPortalPostsJsonAndAnswersItsValue) {
  sign_in("bilirkisi", bilirkisi);
  bilirkisi.script("/bilirkisi_is_listesi.ajx", {PortalReply::json(R"([{"isId":7,"ad":"Rapor"}])")});
  const CallResult r = call("bilirkisi", "bilirkisi_is_listesi.ajx", parse_json(R"({"sayfa":1,"tur":"hepsi"})").value());
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value.dump(), R"([{"isId":7,"ad":"Rapor"}])");
  auto sent = bilirkisi.requests_to("/bilirkisi_is_listesi.ajx");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"sayfa":1,"tur":"hepsi"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST_F(PortalForward, PagesAreFetchedWithoutXhrHeaders) {
  sign_in("vatandas", vatandas);
  const std::string path = "/main/jsp/vatandas/page/vatandas_dosya_sorgula.jsp";
  vatandas.script(path, {PortalReply::html("<div id=\"liste\">Dosya Sorgula</div>")});
  const CallResult r = page("vatandas", "page/vatandas_dosya_sorgula.jsp");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, Json("<div id=\"liste\">Dosya Sorgula</div>"));
  auto sent = vatandas.requests_to(path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_FALSE(sent[0].header("X-Requested-With").has_value());
}

TEST_F(PortalForward, ALostSessionDropsTheClientOthersKeepIt) {
  struct Row {
    const char* portal;
    PortalReply reply;
    std::string sentence;
    bool dropped;
  };
  const std::string ended = "UYAP oturumu sona erdi. Lütfen yeniden giriş yapın.";
  PortalReply moved{302, "", {{"Location", "/giris"}}};
  const Row rows[] = {
      {"vatandas", PortalReply::html(edevlet_page), ended, true},
      {"vatandas", moved, ended, true},
      {"vatandas", PortalReply::html("hata", 500), "UYAP isteği başarısız (HTTP 500).", false},
      {"bilirkisi", PortalReply::json(R"({"error":"NoSessionObject"})"), ended, true},
      {"bilirkisi", moved, ended, true},
      {"bilirkisi", PortalReply::json(R"({"error":"Kayıt bulunamadı"})"), "UYAP: Kayıt bulunamadı", false},
  };
  for (const auto& row : rows) {
    const std::string portal = row.portal;
    FakeUyapPortal& server = portal == "vatandas" ? vatandas : bilirkisi;
    const std::string endpoint = portal == "vatandas" ? "dosya_taraf_bilgileri_brd.ajx" : "dosya_taraf_bilgileri_brd.ajx";
    sign_in(portal, server);
    sign_in("arabulucu", arabulucu);
    server.script(base_path(portal) + "/" + endpoint, {row.reply});
    SCOPED_TRACE(portal + " " + std::to_string(row.reply.status) + " " + row.reply.body);
    EXPECT_EQ(call(portal, endpoint).error_text(), row.sentence);
    EXPECT_EQ(status(portal), !row.dropped);
    EXPECT_TRUE(status("arabulucu"));
    if (row.dropped) {
      const std::size_t before = server.request_count();
      EXPECT_EQ(call(portal, endpoint).error_text(), "Önce e-Devlet ile giriş yapın.");
      EXPECT_EQ(page(portal, "page/vatandas_dosya_sorgula.jsp").error_text(),
                portal == "vatandas" ? "Önce e-Devlet ile giriş yapın." : "İzin verilmeyen portal isteği: page/vatandas_dosya_sorgula.jsp");
      EXPECT_EQ(server.request_count(), before);
    }
  }
  // A page that is the e-Devlet login page drops the session too.
  sign_in("vatandas", vatandas);
  vatandas.script("/main/jsp/vatandas/page/vatandas_dosya_sorgula.jsp", {PortalReply::html(edevlet_page)});
  EXPECT_EQ(page("vatandas", "page/vatandas_dosya_sorgula.jsp").error_text(), ended);
  EXPECT_FALSE(status("vatandas"));
}

TEST_F(PortalForward, OneLockServesAllPortals) {
  sign_in("vatandas", vatandas);
  sign_in("bilirkisi", bilirkisi);
  std::atomic<bool> release{false};
  vatandas.server().on("POST", "/main/jsp/vatandas/dosya_taraf_bilgileri_brd.ajx",
                       [&](const testing::RawRequest&, testing::Exchange& ex) {
                         for (int i = 0; i < 2000 && !release && !ex.stopping(); ++i) ex.pause(10ms);
                         ex.reply(200, "taraflar", {{"Content-Type", "text/plain"}});
                       });
  bilirkisi.script("/bilirkisi_is_listesi.ajx", {PortalReply::json("[]")});
  auto slow = std::async(std::launch::async, [&] { return call("vatandas", "dosya_taraf_bilgileri_brd.ajx"); });
  ASSERT_TRUE(vatandas.server().wait_for_requests(1));
  auto other = std::async(std::launch::async, [&] { return call("bilirkisi", "bilirkisi_is_listesi.ajx"); });
  ASSERT_TRUE(eventually([&] { return h().state().portals.waiting() == 1; }));
  auto asked = std::async(std::launch::async, [&] { return status("bilirkisi"); });
  ASSERT_TRUE(eventually([&] { return h().state().portals.waiting() == 2; }));
  // Neither has reached its portal while the first request runs.
  EXPECT_EQ(bilirkisi.request_count(), 0u);
  release = true;
  EXPECT_EQ(slow.get().value, Json("taraflar"));
  EXPECT_TRUE(other.get().ok());
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(bilirkisi.request_count(), 1u);
}

TEST_F(PortalForward, AnExpertDownloadIsFiledUnderItsPortal) {
  sign_in("bilirkisi", bilirkisi);
  const std::string pdf = "%PDF-1.4\n% rapor\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";
  bilirkisi.script("/download_document_brd.uyap", {PortalReply::typed(pdf, "application/pdf")});
  const CallResult r = download("bilirkisi", "download_document_brd.uyap", Json::array({Json::array({"evrakId", "5 6"}), Json::array({"dosyaId", "7"})}));
  ASSERT_TRUE(r.ok()) << r.error_text();
  const fs::path stored = r.value.get<std::string>();
  EXPECT_TRUE(stored.is_absolute());
  EXPECT_EQ(stored.parent_path(), home() / "Downloads" / "Ayşe Yılmaz" / "BİLİRKİŞİ PORTAL" / "2025-12 Esas");
  EXPECT_EQ(testing::slurp(stored), pdf);
  auto sent = bilirkisi.requests_to("/download_document_brd.uyap");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].query, "evrakId=5+6&dosyaId=7");
  EXPECT_EQ(sent[0].header("Cookie"), "JSESSIONID=S-bilirkisi");

  // The fifth download within the portal's window waits, telling the interface first.
  EXPECT_TRUE(h().app().events().empty());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(download("bilirkisi", "download_document_brd.uyap").ok());
  std::vector<Json> waits;
  for (const auto& [name, payload] : h().app().events())
    if (name == "uyap-wait") waits.push_back(payload);
  ASSERT_EQ(waits.size(), 1u);
  std::chrono::nanoseconds window_wait{0};
  for (auto slept : clock->sleeps()) window_wait = std::max(window_wait, slept);
  EXPECT_GT(window_wait, 15s);
  EXPECT_EQ(waits[0], Json(static_cast<std::uint64_t>(std::llround(std::chrono::duration<double>(window_wait).count()))));
  EXPECT_TRUE(waits[0].is_number_unsigned());

  // An HTML page instead of the document is never filed.
  bilirkisi.script("/download_document_brd.uyap", {PortalReply::html(edevlet_page)});
  EXPECT_EQ(download("bilirkisi", "download_document_brd.uyap").error_text(),
            "UYAP oturumu sona erdi. Lütfen yeniden giriş yapın.");
  EXPECT_FALSE(status("bilirkisi"));
}

}  // namespace
}  // namespace zelvo::app
