// Paragraph layout: deep indentation, the tab facts, inline emphasis and the
// XML text helpers.
#include <gtest/gtest.h>

#include "petition/layout.h"

namespace zelvo::petition {
namespace {

Run plain(std::string text) { return {std::move(text), false, false, false}; }
Run bold(std::string text) { return {std::move(text), true, false, false}; }
Run italic(std::string text) { return {std::move(text), false, true, false}; }
Run underlined(std::string text) { return {std::move(text), false, false, true}; }

TEST(InlineEmphasis, MarksAndTheirFlankingRules) {
  struct Case {
    const char* text;
    bool base_bold;
    std::vector<petition::Run> runs;
  };
  const petition::Run bold_italic{"önemli", true, true, false};
  for (const Case& c : {
           Case{"**Davacı:** Vekil", false, {bold("Davacı:"), plain(" Vekil")}},
           Case{"2 * 3 * 4", false, {plain("2 * 3 * 4")}},
           Case{"***önemli***", false, {bold_italic}},
           Case{"a__b__c", false, {plain("a__b__c")}},
           Case{"5 ** 2", false, {plain("5 "), bold(" 2")}},
           Case{"*kapanmamış", false, {plain("*kapanmamış")}},
           Case{"__x__", false, {underlined("x")}},
           Case{"___x___", false, {plain("___x___")}},
           Case{"«*alıntı*»", false, {plain("«"), italic("alıntı"), plain("»")}},
           Case{"**a** b **c", false, {bold("a"), plain(" b "), bold("c")}},  // odd count: bold to the end
           Case{"**a** b", true, {bold("a"), bold(" b")}},                    // base bold: every run bold
           Case{"*a *b* c*", false, {italic("a *b"), plain(" c*")}},          // a closer that cannot close is passed
           Case{"x*y*", false, {plain("x*y*")}},                              // opener after a letter
           Case{"(*a*)", false, {plain("("), italic("a"), plain(")")}},
           Case{"*\"a\"*", false, {italic("\"a\"")}},
           Case{"__a__b", false, {plain("__a__b")}},  // the closer is followed by a letter
           Case{"", false, {}},
           Case{"****", false, {}},
       }) {
    EXPECT_EQ(parse_inline_emphasis(c.text, c.base_bold), c.runs) << c.text;
  }
}

TEST(InlineEmphasis, PositionsCountCharactersNotBytes) {
  // An astral character before the marks must not shift them.
  EXPECT_EQ(parse_inline_emphasis("𝒜 *ş* ğ", false), (std::vector<petition::Run>{plain("𝒜 "), italic("ş"), plain(" ğ")}));
}

TEST(RightAlignedText, WidthOfTheIndentation) {
  struct Case {
    const char* text;
    std::optional<std::string_view> rest;
  };
  for (const Case& c : {
           Case{"\t\t\tDavacı Vekili", "Davacı Vekili"},
           Case{"\t\tDavacı Vekili", std::nullopt},
           Case{"                        Av. Ad  ", "Av. Ad  "},  // 24 spaces; trailing kept
           Case{"                       Av. Ad", std::nullopt},   // 23
           Case{"                        Tarih:\t01.01.2024", std::nullopt},
           Case{"\t\t\t", std::nullopt},
           Case{"", std::nullopt},
           Case{"\t\t \u00A0\tAd", std::nullopt},  // a no-break space ends the indentation at width 17
       }) {
    EXPECT_EQ(right_aligned_text(c.text), c.rest) << c.text;
  }
}

TEST(Layout, AlignmentTabFactsAndTrimming) {
  struct Case {
    Paragraph in;
    LayoutParagraph out;
  };
  const std::vector<Case> cases = {
      {{"\t\t\tDavacı Vekili", Alignment::justify, false, false}, {{plain("Davacı Vekili")}, false, false, Alignment::right}},
      {{"\t\tDavacı Vekili", Alignment::left, false, false},
       {{plain("\t\tDavacı Vekili")}, true, false, Alignment::left}},
      {{"\tİlk satır girintili", Alignment::justify, false, false},
       {{plain("\tİlk satır girintili")}, false, true, Alignment::justify}},
      {{"Davacı\t: Ad Soyad", Alignment::left, false, false},
       {{plain("Davacı\t: Ad Soyad")}, true, false, Alignment::left}},
      {{"Davacı\t: Ad Soyad", Alignment::center, false, false},
       {{plain("Davacı\t: Ad Soyad")}, false, false, Alignment::center}},
      {{"Metin  \r\n\u3000", Alignment::left, true, false}, {{bold("Metin")}, false, false, Alignment::left}},
      {{"", Alignment::left, false, false}, {{}, false, false, Alignment::left}},
      {{"Sonu\t \n", Alignment::left, false, false}, {{plain("Sonu")}, true, false, Alignment::left}},
  };
  for (const Case& c : cases) {
    const auto laid = layout_paragraphs({c.in}, true);
    ASSERT_EQ(laid.size(), 1u);
    EXPECT_EQ(laid[0], c.out) << c.in.text;
  }
}

TEST(Layout, LetterheadKeptOnlyWhenAsked) {
  const std::vector<Paragraph> in = {{"ANTET", Alignment::center, true, true}, {"Gövde", Alignment::left, false, false}};
  EXPECT_EQ(layout_paragraphs(in, true).size(), 2u);
  const auto body = layout_paragraphs(in, false);
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0].runs, (std::vector<petition::Run>{plain("Gövde")}));
}

TEST(UdfTabSet, ChoiceOfSet) {
  EXPECT_EQ(udf_tab_set("yok", Alignment::justify), std::nullopt);
  EXPECT_EQ(udf_tab_set("\tbaşta", Alignment::justify), kOneCmTabSet);
  EXPECT_EQ(udf_tab_set("\tbaşta", Alignment::left), kThreeToTenCmTabSet);
  EXPECT_EQ(udf_tab_set("orta\tda", Alignment::justify), kThreeToTenCmTabSet);
}

TEST(XmlText, DropsWhatXmlCannotCarryAndEscapesMarkup) {
  EXPECT_EQ(xml_escape("<a href=\"x\">&'b'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;'b'&lt;/a&gt;");
  EXPECT_EQ(xml_safe_text("a\fb\x01" "c\td\ne\rf\x7f" "g\u0085h\u00A0i\uFFFEj\uFFFFk𝒜"), "abc\td\ne\rfgh\u00A0ijk𝒜");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
}

}  // namespace
}  // namespace zelvo::petition
