// Slugs, Turkish word stems and trigger matching.
#include <gtest/gtest.h>

#include "rules/rules.h"

namespace zelvo::rules {
namespace {

using Strings = std::vector<std::string>;

// A topic becomes a slug by folding Turkish and circumflexed letters to plain ASCII, turning each
// run of other characters into one hyphen and trimming hyphens at the ends. ß has no folding, so
// it separates: "Straße" gives "stra-e". With nothing left the slug is "kural". The limit is 80
// characters, and a hyphen left at the cut goes too: 79 letters plus "-b" is 81, cut to 80 it ends
// in a hyphen, so 79 remain.
TEST(Slugs, DerivedFromTheTopic) {
  const struct {
    std::string topic, slug;
  } cases[] = {
      {"Güncel Mevzuat Kontrolü", "guncel-mevzuat-kontrolu"},
      {"Işık ve Ilık", "isik-ve-ilik"},
      {"İSTEM Başlığı", "istem-basligi"},
      {"Hâkim, îtiraz & Ûsul", "hakim-itiraz-usul"},
      {"???", "kural"},
      {"  --Dava--  süresi 2024 ", "dava-suresi-2024"},
      {"Straße", "stra-e"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(79, 'a') + " b", std::string(79, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(slug_base(c.topic), c.slug) << c.topic;
}

// A slug already in the map is returned as it is, whatever the topic. Otherwise the topic's slug
// is tried first, then numbered from 2: "kural" and "kural-2" are taken, so "kural-3" is the first
// free one.
TEST(Slugs, ExistingSlugStaysOtherwiseTheFirstFreeCandidate) {
  RuleMap map;
  for (const char* s : {"kural", "kural-2", "guncel", "Bir Dosya"}) map[s] = Rule{s, "", {}, "", false, 0};
  EXPECT_EQ(new_rule_slug(map, std::nullopt, "???"), "kural-3");
  EXPECT_EQ(new_rule_slug(map, std::string("guncel"), "Başka konu"), "guncel");
  EXPECT_EQ(new_rule_slug(map, std::string("Bir Dosya"), "X"), "Bir Dosya");  // a local name, as listed
  // "olmayan" is not in the map, so it is ignored and the name comes from the topic.
  EXPECT_EQ(new_rule_slug(map, std::string("olmayan"), "Güncel"), "guncel-2");
  EXPECT_EQ(new_rule_slug({}, std::string("kural"), "???"), "kural");
}

TEST(Slugs, PlainAndOutsideNames) {
  EXPECT_TRUE(is_plain_slug("buro-tercihleri-2"));
  for (const char* s : {"../x", "a b", "istem_kurali", "İSTEM"}) EXPECT_FALSE(is_plain_slug(s)) << s;
  EXPECT_TRUE(is_acceptable_outside_slug("Şirket unvanları"));
  // The explicit length 3 keeps the NUL byte, where a plain literal would end at "a". "\xC2\x85"
  // is valid UTF-8 for the control character U+0085, while "\xFF" is not UTF-8 at all.
  for (std::string s : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                        std::string("a\0b", 3), std::string("a\nb"), std::string("a\x7f"), std::string("a\xC2\x85"),
                        std::string("\xFF")})
    EXPECT_FALSE(is_acceptable_outside_slug(s)) << s;
}

TEST(TurkishWords, StemsOfText) {
  const struct {
    std::string text;
    Strings words;
  } cases[] = {
      {"İşe İade davası", {"iade", "davas"}},
      {"IRAK", {"ırak"}},
      {"ISPARTA ıspanak İZMİR", {"ıspar", "ıspan", "izmir"}},
      {"2023/1234 E. sayılı 12345678", {"2023", "1234", "sayıl", "12345"}},
      {"dava🙂süresi 🙂🙂🙂🙂", {"dava", "süres"}},
      {"x²³⁴ ①②③④⑤⑥ ⅫⅫⅫⅫ", {"x²³⁴", "①②③④⑤", "ⅻⅻⅻⅻ"}},
      {"dava, dava; DAVA", {"dava", "dava", "dava"}},
      {"ve ile bu", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(turkish_words(c.text), c.words) << c.text;
  // Invalid bytes count as separators, never as part of a word.
  EXPECT_EQ(turkish_words("dava\xFFsüresi"), (Strings{"dava", "süres"}));
}

TEST(Triggers, MatchingAgainstARequest) {
  // The request's stems are bilir, rapor, itira, dilek and hazır.
  const Strings request = turkish_words("Bilirkişi raporuna itiraz dilekçesi hazırla");
  const WordSet words(request.begin(), request.end());
  const struct {
    Strings applies_to;
    bool always, applies;
  } cases[] = {
      {{"kök rapor"}, false, true},          // "kök" is too short; "rapor" matches "raporuna"
      {{"bilirkişi"}, false, true},
      {{"İTİRAZ"}, false, true},             // "itir" of "itiraz" against "itiraz" cut to "itira"
      {{"ek", "kök", "ve"}, false, false},   // only short words: never matches
      {{"temyiz", "istinaf"}, false, false},
      {{}, true, true},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    // rule_applies shortens the rule's triggers itself, so "bilirkişi" meets "bilir";
    // matches_any_trigger below takes stems as given.
    Rule r{"r", "T", c.applies_to, "M", c.always, 0};
    EXPECT_EQ(rule_applies(r, words), c.applies) << (c.applies_to.empty() ? "" : c.applies_to[0]);
  }
  EXPECT_TRUE(matches_any_trigger(Strings{"yok", "dilek"}, request));
  EXPECT_FALSE(matches_any_trigger(Strings{"dilekçe"}, request));  // stems compare exactly
  EXPECT_FALSE(matches_any_trigger(Strings{}, request));
  EXPECT_TRUE(matches_any_trigger(Strings{"hazır"}, words));
}

}  // namespace
}  // namespace zelvo::rules
