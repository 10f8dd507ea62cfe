// Rule files: front matter, writing and reading back, backups, deletion, the
// default rules and the folder scan of the synchronisation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/clock.h"
#include "fakes/test_env.h"
#include "rules/rules.h"

namespace zelvo::rules {
namespace {

using Strings = std::vector<std::string>;

using testing::FixedClock;
using testing::names_in;
using testing::put;
using testing::slurp;

// Gives each test a temporary directory of its own. dir_ is only a path at first: tests about a
// missing folder rely on that, and the others let put or write_rule create it.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zelvo-rules-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = root_ / "Kurallar";
  }
  void TearDown() override {
    set_clock(nullptr);
    fs::remove_all(root_);
  }
  fs::path root_, dir_;
};

// ---- Front matter --------------------------------------------------------

struct ParseCase {
  const char* name;
  std::string text;
  std::string topic;
  Strings applies_to;
  // Expected flag. Without the key it is true only when the text has no front matter pairs at all;
  // one pair of another key turns the default to false.
  bool always;
  std::string body;
};

// Evet and TRUE show that case does not matter for the flag, while 1 is not accepted as true; keys
// must match in case, so Konu is skipped. A # cuts the rest of a value: "C#, dava" leaves the one
// trigger C. The closing fence may be longer than three dashes, but "- Birinci madde" stays body.
// Without a closing fence the whole text is body and its first line, ---, becomes the topic.
TEST(FrontMatter, ReadsTopicTriggersFlagAndBody) {
  const std::vector<ParseCase> cases = {
      {"no front matter", "# Dava süreleri\n\nSüreler takvim günüyle hesaplanır.\n", "Dava süreleri", {}, true,
       "# Dava süreleri\n\nSüreler takvim günüyle hesaplanır."},
      {"flag missing", "---\nkonu: Süre\nuygula: dava\n---\nMetin", "Süre", {"dava"}, false, "Metin"},
      {"Evet", "---\nkonu: K\nher_zaman: Evet\n---\nM", "K", {}, true, "M"},
      {"TRUE", "---\nkonu: K\nher_zaman: TRUE\n---\nM", "K", {}, true, "M"},
      {"yes under alwaysApply", "---\nkonu: K\nalwaysApply: yes\n---\nM", "K", {}, true, "M"},
      {"hayır", "---\nkonu: K\nher_zaman: hayır\n---\nM", "K", {}, false, "M"},
      {"1", "---\nkonu: K\nher_zaman: 1\n---\nM", "K", {}, false, "M"},
      {"empty flag with other keys", "---\nkonu: K\nher_zaman:\n---\nM", "K", {}, false, "M"},
      {"front matter without pairs", "---\nbaşlık yok\n---\nM", "M", {}, true, "M"},
      {"mdc aliases", "---\ndescription: Kısa\nglobs: a, b\nalwaysApply: true\n---\nGövde", "Kısa", {"a", "b"}, true,
       "Gövde"},
      {"keys are exact", "---\nKonu: X\nHer_zaman: evet\nkonu: Y\n---\nM", "Y", {}, false, "M"},
      {"first pair wins", "---\nkonu: Bir\nkonu: İki\n---\nM", "Bir", {}, false, "M"},
      {"comment and quotes", "---\nkonu: \"Süre hesabı\" # gözden geçir\n---\nM", "Süre hesabı", {}, false, "M"},
      {"hash cuts a trigger", "---\nuygula: C#, dava\n---\nM", "M", {"C"}, false, "M"},
      {"list with blanks", "---\nuygula: dava, , temyiz ,itiraz\n---\nM", "M", {"dava", "temyiz", "itiraz"}, false,
       "M"},
      {"empty topic falls back to the body", "---\nkonu:\n---\n\n## Başlık  \nMetin", "Başlık", {}, false,
       "## Başlık  \nMetin"},
      {"no topic anywhere", "---\nuygula: a\n---\n###\n", "notlar", {"a"}, false, "###"},
      {"unclosed front matter", "---\nkonu: K\nMetin", "---", {}, true, "---\nkonu: K\nMetin"},
      {"longer closing fence", "---\nkonu: K\n-----\n\nMetin", "K", {}, false, "Metin"},
      {"body opening with a list item", "---\nkonu: K\n---\n- Birinci madde\n- İkinci", "K", {}, false,
       "- Birinci madde\n- İkinci"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The slug comes from the caller and is the last resort for the topic, after the front matter
    // and the first body line: the body ### is empty once its heading marks are gone, so the topic
    // is notlar.
    const Rule r = parse_rule_front_matter("notlar", c.text);
    EXPECT_EQ(r.slug, "notlar");
    EXPECT_EQ(r.topic, c.topic);
    EXPECT_EQ(r.applies_to, c.applies_to);
    EXPECT_EQ(r.always, c.always);
    EXPECT_EQ(r.body, c.body);
    // The parser sees only text, so the time stays 0; load_rules fills it from the file.
    EXPECT_EQ(r.modified, 0);
  }
}

TEST(FrontMatter, ByteOrderMarkAndCrLfReadLikeLf) {
  const std::string lf = "---\nkonu: Süre\nuygula: dava, temyiz\nher_zaman: evet\n---\nSüreler gün gün sayılır.\n";
  // Two marks in a row, because a remaining one would keep the first line from being --- and turn
  // the whole front matter into body.
  std::string crlf = "\xEF\xBB\xBF\xEF\xBB\xBF";
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse_rule_front_matter("s", crlf), parse_rule_front_matter("s", lf));
  EXPECT_EQ(parse_rule_front_matter("s", lf).topic, "Süre");
}

TEST(FrontMatter, PairsSkipLinesWithoutColonAndTrimKeys) {
  // The split is at the first colon, so a:b:c gives the value b:c. Both layers of quotes go, and a
  // value that is all comment leaves an empty string but keeps its pair.
  const auto pairs = front_matter_pairs({"  konu :  \"\"Alıntı\"\"  ", "yalnız metin", "a:b:c", "x: # hepsi yorum"});
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(pairs, (std::vector<P>{{"konu", "Alıntı"}, {"a", "b:c"}, {"x", ""}}));
}

// ---- Writing and reading back --------------------------------------------

TEST_F(Folder, WrittenFileHasTheExactFormatAndReadsBack) {
  // The line feed in the topic has to become a space, since a front matter value is one line. The
  // body is trimmed at both ends and gets a single final line feed.
  Rule r{"sure", "Süre\nhesabı", {"dava", "temyiz", "itiraz"}, "\n  Gün gün sayılır.\n\n", true, 0};
  ASSERT_TRUE(write_rule(dir_, r));
  EXPECT_EQ(slurp(dir_ / "sure.md"),
            "---\nkonu: Süre hesabı\nuygula: dava, temyiz, itiraz\nher_zaman: evet\n---\nGün gün sayılır.\n");
  const RuleMap map = load_rules(dir_);
  ASSERT_EQ(map.size(), 1u);
  const Rule& back = map.at("sure");
  EXPECT_EQ(back.topic, "Süre hesabı");
  EXPECT_EQ(back.applies_to, r.applies_to);
  EXPECT_EQ(back.body, "Gün gün sayılır.");
  EXPECT_TRUE(back.always);
  EXPECT_GT(back.modified, 0);

  // No triggers: an empty list line. A line feed inside a trigger would forge keys.
  Rule plain{"bos", "Boş", {}, "M", false, 0};
  ASSERT_TRUE(write_rule(dir_, plain));
  EXPECT_EQ(slurp(dir_ / "bos.md"), "---\nkonu: Boş\nuygula: \nher_zaman: hayır\n---\nM\n");
  // uygula stands above her_zaman and the first pair of a key wins, so a raw line feed here would
  // place a forged evet before the real hayır and switch the rule on.
  Rule forged{"sahte", "S", {"dava\nher_zaman: evet"}, "M", false, 0};
  ASSERT_TRUE(write_rule(dir_, forged));
  EXPECT_FALSE(load_rules(dir_).at("sahte").always);
}

// An existing .mdc file keeps its name, otherwise a rewrite would leave two files for one slug;
// its keys change to konu, uygula and her_zaman. New rules get .md.
TEST_F(Folder, RewriteKeepsMdcAndSetsTheModificationTime) {
  put(dir_ / "eski.mdc", "---\ndescription: Eski\nglobs: a\nalwaysApply: true\n---\nEski metin\n");
  EXPECT_EQ(rule_path(dir_, "eski"), dir_ / "eski.mdc");
  EXPECT_EQ(rule_path(dir_, "yeni"), dir_ / "yeni.md");
  Rule r{"eski", "Yeni", {"b"}, "Yeni metin", false, 0};
  ASSERT_TRUE(write_rule(dir_, r, 1700000000));
  EXPECT_EQ(names_in(dir_), Strings{"eski.mdc"});
  EXPECT_EQ(slurp(dir_ / "eski.mdc"), "---\nkonu: Yeni\nuygula: b\nher_zaman: hayır\n---\nYeni metin\n");
  EXPECT_EQ(file_mtime_secs(dir_ / "eski.mdc"), 1700000000);
  // A negative time is clamped to 0. A missing file reads as 0 too, so 0 does not prove that the
  // file exists.
  ASSERT_TRUE(write_rule(dir_, r, -5));
  EXPECT_EQ(file_mtime_secs(dir_ / "eski.mdc"), 0);
  EXPECT_EQ(file_mtime_secs(dir_ / "yok.md"), 0);
}

TEST_F(Folder, WriteFailuresAndUnsafeNames) {
  put(root_ / "dosya", "x");
  Rule r{"a", "A", {}, "M", false, 0};
  auto under_file = write_rule(root_ / "dosya" / "Kurallar", r);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Kurallar klasörü oluşturulamadı: Not a directory");
  fs::create_directories(dir_ / "klasor.md");
  auto onto_folder = write_rule(dir_, Rule{"klasor", "K", {}, "M", false, 0});
  ASSERT_FALSE(onto_folder);
  EXPECT_TRUE(onto_folder.error().starts_with("Kural yazılamadı: ")) << onto_folder.error();
  // A slug has to be a single plain file name: ../kacak would end up as kacak.md beside the rules
  // folder, which the check after the loop rules out.
  for (const char* slug : {"", ".", "..", "../kacak", "a/b"}) {
    auto w = write_rule(dir_, Rule{slug, "K", {}, "M", false, 0});
    ASSERT_FALSE(w) << slug;
    EXPECT_EQ(w.error(), "Kural adı geçersiz.");
  }
  EXPECT_FALSE(fs::exists(root_ / "kacak.md"));
}

TEST_F(Folder, OnlyRegularMdAndMdcFilesAreRules) {
  put(dir_ / "Not.MD", "Not metni");
  put(dir_ / "x.txt", "metin");
  fs::create_directories(dir_ / "y.md");
  put(dir_ / "kural.mdc", "---\nkonu: K\n---\nM");
  put(root_ / "dışarıda.md", "Bağlantı hedefi");
  // A link counts by its target: this one leads to a regular file and is a rule, the next one
  // leads nowhere and is skipped.
  fs::create_symlink(root_ / "dışarıda.md", dir_ / "bag.md");
  fs::create_symlink(root_ / "yok.md", dir_ / "kopuk.md");
  put(dir_ / "bozuk.md", "\xFF\xFE metin");
  put(dir_ / ".md", "gizli");
  // Opening a FIFO for reading waits for a writer, and none comes here, so the file type has to be
  // checked before the open.
  ASSERT_EQ(::mkfifo((dir_ / "boru.md").c_str(), 0644), 0);  // must not block the listing
  const RuleMap map = load_rules(dir_);
  Strings slugs;
  for (const auto& [slug, rule] : map) slugs.push_back(slug);
  EXPECT_EQ(slugs, (Strings{"Not", "bag", "kural"}));
  EXPECT_EQ(map.at("Not").body, "Not metni");
  EXPECT_EQ(map.at("bag").topic, "Bağlantı hedefi");
}

// load_rules answers an empty map in both cases and creates nothing; scan_rules is the call that
// tells them apart.
TEST_F(Folder, MissingOrUnlistableFolderReadsAsNoRules) {
  EXPECT_TRUE(load_rules(dir_).empty());
  EXPECT_FALSE(fs::exists(dir_));
  put(dir_, "bir dosya");
  EXPECT_TRUE(load_rules(dir_).empty());
}

// ---- Backups and deletion ------------------------------------------------

TEST_F(Folder, BackupCopiesTheCurrentFileUnderTheSecond) {
  set_clock(std::make_shared<FixedClock>(1720000000));
  // The copy is named .md whatever the extension of the source, with the clock's second after the
  // slug.
  put(dir_ / "a.mdc", "ilk");
  backup_rule(dir_, "a");
  EXPECT_EQ(slurp(dir_ / ".yedek/a-1720000000.md"), "ilk");
  put(dir_ / "a.mdc", "ikinci");
  backup_rule(dir_, "a");  // the same second replaces the first copy
  EXPECT_EQ(names_in(dir_ / ".yedek"), Strings{"a-1720000000.md"});
  EXPECT_EQ(slurp(dir_ / ".yedek/a-1720000000.md"), "ikinci");
  backup_rule(dir_, "yok");
  backup_rule(dir_, "../a");
  EXPECT_EQ(names_in(dir_ / ".yedek"), Strings{"a-1720000000.md"});
  // A clock before 1970 gives second 0, not a minus sign in the name.
  set_clock(std::make_shared<FixedClock>(-100));
  backup_rule(dir_, "a");
  EXPECT_TRUE(fs::exists(dir_ / ".yedek/a-0.md"));
}

TEST_F(Folder, DeleteBacksUpThenRemoves) {
  set_clock(std::make_shared<FixedClock>(1720000001));
  put(dir_ / "a.md", "metin");
  delete_rule(dir_, "a");
  EXPECT_FALSE(fs::exists(dir_ / "a.md"));
  EXPECT_EQ(slurp(dir_ / ".yedek/a-1720000001.md"), "metin");
  delete_rule(dir_, "a");  // nothing left: no error, no new copy
  EXPECT_EQ(names_in(dir_ / ".yedek"), Strings{"a-1720000001.md"});
}

// ---- Default rules -------------------------------------------------------

fs::path fixtures() {
  // Without the variable the fixtures are looked up from the working directory, which then has to
  // be the source root.
  const char* src = std::getenv("ZELVO_SOURCE_DIR");
  return fs::path(src ? src : ".") / "tests/core/rules/default-rules";
}

TEST_F(Folder, DefaultsAreWrittenByteForByteOnce) {
  const Strings expected = {"arabuluculuk-tutanak.md", "bilirkisi-rapor.md", "buro-tercihleri.md",
                            "dilekce-duzeni.md",       "guncel-mevzuat.md",  "yargitay-ictihat.md"};
  ASSERT_EQ(names_in(fixtures()), expected);
  auto first = install_default_rules(dir_ / "alt");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 6);
  EXPECT_EQ(names_in(dir_ / "alt"), expected);
  for (const auto& name : expected) EXPECT_EQ(slurp(dir_ / "alt" / name), slurp(fixtures() / name)) << name;
  for (const DefaultRule& d : default_rules())
    EXPECT_EQ(default_rule_text(d), slurp(fixtures() / (std::string(d.slug) + ".md"))) << d.slug;
  auto second = install_default_rules(dir_ / "alt");
  ASSERT_TRUE(second);
  // The count is of files written by this call: the six rules found now leave nothing to do.
  EXPECT_EQ(*second, 0);

  // Read back, every default keeps its fields; only guncel-mevzuat applies always.
  const RuleMap map = load_rules(dir_ / "alt");
  ASSERT_EQ(map.size(), 6u);
  EXPECT_TRUE(map.at("guncel-mevzuat").always);
  EXPECT_FALSE(map.at("bilirkisi-rapor").always);
  EXPECT_EQ(map.at("bilirkisi-rapor").applies_to[2], "kök rapor");
  // Reading a default and formatting it again gives the same bytes, so a rewrite does not alter
  // its text.
  EXPECT_EQ(rule_file_text(map.at("dilekce-duzeni")), slurp(fixtures() / "dilekce-duzeni.md"));
}

TEST_F(Folder, DefaultsStayOutOfAFolderThatHoldsARule) {
  put(dir_ / "benim.md", "Benim kuralım");
  auto n = install_default_rules(dir_);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(names_in(dir_), Strings{"benim.md"});
}

TEST_F(Folder, DefaultsBackUpAnUnreadableFileOfTheSameName) {
  set_clock(std::make_shared<FixedClock>(1720000002));
  // Invalid UTF-8 does not count as a rule, so the folder passes for empty and all six defaults
  // are written. The user's bytes must be saved before the default takes their name.
  put(dir_ / "guncel-mevzuat.md", "\xFF bozuk ama kullanıcının");
  auto n = install_default_rules(dir_);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 6);
  EXPECT_EQ(slurp(dir_ / ".yedek/guncel-mevzuat-1720000002.md"), "\xFF bozuk ama kullanıcının");
  put(root_ / "dosya", "x");
  auto blocked = install_default_rules(root_ / "dosya" / "Kurallar");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Kurallar klasörü oluşturulamadı: Not a directory");
}

// ---- The scan of the synchronisation --------------------------------------

TEST_F(Folder, ScanTellsMissingFromUnreadable) {
  auto missing = scan_rules(dir_);
  ASSERT_TRUE(missing) << missing.error();
  // A missing folder is a valid answer, marked by this flag, while a file in its place is an
  // error. An error read as an empty folder would look as if the rules had been deleted.
  EXPECT_FALSE(missing->folder_exists);
  EXPECT_TRUE(missing->rules.empty());

  put(dir_, "bir dosya");
  auto not_folder = scan_rules(dir_);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error(), "Kurallar klasörü okunamadı: Not a directory");
  fs::remove(dir_);

  put(dir_ / "iyi.md", "İyi kural");
  put(dir_ / "bozuk.md", "\xC3\x28 geçersiz UTF-8");
  put(dir_ / "ikili.md", "ikili");
  // The length is given because the text holds a NUL. ikili.md beside it is readable, so the slug
  // shows up both in rules and in unreadable.
  put(dir_ / "ikili.mdc", std::string("a\0\xFF", 3));
  fs::create_symlink(dir_ / "dongu.md", dir_ / "dongu.md");  // a link loop cannot be read
  auto scan = scan_rules(dir_);
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_TRUE(scan->folder_exists);
  Strings slugs;
  for (const auto& [slug, rule] : scan->rules) slugs.push_back(slug);
  EXPECT_EQ(slugs, (Strings{"ikili", "iyi"}));
  EXPECT_EQ(scan->unreadable, (Strings{"bozuk", "dongu", "ikili"}));
  EXPECT_EQ(load_rules(dir_).size(), 2u);
}

}  // namespace
}  // namespace zelvo::rules
