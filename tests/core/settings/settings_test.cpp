// The settings store: the file's exact layout, the reading rules, atomic and
// serialised writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "core/settings/env.h"
#include "settings/settings.h"

namespace zelvo::settings {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte, so key order, the two-space indent and the missing final newline are all
// part of the expectation. A null templates_dir is left out, while other empty values are written
// as null.
constexpr std::string_view golden_default = R"({
  "provider": "anthropic",
  "model": null,
  "effort": null,
  "local_url": null,
  "download_dir": null,
  "template_folders": [],
  "verified_provider": null,
  "firm_asked": false,
  "copies_cleaned": false,
  "petition_prefix": null,
  "output_dir": null,
  "save_next_to_source": true,
  "signature": null,
  "lawyers_here": null,
  "notifications": {
    "enabled": true,
    "always": false,
    "sound": true,
    "show_title": false,
    "completed": true,
    "failed": true,
    "problem": true,
    "stalled": true,
    "denied": true,
    "downloads": false,
    "warn_minutes": 2,
    "stop_minutes": 15,
    "stop_on_problem": true
  }
})";

// The file as python3's json module reads it, written back compactly in its own key order.
std::string python_reading(const fs::path& file) {
  // The compact separators and ensure_ascii=False give the same form as dump_json, and the empty
  // end drops the newline that print would add. Python keeps the keys in file order, so comparing
  // the two strings checks the order as well.
  const std::string cmd =
      "python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1], encoding=\"utf-8\")), "
      "ensure_ascii=False, separators=(\",\", \":\")), end=\"\")' '" +
      file.string() + "'";
  // Stays empty when the command cannot be started or Python rejects the file, so the caller's
  // comparison fails instead of passing unnoticed.
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Every top-level field differs from its default, so one that is dropped on writing or reading
// shows up as an inequality. In notifications only four fields are changed.
Settings full_record() {
  Settings s;
  s.provider = Provider::open_code;
  // An empty string must stay distinct from null, here and in petition_prefix.
  s.model = "";
  s.effort = Effort::xhigh;
  s.local_url = "http://127.0.0.1:1234/v1";
  s.download_dir = "/home/av/İndirilenler";
  s.templates_dir = "/eski/şablonlar";
  // Quotes, a tab and backslashes each need escaping in JSON.
  s.template_folders = {{"Dilekçeler", "/home/av/Şablon \"A\""}, {"Tab\there", "C:\\yol\\x"}};
  s.verified_provider = Provider::gemini_cli;
  s.firm_asked = true;
  s.copies_cleaned = true;
  s.petition_prefix = "";
  s.output_dir = "/çıktı";
  s.save_next_to_source = false;
  // A newline and the control character U+0001 must both come back from their escapes.
  s.signature = "Av. Ayşe Yılmaz\nİstanbul Barosu\x01";
  s.lawyers_here = std::vector<std::string>{"Ayşe", "Ömer"};
  s.notifications.always = true;
  s.notifications.warn_minutes = 0;
  s.notifications.stop_minutes = std::nullopt;
  s.notifications.stop_on_problem = false;
  return s;
}

using Store = TempHome;

TEST_F(Store, DefaultFileIsExactlyTheGoldenTextAndPythonReadsItBack) {
  EXPECT_FALSE(fs::exists(data_dir()));
  // Loading with no file, and not even a folder, gives the defaults rather than an error.
  const Settings defaults = load_settings();
  EXPECT_EQ(defaults, Settings{});
  ASSERT_TRUE(save_settings_file(defaults));  // also creates the data folder
  EXPECT_EQ(file_text(), golden_default);
  EXPECT_EQ(python_reading(file()), dump_json(settings_to_json(Settings{})));
  EXPECT_EQ(settings_path().value(), file());
}

// Equality after a round trip would also hold for a different layout, so the text is searched for
// exact pieces, and Python must read the same values from it.
TEST_F(Store, EveryValueSurvivesAWriteAndARead) {
  const Settings s = full_record();
  ASSERT_TRUE(save_settings_file(s));
  EXPECT_EQ(load_settings(), s);
  const std::string text = file_text();
  EXPECT_NE(text.find("\n  \"templates_dir\": \"/eski/şablonlar\",\n"), std::string::npos);  // UTF-8, unescaped
  EXPECT_NE(text.find("\\u0001"), std::string::npos);
  // The closing comma shows that a second folder follows, each one written as a nested object
  // indented by four spaces.
  EXPECT_NE(text.find("    {\n      \"name\": \"Dilekçeler\",\n      \"path\": \"/home/av/Şablon \\\"A\\\"\"\n    },"),
            std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(python_reading(file()), dump_json(settings_to_json(s)));
}

// Reading is all or nothing: one bad value, duplicate known key or syntax error discards the whole
// file. Many cases hold a valid non-default value, such as firm_asked true, so that a partly
// accepted file would differ from Settings{}. 18446744073709551616 is 2^64, one more than an
// unsigned 64-bit integer can hold.
TEST_F(Store, InvalidFilesReadAsTheWholeDefaultRecord) {
  const char* cases[] = {
      "",
      " \n\t ",
      "{\"provider\": \"gemini\", \"firm_asked\": \"evet\"}",        // the valid key beside it is lost too
      "{\"provider\": \"Gemini\"}",                                  // names are matched exactly
      "{\"provider\": \"opencode\"}",
      "{\"provider\": null}",
      "{\"effort\": \"extreme\"}",
      "{\"provider\": \"gemini\", \"provider\": \"local\"}",         // a known key twice
      "{\"notifications\": {\"sound\": true, \"sound\": false}}",
      "{\"template_folders\": [{\"name\": \"A\"}]}",                 // no path
      "{\"template_folders\": [{\"path\": \"/a\"}]}",
      "{\"template_folders\": null}",
      "{\"template_folders\": [\"/a\"]}",
      "{\"lawyers_here\": [\"Ayşe\", 3]}",
      "{\"notifications\": null}",
      "{\"notifications\": {\"warn_minutes\": -1}}",
      "{\"notifications\": {\"warn_minutes\": 2.5}}",
      "{\"notifications\": {\"warn_minutes\": 2.0}}",
      "{\"notifications\": {\"stop_minutes\": \"15\"}}",
      "{\"notifications\": {\"warn_minutes\": 18446744073709551616}}",
      "{\"model\": 5}",
      "{\"save_next_to_source\": null}",
      "{\"firm_asked\": true,}",                                      // trailing comma
      "{\"firm_asked\": true} // yorum",
      "{/* yorum */ \"firm_asked\": true}",
      "{\"firm_asked\": true} x",
      "{\"firm_asked\": true}{}",
      "\xEF\xBB\xBF{\"firm_asked\": true}",                          // byte-order mark
      "{\"model\": \"bozuk \xFF\"}",                                 // not UTF-8
      "{\"firm_asked\": true, \"x\": \"\xC3\"}",                    // not UTF-8 inside an unknown key
      "[]",
      "null",
      "{\"firm_asked\": true",
  };
  for (const char* text : cases) {
    // Each pass replaces the same file, which works because load_settings reads it again on every
    // call.
    put_file(text);
    EXPECT_EQ(load_settings(), Settings{}) << text;
  }
}

// Here a missing key and a null differ: without stop_minutes the value stays 15, while null
// removes it. Likewise an empty lawyers_here list is not the same as no list.
TEST_F(Store, ValidFilesTakeDefaultsForWhatIsMissingAndSkipUnknownKeys) {
  struct Case {
    const char* text;
    // Applied to a fresh default record, so each case states only what its text changes.
    std::function<void(Settings&)> expect;
  } cases[] = {
      {"{}", [](Settings&) {}},
      {" \r\n{\"notifications\": {}}\t\n", [](Settings&) {}},
      {"{\"notifications\": {\"stop_minutes\": null}}", [](Settings& s) { s.notifications.stop_minutes.reset(); }},
      {"{\"notifications\": {\"warn_minutes\": 0, \"sound\": false}}",
       [](Settings& s) {
         s.notifications.warn_minutes = 0;
         s.notifications.sound = false;
       }},
      {"{\"templates_dir\": null, \"model\": \"\"}", [](Settings& s) { s.model = ""; }},
      {"{\"gelecek\": {\"a\": [1, {\"b\": null}], \"a\": 2}, \"gelecek\": 1, \"firm_asked\": true}",
       [](Settings& s) { s.firm_asked = true; }},  // unknown keys skipped whatever they hold, repeats included
      {"{\"template_folders\": [{\"name\": \"A\", \"path\": \"/a\", \"renk\": [\"mavi\"]}], \"lawyers_here\": []}",
       [](Settings& s) {
         s.template_folders = {{"A", "/a"}};
         s.lawyers_here = std::vector<std::string>{};
       }},
      {"{\"provider\": \"open_code\", \"verified_provider\": \"local\", \"effort\": \"max\"}",
       [](Settings& s) {
         s.provider = Provider::open_code;
         s.verified_provider = Provider::local;
         s.effort = Effort::max;
       }},
      {"{\"notifications\": {\"yeni\": {\"x\": 1}, \"downloads\": true}}",
       [](Settings& s) { s.notifications.downloads = true; }},
  };
  for (const auto& c : cases) {
    put_file(c.text);
    Settings expected;
    c.expect(expected);
    EXPECT_EQ(load_settings(), expected) << c.text;
  }
  // A save drops what the record does not define and writes no templates_dir for null.
  put_file("{\"gelecek\": 1, \"templates_dir\": null}");
  ASSERT_TRUE(save_settings_file(load_settings()));
  EXPECT_EQ(file_text(), golden_default);
}

TEST(ProviderNames, OnlyTheExactNinePass) {
  EXPECT_EQ(provider_from_json("open_code").value(), Provider::open_code);
  EXPECT_EQ(provider_from_json("anthropic").value(), Provider::anthropic);
  for (const char* bad : {"OPEN_CODE", "opencode", "open_cod", "", "anthropic "}) EXPECT_FALSE(provider_from_json(bad)) << bad;
  // The message lists the accepted names in enumerator order, so adding or moving a provider
  // changes this text.
  EXPECT_EQ(provider_from_json("opencode").error(),
            "unknown variant `opencode`, expected one of `anthropic`, `open_ai`, `gemini`, `local`, `claude_code`, "
            "`cursor`, `gemini_cli`, `antigravity`, `open_code`");
  EXPECT_EQ(effort_from_json("maks").error(),
            "unknown variant `maks`, expected one of `low`, `medium`, `high`, `xhigh`, `max`");
  // Walks the enumerators as consecutive numbers from 0 and takes open_code as the last. A
  // provider added after it would not be covered until this bound is moved.
  for (int i = 0; i <= static_cast<int>(Provider::open_code); ++i)
    EXPECT_EQ(provider_from_json(provider_id(static_cast<Provider>(i))).value(), static_cast<Provider>(i));
}

TEST_F(Store, SaveFailuresGiveTheirTexts) {
  // The file's place is taken by a folder: the rename over it fails.
  fs::create_directories(file() / "dolu");
  EXPECT_EQ(save_settings_file(Settings{}).error(), "Ayarlar kaydedilemedi: Is a directory");
  EXPECT_EQ(update_settings([](Settings& s) { s.firm_asked = true; }).error(),
            "Ayarlar kaydedilemedi: Is a directory");
  // Clears the folder standing at the file's place, so that the next failure comes from creating
  // the data folder instead.
  fs::remove_all(home());
  // The data folder cannot be created: the system's text, unprefixed.
  fs::create_directories(home() / ".local");
  // The temporary stream closes at the end of the statement, leaving a regular file where a folder
  // is needed.
  std::ofstream(home() / ".local/share") << "dosya";
  EXPECT_EQ(save_settings_file(Settings{}).error(), "Not a directory");
}

TEST_F(Store, AWriterKilledWhileSavingLeavesTheOldOrTheNewFile) {
  // Large records keep each write long enough to be interrupted.
  Settings a, b;
  a.lawyers_here = std::vector<std::string>(60'000, "Av. Ayşe Yılmaz");
  b.lawyers_here = std::vector<std::string>(70'000, "Av. Ömer Çelik");
  b.provider = Provider::gemini;
  // Both full texts are worked out before any child runs, so a file cut short can match neither.
  const std::string text_a = settings_file_text(a), text_b = settings_file_text(b);
  // Gives the first round a complete file to find even if its child is killed before finishing one
  // save.
  ASSERT_TRUE(save_settings_file(a));
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop never ends, so the child cannot fall through into the rest of the test; only the
      // signal stops it. It starts with b and then alternates.
      for (int i = 0;; ++i) (void)save_settings_file(i % 2 ? a : b);
    }
    // The delay grows from 3 to 80 ms over the twelve rounds, so the kills land at different
    // points of the writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
    ::kill(child, SIGKILL);
    // Waiting makes sure the child is gone before the file is read; WIFSIGNALED then confirms that
    // the signal ended it and not an early exit.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string now = file_text();
    ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
    const Settings loaded = load_settings();
    ASSERT_TRUE(loaded == a || loaded == b);
  }
}

// Each update must read, change and write as one step. If two threads started from the same old
// record, the later write would undo the earlier change and the totals would come out low.
TEST_F(Store, ConcurrentUpdatesLoseNeitherChange) {
  constexpr int rounds = 60;
  // A failed ASSERT inside the lambda only leaves that lambda, so its thread ends early and the
  // counts below fail too.
  auto bump_warn = [&] {
    for (int i = 0; i < rounds; ++i)
      ASSERT_TRUE(update_settings([](Settings& s) { ++s.notifications.warn_minutes; }));
  };
  auto add_lawyer = [&] {
    for (int i = 0; i < rounds; ++i)
      ASSERT_TRUE(update_settings([i](Settings& s) {
        // The default is no list at all, so the first update has to create one before appending.
        if (!s.lawyers_here) s.lawyers_here.emplace();
        s.lawyers_here->push_back("Av. " + std::to_string(i));
      }));
  };
  std::thread t1(bump_warn), t2(add_lawyer), t3(bump_warn);
  t1.join();
  t2.join();
  t3.join();
  const Settings s = load_settings();
  // Starts at the default 2 and two threads add 60 each, giving 122.
  EXPECT_EQ(s.notifications.warn_minutes, 2u + 2 * rounds);
  ASSERT_TRUE(s.lawyers_here);
  EXPECT_EQ(s.lawyers_here->size(), static_cast<std::size_t>(rounds));
}

}  // namespace
}  // namespace zelvo::settings
