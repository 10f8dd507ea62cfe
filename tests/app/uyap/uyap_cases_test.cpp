// The UYAP case and download commands through the command layer against the
// fake portal: the filter read as an argument, documents filed in the store
// and queued for reading, the `uyap-wait` event, and the client's lock
// released while a document is filed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app_state.h"
#include "base/folders.h"
#include "documents/store.h"
#include "fakes/fake_uyap_portal.h"
#include "fakes/test_env.h"
#include "fakes/virtual_clock.h"
#include "harness/harness.h"
#include "background_reading.h"
#include "uyap/uyap.h"

namespace zelvo::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeUyapPortal;
using testing::Harness;
using testing::PortalDocument;
using testing::PortalReply;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

PortalDocument bytes_document(std::string bytes) {
  PortalDocument d;
  d.bytes = std::move(bytes);
  return d;
}

class UyapCaseCommands : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value(), &log_dir_value()}) f->reset_for_testing();
    ocr_dir_value().set(root() / "ocr");
    metin_dir_value().set(root() / "metin");
    log_dir_value().set(root() / "log");
    fs::create_directories(root() / "log");
    h_ = std::make_unique<Harness>();
    auto made = uyap::new_uyap_client(portal.base_url());
    ASSERT_TRUE(made.has_value()) << made.error();
    made->clock = clock;
    made->random = [](std::uint64_t low, std::uint64_t) { return low; };
    made->logged_in = true;
    *h().state().uyap_client.lock() = std::make_shared<uyap::UyapClient>(std::move(*made));
  }
  void TearDown() override {
    EXPECT_TRUE(testing::eventually(
        [&] {
          forget_interface_requests(h().state());
          return h().state().reading_queued.lock()->empty();
        },
        std::chrono::seconds(20)));
    h_.reset();
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value(), &log_dir_value()}) f->reset_for_testing();
    TempHome::TearDown();
  }

  Harness& h() { return *h_; }
  template <class F>
  auto with_client(F work) {
    auto guard = h().state().uyap_client.lock();
    return work(**guard);
  }
  Json label(std::string case_name = "2024/15 Esas") {
    return Json{{"case", std::move(case_name)}, {"date", "05.06.2024"}, {"kind", "Karar"}};
  }
  testing::CallResult download(std::string document, Json l) {
    return h().invoke("uyap_download", Json{{"caseId", "D1"}, {"documentId", std::move(document)}, {"label", l}});
  }
  std::vector<fs::path> stored_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home() / "Downloads", ec); !ec && it != fs::end(it);
         it.increment(ec))
      if (it->is_regular_file()) out.push_back(it->path());
    return out;
  }
  std::vector<Json> waits() {
    std::vector<Json> out;
    for (const auto& [event, payload] : h().app().events())
      if (event == "uyap-wait") out.push_back(payload);
    return out;
  }

  FakeUyapPortal portal;
  std::shared_ptr<testing::VirtualClock> clock = std::make_shared<testing::VirtualClock>();
  std::unique_ptr<Harness> h_;
};

TEST_F(UyapCaseCommands, TheFilterIsReadAsAnArgument) {
  struct Case {
    Json filter;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {Json{{"unit_type", "0920"}}, "missing field `category`"},
      {Json{{"category", "1"}, {"unit_type", "0920"}, {"party", Json{{"kind", "sirket"}}}},
       "unknown variant `sirket`, expected `person` or `institution`"},
      {Json{{"category", "1"}, {"unit_type", "0920"}, {"year", "2024"}}, "invalid type: string \"2024\", expected u32"},
      {Json{{"category", "1"}, {"unit_type", "0920"}, {"state", 300}}, "invalid value: number 300, expected u8"},
  };
  for (const auto& c : cases) {
    auto r = h().invoke("uyap_search", Json{{"filter", c.filter}});
    EXPECT_EQ(r.error_text(), "invalid args `filter` for command `uyap_search`: " + c.reason);
  }
  // A valid filter that breaks a rule is the rule's sentence.
  auto r = h().invoke("uyap_search", Json{{"filter", Json{{"category", "1"}, {"unit_type", "92"}}}});
  EXPECT_EQ(r.error_text(), "Yargı türü ve yargı birimi seçin.");
  EXPECT_EQ(portal.request_count(), 0u);

  portal.script("/search_phrase_detayli.ajx", {PortalReply::json(R"([{"dosyaNo":"2024/15"}])")});
  r = h().invoke("uyap_search", Json{{"filter", Json{{"category", "1"}, {"unit_type", "0920"}, {"state", 0}}}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, Json::parse(R"([{"dosyaNo":"2024/15"}])"));
}

TEST_F(UyapCaseCommands, ADocumentIsFiledAsUyapAndQueuedForReading) {
  struct Case {
    std::optional<std::string> mime;
    std::string document;
  };
  const std::vector<Case> cases = {{"application/jasperreport", "e1"}, {std::nullopt, "e2"}};
  for (const auto& c : cases) {
    PortalDocument d;
    d.bytes = "büyülü baytlar yok";  // no PDF magic
    d.mime_type = c.mime;
    d.content_type = "application/octet-stream";
    portal.set_document(c.document, d);
    const Json l = label("Dosya " + c.document);
    auto r = download(c.document, l);
    ASSERT_TRUE(r.ok()) << r.error_text();
    const fs::path stored = r.value.get<std::string>();
    auto parsed = documents::parse_document_label(l);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(stored.parent_path(), documents::case_folder_path(home() / "Downloads", "UYAP", *parsed));
    EXPECT_EQ(stored.extension(), ".pdf");
    EXPECT_EQ(testing::slurp(stored), "büyülü baytlar yok");
    EXPECT_NE(testing::slurp(stored.parent_path() / "VadriZelvo" / "Evraklar.md").find(stored.string()),
              std::string::npos);
  }
  // Both went to the background reader, which asks the interface to read them.
  ASSERT_TRUE(testing::eventually([&] { return h().state().pdf_requests.lock()->size() == 2; }));
  EXPECT_TRUE(with_client([](uyap::UyapClient& c) { return static_cast<bool>(c.wait_notifier); }));
}

TEST_F(UyapCaseCommands, AWaitReachesTheInterfaceAsABareNumber) {
  portal.set_document("e1", bytes_document("%PDF-1.4"));
  with_client([&](uyap::UyapClient& c) {
    const auto now = clock->steady();
    c.recent_downloads = {now - 4000ms, now, now, now};
    return 0;
  });
  auto r = download("e1", label());
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(waits().size(), 1u);
  EXPECT_TRUE(waits()[0].is_number_unsigned());
  EXPECT_EQ(waits()[0], Json(17));  // 21 s, less the 4 s the oldest download is old
  // The notifier stays for the next download of the run.
  with_client([&](uyap::UyapClient& c) {
    c.wait_notifier(3);
    return 0;
  });
  EXPECT_EQ(waits().back(), Json(3));
}

TEST_F(UyapCaseCommands, AFailedDownloadLeavesNoFile) {
  portal.script("/download_document_brd.uyap",
                {PortalReply::typed("<html>Bakım</html>", "text/html; charset=UTF-8")});
  portal.set_document("e1", bytes_document("%PDF"));
  EXPECT_EQ(download("e1", label()).error_text(), "UYAP beklenmeyen bir yanıt verdi: Bakım");
  portal.script("/download_document_brd.uyap", {PortalReply::json(R"({"error":"Evrak silinmiş"})")});
  EXPECT_EQ(download("e1", label()).error_text(), "UYAP: Evrak silinmiş");
  EXPECT_THAT(stored_files(), IsEmpty());
}

// The download is held after its document is in the store, where it queues
// the document for reading: the test holds the reading queue. The status is
// answered meanwhile, which it could not be were the filing done under the
// client's lock; the download then ends as usual once the queue is let go.
TEST_F(UyapCaseCommands, StatusAnswersWhileADocumentIsFiled) {
  portal.set_document("e1", bytes_document("%PDF-1.4 ilk"));
  const auto documents = [&] {
    std::vector<fs::path> out;
    for (auto& f : stored_files())
      if (f.extension() == ".pdf") out.push_back(f);
    return out;
  };
  std::future<testing::CallResult> filed;
  {
    auto queue = h().state().reading_queued.lock();
    filed = std::async(std::launch::async, [&] { return download("e1", label()); });
    ASSERT_TRUE(testing::eventually([&] { return documents().size() == 1; })) << "nothing was filed";

    auto status = h().invoke("uyap_status", Json::object(), std::chrono::seconds(20));
    EXPECT_TRUE(status.ok()) << status.error_text();
    EXPECT_EQ(status.value, Json(true));
    // The download still waits for the queue this test holds.
    EXPECT_EQ(filed.wait_for(0s), std::future_status::timeout);
  }
  const auto r = filed.get();
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(documents(), (std::vector<fs::path>{fs::path(r.value.get<std::string>())}));
}

}  // namespace
}  // namespace zelvo::app
