// case_folder_list, library_list and library_open, driven as the page calls them,
// over a store filed by the real store code under a private home folder.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/store.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::ArgType;
using commands::Context;
using commands::Outcome;
using commands::register_test_command;
using commands::RunMode;

using settings::Settings;
using settings::update_settings;

namespace {

namespace fs = std::filesystem;
using testing::put;

// Sets access and modification time to the same whole second, with zero nanoseconds, so that the
// "modified" values in the answers can be compared as plain numbers such as 3000.
void set_mtime(const fs::path& p, long secs) {
  const struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// A label argument checked by the DocumentLabel reader, as the download commands take it.
[[maybe_unused]] const bool label_probe = register_test_command(
    "test_label", RunMode::at_once, {{"label", ArgType::record, "DocumentLabel"}},
    [](Context& ctx) -> Outcome { return Answer{ctx.args.json("label")["case"]}; });

// The store is filled by file() with the real store code and by put() with hand-made files, then
// read back only through the commands, so the tests depend on the folder layout both sides share.
class LibraryCommands : public testing::HarnessHome {
 protected:
  fs::path downloads() const { return home() / "Downloads"; }

  // Files one document with the real store and dates it.
  fs::path file(std::optional<std::string> dir, const char* source, const char* owner, const char* case_name,
                const char* kind, long mtime) {
    // The label ends up in the path: date "01.02.2024" becomes "01-02-2024" in the file name, and
    // a case name such as "2023/1" becomes the folder "2023-1", since a slash cannot be part of a
    // name.
    documents::DocumentLabel label{.case_name = case_name, .date = "01.02.2024", .kind = kind, .owner = owner};
    auto stored = documents::store_downloaded_document(dir, source, label, {std::string("%PDF ") + kind, ""});
    EXPECT_TRUE(stored) << stored.error();
    // The date is set after storing, because writing the file stamps it with the current time.
    set_mtime(*stored, mtime);
    return *stored;
  }
};

// Five files are made and three are listed, ordered 3000, 2000, 1000. The one dated 9000 would
// come first if its source were let in, so its absence is visible at once.
TEST_F(LibraryCommands, ListsTheStoreNewestFirst) {
  const fs::path a = file(std::nullopt, "UYAP", "AYŞE", "2023/1", "Dilekçe", 1000);
  const fs::path b = file(std::nullopt, "UETS", "AYŞE", "2024/2", "Tebligat", 3000);
  file(std::nullopt, "Başka", "AYŞE", "2024/3", "Gizli", 9000);  // DİĞER is not listed
  put(downloads() / "Tatil" / "foto.pdf", "kendi");                 // the user's own folders add nothing
  put(downloads() / "Zelvo UYAP" / "eski dava" / "karar.udf", "x");
  // 2000 puts this hand-made file between the two stored ones, so the order cannot come from the
  // way the files were created.
  set_mtime(downloads() / "Zelvo UYAP" / "eski dava" / "karar.udf", 2000);

  auto r = h().invoke("case_folder_list");
  ASSERT_TRUE(r.ok()) << r.error_text();
  // The folder directly under "Zelvo UYAP" has no owner level above it, so its owner is empty
  // while its portal is still known. Folder paths come from file(), which keeps the text
  // independent of the private home.
  const Json want_cases = Json::parse(R"([
    {"owner":"AYŞE","portal":"UETS","case":"2024-2","path":")" + b.parent_path().string() +
                                      R"(","documents":1,"has_info":false,"modified":3000},
    {"owner":"","portal":"AVUKAT PORTAL","case":"eski dava","path":")" +
                                      (downloads() / "Zelvo UYAP" / "eski dava").string() +
                                      R"(","documents":1,"has_info":false,"modified":2000},
    {"owner":"AYŞE","portal":"AVUKAT PORTAL","case":"2023-1","path":")" + a.parent_path().string() +
                                      R"(","documents":1,"has_info":false,"modified":1000}])");
  EXPECT_EQ(r.value, want_cases);
  EXPECT_TRUE(r.answered_on_main);

  r = h().invoke("library_list");
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_EQ(r.value[0]["path"], b.string());
  EXPECT_EQ(r.value[1]["name"], "karar.udf");
  // The size counts bytes: "%PDF " is 5 and "Dilekçe" is 8, because ç takes two bytes in UTF-8,
  // which gives 13.
  EXPECT_EQ(r.value[2], Json::parse(R"({"owner":"AYŞE","portal":"AVUKAT PORTAL","case":"2023-1",
      "name":"01-02-2024 Dilekçe.pdf","path":")" + a.string() + R"(","size":13,"modified":1000,"has_text":true})"));
}

TEST_F(LibraryCommands, TheDownloadFolderSettingNamesTheStore) {
  const fs::path own = root() / "Evrak Deposu";
  ASSERT_TRUE(update_settings([&](Settings& s) { s.download_dir = own.string(); }));
  // The same label is filed in both stores, so only the path can tell which one was read.
  file(own.string(), "UYAP", "A", "k", "Karar", 1000);
  file(std::nullopt, "UYAP", "A", "k", "Karar", 1000);  // the default folder is not looked at
  auto r = h().invoke("library_list");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0]["path"], (own / "A" / "AVUKAT PORTAL" / "k" / "01-02-2024 Karar.pdf").string());
  // A store root that does not exist yet lists nothing.
  ASSERT_TRUE(update_settings([&](Settings& s) { s.download_dir = (root() / "yok").string(); }));
  // The folder "yok" is never created, and the answer is an empty array, not an error.
  r = h().invoke("case_folder_list");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, Json::array());
}

// A path is judged by where it really leads, not by its text. "Downloads2" starts with the same
// letters as the store and would pass a plain prefix comparison.
TEST_F(LibraryCommands, OpenOnlyInsideTheStore) {
  const fs::path doc = file(std::nullopt, "UYAP", "A", "k", "Karar", 1000);
  put(root() / "outside" / "secret.txt", "x");
  fs::create_symlink(root() / "outside" / "secret.txt", doc.parent_path() / "link.txt");
  put(root() / "Downloads2" / "x.pdf", "x");

  // The ".." here leads back into the same case folder, so the path is accepted, and the opener
  // receives the canonical form.
  auto r = h().invoke("library_open", {{"path", (doc.parent_path() / ".." / "k" / doc.filename()).string()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_TRUE(r.value.is_null());
  ASSERT_EQ(h().app().opener_.entries().size(), 1u);
  EXPECT_EQ(h().app().opener_.entries()[0].action, "path");
  EXPECT_EQ(h().app().opener_.entries()[0].target, fs::canonical(doc).string());

  // In turn: a link inside the store to a file outside, a file that does not exist, a sibling
  // folder, and a ".." that leaves the store. All four get the same sentence.
  for (const fs::path& refused : {doc.parent_path() / "link.txt", doc.parent_path() / "yok.pdf",
                                  root() / "Downloads2" / "x.pdf", downloads() / ".." / "outside" / "secret.txt"}) {
    r = h().invoke("library_open", {{"path", refused.string()}});
    EXPECT_EQ(r.error_text(), "Bu dosya evrak klasörünün dışında.") << refused;
  }
  // Still one entry, so no refused path reached the opener.
  EXPECT_EQ(h().app().opener_.entries().size(), 1u);

  h().app().opener_.fail_with("uygulama yok");
  r = h().invoke("library_open", {{"path", doc.string()}});
  EXPECT_EQ(r.error_text(), "Dosya açılamadı: uygulama yok");

  r = h().invoke("library_open", Json::object());
  EXPECT_EQ(r.kind, testing::CallResult::Kind::error);
  // The failed opening was recorded as the second entry; the call without a path added none.
  EXPECT_EQ(h().app().opener_.entries().size(), 2u);
}

TEST_F(LibraryCommands, DocumentLabelArgumentsAreChecked) {
  auto r = h().invoke("test_label", {{"label", {{"case", "C"}, {"date", "D"}, {"kind", "K"}, {"owner", nullptr}}}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, "C");
  // Both date and owner are left out here, yet the error names only date.
  r = h().invoke("test_label", {{"label", {{"case", "C"}, {"kind", "K"}}}});
  EXPECT_EQ(r.error_text(), "invalid args `label` for command `test_label`: missing field `date`");
  r = h().invoke("test_label", {{"label", {{"case", "C"}, {"date", "D"}, {"kind", 3}}}});
  EXPECT_EQ(r.error_text(), "invalid args `label` for command `test_label`: invalid type: number 3, expected a string");
}

}  // namespace
}  // namespace zelvo::app
