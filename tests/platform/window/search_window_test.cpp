// The quick search, the document reader and the downloaded documents in the
// real window with the real backend, on a home folder seeded as a ready
// computer (signed in, its AI verified) whose vendor service is a loopback
// fake: a keyword search reaches the research server and opens its hit in
// the reader at the ranked mark, "Word" writes a document that python3's
// zipfile reads, and a document filed into the store is listed and attached
// to a new chat. Pictures of the screens are kept.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "base/process.h"
#include "desktop.h"
#include "fakes/fake_vendor.h"
#include "fakes/loopback_server.h"
#include "fakes/test_env.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDocumentId = "y3-2023-12";
constexpr const char* kTitle = "Yargıtay 3. Hukuk Dairesi, 2023/12 E., 2024/7 K.";

// The research server's text answer of a decision search.
constexpr const char* kResearchText =
    "Toplam 1 karar bulundu.\n"
    "1. Yargıtay 3. Hukuk Dairesi, 2023/12 E., 2024/7 K.\n"
    "document_id: y3-2023-12 \xC2\xB7 source: Yargıtay\n"
    "Kira bedelinin tespitinde hakkaniyet indirimi uygulanır.\n";

// The text python3's zipfile reads out of a Word file's body, tags left out.
std::string docx_text(const fs::path& docx) {
  ProcessOptions options;
  options.argv = {"python3", "-c",
                  "import sys, zipfile, re; x = zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode('utf-8');"
                  " sys.stdout.write(re.sub(r'<[^>]+>', '', x))",
                  docx.string()};
  auto out = run_and_capture(options, {}, 30s);
  if (!out) return "python3: " + out.error();
  if (!out->status.success()) return "python3 failed: " + out->err;
  return out->out;
}

class SearchWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    desktop_ = Desktop::start(why);
    if (!desktop_) GTEST_SKIP() << "no X display for the window tests: " << why;
    ai_.on("GET", "/v1/models", [](const RawRequest&, Exchange& ex) {
      ex.reply_json(200, R"({"object":"list","data":[{"id":"yerel-model"}]})");
    });
    {
      auto l = vendor_.lock();
      vendor_.mcp_results["search_decisions"] = Json{{"content", Json::array({Json{{"type", "text"}, {"text", kResearchText}}})}};
      // Three marks; the service ranks the second first.
      vendor_.documents[fmt::format("decisions/{}", kDocumentId)] = Json{
          {"title", kTitle},
          {"html", "<p>Davacı <mark>kira</mark> bedelinin <mark data-rank=\"1\">kira tespit</mark> davasıyla belirlenmesini istemiştir.</p>"
                   "<p>Bilirkişi emsal <mark>kira</mark> bedellerini esas almış, hakkaniyet indirimi uygulamamıştır.</p>"},
          {"markdown", "Davacı kira bedelinin kira tespit davasıyla belirlenmesini istemiştir.\n\nBilirkişi emsal kira bedellerini esas almıştır."},
          {"marks", 3},
          {"anchor", "kira tespit"},
      };
    }
    ::setenv("ZELVO_BASE_URL", vendor_.base_url().c_str(), 1);
    fs::create_directories(desktop_->support_dir());
    std::ofstream(desktop_->support_dir() / "settings.json") << dump_json(Json{
        {"provider", "local"},
        {"model", "yerel-model"},
        {"local_url", ai_.url("/v1")},
        {"verified_provider", "local"},
        {"firm_asked", true},
    });
  }
  void TearDown() override {
    if (driver_) {
      EXPECT_NO_THROW(driver_->end());
    }
    driver_.reset();
    ::unsetenv("ZELVO_BASE_URL");
  }

  bool until(const std::string& expression, std::chrono::milliseconds limit = 30s) {
    return eventually([&] {
      try {
        return driver_->run_sync("return !!(" + expression + ");") == true;
      } catch (const std::exception&) {
        return false;
      }
    }, limit, 100ms);
  }
  std::string text_of(const std::string& css) {
    const Json t = driver_->run_sync("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", Json::array({css}));
    return t.is_string() ? t.get<std::string>() : "(none)";
  }
  std::string screen_text() { return driver_->run_sync("return document.getElementById('screen')?.innerText ?? '';").dump(); }
  void type_into(const std::string& css, const std::string& value) {
    driver_->run_sync(R"JS(
      const e = document.querySelector(arguments[0]);
      e.focus();
      e.value = arguments[1];
      e.dispatchEvent(new Event("input", { bubbles: true }));
    )JS", Json::array({css, value}));
  }
  void picture(const std::string& name) {
    (void)driver_->run(R"JS(
      const done = arguments[arguments.length - 1];
      document.querySelector(".main").scrollTop = 0;
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
    )JS");
    if (!desktop_->screenshot(output_dir() / name)) std::fprintf(stderr, "no screenshot (ImageMagick's import missing)\n");
  }

  std::optional<Desktop> desktop_;
  std::unique_ptr<WebDriver> driver_;
  FakeVendorService vendor_;
  LoopbackServer ai_;
};

TEST_F(SearchWindow, SearchOpensTheHitInTheReaderAndTheStoreListsAndAttachesItsDocuments) {
  driver_ = std::make_unique<WebDriver>(test_app());
  driver_->wait_ready();
  const Json seeded = driver_->invoke("test_seed_keychain", Json{{"entries", {{"mcp_key", vendor_.desktop_key}, {"profile", R"({"name":"Av. Deneme Kullanıcı"})"}}}});
  ASSERT_EQ(seeded["ok"], true) << dump_json(seeded);
  driver_->run_sync("window.location.reload();");
  driver_->wait_ready();
  ASSERT_TRUE(until("document.getElementById('footer-user')?.textContent === 'Av. Deneme Kullanıcı'")) << "not signed in";

  // The keyword search: its arguments reach the research server as the page built them.
  driver_->click("[data-nav=search]");
  ASSERT_TRUE(until("document.getElementById('search-form')"));
  type_into("#search-text", "kira tespit");
  driver_->click("#search-submit");
  ASSERT_TRUE(until("document.querySelector('.hit-card')")) << screen_text();
  EXPECT_EQ(text_of(".hit-card .hit-title"), kTitle);
  EXPECT_EQ(text_of(".search-group-label"), "İçtihat");
  EXPECT_EQ(text_of(".search-group-head span"), "Toplam 1 karar bulundu.");
  Json call;
  {
    auto l = vendor_.lock();
    for (const Json& m : vendor_.mcp_messages)
      if (m.value("method", "") == "tools/call" && m["params"].value("name", "") == "search_decisions") call = m["params"]["arguments"];
  }
  EXPECT_EQ(dump_json(call), R"({"phrase":"kira tespit","sort_by":"best_match","page":1,"page_size":10})");

  // The hit in the reader, at the mark the service ranked first.
  driver_->click(".hit-card");
  ASSERT_TRUE(until("document.getElementById('reader-counter')?.textContent === '2/3'"))
      << text_of("#reader-panel") << " / " << text_of("#reader-counter");
  EXPECT_EQ(text_of("#reader-panel .reader-title"), kTitle);
  EXPECT_TRUE(until("document.querySelector('#doc-body mark.doc-focus')?.textContent === 'kira tespit'"));
  std::optional<std::string> terms;
  for (const auto& r : vendor_.server().requests())
    if (r.path == fmt::format("/api/desktop/documents/decisions/{}", kDocumentId)) terms = r.query_param("terms");
  EXPECT_EQ(terms, std::optional<std::string>("kira tespit"));
  picture("search-reader.png");

  // "Word": a document that python3's zipfile reads, with the title and the text.
  const Json folders = driver_->invoke("app_info");
  ASSERT_EQ(folders["ok"], true) << dump_json(folders);
  driver_->click("[data-reader-export=docx]");
  std::optional<fs::path> exported;
  eventually([&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(desktop_->home(), ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() == ".docx") exported = it->path();
    }
    return exported.has_value();
  }, 60s, 100ms);
  ASSERT_TRUE(exported) << "no Word file under " << desktop_->home() << ": " << dump_json(folders["value"]);
  const std::string word = docx_text(*exported);
  EXPECT_NE(word.find(kTitle), std::string::npos) << word;
  EXPECT_NE(word.find("Bilirkişi emsal kira bedellerini esas almıştır."), std::string::npos) << word;

  // A document filed into the store is listed under its case folder.
  const fs::path pdf = source_dir() / "tests" / "ui" / "fixtures" / "text_two_pages.pdf";
  const Json stored = driver_->invoke("test_store_document", Json{{"path", pdf.string()}, {"kind", "Bilirkişi Raporu"}});
  ASSERT_EQ(stored["ok"], true) << dump_json(stored);
  const fs::path file = stored["value"].get<std::string>();
  const std::string kase = file.parent_path().filename().string();
  driver_->click("[data-nav=library]");
  ASSERT_TRUE(until("document.querySelector('.library-folder')")) << screen_text();
  EXPECT_EQ(text_of(".library-pill-on"), "UYAP (Avukat Portal) 1");
  EXPECT_EQ(text_of(".library-case-name"), kase);
  driver_->click("#library-fold-0");
  ASSERT_TRUE(until("document.querySelector('.library-doc-name')"));
  EXPECT_EQ(text_of(".library-doc-name"), file.filename().string());
  picture("library.png");

  // "Sohbete bağla": a new chat with the case folder as its chip.
  driver_->click("#library-folder-0 [data-attach]");
  ASSERT_TRUE(until("document.querySelector('#chat-folders .chat-chip-label')")) << screen_text();
  EXPECT_EQ(text_of("#chat-folders .chat-chip-label"), kase);
  EXPECT_EQ(driver_->run_sync("return document.querySelector('#chat-folders .chat-chip').title;"), file.parent_path().string());
  EXPECT_TRUE(until(fmt::format("document.body.textContent.includes({})", Json(kase + " sohbete bağlandı; sorunuzu yazın.").dump())));
  picture("library-attached.png");
}

}  // namespace
}  // namespace zelvo::testing
