// Background reading against a fake interface: a peer thread that watches the
// events of the headless harness and answers them as the page would.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/folders.h"
#include "documents/cache.h"
#include "documents/listing.h"
#include "documents/page_images.h"
#include "documents/reading.h"
#include "documents/text.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "background_reading.h"

namespace zelvo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::put;
using testing::slurp;

constexpr std::string_view kTurkish = "İıŞşĞğÜüÖöÇç";

fs::path image_fixture(const std::string& name) { return fs::path(ZELVO_IMAGE_FIXTURES) / name; }

// Watches the harness's events from a thread of its own and hands each new one
// to `on_event` (which may call commands). Bounded: it stops with the test.
class FakePage {
 public:
  using Handler = std::function<void(const std::string& name, const Json& payload)>;
  // Only events sent from now on are answered.
  FakePage(testing::Harness& h, Handler on_event)
      : h_(h), on_event_(std::move(on_event)), seen_(h.app().events().size()) {
    thread_ = std::thread([this] { loop(); });
  }
  ~FakePage() {
    stop_ = true;
    thread_.join();
  }

 private:
  void loop() {
    std::size_t seen = seen_;
    while (!stop_) {
      const auto events = h_.app().events();
      for (; seen < events.size(); ++seen) on_event_(events[seen].first, events[seen].second);
      std::this_thread::sleep_for(1ms);
    }
  }
  testing::Harness& h_;
  Handler on_event_;
  std::size_t seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Reading : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value(), &log_dir_value()}) f->reset_for_testing();
    ocr_dir_value().set(root() / "ocr");
    metin_dir_value().set(root() / "metin");
    log_dir_value().set(root() / "log");
    fs::create_directories(root() / "log");
    tune(8, 1min);
  }
  void TearDown() override {
    documents::set_reading_tuning({});
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value(), &log_dir_value()}) f->reset_for_testing();
    TempHome::TearDown();
  }
  static void tune(std::optional<unsigned> threads, std::chrono::nanoseconds minute) {
    documents::ReadingTuning t;
    t.minute = minute;
    t.hardware_threads = [threads] { return threads; };
    documents::set_reading_tuning(std::move(t));
  }
  // Waits (bounded) until no document is queued any more.
  void wait_idle() {
    EXPECT_TRUE(testing::eventually([&] { return h.state().reading_queued.lock()->empty(); }, 20s))
        << "reading did not finish";
  }
  void queue(const std::vector<fs::path>& paths) { start_text_reading(h.app_ref(), h.state(), paths); }
  fs::path broken_pdf(const std::string& name = "dilekçe.pdf") {
    const fs::path p = home() / name;
    put(p, "%PDF-1.4\nbozuk\n");
    return p;
  }
  std::vector<std::pair<std::string, Json>> events_named(std::string_view name) {
    std::vector<std::pair<std::string, Json>> out;
    for (auto& e : h.app().events())
      if (e.first == name) out.push_back(e);
    return out;
  }
  std::string log_text() { return slurp(root() / "log" / "zelvo.log"); }
  fs::path failed_record(const fs::path& doc) {
    return fs::path(*documents::text_cache_file(doc)).replace_extension("failed");
  }
  // The first reader's reason as the status sentence shows it.
  static std::string first_reason(const fs::path& doc) {
    auto r = documents::read_document_text(doc);
    std::string reason = r ? std::string(documents::msg::kSomePagesImages) : r.error();
    return std::string(documents::without_trailing_dots(reason));
  }

  testing::Harness h;
};

std::uint64_t id_of(const Json& payload) { return payload.at("id").get<std::uint64_t>(); }

TEST_F(Reading, RequestsForgottenByANewPageEndAtOnce) {
  const fs::path doc = broken_pdf();
  queue({doc});
  ASSERT_TRUE(testing::eventually([&] { return !events_named("pdf-request").empty(); }));
  // The 40-"minute" limit is 40 real minutes here: only the reload can end the wait.
  forget_interface_requests(h.state());
  wait_idle();
  EXPECT_TRUE(h.state().pending_ocr.lock()->empty());
  EXPECT_FALSE(fs::exists(failed_record(doc)));
  // Queued again, the document is asked for again.
  queue({doc});
  ASSERT_TRUE(testing::eventually([&] { return events_named("pdf-request").size() == 2; }));
  forget_interface_requests(h.state());
  wait_idle();
}

TEST_F(Reading, PdfReadByTheInterface) {
  const fs::path doc = broken_pdf();
  const std::string reason = first_reason(doc);
  std::atomic<bool> fetched_ok{false};
  FakePage page(h, [&](const std::string& name, const Json& p) {
    if (name != "pdf-request") return;
    auto bytes = h.invoke("pdf_bytes", {{"id", id_of(p)}});
    fetched_ok = bytes.kind == testing::CallResult::Kind::bytes &&
                 std::string(bytes.bytes.begin(), bytes.bytes.end()) == slurp(doc);
    EXPECT_TRUE(h.invoke("ocr_done", {{"id", id_of(p)}, {"text", kTurkish}}).ok());
  });
  queue({doc});
  wait_idle();
  EXPECT_TRUE(fetched_ok);
  const auto events = h.app().events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "doc-status");
  EXPECT_EQ(events[0].second.dump(),
            Json({{"ok", true},
                  {"message", "«dilekçe.pdf»: " + reason +
                                  ". Yedek PDF aracıyla ve metin tanımayla okunuyor; sohbet bu sırada sürebilir."}})
                .dump());
  EXPECT_EQ(events[1].first, "pdf-request");
  EXPECT_EQ(events[1].second.dump(), R"({"id":0})");
  EXPECT_EQ(events[2].second.dump(), Json({{"ok", true}, {"message", "«dilekçe.pdf» okundu."}}).dump());
  EXPECT_EQ(documents::cached_ocr_text(doc), kTurkish);
  EXPECT_FALSE(fs::exists(*documents::text_copy_path(doc)));
  EXPECT_NE(log_text().find("[pdf] dilekçe.pdf: ilk PDF aracı yetmedi (" + reason + "); yedek PDF aracıyla okunuyor."),
            std::string::npos);
  EXPECT_NE(log_text().find("[pdf] dilekçe.pdf: yedek PDF aracıyla okundu."), std::string::npos);
  // The request has ended: its id no longer gives the bytes, and late replies change nothing.
  EXPECT_EQ(h.invoke("pdf_bytes", {{"id", 0}}).error_text(), "Bu PDF artık okunmuyor.");
  EXPECT_EQ(h.invoke("ocr_done", {{"id", 0}, {"text", "geç"}}).value, Json(nullptr));
  EXPECT_EQ(h.invoke("ocr_done", {{"id", 999}}).value, Json(nullptr));
  EXPECT_EQ(documents::cached_ocr_text(doc), kTurkish);
  // Read once: queueing it again finds it done.
  queue({doc});
  wait_idle();
  EXPECT_EQ(h.app().events().size(), 3u);
}

struct ReplyCase {
  const char* label;
  Json reply;                // the ocr_done fields besides id; null: never answered
  const char* stored_text;   // nullptr: nothing stored
  const char* record;        // the failure record, nullptr: none
  const char* shown;         // the reason in the status sentence
};

TEST_F(Reading, PdfReplies) {
  const ReplyCase cases[] = {
      {"text and error", Json{{"text", kTurkish}, {"error", "yok sayılır"}}, kTurkish.data(), nullptr, nullptr},
      {"empty text", Json{{"text", ""}}, "", nullptr, nullptr},
      {"error", Json{{"error", "Sayfa bozuk..."}}, nullptr, "Sayfa bozuk...", "Sayfa bozuk"},
      {"neither", Json{{"text", nullptr}, {"error", nullptr}}, nullptr, "Metin tanınamadı.", "Metin tanınamadı"},
      {"never", Json(nullptr), nullptr, "Metin tanıma 40 dakikada bitmedi.", "Metin tanıma 40 dakikada bitmedi"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tune(8, c.reply.is_null() ? std::chrono::nanoseconds(2ms) : std::chrono::nanoseconds(1min));  // 40 "minutes": 80 ms
    const fs::path doc = broken_pdf("belge" + std::to_string(n++) + ".pdf");
    const std::size_t before = h.app().events().size();
    {
      FakePage page(h, [&](const std::string& name, const Json& p) {
        if (name != "pdf-request" || c.reply.is_null()) return;
        Json args = c.reply;
        args["id"] = id_of(p);
        h.invoke("ocr_done", args);
      });
      queue({doc});
      wait_idle();
    }
    EXPECT_EQ(documents::cached_ocr_text(doc), c.stored_text ? std::optional<std::string>(c.stored_text) : std::nullopt);
    if (c.record) {
      EXPECT_EQ(slurp(failed_record(doc)), c.record);
      const auto last = h.app().events().back();
      EXPECT_EQ(last.first, "doc-status");
      EXPECT_EQ(last.second.dump(),
                Json({{"ok", false},
                      {"message", "«" + doc.filename().string() + "» çözülemedi (" + c.shown +
                                      "); yapay zekâya devrediliyor. O da açamazsa size söyleyecek."}})
                    .dump());
      EXPECT_NE(log_text().find(doc.filename().string() + ": yedek PDF aracı da okuyamadı (" + c.shown +
                                "); yapay zekâya devredildi."),
                std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(failed_record(doc)));
    }
    EXPECT_EQ(h.app().events().size() - before, 3u);
    EXPECT_TRUE(h.state().pending_ocr.lock()->empty());
    EXPECT_TRUE(h.state().pdf_requests.lock()->empty());
    EXPECT_TRUE(h.state().reading_now.lock()->empty());
  }
}

// A file that changes while it is read (still being copied, replaced by a
// newer download) gets neither the text nor the failure of the bytes that were
// read: the new file is read afresh when it is queued again.
TEST_F(Reading, AFileChangedWhileReadRecordsNothingForItsNewBytes) {
  const struct {
    const char* label;
    Json reply;
  } cases[] = {{"text", Json{{"text", kTurkish}}}, {"error", Json{{"error", "Sayfa bozuk."}}}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path doc = broken_pdf("degisen" + std::to_string(n++) + ".pdf");
    {
      FakePage page(h, [&](const std::string& name, const Json& p) {
        if (name != "pdf-request") return;
        put(doc, "%PDF-1.4\nbozuk, ama artık daha uzun\n");
        Json args = c.reply;
        args["id"] = id_of(p);
        h.invoke("ocr_done", args);
      });
      queue({doc});
      wait_idle();
    }
    EXPECT_EQ(documents::cached_ocr_text(doc), std::nullopt);
    EXPECT_FALSE(fs::exists(failed_record(doc)));
    EXPECT_TRUE(documents::pdf_needs_reading(doc));
  }
}

TEST_F(Reading, TransientFailuresLeaveNoRecord) {
  const fs::path doc = broken_pdf();
  // 1. The event cannot be sent.
  std::atomic<bool> refuse{true};
  documents::ReadingContext ctx = reading_context(h.app_ref(), h.state());
  ctx.emit = [&, inner = ctx.emit](std::string_view event, const Json& payload) -> Result<void> {
    if (event == "pdf-request" && refuse) return fail("pencere yok");
    return inner(event, payload);
  };
  documents::start_text_reading(ctx, {doc});
  wait_idle();
  EXPECT_FALSE(fs::exists(failed_record(doc)));
  EXPECT_EQ(events_named("doc-status").back().second.at("ok"), false);
  EXPECT_NE(events_named("doc-status").back().second.at("message").get<std::string>().find("(pencere yok)"),
            std::string::npos);
  EXPECT_TRUE(h.state().pending_ocr.lock()->empty());

  // 2. The reply channel closes without an answer.
  {
    FakePage page(h, [&](const std::string& name, const Json& p) {
      if (name == "pdf-request") h.state().pending_ocr.lock()->erase(id_of(p));
    });
    queue({doc});
    wait_idle();
  }
  EXPECT_FALSE(fs::exists(failed_record(doc)));
  EXPECT_NE(events_named("doc-status").back().second.at("message").get<std::string>().find(
                "(Metin tanıma yarıda kaldı)"),
            std::string::npos);

  // 3. The text cannot be stored: its cache file's name is taken by a folder.
  const fs::path txt = *documents::text_cache_file(doc);
  fs::create_directories(txt / "engel");
  {
    FakePage page(h, [&](const std::string& name, const Json& p) {
      if (name == "pdf-request") h.invoke("ocr_done", {{"id", id_of(p)}, {"text", kTurkish}});
    });
    queue({doc});
    wait_idle();
  }
  EXPECT_FALSE(fs::exists(failed_record(doc)));
  EXPECT_EQ(events_named("doc-status").back().second.at("ok"), false);

  // Each time the document was read again; now it succeeds.
  fs::remove_all(txt);
  {
    FakePage page(h, [&](const std::string& name, const Json& p) {
      if (name == "pdf-request") h.invoke("ocr_done", {{"id", id_of(p)}, {"text", kTurkish}});
    });
    queue({doc});
    wait_idle();
  }
  // The first request never went out; the three after it did.
  EXPECT_EQ(events_named("pdf-request").size(), 3u);
  EXPECT_EQ(documents::cached_ocr_text(doc), kTurkish);
  EXPECT_TRUE(h.state().reading_now.lock()->empty());
}

TEST_F(Reading, QueueingTakesOnlyNewPdfsAndTiffs) {
  const fs::path doc = broken_pdf();
  const fs::path docx = home() / "dilekçe.docx";
  put(docx, "PK");
  const fs::path done = home() / "okunmuş.pdf";
  put(done, "%PDF-1.4\nbozuk\n");
  ASSERT_TRUE(documents::save_ocr_text(done, "hazır"));
  std::atomic<int> requests{0};
  std::atomic<bool> release{false};
  FakePage page(h, [&](const std::string& name, const Json& p) {
    if (name != "pdf-request") return;
    ++requests;
    // While the PDF is being read, queueing it again does nothing.
    EXPECT_TRUE(h.state().reading_now.lock()->contains(doc));
    queue({doc, docx});
    EXPECT_EQ(h.state().reading_queued.lock()->size(), 1u);
    release = true;
    h.invoke("ocr_done", {{"id", id_of(p)}, {"text", "metin"}});
  });
  queue({docx, done, doc});
  wait_idle();
  EXPECT_TRUE(release);
  EXPECT_EQ(requests, 1);
  // The cached PDF was skipped without any event; the DOCX was never taken.
  EXPECT_EQ(events_named("doc-status").size(), 2u);
  EXPECT_EQ(documents::cached_ocr_text(done), "hazır");
}

TEST_F(Reading, DownloadsQueueTheStoredDocument) {
  const fs::path doc = broken_pdf();
  FakePage page(h, [&](const std::string& name, const Json& p) {
    if (name == "pdf-request") h.invoke("ocr_done", {{"id", id_of(p)}, {"text", kTurkish}});
  });
  reading_queue(h.app_ref(), h.state())(doc);
  wait_idle();
  EXPECT_EQ(documents::cached_ocr_text(doc), kTurkish);
}

TEST_F(Reading, TiffPagesAnsweredOutOfOrderAreStoredInOrder) {
  const fs::path doc = home() / "tebligat.tif";
  fs::copy_file(image_fixture("three.tif"), doc);
  std::mutex m;
  std::vector<Json> asked;
  FakePage page(h, [&](const std::string& name, const Json& p) {
    if (name != "ocr-request") return;
    std::vector<Json> all;
    {
      std::lock_guard l(m);
      asked.push_back(p);
      if (asked.size() < 3) return;
      all = asked;
    }
    // Answer the last page first; the middle page fails, the last is white space around text.
    h.invoke("ocr_done", {{"id", id_of(all[2])}, {"text", "  üçüncü\n"}});
    h.invoke("ocr_done", {{"id", id_of(all[1])}, {"error", "okunamadı"}});
    h.invoke("ocr_done", {{"id", id_of(all[0])}, {"text", kTurkish}});
  });
  queue({doc});
  wait_idle();
  ASSERT_EQ(asked.size(), 3u);
  const auto folder = *documents::page_image_dir(doc);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(asked[i].begin().key(), "id");
    EXPECT_EQ(asked[i].at("png"), documents::base64_encode(slurp(documents::page_image_file(folder, i + 1))));
  }
  EXPECT_EQ(documents::cached_ocr_text(doc),
            "--- [Sayfa 1/3] ---\n" + std::string(kTurkish) +
                "\n\n--- [Sayfa 2/3 — metin okunamadı, görsel inceleme için view_document_page kullanın] ---"
                "\n\n--- [Sayfa 3/3] ---\nüçüncü");
  EXPECT_TRUE(events_named("doc-status").empty());
  EXPECT_EQ(log_text().find("tebligat"), std::string::npos);
  EXPECT_FALSE(fs::exists(failed_record(doc)));
}

TEST_F(Reading, TiffWithoutAnyTextStoresNothing) {
  tune(8, 20ms);  // a page waits 60 ms: room for the first answer on a loaded machine
  const fs::path doc = home() / "boş.tif";
  fs::copy_file(image_fixture("three.tif"), doc);
  std::atomic<int> n{0};
  FakePage page(h, [&](const std::string& name, const Json& p) {
    if (name != "ocr-request") return;
    if (n++ == 0) h.invoke("ocr_done", {{"id", id_of(p)}, {"error", "yok"}});  // the others time out
  });
  queue({doc});
  wait_idle();
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(documents::cached_ocr_text(doc));
  EXPECT_FALSE(fs::exists(failed_record(doc)));
  EXPECT_EQ(documents::page_image_count(doc), 3u);
}

// A TIFF that cannot be decoded keeps its reason, like a failed PDF: its text
// then says why there is none instead of "still being read" for ever.
TEST_F(Reading, UndecodableTiffRecordsItsFailure) {
  const std::string whole = slurp(image_fixture("three.tif"));
  struct Case {
    std::string name, bytes, reason;
  };
  const Case cases[] = {
      {"bozuk_baslik.tif", std::string("II*\0bozuk", 9), "Taranmış evrak açılamadı: "},
      {"yarim.tif", whole.substr(0, whole.size() / 2), "Taranmış evrak açılamadı: "},
      {"16bit.tif", slurp(image_fixture("gray16.tif")), "Taranmış evrakın renk biçimi desteklenmiyor."},
  };
  const std::size_t before = h.app().events().size();
  for (const auto& c : cases) {
    const fs::path doc = home() / c.name;
    put(doc, c.bytes);
    ASSERT_EQ(documents::read_document_text(doc).error(), documents::msg::kScanNotRead) << c.name;
    queue({doc});
    wait_idle();
    ASSERT_TRUE(fs::exists(failed_record(doc))) << c.name;
    const std::string reason = slurp(failed_record(doc));
    EXPECT_TRUE(reason.starts_with(c.reason)) << c.name << ": " << reason;
    const std::string shown(documents::without_trailing_dots(reason));
    EXPECT_EQ(documents::read_document_text(doc).error(),
              fmt::format(fmt::runtime(documents::msg::kScanFailed), shown)) << c.name;
    EXPECT_FALSE(documents::cached_ocr_text(doc));
    EXPECT_EQ(documents::page_image_count(doc), 0u);
  }
  // Nothing is asked of the interface or told to it; queued again, the record stands.
  EXPECT_EQ(h.app().events().size(), before);
  const fs::path again = home() / "16bit.tif";
  fs::remove(failed_record(again));
  put(failed_record(again), "önceki sebep");
  queue({again});
  wait_idle();
  EXPECT_EQ(slurp(failed_record(again)), "önceki sebep");
  EXPECT_EQ(documents::read_document_text(again).error(), "Bu evrak taranmış bir görüntü ve çözülemedi (önceki sebep).");
}

TEST(PageWindow, FromHardwareThreads) {
  EXPECT_EQ(documents::page_request_window(std::nullopt), 1u);
  const std::pair<unsigned, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {8, 4}, {64, 4}};
  for (const auto& [n, window] : cases) EXPECT_EQ(documents::page_request_window(n), window) << n;
}

TEST_F(Reading, OutstandingPagesStayWithinTheWindow) {
  for (const auto& [threads, window] : {std::pair{1u, 1u}, {2u, 1u}, {3u, 2u}, {8u, 4u}}) {
    SCOPED_TRACE(threads);
    tune(threads, 1min);
    const fs::path doc = home() / ("on_" + std::to_string(threads) + ".tif");
    fs::copy_file(image_fixture("ten.tif"), doc);
    std::mutex m;
    std::vector<std::uint64_t> ids;
    std::size_t most = 0;
    FakePage page(h, [&](const std::string& name, const Json& p) {
      if (name != "ocr-request") return;
      std::vector<std::uint64_t> answer;
      {
        std::lock_guard l(m);
        ids.push_back(id_of(p));
        most = std::max(most, h.state().pending_ocr.lock()->size());
        // Answer in reverse whenever the window is full (or the document is done).
        if (ids.size() % window == 0 || ids.size() == 10) {
          const std::size_t from = ids.size() - (ids.size() % window == 0 ? window : ids.size() % window);
          answer.assign(ids.rbegin(), ids.rbegin() + static_cast<std::ptrdiff_t>(ids.size() - from));
        }
      }
      for (auto id : answer) h.invoke("ocr_done", {{"id", id}, {"text", "s" + std::to_string(id)}});
    });
    queue({doc});
    wait_idle();
    ASSERT_EQ(ids.size(), 10u);
    EXPECT_EQ(most, window);
    const std::string text = *documents::cached_ocr_text(doc);
    for (std::size_t i = 0; i < 10; ++i) {
      const std::string block = "--- [Sayfa " + std::to_string(i + 1) + "/10] ---\ns" + std::to_string(ids[i]);
      EXPECT_NE(text.find(block), std::string::npos) << block;
      if (i) {
        EXPECT_LT(text.find("s" + std::to_string(ids[i - 1])), text.find(block));
      }
    }
  }
}

TEST_F(Reading, AnEarlierPageHoldsBackTheNext) {
  // Window 4: pages 2–4 answered, page 1 never; page 5 is asked only once page 1 has run out of time.
  tune(8, 100ms);  // a page waits 300 ms
  const fs::path doc = home() / "sıra.tif";
  fs::copy_file(image_fixture("ten.tif"), doc);
  std::mutex m;
  std::vector<std::uint64_t> ids;
  std::atomic<bool> first_pending_at_fifth{true};
  FakePage page(h, [&](const std::string& name, const Json& p) {
    if (name != "ocr-request") return;
    std::size_t count;
    {
      std::lock_guard l(m);
      ids.push_back(id_of(p));
      count = ids.size();
      if (count == 5) first_pending_at_fifth = h.state().pending_ocr.lock()->contains(ids[0]);
    }
    if (count >= 2) h.invoke("ocr_done", {{"id", id_of(p)}, {"text", "sayfa"}});
  });
  queue({doc});
  wait_idle();
  ASSERT_EQ(ids.size(), 10u);
  EXPECT_FALSE(first_pending_at_fifth);
  const std::string text = *documents::cached_ocr_text(doc);
  EXPECT_TRUE(text.starts_with("--- [Sayfa 1/10 — metin okunamadı")) << text;
  EXPECT_NE(text.find("--- [Sayfa 10/10] ---\nsayfa"), std::string::npos);
}

TEST_F(Reading, RequestIdsStartAtZeroAndAreShared) {
  EXPECT_EQ(h.state().draw_request_id(), 0u);
  EXPECT_EQ(h.state().draw_request_id(), 1u);
}

}  // namespace
}  // namespace zelvo::app
