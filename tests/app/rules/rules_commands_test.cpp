// The rule commands through the command layer, against a temporary home folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "base/clock.h"
#include "fakes/test_env.h"
#include "harness/harness.h"

namespace zelvo::app {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using Strings = std::vector<std::string>;

using testing::FixedClock;
using testing::names_in;
using testing::put;
using testing::slurp;

// Runs the rule commands through the harness and judges each one by its reply and by what it
// leaves on disk. SetUp points dir_ at the rules folder inside the temporary home without creating
// it, so a test can tell whether a command made the folder. The clock is fixed at 1730000000
// because backups under .yedek carry the second in their names. Tests seed files with put, build
// arguments with rule(), and compare whole file texts, so spacing and header order count too.
class RuleCommands : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = root();
    dir_ = root_ / "home/Documents/Vadri Zelvo/Kurallar";
    set_clock(std::make_shared<FixedClock>(1730000000));
  }
  // A discarded slug leaves the key out of the argument, while nullptr sends it as JSON null, so
  // the save test can cover both forms.
  static Json rule(Json slug, std::string topic, Strings applies_to, bool always, std::string body) {
    Json r = Json::object();
    if (!slug.is_discarded()) r["slug"] = slug;
    r["topic"] = topic;
    r["applies_to"] = applies_to;
    r["always"] = always;
    r["body"] = body;
    return r;
  }
  // Constructed with the fixture object, before SetUp fixes the clock. The expected backup names
  // therefore rely on the clock being read when a command runs.
  Harness h_;
  fs::path root_, dir_;
};

TEST_F(RuleCommands, ListReadsTheFolderSortedAndCreatesNothing) {
  auto empty = h_.invoke("rules_list");
  ASSERT_TRUE(empty.ok()) << empty.value.dump();
  EXPECT_EQ(empty.value, Json::array());
  EXPECT_FALSE(fs::exists(dir_));

  // With no header, the topic comes from the first heading, the list of uses is empty and always
  // is true. The heading also stays in the body.
  put(dir_ / "notlar.md", "# Dava süreleri\n\nSüreler takvim günüyle hesaplanır.\n");
  put(dir_ / "Alfa.mdc", "---\ndescription: A\nglobs: x, y\nalwaysApply: false\n---\nMetin\n");
  auto list = h_.invoke("rules_list");
  ASSERT_TRUE(list.ok());
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(list.value.dump(),
            R"([{"slug":"Alfa","topic":"A","applies_to":["x","y"],"always":false,"body":"Metin"},)"
            R"({"slug":"notlar","topic":"Dava süreleri","applies_to":[],"always":true,)"
            R"("body":"# Dava süreleri\n\nSüreler takvim günüyle hesaplanır."}])");
  EXPECT_FALSE(fs::exists(dir_ / ".yedek"));
}

TEST_F(RuleCommands, SaveDerivesSlugsAndKeepsExistingOnes) {
  auto first = h_.invoke("rule_save", {{"rule", rule(nullptr, "Güncel Mevzuat Kontrolü", {"mevzuat"}, true, " Metin \n")}});
  ASSERT_TRUE(first.ok()) << first.value.dump();
  // The reply carries the values as received; the file holds the trimmed body.
  EXPECT_EQ(first.value.dump(),
            R"({"slug":"guncel-mevzuat-kontrolu","topic":"Güncel Mevzuat Kontrolü","applies_to":["mevzuat"],)"
            R"("always":true,"body":" Metin \n"})");
  // The stored header uses its own keys, konu, uygula and her_zaman, with evet or hayır for the
  // flag.
  EXPECT_EQ(slurp(dir_ / "guncel-mevzuat-kontrolu.md"),
            "---\nkonu: Güncel Mevzuat Kontrolü\nuygula: mevzuat\nher_zaman: evet\n---\nMetin\n");

  const struct {
    Json slug;
    std::string topic, expected;
  } cases[] = {
      {Json(Json::value_t::discarded), "Işık ve Ilık", "isik-ve-ilik"},
      {Json("yok-boyle-kural"), "???", "kural"},
      {Json(nullptr), "???", "kural-2"},
      {Json("a\nb"), std::string(100, 'z'), std::string(80, 'z')},
  };
  for (const auto& c : cases) {
    auto r = h_.invoke("rule_save", {{"rule", rule(c.slug, c.topic, {}, false, "M")}});
    ASSERT_TRUE(r.ok()) << r.value.dump();
    EXPECT_EQ(r.value["slug"], c.expected);
    EXPECT_TRUE(fs::exists(dir_ / (c.expected + ".md"))) << c.expected;
  }
  // Every save so far made a new file, and a backup is taken only when one is replaced.
  EXPECT_FALSE(fs::exists(dir_ / ".yedek"));

  // The slug of an existing rule stays: one backup, then the rewrite.
  auto again = h_.invoke("rule_save", {{"rule", rule("isik-ve-ilik", "Yeni konu", {"ışık"}, false, "Yeni metin")}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value["slug"], "isik-ve-ilik");
  EXPECT_EQ(names_in(dir_ / ".yedek"), Strings{"isik-ve-ilik-1730000000.md"});
  // The backup is the file as it stood. An empty list was written as the key followed by one
  // space.
  EXPECT_EQ(slurp(dir_ / ".yedek/isik-ve-ilik-1730000000.md"),
            "---\nkonu: Işık ve Ilık\nuygula: \nher_zaman: hayır\n---\nM\n");
  EXPECT_EQ(slurp(dir_ / "isik-ve-ilik.md"), "---\nkonu: Yeni konu\nuygula: ışık\nher_zaman: hayır\n---\nYeni metin\n");
}

// The slug cursor finds the rule although its file ends in .mdc. The rewrite keeps that name but
// replaces the header keys with the konu form, and no cursor.md appears beside it.
TEST_F(RuleCommands, SaveRewritesAnMdcInPlace) {
  put(dir_ / "cursor.mdc", "---\ndescription: Eski\nglobs: a\nalwaysApply: true\n---\nEski\n");
  auto r = h_.invoke("rule_save", {{"rule", rule("cursor", "Yeni", {"b", "c"}, false, "Gövde")}});
  ASSERT_TRUE(r.ok()) << r.value.dump();
  EXPECT_EQ(names_in(dir_), (Strings{".yedek", "cursor.mdc"}));
  EXPECT_EQ(slurp(dir_ / "cursor.mdc"), "---\nkonu: Yeni\nuygula: b, c\nher_zaman: hayır\n---\nGövde\n");
  // The backup ends in .md even for an .mdc source, and its bytes are the old ones, header
  // included.
  EXPECT_EQ(slurp(dir_ / ".yedek/cursor-1730000000.md"), "---\ndescription: Eski\nglobs: a\nalwaysApply: true\n---\nEski\n");
}

TEST_F(RuleCommands, SaveRefusesBlankTopicOrBodyAndBadShapes) {
  for (const auto& [topic, body] : {std::pair<std::string, std::string>{"   ", "M"}, {"K", " \n\t"}}) {
    auto r = h_.invoke("rule_save", {{"rule", rule(nullptr, topic, {}, false, body)}});
    EXPECT_EQ(r.error_text(), "Kuralın konusu ve metni boş olamaz.");
  }
  // The blank check comes before the folder is created, so a refused save leaves no trace.
  EXPECT_FALSE(fs::exists(dir_));

  Json no_flag = rule(nullptr, "K", {}, false, "M");
  no_flag.erase("always");
  EXPECT_EQ(h_.invoke("rule_save", {{"rule", no_flag}}).error_text(),
            "invalid args `rule` for command `rule_save`: missing field `always`");
  // A single string is not taken as a list of one here, unlike uygula in a proposal.
  Json bad_list = rule(nullptr, "K", {}, false, "M");
  bad_list["applies_to"] = "dava";
  EXPECT_EQ(h_.invoke("rule_save", {{"rule", bad_list}}).error_text(),
            "invalid args `rule` for command `rule_save`: invalid type: string \"dava\", expected a sequence");
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(RuleCommands, SaveReportsAWriteFailure) {
  // A plain file stands where the parent folder should be, so creating Kurallar beneath it fails
  // and the system's text ends the message.
  put(root_ / "home/Documents/Vadri Zelvo", "klasör değil");
  auto r = h_.invoke("rule_save", {{"rule", rule(nullptr, "K", {}, false, "M")}});
  EXPECT_EQ(r.error_text(), "Kurallar klasörü oluşturulamadı: Not a directory");
}

TEST_F(RuleCommands, DeleteChecksTheNameAndBacksUp) {
  // This is the file that ../x would reach from the rules folder. It must still be there after the
  // refusals.
  put(root_ / "home/Documents/Vadri Zelvo/x.md", "dışarıdaki dosya");
  for (const char* slug : {"../x", "", "a b", "ş"}) {
    EXPECT_EQ(h_.invoke("rule_delete", {{"slug", slug}}).error_text(), "Kural adı geçersiz.") << slug;
  }
  EXPECT_TRUE(fs::exists(root_ / "home/Documents/Vadri Zelvo/x.md"));

  put(dir_ / "sil-2.md", "silinecek");
  auto r = h_.invoke("rule_delete", {{"slug", "sil-2"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value, Json(nullptr));
  EXPECT_EQ(names_in(dir_), Strings{".yedek"});
  EXPECT_EQ(slurp(dir_ / ".yedek/sil-2-1730000000.md"), "silinecek");
  // Deleting a rule that does not exist succeeds, so a repeated delete is no error.
  EXPECT_TRUE(h_.invoke("rule_delete", {{"slug", "hic-yok"}}).ok());
}

TEST_F(RuleCommands, OpenFolderCreatesItAndAsksTheOpener) {
  auto r = h_.invoke("rules_open_folder");
  ASSERT_TRUE(r.ok()) << r.value.dump();
  EXPECT_TRUE(fs::is_directory(dir_));
  auto opened = h_.app().opener_.entries();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].action, "path");
  EXPECT_EQ(opened[0].target, dir_.string());

  h_.app().opener_.fail_with("Dosya yöneticisi yok");
  EXPECT_EQ(h_.invoke("rules_open_folder").error_text(), "Klasör açılamadı: Dosya yöneticisi yok");

  // With a file in place of Documents the folder cannot be created. That error is passed on bare,
  // without the prefix that an opener failure or a failed save carries.
  fs::remove_all(root_ / "home/Documents");
  put(root_ / "home/Documents", "klasör değil");
  EXPECT_EQ(h_.invoke("rules_open_folder").error_text(), "Not a directory");
}

// The documents folder is read from the user-dirs file with $HOME expanded, so the rule lands
// under Belgeler instead of Documents. The topic K gives the file name k.md.
TEST_F(RuleCommands, DocumentsFolderFollowsTheUserDirs) {
  put(root_ / "home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Belgeler\"\n");
  ::setenv("XDG_CONFIG_HOME", (root_ / "home/.config").c_str(), 1);
  ASSERT_TRUE(h_.invoke("rule_save", {{"rule", rule(nullptr, "K", {}, false, "M")}}).ok());
  EXPECT_TRUE(fs::exists(root_ / "home/Belgeler/Vadri Zelvo/Kurallar/k.md"));
}

TEST_F(RuleCommands, ProposalsOfAnAnswer) {
  // The first block becomes a proposal: kural is the slug, the string in uygula becomes a list of
  // one, and the absent her_zaman counts as false. The second has no kural and gives her_zaman as
  // text; it is left out without failing the call.
  const std::string answer =
      "Tamam.\n```kural\n{\"kural\":\"buro-tercihleri\",\"konu\":\"İSTEM\",\"uygula\":\"dilekçe\",\"metin\":\"M\"}\n```\n"
      "```kural\n{\"konu\":\"K\",\"metin\":\"M\",\"her_zaman\":\"evet\"}\n```";
  auto r = h_.invoke("rule_proposals", {{"answer", answer}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value.dump(),
            R"([{"slug":"buro-tercihleri","topic":"İSTEM","applies_to":["dilekçe"],"always":false,"body":"M"}])");
  // An answer without a block gives an empty list, while a missing answer key is an argument
  // error.
  auto none = h_.invoke("rule_proposals", {{"answer", "düz metin"}});
  EXPECT_EQ(none.value, Json::array());
  EXPECT_EQ(h_.invoke("rule_proposals").error_text(),
            "invalid args `answer` for command `rule_proposals`: command rule_proposals missing required key answer");
}

}  // namespace
}  // namespace zelvo::app
