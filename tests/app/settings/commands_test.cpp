// The settings commands and the diagnostic log commands, driven as the page calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/text.h"
#include "core/settings/env.h"
#include "diag/log.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "sessions.h"
#include "settings/settings.h"

namespace zelvo::app {

using settings::Effort;
using settings::load_settings;
using settings::merge_saved_settings;
using settings::Notifications;
using settings::notifications_to_json;
using settings::parse_settings_text;
using settings::Provider;
using settings::save_settings_file;
using settings::Settings;
using settings::settings_to_json;
using settings::TempHome;

namespace {

namespace fs = std::filesystem;

// Invokes the settings and diagnostic log commands as the page would, then reads settings.json or
// the log back to see what was really kept. The stored and store helpers go around the commands,
// so a test can set the starting state and check the result independently. The harness is created
// once the temporary home is in place and destroyed before that home is taken down. Tests that
// check the names of kept copies also fix the clock. The merge rule has a table test of its own
// that needs no harness.
class Commands : public TempHome {
 protected:
  Settings stored() { return load_settings(); }
  // ASSERT_TRUE returns from this helper only. The calling test is marked as failed but runs on.
  void store(const Settings& s) { ASSERT_TRUE(save_settings_file(s)); }
  void SetUp() override {
    TempHome::SetUp();
    h_ = std::make_unique<testing::Harness>();
  }
  void TearDown() override {
    // The harness goes first, while the home folder it works in still exists.
    h_.reset();
    // Drops a clock that a test has fixed, so it does not carry over into the next test.
    set_clock(nullptr);
    TempHome::TearDown();
  }
  testing::Harness& h() { return *h_; }
  std::unique_ptr<testing::Harness> h_;
};

// The merge writes the given choice into the stored record and returns whether open sessions must
// be rebuilt. The two outcomes are separate: a changed server address asks for a rebuild but keeps
// the passed provider test, while another provider does both. Null and an empty address count as
// different, so that change rebuilds too.
TEST(SaveSettingsMerge, RebuildsOnlyForAnotherProviderOrServer) {
  struct Case {
    const char* what;
    // Edits both records, because some cases need a starting value in the stored one.
    std::function<void(Settings& stored, Settings& given)> setup;
    bool rebuild;
    bool verified_stays;
  } cases[] = {
      {"only the model changes", [](Settings&, Settings& g) { g.model = "claude-x"; }, false, true},
      {"effort and download folder", [](Settings&, Settings& g) { g.effort = Effort::low; g.download_dir = "/d"; }, false, true},
      {"another provider", [](Settings&, Settings& g) { g.provider = Provider::gemini; }, true, false},
      {"local url from null to empty", [](Settings&, Settings& g) { g.local_url = ""; }, true, true},
      {"local url to another address",
       [](Settings& s, Settings& g) {
         s.local_url = "http://127.0.0.1:1/v1";
         g.local_url = "http://127.0.0.1:2/v1";
       },
       true, true},
      {"local url from text to null", [](Settings& s, Settings&) { s.local_url = "http://127.0.0.1:1/v1"; }, true, true},
  };
  for (const auto& c : cases) {
    Settings s, g;
    s.verified_provider = Provider::anthropic;
    c.setup(s, g);
    // Copied before the merge, so the checks below do not depend on what happens to its second
    // argument.
    const Settings given = g;
    EXPECT_EQ(merge_saved_settings(s, g), c.rebuild) << c.what;
    EXPECT_EQ(s.provider, given.provider) << c.what;
    EXPECT_EQ(s.model, given.model) << c.what;
    EXPECT_EQ(s.local_url, given.local_url) << c.what;
    EXPECT_EQ(s.verified_provider.has_value(), c.verified_stays) << c.what;
  }
}

TEST_F(Commands, SaveSettingsTakesTheChoiceFromTheArgumentAndKeepsTheRest) {
  // These fields get values the argument will contradict or leave empty, so any of them leaking
  // through from the argument shows in the final comparison.
  Settings before;
  before.verified_provider = Provider::anthropic;
  before.firm_asked = true;
  before.petition_prefix = "Büro-";
  before.template_folders = {{"A", "/a"}};
  before.notifications.warn_minutes = 7;
  before.signature = "imza";
  before.output_dir = "/çıktı";
  store(before);

  // Starts from a complete default record, so the argument also carries the keys that the command
  // must ignore.
  Json arg = settings_to_json(Settings{});
  arg["provider"] = "gemini";
  arg["model"] = "gemini-pro";
  arg["effort"] = "high";
  arg["download_dir"] = "/indir";
  arg["firm_asked"] = false;           // never turns the stored true back
  arg["petition_prefix"] = "Başka-";  // keys the command does not own are ignored
  arg["notifications"] = {{"warn_minutes", 9}};
  arg["template_folders"] = Json::array();
  arg["signature"] = nullptr;
  auto r = h().invoke("save_settings", {{"settings", arg}});
  ASSERT_TRUE(r.ok()) << r.value.dump();
  EXPECT_EQ(r.value, Json(nullptr));

  // The expectation is the old record with just the owned fields changed. Comparing whole records
  // also catches a change to a field nobody thought to check.
  Settings expected = before;
  expected.provider = Provider::gemini;
  expected.model = "gemini-pro";
  expected.effort = Effort::high;
  expected.download_dir = "/indir";
  expected.verified_provider.reset();  // another provider: the passed test no longer counts
  EXPECT_EQ(stored(), expected);

  // Keeping the provider keeps its passed test; firm_asked turns true from the argument.
  Settings s2 = stored();
  s2.verified_provider = Provider::gemini;
  // Put back to false, so the true found afterwards can only have come from the argument.
  s2.firm_asked = false;
  store(s2);
  arg["firm_asked"] = true;
  arg["model"] = "gemini-flash";
  ASSERT_TRUE(h().invoke("save_settings", {{"settings", arg}}).ok());
  EXPECT_EQ(stored().verified_provider, Provider::gemini);
  EXPECT_TRUE(stored().firm_asked);
  EXPECT_EQ(stored().model, "gemini-flash");
}

TEST_F(Commands, AnotherProviderRenewsEveryOpenSessionKeepingItsFoldersAndChat) {
  store(Settings{});
  {
    // The handle on the session ends with this block, before the save is invoked.
    auto s = chat_session_for_tab(h().state(), "sekme");
    s->folders.emplace_back("/dava/ek.pdf");
    s->history.push_back(Json{{"role", "user"}, {"content", "soru"}});
    s->turn_starts.push_back(0);
    s->saved_id = "kayit";
    s->history_provider = Provider::anthropic;
  }
  Json arg = settings_to_json(stored());
  arg["provider"] = "open_ai";
  ASSERT_TRUE(h().invoke("save_settings", {{"settings", arg}}).ok());

  // The renewal runs on a task of its own once the answer is out.
  ASSERT_TRUE(testing::eventually([&] { return chat_session_for_tab(h().state(), "sekme")->history.empty(); }));
  auto s = chat_session_for_tab(h().state(), "sekme");
  EXPECT_TRUE(s->turn_starts.empty());
  // The tab stays stored in its chat, which its next save writes over.
  EXPECT_EQ(s->saved_id, "kayit");
  // The record of which provider wrote the history goes together with the history itself.
  EXPECT_EQ(s->history_provider, std::nullopt);
  // Folders belong to the tab, not to the provider, so they survive the renewal.
  EXPECT_EQ(s->folders, std::vector<std::filesystem::path>{"/dava/ek.pdf"});
}

// The other fields are absent from each argument without any complaint, so a partial record is
// accepted. Inside a template folder the path is required. Provider names are case sensitive:
// Gemini is refused although gemini is in the list.
TEST_F(Commands, AnInvalidSettingsArgumentFailsBeforeAnyWork) {
  struct Case {
    Json settings;
    const char* reason;
  } cases[] = {
      {{{"provider", "Gemini"}},
       "unknown variant `Gemini`, expected one of `anthropic`, `open_ai`, `gemini`, `local`, `claude_code`, `cursor`, "
       "`gemini_cli`, `antigravity`, `open_code`"},
      {{{"firm_asked", "evet"}}, "invalid type: string \"evet\", expected a boolean"},
      {{{"template_folders", {{{"name", "A"}}}}}, "missing field `path`"},
      {{{"notifications", {{"warn_minutes", -1}}}}, "invalid type: integer -1, expected a non-negative whole number"},
  };
  for (const auto& c : cases) {
    auto r = h().invoke("save_settings", {{"settings", c.settings}});
    EXPECT_EQ(r.error_text(), std::string("invalid args `settings` for command `save_settings`: ") + c.reason);
  }
  // The argument is refused before anything is written, so no settings file has come into being.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(h().invoke("set_notifications", {{"notifications", {{"sound", 1}}}}).error_text(),
            "invalid args `notifications` for command `set_notifications`: invalid type: integer 1, expected a boolean");
}

// The warning is held to 1 to 10 minutes and the stop to 5 to 60. For example 0 and 3 are stored
// as 1 and 5, and 25 and 90 as 10 and 60. A null stop is no number to clamp and stays null.
TEST_F(Commands, SetNotificationsClampsTheMinutesAndAnswersTheStoredRecord) {
  struct Case {
    // Held as JSON because one case passes null for the stop.
    Json warn, stop;
    std::uint64_t warn_stored;
    std::optional<std::uint64_t> stop_stored;
  } cases[] = {
      {0, 3, 1, 5}, {25, 90, 10, 60}, {1, 5, 1, 5}, {10, 60, 10, 60}, {2, nullptr, 2, std::nullopt}, {4, 30, 4, 30},
  };
  for (const auto& c : cases) {
    Json arg = {{"warn_minutes", c.warn}, {"stop_minutes", c.stop}, {"downloads", true}};
    auto r = h().invoke("set_notifications", {{"notifications", arg}});
    ASSERT_TRUE(r.ok()) << r.value.dump();
    Notifications expected;
    expected.downloads = true;
    expected.warn_minutes = c.warn_stored;
    expected.stop_minutes = c.stop_stored;
    EXPECT_EQ(stored().notifications, expected) << arg.dump();
    // The reply is compared as text with the clamped record, so the page sees the values as
    // stored, not as sent.
    EXPECT_EQ(dump_json(r.value), dump_json(notifications_to_json(expected)));
  }
  // A missing stop_minutes is 15, not never.
  ASSERT_TRUE(h().invoke("set_notifications", {{"notifications", Json::object()}}).ok());
  EXPECT_EQ(stored().notifications, Notifications{});
}

TEST_F(Commands, OutputFolderAndSaveNextToSource) {
  Settings s;
  s.output_dir = "/çıktı";
  s.model = "m";
  store(s);
  auto r = h().invoke("reset_output_dir");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, Json(nullptr));
  EXPECT_EQ(stored().output_dir, std::nullopt);
  // Resetting the output folder must leave the other settings alone.
  EXPECT_EQ(stored().model, "m");

  fs::remove(file());  // already null: the file is written again
  ASSERT_TRUE(h().invoke("reset_output_dir").ok());
  EXPECT_TRUE(fs::exists(file()));

  // Off and then on again: whichever value is the default, one of the two calls has to change it.
  ASSERT_TRUE(h().invoke("set_save_next_to_source", {{"on", false}}).ok());
  EXPECT_FALSE(stored().save_next_to_source);
  ASSERT_TRUE(h().invoke("set_save_next_to_source", {{"on", true}}).ok());
  EXPECT_TRUE(stored().save_next_to_source);
}

// The reply is the cleaned prefix, equal to what was stored. Forbidden characters are dropped, not
// replaced, so Büro/Adı:2024- becomes BüroAdı2024-.
TEST_F(Commands, SetPetitionPrefixStoresTheCleanedPrefix) {
  struct Case {
    std::string given, stored;
  } cases[] = {
      {"", ""},                                                    // no prefix at all: never null afterwards
      {std::string(50, 'a'), std::string(40, 'a')},               // at most 40 characters
      {"Büro/Adı:2024-", "BüroAdı2024-"},                         // characters a file name may not hold
      {"  ..Yılmaz Hukuk-", "Yılmaz Hukuk-"},                     // leading white space, then leading dots
  };
  for (const auto& c : cases) {
    auto r = h().invoke("set_petition_prefix", {{"prefix", c.given}});
    ASSERT_TRUE(r.ok()) << c.given;
    EXPECT_EQ(r.value, Json(c.stored));
    EXPECT_EQ(stored().petition_prefix, c.stored);
  }
  // Null is not a way to clear the prefix; an empty string is. The rfind from position 0 tests
  // that the message starts with this text.
  EXPECT_EQ(h().invoke("set_petition_prefix", {{"prefix", nullptr}}).error_text().rfind("invalid args `prefix`", 0), 0u);
}

TEST_F(Commands, EachCommandFailsWithTheStoreTextWhenTheFileCannotBeWritten) {
  // Makes settings.json a folder with something in it, so no file can take its place. The
  // arguments below are all valid, which leaves the write as the one thing that can fail.
  fs::create_directories(file() / "dolu");
  const std::string expected = "Ayarlar kaydedilemedi: Is a directory";
  EXPECT_EQ(h().invoke("save_settings", {{"settings", Json::object()}}).error_text(), expected);
  EXPECT_EQ(h().invoke("set_notifications", {{"notifications", Json::object()}}).error_text(), expected);
  EXPECT_EQ(h().invoke("reset_output_dir").error_text(), expected);
  EXPECT_EQ(h().invoke("set_save_next_to_source", {{"on", true}}).error_text(), expected);
  EXPECT_EQ(h().invoke("set_petition_prefix", {{"prefix", "Büro-"}}).error_text(), expected);
}

// The copies kept beside settings.json, by name.
std::map<std::string, std::string> kept_copies(const fs::path& dir) {
  // A map sorts by name, so the comparisons do not depend on the order in which the folder is
  // listed.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("settings.unreadable-")) out[e.path().filename().string()] = *read_file(e.path());
  return out;
}

TEST_F(Commands, ASaveOverAFileThatCouldNotBeReadKeepsItsBytesBesideIt) {
  ASSERT_TRUE(log_dir_value().set(root() / "logs"));
  set_clock(std::make_shared<testing::FixedClock>(1767225600));
  // Written by a newer version: one effort name this version does not know.
  const std::string newer =
      "{\n  \"provider\": \"gemini\",\n  \"effort\": \"ultra\",\n  \"petition_prefix\": \"Büro-\",\n"
      "  \"template_folders\": [{\"name\": \"Dilekçeler\", \"path\": \"/belgeler\"}]\n}";
  put_file(newer);
  EXPECT_EQ(stored(), Settings{});  // read as the defaults

  // Changing one flag succeeds although the old file could not be read. The new file starts from
  // the defaults, and the old bytes survive only in the copy.
  ASSERT_TRUE(h().invoke("set_save_next_to_source", {{"on", false}}).ok());
  EXPECT_EQ(kept_copies(data_dir()), (std::map<std::string, std::string>{{"settings.unreadable-1767225600.json", newer}}));
  // Parsed directly, because stored() answers an unreadable file with the defaults and would hide
  // a bad write.
  auto now = parse_settings_text(file_text());
  ASSERT_TRUE(now) << now.error();
  Settings expected;
  expected.save_next_to_source = false;
  EXPECT_EQ(*now, expected);
  const std::string log = diag::read_log_tail();
  // One newline means one entry, so the read through stored() and the save did not each log the
  // problem.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("[settings] settings.json okunamadı (unknown variant `ultra`"), std::string::npos) << log;
  EXPECT_NE(log.find("settings.unreadable-1767225600.json"), std::string::npos) << log;

  // The valid file needs no copy.
  ASSERT_TRUE(h().invoke("set_petition_prefix", {{"prefix", "Yeni-"}}).ok());
  EXPECT_EQ(kept_copies(data_dir()).size(), 1u);

  // Another unreadable file in the same second: a copy of its own, the first one untouched.
  put_file("{\"provider\": ");
  ASSERT_TRUE(h().invoke("save_settings", {{"settings", settings_to_json(Settings{})}}).ok());
  // The clock has not moved, so the second copy would get the same name. It takes the suffix -2
  // instead of replacing the first.
  EXPECT_EQ(kept_copies(data_dir()), (std::map<std::string, std::string>{{"settings.unreadable-1767225600.json", newer},
                                                                        {"settings.unreadable-1767225600-2.json", "{\"provider\": "}}));
  EXPECT_TRUE(parse_settings_text(file_text()));

  // A missing file has nothing to keep.
  fs::remove(file());
  ASSERT_TRUE(h().invoke("reset_output_dir").ok());
  EXPECT_EQ(kept_copies(data_dir()).size(), 2u);
}

TEST_F(Commands, NoSaveReplacesAnUnreadableFileWhoseCopyCannotBeMade) {
  set_clock(std::make_shared<testing::FixedClock>(1767225600));
  put_file("{\"effort\": \"ultra\"}");
  // Every name the copy could take is already in use, by something that is not a file.
  fs::create_directories(data_dir() / "settings.unreadable-1767225600.json");
  // Together with the plain name this occupies 1000 names: the one without a suffix and those from
  // -2 to -1000.
  for (int n = 2; n <= 1000; ++n) fs::create_directories(data_dir() / fmt::format("settings.unreadable-1767225600-{}.json", n));
  const auto r = h().invoke("set_save_next_to_source", {{"on", false}});
  EXPECT_EQ(r.error_text(), "Ayarlar kaydedilemedi: okunamayan ayar dosyasının kopyası alınamadı: kopya için boş bir ad bulunamadı");
  // Without a copy the save is refused, and the unreadable file keeps its bytes.
  EXPECT_EQ(file_text(), "{\"effort\": \"ultra\"}");
}

TEST_F(Commands, DiagnosticLogCommands) {
  // Before the log folder is set.
  EXPECT_EQ(h().invoke("diag_text").value, Json(""));
  EXPECT_EQ(h().invoke("diag_reveal").error_text(), "Tanılama kaydı henüz yok.");
  // The call succeeds with no folder to write to, and the note is lost: the log is still empty
  // once the folder is set.
  ASSERT_TRUE(h().invoke("diag_note", {{"text", "kaybolur"}}).ok());

  // The log folder is reached through a link: reveal shows the real file.
  const fs::path real = root() / "state/real-logs";
  fs::create_directories(real);
  fs::create_directory_symlink(real, root() / "state/logs");
  ASSERT_TRUE(log_dir_value().set(root() / "state/logs"));
  EXPECT_EQ(h().invoke("diag_text").value, Json(""));
  // This text differs from the one above: the folder is now known, but no log file has been
  // written.
  EXPECT_EQ(h().invoke("diag_reveal").error_text(), "Tanılama kaydı henüz boş: bir sorun yaşanınca buraya yazılır.");
  EXPECT_TRUE(h().app().opener_.entries().empty());

  // Cycling through the alphabet makes a cut at the wrong place visible, which a single repeated
  // letter would not.
  std::string six_hundred;
  for (int i = 0; i < 600; ++i) six_hundred += static_cast<char>('a' + i % 26);
  std::string letters;
  // The letter ş takes two bytes in UTF-8, so 500 of them make 1000 bytes. With the ASCII note
  // this shows that the limit of 500 counts characters, not bytes, and that the final ğ is what
  // gets cut.
  for (int i = 0; i < 500; ++i) letters += "ş";
  ASSERT_TRUE(h().invoke("diag_note", {{"text", six_hundred}}).ok());
  ASSERT_TRUE(h().invoke("diag_note", {{"text", letters + "ğ"}}).ok());
  const std::string text = h().invoke("diag_text").value.get<std::string>();
  const std::size_t first = text.find("[ui] ");
  ASSERT_NE(first, std::string::npos);
  // The tag and its space are 5 characters long. The length runs from there to the first newline,
  // which ends the first note.
  EXPECT_EQ(text.substr(first + 5, text.find('\n') - first - 5), six_hundred.substr(0, 500));
  const std::size_t second = text.find("[ui] ", first + 1);
  EXPECT_EQ(text.substr(second + 5), letters + "\n");  // all 1000 bytes of the 500 letters

  auto r = h().invoke("diag_reveal");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(h().app().opener_.entries().size(), 1u);
  EXPECT_EQ(h().app().opener_.entries()[0].action, "reveal");
  // The target lies under the real folder, with the link resolved.
  EXPECT_EQ(h().app().opener_.entries()[0].target, (real / "zelvo.log").string());
  h().app().opener_.fail_with("Dosya yöneticisi açılamadı.");
  EXPECT_EQ(h().invoke("diag_reveal").error_text(), "Dosya yöneticisi açılamadı.");
}

}  // namespace
}  // namespace zelvo::app
