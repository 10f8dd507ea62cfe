// The UETS screen in the real window with the real backend, on a home folder
// seeded as a ready computer, its UETS client pointed at a loopback UETS: the
// two-step login reaches the service as typed, the folder's messages are
// asked with the folder's id as text, a message opens with its documents and
// its Delivery record, and two attachments land in the case folder.
// Pictures of the screen are kept.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "desktop.h"
#include "fakes/fake_uets.h"
#include "fakes/fake_vendor.h"
#include "fakes/loopback_server.h"
#include "fakes/test_env.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCourt = "İstanbul 3. Asliye Hukuk Mahkemesi";
// The two sizes must differ: the test finds the stored files in a map keyed by file size, so equal
// sizes would collapse into one entry and the count of two would never be reached.
constexpr std::uint64_t kDecisionSize = 48'000;
constexpr std::uint64_t kAnnexSize = 9'000;

class UetsWindow : public ::testing::Test {
 protected:
  // Settings, environment and the scripted service are all in place before the test body creates
  // the driver. GTEST_SKIP returns from here, so on a machine without a display none of the rest
  // runs.
  void SetUp() override {
    std::string why;
    desktop_ = Desktop::start(why);
    if (!desktop_) GTEST_SKIP() << "no X display for the window tests: " << why;
    ::setenv("ZELVO_BASE_URL", vendor_.base_url().c_str(), 1);
    store_ = desktop_->home() / "İndirilenler";
    write_ready_settings(*desktop_, Json{{"download_dir", store_.string()}});
    script_uets();
  }
  // Runs after a skipped SetUp too, when driver_ is still null. EXPECT_NO_THROW turns an exception
  // from end() into a test failure, so the reset and the unsetenv below still happen.
  void TearDown() override {
    if (driver_) {
      EXPECT_NO_THROW(driver_->end());
    }
    driver_.reset();
    ::unsetenv("ZELVO_BASE_URL");
  }

  // The service's defaults lack the fields the screen reads: the folder, its
  // message with an id and arrival, the message's documents and evidence.
  void script_uets() {
    uets_.set_folders(Json::array({Json{{"folder_id", 7}, {"folder_name", "Gelen Kutusu"}, {"total_count", 1}}}));
    // The arrival in inserttime is what the list's date is checked against; it differs from the
    // Delivery time in the evidence below, so the test can tell which of the two a date came from.
    uets_.set_messages_reply(dump_json(Json::array({Json{
        {"messages_id", "m-77"},
        {"subject", fmt::format("Tebligat Bölümü {} [2024/55 Esas]", kCourt)},
        {"sender_name", kCourt},
        {"inserttime", "2024-02-28 10:00:00"},
        {"folders_id", 7},
    }})));
    // One document with two attachments, given out of their SiraNo order. The XML entry p-x must
    // not show up in the document list, and no attachment is scripted for it.
    uets_.server().on("GET", "/v1/messages/m-77", [](const RawRequest&, Exchange& ex) {
      ex.reply_json(200, dump_json(Json{{"Belgeler", Json::array({Json{
          {"BelgeId", "p-1"},
          {"DosyaAdi", "Karar.pdf"},
          {"Ekler", Json::array({Json{{"Id", "p-x"}, {"DosyaAdi", "dosyaBilgileriV1.xml"}, {"SiraNo", 2}},
                                 Json{{"Id", "p-2"}, {"DosyaAdi", "Ek-1.pdf"}, {"SiraNo", 1}}})},
      }})}}));
    });
    uets_.server().on("GET", "/v1/messages/m-77/evidence", [](const RawRequest&, Exchange& ex) {
      ex.reply_json(200, R"([{"event":"Acceptance","time":"2024-02-28 10:00:00"},{"event":"Delivery","time":"2024-03-01 09:00:00"}])");
    });
    uets_.set_attachment("m-77", "p-1", generated_attachment(kDecisionSize));
    uets_.set_attachment("m-77", "p-2", generated_attachment(kAnnexSize));
  }

  // A missing element gives "(none)" instead of an exception from reading null as a string, so the
  // comparison fails with a readable value.
  std::string text_of(const std::string& css) {
    const Json t = driver_->run_sync("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;", Json::array({css}));
    return t.is_string() ? t.get<std::string>() : "(none)";
  }
  std::string screen_text() { return driver_->run_sync("return document.getElementById('screen')?.innerText ?? '';").dump(); }
  // The script answers from the second of two nested animation frames, so the latest changes have
  // been drawn before the screenshot. A screenshot that can't be taken is only reported on stderr
  // and doesn't fail the test.
  void picture(const std::string& name) {
    (void)driver_->run(R"JS(
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
    )JS");
    if (!desktop_->screenshot(output_dir() / name)) std::fprintf(stderr, "no screenshot (ImageMagick's import missing)\n");
  }
  // Matches the whole path, so "/v1/messages" doesn't count requests for "/v1/messages/m-77" or
  // its evidence.
  std::vector<RawRequest> requests_to(std::string_view path) {
    std::vector<RawRequest> out;
    for (auto& r : uets_.requests())
      if (r.path == path) out.push_back(std::move(r));
    return out;
  }

  std::optional<Desktop> desktop_;
  std::unique_ptr<WebDriver> driver_;
  FakeVendorService vendor_;
  FakeUets uets_;
  fs::path store_;
};

TEST_F(UetsWindow, SignInWithTheCodeOpenAMessageAndDownloadItsDocuments) {
  driver_ = std::make_unique<WebDriver>(test_app());
  driver_->wait_ready();
  seed_ready_keychain(*driver_, vendor_.desktop_key);
  // Swaps the application's UETS client for one on the loopback service, with zero retry delays.
  // It has to come before the login, which would otherwise use the client set up for the public
  // service.
  const Json setup = driver_->invoke("test_uets_setup", Json{{"apiBase", uets_.api_base()}});
  ASSERT_EQ(setup["ok"], true) << dump_json(setup);

  driver_->click("[data-nav=uyap]");
  driver_->click("[data-tab=uets]");
  ASSERT_TRUE(driver_->until("document.getElementById('uets-login-form')", 30s)) << screen_text();
  driver_->type_into("#uets-tckn", uets_.tckn);
  driver_->type_into("#uets-password", uets_.password);
  picture("uets-login.png");
  driver_->click("#uets-login-submit");
  ASSERT_TRUE(driver_->until("document.getElementById('uets-code-form')", 30s)) << screen_text();
  EXPECT_EQ(text_of("#uets-code-sent"), "Kod gönderildi. Telefon: 5** *** ** 12 E-posta: a***@b.com");
  driver_->type_into("#uets-code", uets_.code);
  driver_->click("#uets-code-submit");
  // An enabled open button means the folder's list has been answered and drawn, so the requests
  // counted below have already been made.
  ASSERT_TRUE(driver_->until("document.querySelector('[data-open-message=\"m-77\"]:not([disabled])')", 30s)) << screen_text();

  // Both steps as the service reads them, and the folder's messages by its id as text.
  const auto logins = requests_to("/v1/clients/_authentication");
  // ASSERT, because the lines below index both entries. The second step repeats the number and
  // password and adds the code.
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].body, dump_json(Json{{"ext_id", uets_.tckn}, {"password", uets_.password}}));
  EXPECT_EQ(logins[1].body, dump_json(Json{{"ext_id", uets_.tckn}, {"password", uets_.password}, {"validation_code", uets_.code}}));
  const auto lists = requests_to("/v1/messages");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query_param("folders_id"), std::optional<std::string>("7"));
  EXPECT_EQ(lists[0].query_param("count"), std::optional<std::string>("300"));
  EXPECT_EQ(lists[0].header("Authorization"), std::optional<std::string>("Bearer " + uets_.token));
  EXPECT_EQ(text_of("#uets-folder option"), "Gelen Kutusu (1)");
  // Five days after the arrival in the list: 28.02.2024 plus five is 04.03.2024, as 2024 has a 29
  // February.
  EXPECT_EQ(text_of("#uets-messages tbody td:nth-child(4)"), "04.03.2024");
  picture("uets-messages.png");

  // The message: its documents without the file list, and its served date from the Delivery record.
  driver_->click("[data-open-message=\"m-77\"]");
  ASSERT_TRUE(driver_->until("document.querySelectorAll('#doc-list .doc-check').length === 2", 30s)) << screen_text();
  // Once the message is open, the Delivery record counts instead of the arrival or the Acceptance
  // event: 01.03.2024 plus five days is 06.03.2024.
  EXPECT_EQ(text_of(".uets-dates"), "Ulaştı: 01.03.2024 · Tebliğ sayılır: 06.03.2024 günü sonunda");
  EXPECT_EQ(driver_->run_sync("return Array.from(document.querySelectorAll('#doc-list tr[data-key]'), (tr) => tr.dataset.key).join(' ');"), "p-1 p-2");
  driver_->click("#doc-select-all");
  driver_->click("#doc-download-selected");
  ASSERT_TRUE(driver_->until("document.querySelectorAll('#doc-list .doc-done').length === 2", 60s)) << screen_text();
  EXPECT_TRUE(driver_->until("document.body.textContent.includes('2 evrak kaydedildi: ')", 30s)) << screen_text();
  picture("uets-message.png");
  // Exactly one download request for each document, so a repeated fetch fails here even if the
  // files end up right.
  EXPECT_EQ(requests_to("/v1/messages/m-77/parts/p-1/_download").size(), 1u);
  EXPECT_EQ(requests_to("/v1/messages/m-77/parts/p-2/_download").size(), 1u);

  // The two files, whole, in one case folder under UETS.
  std::map<std::uint64_t, fs::path> stored;
  // The result is ignored because the ASSERT on the map's size reports a timeout. Clearing the map
  // on each try drops sizes seen while a file was still being written.
  eventually([&] {
    stored.clear();
    std::error_code ec;
    // With the error code, a folder that doesn't exist yet yields the end iterator rather than an
    // exception, and the next try looks again.
    for (auto it = fs::recursive_directory_iterator(store_, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file() && it->path().extension() == ".pdf") stored[it->file_size()] = it->path();
    }
    return stored.size() == 2;
  }, 10s, 50ms);
  ASSERT_EQ(stored.size(), 2u) << "not two documents under " << store_;
  for (const auto size : {kDecisionSize, kAnnexSize}) {
    ASSERT_TRUE(stored.contains(size)) << size;
    // The map key proves only the length; this compares the content as well.
    EXPECT_EQ(slurp(stored[size]), attachment_bytes(0, size)) << stored[size];
    EXPECT_NE(stored[size].string().find("/UETS/"), std::string::npos) << stored[size];
  }
  EXPECT_EQ(stored[kDecisionSize].parent_path(), stored[kAnnexSize].parent_path());
}

}  // namespace
}  // namespace zelvo::testing
