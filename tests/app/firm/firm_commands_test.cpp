// firm_get, firm_save and rules_sync through the command layer, against the
// stateful fake service and a private home folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "base/clock.h"
#include "fakes/example_firm.h"
#include "fakes/fake_sync_store.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "rules/firm.h"
#include "settings/settings.h"

namespace zelvo::app {

using settings::load_settings;
using settings::Settings;
using settings::settings_path;
using settings::update_settings;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::FakeSyncStore;
using testing::FakeVendorService;
using testing::FixedClock;
using testing::Harness;
using testing::names_in;
using testing::put;
using testing::slurp;

constexpr std::int64_t clock_now = 1'760'000'000;

std::int64_t mtime(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

Json example_firm() {
  return Json{{"firm", "Örnek Hukuk Bürosu"},
              {"lawyers", Json::array({Json{{"name", "Ayşe Yılmaz"}, {"title", "Av."}}})},
              {"signature", "Av. Ayşe Yılmaz"}};
}

class FirmCommands : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    if (const char* old = std::getenv("ZELVO_BASE_URL")) old_base_ = old;
    ::setenv("ZELVO_BASE_URL", vendor_.base_url().c_str(), 1);
    docs_ = home() / "Documents";
    file_ = docs_ / "Vadri Zelvo" / "Bürom.json";
    set_clock(std::make_shared<FixedClock>(clock_now));
  }
  void TearDown() override {
    if (old_base_) ::setenv("ZELVO_BASE_URL", old_base_->c_str(), 1);
    else ::unsetenv("ZELVO_BASE_URL");
    TempHome::TearDown();
  }
  void sign_in() { h_.keychain().put_raw("mcp_key", vendor_.desktop_key); }
  Settings settings() { return load_settings(); }
  fs::path settings_file() { return *settings_path(); }
  testing::CallResult save(const Json& firm, const Json& lawyers_here = nullptr) {
    return h_.invoke("firm_save", {{"firm", firm}, {"lawyersHere", lawyers_here}});
  }

  FakeVendorService vendor_;
  FakeSyncStore store_{vendor_};
  Harness h_;
  fs::path docs_, file_;
  std::optional<std::string> old_base_;
};

TEST_F(FirmCommands, SignedOutSaveKeepsTheProfileAndTheSettings) {
  auto saved = save(example_firm(), Json::array({"Ayşe Yılmaz"}));
  EXPECT_EQ(saved.error_text(), "Önce Vadri Zelvo hesabınızla giriş yapın.");
  // The signature goes to the settings, not to the file.
  EXPECT_EQ(slurp(file_), testing::example_firm_file);
  Settings s = settings();
  EXPECT_EQ(s.signature, "Av. Ayşe Yılmaz");
  EXPECT_EQ(s.lawyers_here, (Strings{"Ayşe Yılmaz"}));
  EXPECT_FALSE(s.firm_asked);
  EXPECT_TRUE(store_.calls().empty());

  auto shown = h_.invoke("firm_get");
  ASSERT_TRUE(shown.ok()) << shown.error_text();
  EXPECT_EQ(shown.value.dump(),
            R"({"firm":{"firm":"Örnek Hukuk Bürosu","lawyers":[{"name":"Ayşe Yılmaz","bar_number":null,"title":"Av."}],)"
            R"("address":null,"phone":null,"email":null,"web":null,"signature":"Av. Ayşe Yılmaz","city":null},)"
            R"("lawyers_here":["Ayşe Yılmaz"]})");

  // Without a signature the settings keep an empty one and none is shown.
  Json plain = example_firm();
  plain.erase("signature");
  EXPECT_EQ(save(plain).error_text(), "Önce Vadri Zelvo hesabınızla giriş yapın.");
  EXPECT_EQ(settings().signature, "");
  EXPECT_EQ(settings().lawyers_here, std::nullopt);
  shown = h_.invoke("firm_get");
  ASSERT_TRUE(shown.ok());
  EXPECT_FALSE(shown.value["firm"].contains("signature"));
  EXPECT_TRUE(shown.value["lawyers_here"].is_null());

  // firm null only answers the setup question.
  const std::string before = slurp(file_);
  auto asked = save(nullptr, Json::array({"Başka"}));
  ASSERT_TRUE(asked.ok()) << asked.error_text();
  EXPECT_TRUE(settings().firm_asked);
  EXPECT_EQ(settings().lawyers_here, std::nullopt);
  EXPECT_EQ(slurp(file_), before);
}

TEST_F(FirmCommands, SaveKeepsTheFilesSignatureAndDropsUnknownKeys) {
  put(file_, R"({"firm":"Eski","signature":"Dosyadaki imza","kuruluş":1990})");
  ASSERT_TRUE(rules::read_office_profile(docs_));
  sign_in();
  auto saved = save(example_firm());
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  auto on_disk = rules::read_office_profile(docs_);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->first.signature, "Dosyadaki imza");
  EXPECT_EQ(on_disk->first.firm, "Örnek Hukuk Bürosu");
  EXPECT_EQ(slurp(file_).find("kuruluş"), std::string::npos);
  EXPECT_EQ(settings().signature, "Av. Ayşe Yılmaz");
}

TEST_F(FirmCommands, SavedProfileIsUploadedEvenWhenTheServiceClockIsAhead) {
  sign_in();
  // Another device stored a profile with a time later than this computer's clock.
  {
    auto l = store_.lock();
    store_.firm = Json{{"firm", "Başka cihazdaki büro"}, {"lawyers", Json::array()}};
    store_.firm_ts = 4'000'000'000;
    store_.clock = 4'000'000'100;
    store_.refuse["PUT /api/desktop/firm"] = 500;
  }
  auto refused = save(example_firm());
  // The profile is safe on this computer; the sentence says so, and why the service has not got it.
  EXPECT_EQ(refused.error_text(),
            "Büro bilgileri bu bilgisayara kaydedildi, ancak hesabınızla eşitlenemedi: hizmet hatayla yanıt verdi "
            "(HTTP 500)");
  EXPECT_FALSE(settings().firm_asked);
  EXPECT_EQ(slurp(file_), testing::example_firm_file);

  {
    auto l = store_.lock();
    store_.refuse.clear();
  }
  const std::size_t from = store_.mark();
  auto saved = save(example_firm());
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_EQ(store_.calls(from), (Strings{"GET /api/desktop/firm", "PUT /api/desktop/firm"}));
  const std::string body = store_.requests(from).at(1).body;
  EXPECT_TRUE(body.starts_with(R"({"firm":"Örnek Hukuk Bürosu","lawyers":[{"name":"Ayşe Yılmaz","bar_number":null,)"
                               R"("title":"Av."}],"address":null,"phone":null,"email":null,"web":null,"city":null,)"
                               R"("updated_at":"@)"))
      << body;
  // What the user saved stays, with the service's time.
  EXPECT_EQ(slurp(file_), testing::example_firm_file);
  EXPECT_EQ(mtime(file_), 4'000'000'100);
  EXPECT_FALSE(fs::exists(docs_ / "Vadri Zelvo/.yedek"));
  EXPECT_TRUE(settings().firm_asked);
}

TEST_F(FirmCommands, SignatureSeedsTheSettingsOnce) {
  put(file_, R"({"firm":"Büro","signature":"Av. Dosya İmzası"})");
  auto shown = h_.invoke("firm_get");
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown.value["firm"]["signature"], "Av. Dosya İmzası");
  EXPECT_EQ(settings().signature, "Av. Dosya İmzası");

  // From then on the settings' copy counts, even when empty.
  ASSERT_TRUE(update_settings([](Settings& s) { s.signature = ""; }));
  shown = h_.invoke("firm_get");
  ASSERT_TRUE(shown.ok());
  EXPECT_FALSE(shown.value["firm"].contains("signature"));
  EXPECT_EQ(settings().signature, "");

  // A settings file that does not parse is never written over.
  put(settings_file(), "{\"provider\": \"open_ai\", bozuk");
  shown = h_.invoke("firm_get");
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown.value["firm"]["signature"], "Av. Dosya İmzası");
  EXPECT_EQ(slurp(settings_file()), "{\"provider\": \"open_ai\", bozuk");

  // A profile that cannot be read shows as null; lawyers_here still comes.
  ASSERT_TRUE(update_settings([](Settings& s) { s.lawyers_here = Strings{}; }));
  put(file_, R"({"lawyers":[{"title":"Av."}]})");
  shown = h_.invoke("firm_get");
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown.value.dump(), R"({"firm":null,"lawyers_here":[]})");
}

TEST_F(FirmCommands, RulesSyncSignedOutTouchesNothing) {
  auto r = h_.invoke("rules_sync");
  EXPECT_EQ(r.error_text(), "Önce Vadri Zelvo hesabınızla giriş yapın.");
  EXPECT_FALSE(fs::exists(docs_));
  EXPECT_TRUE(store_.calls().empty());
}

TEST_F(FirmCommands, RulesSyncInstallsDefaultsAndTakesANewerProfileWithABackup) {
  sign_in();
  ASSERT_TRUE(rules::write_office_profile(docs_, *rules::firm_from_json(example_firm()), 1'650'000'000));
  const std::string before = slurp(file_);
  const Json there = Json{{"firm", "Yeni Ad Hukuk"}, {"lawyers", Json::array()}, {"city", "İzmir"}};
  {
    auto l = store_.lock();
    store_.firm = there;
    store_.firm_ts = 1'700'000'000;
  }
  auto r = h_.invoke("rules_sync");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value.dump(), Json({{"rules", 6}, {"installed", true},
                                  {"folder", path_text(docs_ / "Vadri Zelvo" / "Kurallar")}})
                                .dump());
  EXPECT_EQ(slurp(file_), rules::office_profile_text(*rules::firm_from_json(there)));
  EXPECT_EQ(mtime(file_), 1'700'000'000);
  EXPECT_EQ(names_in(docs_ / "Vadri Zelvo/.yedek"), (Strings{"Bürom-1760000000.json"}));
  EXPECT_EQ(slurp(docs_ / "Vadri Zelvo/.yedek/Bürom-1760000000.json"), before);

  auto again = h_.invoke("rules_sync");
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_FALSE(again.value["installed"].get<bool>());
  EXPECT_EQ(names_in(docs_ / "Vadri Zelvo/.yedek").size(), 1u);
}

TEST_F(FirmCommands, SaveWaitsForARunningSynchronisation) {
  sign_in();
  {
    auto l = store_.lock();
    store_.rules["k"] = FakeSyncStore::rule_record("k", "Konu", {}, true, "Kural.", 1'600'000'000);
    store_.delay["GET /api/desktop/rules"] = std::chrono::milliseconds(200);
  }
  testing::CallResult run;
  std::thread sync([&] { run = h_.invoke("rules_sync"); });
  ASSERT_TRUE(vendor_.server().wait_for_requests(1));
  auto saved = save(example_firm());
  sync.join();
  ASSERT_TRUE(run.ok()) << run.error_text();
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  // The run's firm step came before the save wrote and uploaded its profile.
  EXPECT_EQ(store_.calls(), (Strings{"GET /api/desktop/rules", "GET /api/desktop/firm", "GET /api/desktop/firm",
                                     "PUT /api/desktop/firm"}));
  EXPECT_EQ(slurp(file_), testing::example_firm_file);
}

}  // namespace
}  // namespace zelvo::app
