// The UYAP lawyer-portal screen in the real window with the real backend,
// on a home folder seeded as a ready computer, its UYAP client pointed at a
// loopback portal and e-signature application: the PIN reaches the card,
// a search and a case reach the portal as the page built them, two
// documents are downloaded into the case folder with their rows in its
// document table, and the case goes to a new chat with its summary.
// Pictures of the screen are kept.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "desktop.h"
#include "fakes/fake_esign.h"
#include "fakes/fake_uyap_portal.h"
#include "fakes/fake_vendor.h"
#include "fakes/loopback_server.h"
#include "fakes/test_env.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives one long scenario through the real window, each step building on the state the one before
// it left. The fixture starts a desktop, prepares loopback servers with scripted answers and
// writes the settings before the application is launched. The test then seeds the keys, acts on
// the page through the WebDriver, and polls the page for each result before going on. It checks
// the outcome from three sides: the page's text, the requests the servers recorded, and the files
// on disk.
constexpr const char* kCase = "İstanbul 3. Asliye Hukuk Mahkemesi 2024/55 Esas";
// The two sizes differ, so stored files with their contents swapped would fail the byte comparison
// at the end.
constexpr std::uint64_t kPetitionSize = 40'000;
constexpr std::uint64_t kReportSize = 70'000;

// The servers are members, so they exist before SetUp and their addresses can go into the
// settings; driver_ stays empty until the test launches the application.
class UyapWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    desktop_ = Desktop::start(why);
    // A skip here leaves SetUp at once, but googletest still runs TearDown, which therefore has to
    // cope with an empty driver_.
    if (!desktop_) GTEST_SKIP() << "no X display for the window tests: " << why;
    // The one model listed is the model the settings below name, and the route is local_url plus
    // /models.
    ai_.on("GET", "/v1/models", [](const RawRequest&, Exchange& ex) {
      ex.reply_json(200, R"({"object":"list","data":[{"id":"yerel-model"}]})");
    });
    ::setenv("ZELVO_BASE_URL", vendor_.base_url().c_str(), 1);
    store_ = desktop_->home() / "İndirilenler";
    // An ofstream does not create directories, so this one must exist before the settings are
    // written.
    fs::create_directories(desktop_->support_dir());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the test launches the application.
    std::ofstream(desktop_->support_dir() / "settings.json") << dump_json(Json{
        {"provider", "local"},
        {"model", "yerel-model"},
        {"local_url", ai_.url("/v1")},
        {"verified_provider", "local"},
        {"firm_asked", true},
        {"download_dir", store_.string()},
    });
    script_portal();
  }
  void TearDown() override {
    if (driver_) {
      // A failing end is reported without leaving TearDown, so the driver is still released and
      // the environment variable cleared.
      EXPECT_NO_THROW(driver_->end());
    }
    // Without this reset the driver would outlive the fake servers, since members are destroyed in
    // reverse order of declaration.
    driver_.reset();
    ::unsetenv("ZELVO_BASE_URL");
  }

  // The portal's answers on the case paths; a case id that is a number in the search rows.
  void script_portal() {
    portal_.script("/avukat_mahkemeleri_sorgula.ajx", {PortalReply::json(R"([{"birimId":"1001","birimAdi":"İstanbul 3. Asliye Hukuk Mahkemesi"}])")});
    // The rows sit in an array inside an array. The id 8842 is a number here and comes back as the
    // text "8842" in later requests.
    portal_.script("/search_phrase_detayli.ajx",
                   {PortalReply::json(dump_json(Json::array({Json::array({Json{
                       {"dosyaId", 8842},
                       {"birimAdi", "İstanbul 3. Asliye Hukuk Mahkemesi"},
                       {"dosyaNo", "2024/55 Esas"},
                       {"dosyaTur", "Hukuk Dava Dosyası"},
                       {"dosyaDurumKod", 0},
                       {"dosyaAcilisTarihi", "01.03.2024"},
                   }})})))});
    // The answer is a single JSON string holding a comma-separated list, not a JSON array.
    portal_.script("/dosya_islem_turleri_sorgula_brd.ajx", {PortalReply::json(R"("ayrinti_bilgileri, taraf_bilgileri, evrak_bilgileri")")});
    portal_.script("/dosyaAyrintiBilgileri_brd.ajx", {PortalReply::json(R"({"dosyaNo":"2024/55","harcTutari":"1.234,56 TL"})")});
    portal_.script("/dosya_taraf_bilgileri_brd.ajx", {PortalReply::json(R"([{"rol":"Davacı","adi":"Ayşe Kaya","kisiKurum":"Kişi"}])")});
    // Document 202 has no aciklama, which gives an empty description cell in the tables checked
    // later. The group name "Dava Dosyası" returns as the last cell of the summary's row.
    portal_.script("/list_dosya_evraklar.ajx", {PortalReply::json(dump_json(Json{{"tumEvraklar", {{"Dava Dosyası", Json::array({
        Json{{"evrakId", 201}, {"tur", "Dava Dilekçesi"}, {"aciklama", "Alacak"}, {"sistemeGonderildigiTarih", "2024-03-01 10:00:00"}},
        Json{{"evrakId", 202}, {"tur", "Bilirkişi Raporu"}, {"sistemeGonderildigiTarih", "2024-04-02 09:00:00"}},
    })}}}}))});
    for (const auto& [id, size] : {std::pair{"201", kPetitionSize}, std::pair{"202", kReportSize}}) {
      PortalDocument document;
      document.size = size;
      portal_.set_document(id, document);
    }
  }

  // The double negation turns an element, null or undefined into a plain boolean. A script that
  // throws, for instance while the page reloads, counts as "not yet", so only the time limit ends
  // the wait with false.
  bool until(const std::string& expression, std::chrono::milliseconds limit = 30s) {
    return eventually([&] {
      try {
        return driver_->run_sync("return !!(" + expression + ");") == true;
      } catch (const std::exception&) {
        return false;
      }
    }, limit, 100ms);
  }
  // A missing element gives "(none)", so a comparison fails with a readable value.
  std::string text_of(const std::string& css) {
    const Json t = driver_->run_sync("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;", Json::array({css}));
    return t.is_string() ? t.get<std::string>() : "(none)";
  }
  std::string screen_text() { return driver_->run_sync("return document.getElementById('screen')?.innerText ?? '';").dump(); }
  // Setting value from a script fires no event, so the input event is sent by hand; it bubbles so
  // that listeners on parent elements see it too.
  void type_into(const std::string& css, const std::string& value) {
    driver_->run_sync(R"JS(
      const e = document.querySelector(arguments[0]);
      e.focus();
      e.value = arguments[1];
      e.dispatchEvent(new Event("input", { bubbles: true }));
    )JS", Json::array({css, value}));
  }
  // The second animation frame callback runs only after the frame of the first, so changes made
  // before the call are drawn when the picture is taken. A failed screenshot prints a note and
  // does not fail the test.
  void picture(const std::string& name) {
    (void)driver_->run(R"JS(
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
    )JS");
    if (!desktop_->screenshot(output_dir() / name)) std::fprintf(stderr, "no screenshot (ImageMagick's import missing)\n");
  }
  // The JSON body of the last request to a portal path.
  Json last_body(std::string_view path) {
    // Both a path never requested and a body that is not JSON give null, which then fails the
    // comparison with the expected text.
    const auto requests = portal_.requests_to(path);
    if (requests.empty()) return nullptr;
    return parse_json(requests.back().body).value_or(Json(nullptr));
  }

  std::optional<Desktop> desktop_;
  std::unique_ptr<WebDriver> driver_;
  FakeVendorService vendor_;
  LoopbackServer ai_;
  FakeUyapPortal portal_;
  FakeEsign esign_;
  fs::path store_;
};

TEST_F(UyapWindow, SignInSearchOpenDownloadAndSendToChat) {
  driver_ = std::make_unique<WebDriver>(test_app());
  driver_->wait_ready();
  const Json seeded = driver_->invoke("test_seed_keychain", Json{{"entries", {{"mcp_key", vendor_.desktop_key}, {"profile", R"({"name":"Av. Deneme Kullanıcı"})"}}}});
  ASSERT_EQ(seeded["ok"], true) << dump_json(seeded);
  const Json setup = driver_->invoke("test_uyap_setup", Json{{"portal", portal_.base_url()}, {"esign", esign_.url()}});
  ASSERT_EQ(setup["ok"], true) << dump_json(setup);
  // The page was already loaded when the keys and addresses were set, so it is loaded again to
  // start from them.
  driver_->run_sync("window.location.reload();");
  driver_->wait_ready();
  ASSERT_TRUE(until("document.getElementById('footer-user')?.textContent === 'Av. Deneme Kullanıcı'")) << "not signed in";

  // No stored PIN: the card's certificates and the form.
  driver_->click("[data-nav=uyap]");
  ASSERT_TRUE(until("document.getElementById('uyap-login-form')")) << screen_text();
  EXPECT_EQ(driver_->run_sync("return document.querySelector('#uyap-certificate').value;"), "sertifika-1");
  picture("uyap-login.png");
  type_into("#uyap-pin", "1234");
  driver_->click("#uyap-login-submit");
  ASSERT_TRUE(until("document.getElementById('uyap-head')")) << screen_text();
  EXPECT_EQ(text_of(".uyap-user"), "Ayşe Yılmaz");
  // Exactly one signature is expected, and the assertion also guards the index 0 in the next
  // statement.
  ASSERT_EQ(esign_.sign_count(), 1u);
  const Json signed_body = parse_json(esign_.requests_to(FakeEsign::sign_path)[0].body).value_or(Json(nullptr));
  EXPECT_EQ(signed_body.value("password", ""), "1234");
  EXPECT_EQ(signed_body.value("certificateId", ""), "sertifika-1");

  // The search as the portal reads it, and its row.
  ASSERT_TRUE(until("document.querySelector('#uyap-court option')?.textContent === 'Tüm mahkemeler (1)'")) << screen_text();
  driver_->click("#uyap-search-submit");
  ASSERT_TRUE(until("document.querySelector('[data-open-case=\"0\"]')")) << screen_text();
  // The dumped texts are compared, so key order and the difference between "1" and 1 both count.
  EXPECT_EQ(dump_json(last_body("/search_phrase_detayli.ajx")),
            R"({"birimId":"","birimTuru2":"0920","birimTuru3":"1","dosyaDurumKod":0,"pageNumber":1,"pageSize":500})");
  EXPECT_EQ(dump_json(last_body("/avukat_mahkemeleri_sorgula.ajx")), R"({"yargiTuru":"1","yargiBirimi":"0920","dosyaKapaliMi":false})");
  EXPECT_EQ(text_of("#uyap-cases tbody td"), "İstanbul 3. Asliye Hukuk Mahkemesi");
  picture("uyap-cases.png");

  // The case: its sections asked with its id as text, its documents listed.
  driver_->click("[data-open-case=\"0\"]");
  ASSERT_TRUE(until("document.querySelector('#uyap-case .case-head')")) << screen_text();
  EXPECT_EQ(dump_json(last_body("/list_dosya_evraklar.ajx")), R"({"dosyaId":"8842","pageNumber":1})");
  EXPECT_EQ(text_of("#uyap-case .case-kv dd:nth-of-type(2)"), "1.234,56 TL");
  driver_->click("[data-case-tab=evrak_bilgileri]");
  ASSERT_TRUE(until("document.querySelectorAll('#doc-list .doc-check').length === 2")) << screen_text();
  driver_->click("#doc-list tr[data-key=\"201\"] .doc-check");
  driver_->click("#doc-list tr[data-key=\"202\"] .doc-check");
  ASSERT_EQ(text_of(".doc-count"), "2 seçili");
  driver_->click("#doc-download-selected");
  ASSERT_TRUE(until("document.querySelectorAll('#doc-list .doc-done').length === 2", 60s)) << screen_text();
  EXPECT_TRUE(until("document.body.textContent.includes('2 evrak kaydedildi: ')")) << screen_text();
  picture("uyap-documents.png");
  const auto downloads = portal_.requests_to("/download_document_brd.uyap");
  ASSERT_EQ(downloads.size(), 2u);
  // Document 202, the later dated one, is requested first although 201 was ticked first.
  EXPECT_EQ(downloads[0].query_param("evrakId"), std::optional<std::string>("202"));
  EXPECT_EQ(downloads[1].query_param("evrakId"), std::optional<std::string>("201"));
  EXPECT_EQ(downloads[1].query_param("dosyaId"), std::optional<std::string>("8842"));

  // The files in the case folder, and their rows in its document table.
  std::optional<fs::path> table;
  eventually([&] {
    std::error_code ec;
    // With an error code, a folder that does not exist yet gives the end iterator instead of an
    // exception, so the next poll simply looks again.
    for (auto it = fs::recursive_directory_iterator(store_, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().filename() == "Evraklar.md" && it->path().parent_path().filename() == "VadriZelvo") table = it->path();
    }
    return table.has_value();
  }, 10s, 50ms);
  ASSERT_TRUE(table) << "no document table under " << store_;
  // The table lies in the case folder's VadriZelvo subfolder, so two steps up from the file lead
  // to the case folder.
  const fs::path folder = table->parent_path().parent_path();
  const std::string rows = slurp(*table);
  for (const auto& [kind, size] : {std::pair{"Dava Dilekçesi", kPetitionSize}, std::pair{"Bilirkişi Raporu", kReportSize}}) {
    const auto kind_cell = rows.find(fmt::format(" | {} | ", kind));
    ASSERT_NE(kind_cell, std::string::npos) << kind << " not in " << rows;
    // Searches back from the kind cell to the line start; adding 1 skips the newline, so row
    // stands on the opening bar.
    const auto row = rows.rfind("\n| ", kind_cell) + 1;
    // The row's cells: date, kind, description, file name, the stored file's full path.
    const std::string line = rows.substr(row + 2, rows.find(" |\n", row) - row - 2);
    std::vector<std::string> cells;
    // Splits at " | " and keeps empty cells: "2024-04-02 | Bilirkişi Raporu |  | name | path"
    // gives five cells, the third empty.
    for (std::size_t at = 0;;) {
      const auto next = line.find(" | ", at);
      cells.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
      if (next == std::string::npos) break;
      at = next + 3;
    }
    ASSERT_EQ(cells.size(), 5u) << line;
    const fs::path stored = cells[4];
    // The std::string makes this compare characters, not pointers. Only the date of "2024-03-01
    // 10:00:00" is kept in the cell.
    EXPECT_EQ(cells[0], kind == std::string("Dava Dilekçesi") ? "2024-03-01" : "2024-04-02") << line;
    EXPECT_EQ(cells[3], stored.filename().string()) << line;
    EXPECT_EQ(stored.parent_path(), folder) << line;
    EXPECT_EQ(slurp(stored), document_bytes(0, size)) << stored;
  }
  EXPECT_NE(rows.find(fmt::format("{} — {}", "UYAP", kCase)), std::string::npos) << rows;

  // "Sohbete aktar": a new chat with the case folder as its chip, and the summary beside the documents.
  driver_->click("#uyap-to-chat");
  ASSERT_TRUE(until("document.querySelector('#chat-folders .chat-chip-label')")) << screen_text();
  EXPECT_EQ(text_of("#chat-folders .chat-chip-label"), folder.filename().string());
  EXPECT_EQ(driver_->run_sync("return document.querySelector('#chat-folders .chat-chip').title;"), folder.string());
  // Dumping the text as JSON gives a quoted and escaped literal that can stand inside the script.
  EXPECT_TRUE(until(fmt::format("document.body.textContent.includes({})", Json(std::string(kCase) + " sohbete aktarıldı.").dump())));
  std::string summary;
  std::error_code ec;
  // If no summary file is found, the string stays empty and the checks below fail.
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == "Dosya Bilgileri.md") summary = slurp(it->path());
  EXPECT_NE(summary.find(fmt::format("# {}\n\n- **Kaynak:** AVUKAT PORTAL (UYAP)\n- **Avukat:** AYŞE YILMAZ\n", kCase)), std::string::npos) << summary;
  EXPECT_NE(summary.find("| 2024-04-02 | Bilirkişi Raporu |  | Dava Dosyası |"), std::string::npos) << summary;
  picture("uyap-chat.png");
}

}  // namespace
}  // namespace zelvo::testing
