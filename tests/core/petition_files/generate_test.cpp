// The pieces of petition generation and filling that work on values alone:
// format words, the petition JSON in an answer, replacements in a petition
// and the plain text of an export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "petition/plain_text.h"
#include "petition_files/fill_files.h"
#include "petition_files/generate.h"

namespace zelvo::petition_files {

using namespace petition;

namespace {

// Spaces around a word, leading dots and case do not count, and several words stand for one
// format, so " Word " and "..DOCX" both give docx, once. Words without a format, such as rtf, are
// dropped without an error; a list of nothing else gives an empty list and no default.
TEST(OutputFormats, WordsFoldToOneFormatEachInFirstSeenOrder) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> formats;
  };
  const std::vector<Case> cases = {
      {{" Word ", "..DOCX", "doc", "docx"}, {"docx"}},
      {{"PDF", "udf", "Excel", "xls", ".xlsx"}, {"pdf", "udf", "xlsx"}},
      {{"rtf", "odt", "", " . "}, {}},
      {{"rtf", "Udf"}, {"udf"}},
      // A trailing dot is not taken off.
      {{"WORD", "PDF."}, {"docx"}},
  };
  for (const Case& c : cases) EXPECT_EQ(output_formats(c.words), c.formats) << testing::PrintToString(c.words);
}

// The result has two levels that callers must tell apart: an error, or success holding an optional
// that is empty when the answer has no petition.
TEST(LocatePetitionJson, TheSliceStartsAtTheFirstBraceAndOnlyTheFirstValueCounts) {
  // The `}` inside the string value must not end the object, and the second fenced block must not
  // be joined to the first.
  auto v = locate_petition_json("```json\n{\"paragraphs\":[{\"text\":\"}\"}]}\n``` ve ```json\n{\"x\":1}\n```");
  ASSERT_TRUE(v.has_value()) << v.error();
  ASSERT_TRUE(v->has_value());
  EXPECT_EQ(dump_json(**v), R"({"paragraphs":[{"text":"}"}]})");

  // A quoted petition key without any brace is ordinary prose: success with an empty optional, not
  // an error.
  v = locate_petition_json("yalnızca \"markdown\" sözcüğü");
  ASSERT_TRUE(v.has_value());
  EXPECT_FALSE(v->has_value());

  // Here both braces exist, but the only `{` comes after the only `}`, so no object can be cut
  // out. That is an error, unlike the case above.
  v = locate_petition_json("\"documents\" } önce, sonra {");
  EXPECT_EQ(v.error(), "Yanıtta dilekçe bulunamadı.");

  v = locate_petition_json("{\"paragraphs\": [1, }");
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(v.error().starts_with("Dilekçe okunamadı (")) << v.error();
}

// An element may bring `markdown` in place of `paragraphs`, as B does.
TEST(ReadDocuments, ADocumentsArrayGivesOnePetitionPerElement) {
  auto docs = read_documents(Json::parse(R"({"documents":[{"title":"A","paragraphs":[{"text":"a"}]},
                                                         {"title":"B","markdown":"# B\n\nb"}]})"));
  ASSERT_TRUE(docs.has_value()) << docs.error();
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ((*docs)[1].title, "B");
  EXPECT_FALSE(is_report(*docs));
  EXPECT_EQ(read_documents(Json::parse(R"({"documents":[]})")).error(), "Yanıtta belge yok.");
  // A `documents` member that is no array: the object is read as one petition.
  docs = read_documents(Json::parse(R"({"documents":"yok","paragraphs":[{"text":"a"}]})"));
  ASSERT_TRUE(docs.has_value()) << docs.error();
  EXPECT_EQ(docs->size(), 1u);
}

TEST(ApplyReplacements, PairsApplyInOrderToEveryTextAndNothingElse) {
  Petition p;
  p.title = "[Ad] davası";
  p.template_name = "[Ad]";
  p.citations = {"[Ad]"};
  p.paragraphs = {{"[Ad] ve [Ad]; [Soyad]", Alignment::justify, true, false}, {"[Tarih]", Alignment::left, false, false}};
  p.changes = {{2, "[Ad]", Alignment::center, std::nullopt}};
  p.insert = {{1, {{"[Soyad] [Ad]", Alignment::left, false, false}}}};
  // Each pair works on the result of the pairs before it: "[Ad]" first becomes "Ali [Soyad]", and
  // the last pair turns that into "Ali Veli". With the two swapped, "[Soyad]" would stay in the
  // text. Values are trimmed; a blank one is skipped, so "[Tarih]" stays visible, and so is a pair
  // with an empty search text.
  const std::vector<Replacement> pairs = {
      {"[Ad]", "  Ali [Soyad] "}, {"[Tarih]", "   "}, {"", "boş ad"}, {"[Soyad]", "Veli"}};
  apply_replacements(p, pairs);
  EXPECT_EQ(p.paragraphs[0].text, "Ali Veli ve Ali Veli; Veli");
  EXPECT_EQ(p.paragraphs[1].text, "[Tarih]");
  EXPECT_EQ(p.changes[0].text, "Ali Veli");
  EXPECT_EQ(p.insert[0].paragraphs[0].text, "Veli Ali Veli");
  EXPECT_EQ(p.title, "[Ad] davası");
  // The template lookup matches on this name, so a replacement here could lead to another file or
  // to none.
  EXPECT_EQ(p.template_name, "[Ad]");
  EXPECT_EQ(p.citations, std::vector<std::string>{"[Ad]"});
  EXPECT_EQ(p.paragraphs[0].align, Alignment::justify);
  EXPECT_TRUE(p.paragraphs[0].bold);
}

// Each paragraph ends in a newline, the empty one too, hence the two at the end. The bold flag of
// a paragraph leaves no trace in the text.
TEST(ParagraphsPlainText, EmphasisMarksGoAndTabsStay) {
  EXPECT_EQ(paragraphs_plain_text({}), "");
  EXPECT_EQ(paragraphs_plain_text({{"**Konu:** Tahliye", Alignment::left, false, false},
                                   {"Davacı\t: *Ali* __Veli__", Alignment::left, true, false},
                                   {"", Alignment::left, false, false}}),
            "Konu: Tahliye\nDavacı\t: Ali Veli\n\n");
}

TEST(PetitionResultJson, KeysKeepTheirOrderAndEmptyOptionalsAreLeftOut) {
  PetitionResult r;
  EXPECT_EQ(dump_json(petition_result_json(r)),
            R"({"paths":[],"templates":[],"unverified":[],"placeholders":[],"warnings":[]})");
  r.report = true;
  r.paths = {"/a.pdf"};
  Petition p;
  // Neither value is exact as a float: 2.54f widened to double would print as 2.5399999618530273.
  // The expected text demands the short form.
  p.format.margin_cm = 2.54f;
  p.format.line_spacing = 1.15f;
  r.pdf = {{"/a.pdf", p}};
  EXPECT_EQ(dump_json(petition_result_json(r)),
            R"({"paths":["/a.pdf"],"report":true,"templates":[],"unverified":[],"placeholders":[],"warnings":[],)"
            R"("pdf":[{"path":"/a.pdf","petition":{"title":"","template":"","paragraphs":[],"changes":[],"insert":[],)"
            R"("remove":[],"citations":[],"format":{"font":"Times New Roman","size":12.0,"margin_cm":2.54,)"
            R"("line_spacing":1.15},"formats":[],"markdown":""}}]})");
}

}  // namespace
}  // namespace zelvo::petition_files
