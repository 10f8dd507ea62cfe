#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "petition/petition.h"

namespace zelvo::petition {
namespace {

constexpr Alignment L = Alignment::left;
constexpr Alignment C = Alignment::center;
constexpr Alignment J = Alignment::justify;

Paragraph para(std::string text, Alignment align, bool bold = false) {
  return Paragraph{std::move(text), align, bold, false};
}

struct Case {
  const char* name;
  std::string markdown;
  std::string title;
  std::vector<Paragraph> paragraphs;
};

TEST(MarkdownToParagraphs, Table) {
  const std::string report = "Değerlendirme Raporu";
  const std::vector<Case> cases = {
      {"one-hash heading, blank line, text", "# Başlık\n\nMetin", "Başlık",
       {para("Başlık", C, true), para("", L), para("Metin", J)}},
      {"two-hash heading is bold and left", "## Olaylar\nMetin", "Olaylar",
       {para("Olaylar", L, true), para("Metin", J)}},
      {"first heading gives the title, stars and spaces trimmed", "Giriş\n###   **Sonuç** \n# İkinci", "Sonuç",
       {para("Giriş", J), para("Sonuç", L, true), para("İkinci", C, true)}},
      {"hash glued to the word is text", "#etiket", report, {para("#etiket", J)}},
      {"no heading gives the default title", "Sadece metin", report, {para("Sadece metin", J)}},
      {"empty text", "", report, {}},
      {"blank lines collapse, none opens or closes the list", "\n\n  \nA\n\n\n\nB\n\n---\n", report,
       {para("A", J), para("", L), para("B", J)}},
      {"rules count as blank lines", "A\n***\n___\n---\nB", report, {para("A", J), para("", L), para("B", J)}},
      {"table row and separator", "| Ad | Tarih |\n|:---|---:|\n|| x ||", report,
       {para("Ad — Tarih", L), para("x", L)}},
      {"table keeps empty cells", "| a |  | b |", report, {para("a —  — b", L)}},
      {"bullets with their depth in bytes of leading space", "- bir\n  * iki\n     + üç\n\t- dört", report,
       {para("• bir", L), para("    • iki", L), para("        • üç", L), para("• dört", L)}},
      {"bullet marker without a space is text", "-yok", report, {para("-yok", J)}},
      {"links reduce to their labels", "Bkz. [Karar](https://ornek.test/k) ve [İlam](x) sonu.", report,
       {para("Bkz. Karar ve İlam sonu.", J)}},
      {"an opening bracket without \"](\" stays", "Dizi [1] ve [açık", report, {para("Dizi [1] ve [açık", J)}},
      {"link without a closing parenthesis stays", "[a](b", report, {para("[a](b", J)}},
      {"code block keeps indentation and markup lines", "```json\n  # değil\n| değil |\n\n\n- değil  \n```\n# Son",
       "Son", {para("  # değil", L), para("| değil |", L), para("", L), para("- değil", L), para("Son", C, true)}},
      {"unclosed fence keeps every later line", "Önce\n```\n## kod\n  [x](y)", report,
       {para("Önce", J), para("## kod", L), para("  x", L)}},
      {"carriage returns are white space", "# Başlık\r\n\r\nMetin\r", "Başlık",
       {para("Başlık", C, true), para("", L), para("Metin", J)}},
      {"emphasis markers stay in the text", "**Kalın** ve *eğik*", report, {para("**Kalın** ve *eğik*", J)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Petition p = markdown_to_paragraphs(c.markdown);
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(p.paragraphs, c.paragraphs);
    // Everything else is the default petition.
    Petition rest = p;
    rest.title.clear();
    rest.paragraphs.clear();
    EXPECT_EQ(rest, Petition{});
  }
}

TEST(MarkdownToParagraphs, TitleIsTheHeadingBeforeLinkReduction) {
  const Petition p = markdown_to_paragraphs("# [Karar](https://ornek.test) incelemesi");
  EXPECT_EQ(p.title, "[Karar](https://ornek.test) incelemesi");
  ASSERT_EQ(p.paragraphs.size(), 1u);
  EXPECT_EQ(p.paragraphs[0].text, "Karar incelemesi");
}

}  // namespace
}  // namespace zelvo::petition
