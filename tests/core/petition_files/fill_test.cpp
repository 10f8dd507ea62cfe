// Placeholder filling: the offsets of UDF runs after the text changes, the
// validity of the filled file, and DOCX filling read back by LibreOffice.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/zip_read.h"
#include "core/petition/peers.h"
#include "core/templates/fixtures.h"
#include "documents/text.h"
#include "petition/docx.h"
#include "petition/udf.h"
#include "petition_files/fill.h"

namespace zelvo::petition_files {

using namespace petition;

namespace {

using zelvo::testing::TempDir;

struct Span {
  std::uint64_t offset, length;
  bool operator==(const Span&) const = default;
};

std::string udf_with(std::string_view text, const std::vector<Span>& runs, std::string_view extra = "") {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<template><content><![CDATA[" + std::string(text) +
                    "]]></content><elements><paragraph>";
  for (const Span& r : runs)
    xml += fmt::format("<content family=\"F\" startOffset=\"{}\" size=\"12\" length=\"{}\" />", r.offset, r.length);
  xml += "</paragraph>" + std::string(extra) + "</elements></template>";
  return *write_zip_entries({{"content.xml", xml}});
}

// The document text and the runs of a UDF, read the plain way.
std::pair<std::string, std::vector<Span>> read_udf(const std::string& udf) {
  const std::string xml = *read_zip_entry(udf, "content.xml");
  const std::size_t open = xml.find("<![CDATA[") + 9;
  const std::size_t close = xml.find("]]>");
  std::vector<Span> runs;
  for (std::size_t pos = close; pos < xml.size();) {
    const std::size_t next = std::min(xml.find('<', pos + 1), xml.size());
    if (auto a = find_run_attributes(std::string_view(xml).substr(pos, next - pos))) runs.push_back({a->offset, a->length});
    pos = next;
  }
  return {xml.substr(open, close - open), runs};
}

TEST(FillUdf, OffsetsFollowTheChangedText) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Span> runs;
    std::vector<Replacement> replacements;
    std::string new_text;
    std::vector<Span> new_runs;
  };
  const std::vector<Case> cases = {
      {"inside one run", "ab[X]cdef\n", {{0, 7}, {7, 3}}, {{"[X]", "Hello"}}, "abHellocdef\n", {{0, 9}, {9, 3}}},
      {"run is the placeholder", "a[X]b\n", {{0, 1}, {1, 3}, {4, 2}}, {{"[X]", "Hello"}}, "aHellob\n",
       {{0, 1}, {1, 5}, {6, 2}}},
      {"shared by two runs", "[Ad Soyad]\n", {{0, 4}, {4, 7}}, {{"[Ad Soyad]", "Mehmet Yılmaz"}}, "Mehmet Yılmaz\n",
       {{0, 4}, {4, 10}}},
      {"shorter value, boundary past its end", "[Ad Soyad]\n", {{0, 8}, {8, 3}}, {{"[Ad Soyad]", "Ali"}}, "Ali\n",
       {{0, 3}, {3, 1}}},
      {"first start wins, then the earlier key", "[Ad]\n", {{0, 5}}, {{"[A", "1"}, {"[Ad]", "2"}}, "1d]\n", {{0, 4}}},
      {"keys searched in the text as read", "[A] [B]\n", {{0, 8}}, {{"[A]", "[B]"}, {"[B]", "x"}}, "[B] x\n", {{0, 6}}},
      {"every occurrence", "[X][X]\n", {{0, 3}, {3, 4}}, {{"[X]", "ab"}}, "abab\n", {{0, 2}, {2, 3}}},
      {"trimmed, one line, ]]> broken", "[X]\n", {{0, 4}}, {{"[X]", "  a]]>\r\nb\nc "}}, "a] ]>  b c\n", {{0, 11}}},
      {"astral value counts 2", "[X]\n", {{0, 4}}, {{"[X]", "𝒜"}}, "𝒜\n", {{0, 3}}},
      {"unused pairs", "[X]\n", {{0, 4}}, {{"", "a"}, {"[X]", " \t\n"}, {"[Y]", "b"}}, "[X]\n", {{0, 4}}},
  };
  for (const Case& c : cases) {
    auto filled = fill_udf_placeholders(udf_with(c.text, c.runs), c.replacements);
    ASSERT_TRUE(filled.has_value()) << c.name << ": " << filled.error();
    const auto [text, runs] = read_udf(*filled);
    EXPECT_EQ(text, c.new_text) << c.name;
    EXPECT_EQ(runs, c.new_runs) << c.name;
    EXPECT_TRUE(validate_udf(*filled, false).has_value()) << c.name;
  }
}

TEST(FillUdf, OnlyTheTwoValuesOfARunTagChange) {
  const std::string udf = udf_with("ab[X]\n", {{0, 5}}, "<content length=\"+1\" startOffset=\"+5\" /><x length=\"q\" startOffset=\"1\"/>");
  auto filled = fill_udf_placeholders(udf, {{"[X]", "YY"}});
  ASSERT_TRUE(filled.has_value()) << filled.error();
  const std::string xml = *read_zip_entry(*filled, "content.xml");
  EXPECT_NE(xml.find("<content family=\"F\" startOffset=\"0\" size=\"12\" length=\"4\" />"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<content length=\"1\" startOffset=\"4\" />"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<x length=\"q\" startOffset=\"1\"/>"), std::string::npos) << xml;
}

TEST(FillUdf, AGeneratedPetitionStaysValidAndLosesExtraEntries) {
  const auto laid = layout_paragraphs({{"**Davacı:** [Müvekkil adı]", Alignment::left, false, false},
                                       {"Adres: [Adres] 𝒜 [Müvekkil adı]", Alignment::justify, false, false}},
                                      true);
  auto udf = write_new_udf(laid, Format{});
  ASSERT_TRUE(udf.has_value());
  auto filled = fill_udf_placeholders(*udf, {{"[Müvekkil adı]", "Ayşe Işık"}, {"[Adres]", "Çankaya\nAnkara"}});
  ASSERT_TRUE(filled.has_value()) << filled.error();
  EXPECT_TRUE(validate_udf(*filled, false).has_value());
  EXPECT_TRUE(validate_udf(*filled, true).has_value());  // a tiling stays a tiling
  EXPECT_EQ(read_udf(*filled).first, "Davacı: Ayşe Işık\nAdres: Çankaya Ankara 𝒜 Ayşe Işık\n");

  const std::string xml = *read_zip_entry(*udf, "content.xml");
  auto two = fill_udf_placeholders(*write_zip_entries({{"content.xml", xml}, {"x.bin", "x"}}), {});
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, *udf);  // same content.xml, same bytes, the extra entry gone
}

// The file is rewritten only with a filled UDF that passes the check; a fill
// that would leave runs pointing past the text is refused and the file keeps
// every byte.
TEST(FillUdfFile, AFillThatWouldBreakTheOffsetsLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    std::string udf;
    std::string sentence;
  };
  const std::string text = "Davacı [Müvekkil adı]\n";  // 22 code units; filled with "Ali": 11
  const std::vector<Case> cases = {
      // a run past the text, after a placeholder that shortens it (4294967296 - 11 + 3 would be written)
      {"run past the text", udf_with(text, {{0, 22}, {4294967296, 1}}),
       "Doldurulan UDF geçersiz oldu (parçalar 4294967297 karakteri gösteriyor, metin 22 karakter); dosyaya "
       "dokunulmadı."},
      // a valid file whose second run's tag holds a quoted ">": the check sees
      // the run, the rewriter's tag scan does not, so it would keep (7, 15)
      {"run the rewriter cannot see", udf_with(text, {{0, 7}}, "<content a=\"x > y\" startOffset=\"7\" length=\"15\" />"),
       "Doldurulan UDF geçersiz oldu (parçalar 22 karakteri gösteriyor, metin 11 karakter); dosyaya dokunulmadı."},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path path = zelvo::testing::save(dir.path(), "dilekce.udf", c.udf);
    auto r = fill_udf_file(path, {{"[Müvekkil adı]", "Ali"}});
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.sentence) << c.name;
    EXPECT_EQ(*read_file(path), c.udf) << c.name;
  }
}

TEST(FillUdfFile, AFilledPetitionPassesTheCheckAndReadsBackAsText) {
  TempDir dir;
  // The written petition holds a "]]>" formed across two runs; the value forms
  // another one with the text after its placeholder.
  const auto laid = layout_paragraphs({{"**Davacı:** [Müvekkil adı] 𝒜", Alignment::left, false, false},
                                       {"Not: **]]**>[Son]>", Alignment::justify, false, false}},
                                      true);
  auto udf = write_new_udf(laid, Format{});
  ASSERT_TRUE(udf.has_value()) << udf.error();
  const fs::path path = zelvo::testing::save(dir.path(), "dilekce.udf", *udf);
  ASSERT_TRUE(fill_udf_file(path, {{"[Müvekkil adı]", "Ayşe Işık"}, {"[Son]", "x]]"}}).has_value());

  const std::string filled = *read_file(path);
  EXPECT_TRUE(validate_udf(filled, false).has_value());
  EXPECT_TRUE(validate_udf(filled, true).has_value());
  const std::string expected = "Davacı: Ayşe Işık 𝒜\nNot: ]]>x]]>\n";
  EXPECT_EQ(documents::udf_text(filled), expected);
  const Json read = zelvo::testing::udf_by_python(path, dir.path());
  EXPECT_EQ(read["text"], expected);
  EXPECT_EQ(read["runs"], Json({"Davacı:", " Ayşe Işık 𝒜\n", "Not: ", "]]", ">x]]>\n"}));
}

// A placeholder inside a <field> run of UYAP's editor: the field and the runs
// after it keep their elements and point at the filled text.
TEST(FillUdfFile, PlaceholdersInFieldRunsKeepTheElements) {
  TempDir dir;
  auto paragraphs = fixtures::udf_uyap_paragraphs();
  paragraphs[0].runs[1].text = "[Mahkeme]";
  const fs::path path = zelvo::testing::save(dir.path(), "mahkeme.udf", fixtures::udf_file(paragraphs));
  ASSERT_TRUE(fill_udf_file(path, {{"[Mahkeme]", "İSTANBUL 12. ASLİYE TİCARET MAHKEMESİ"}}).has_value());
  EXPECT_TRUE(validate_udf(*read_file(path), true).has_value());
  const Json read = zelvo::testing::udf_by_python(path, dir.path());
  EXPECT_EQ(read["paragraphs"][0], Json::parse(R"([["content", "T.C. "], ["field", "İSTANBUL 12. ASLİYE TİCARET MAHKEMESİ"],
      ["tab", "\t"], ["content", "Esas No:"], ["space", " "], ["field", "2025/136\n"]])"));
  EXPECT_EQ(read["paragraphs"][2], Json::parse(R"([["content", "Sayın"], ["space", " "], ["content", "Hakim"], ["content", ",\n"]])"));
}

TEST(FillUdf, Failures) {
  struct Case {
    std::string bytes;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"düz", "UDF açılamadı: ZIP arşivi değil"},
      {*write_zip_entries({{"a.xml", "x"}}), "UDF okunamadı: arşivde böyle bir girdi yok"},
      {*write_zip_entries({{"content.xml", "<template>metin</template>"}}), "UDF'nin metni bulunamadı."},
      {*write_zip_entries({{"content.xml", "]]><![CDATA["}}), "UDF'nin metni bulunamadı."},
      {*write_zip_entries({{"content.xml", "\xfe"}}), "content.xml geçerli bir UTF-8 metni değil."},
  };
  for (const Case& c : cases) {
    auto r = fill_udf_placeholders(c.bytes, {{"[X]", "y"}});
    ASSERT_FALSE(r.has_value()) << c.sentence;
    EXPECT_EQ(r.error(), c.sentence);
  }
}

TEST(LineBreaksToSpaces, EachBreakCharacterIsOneSpace) {
  EXPECT_EQ(line_breaks_to_spaces("a\r\nb\nc\rd"), "a  b c d");
}

class FillDocx : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(FillDocx, EscapedKeysRawQuotesAndListOrder) {
  const std::string doc = zelvo::testing::word_template_document(
      "<w:p><w:r><w:t>[Ad] &lt;Not&gt; [A] \"[\"Tırnak\"]\" [Tek&quot;]</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>[Böl</w:t></w:r><w:r><w:t>ünmüş]</w:t></w:r></w:p>");
  const std::string tmpl = zelvo::testing::word_template(doc, dir_.path());
  auto filled = fill_docx_placeholders(tmpl, {{"[Ad]", " Şule & <Ortak> "},
                                              {"<Not>", "not"},
                                              {"[A]", "[B]"},
                                              {"[B]", "b"},
                                              {"[\"Tırnak\"]", "T"},
                                              {"[Tek\"]", "Q"},
                                              {"[Bölünmüş]", "x"}});
  ASSERT_TRUE(filled.has_value()) << filled.error();
  const std::string xml = *read_zip_entry(*filled, "word/document.xml");
  EXPECT_NE(xml.find("<w:t>Şule &amp; &lt;Ortak&gt; not b \"T\" Q</w:t>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:t>[Böl</w:t></w:r><w:r><w:t>ünmüş]</w:t>"), std::string::npos);  // split: left alone

  const fs::path in = zelvo::testing::save(dir_.path(), "in.docx", tmpl);
  const fs::path out = zelvo::testing::save(dir_.path(), "out.docx", *filled);
  const Json before = zelvo::testing::zip_entries(in, dir_.path());
  const Json after = zelvo::testing::zip_entries(out, dir_.path());
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i]["name"] == "word/document.xml") continue;
    for (const char* key : {"name", "raw", "crc", "compress_size", "date_time"}) {
      EXPECT_EQ(before[i][key], after[i][key]) << before[i]["name"] << " " << key;
    }
  }
}

TEST_F(FillDocx, LibreOfficeReadsTheFilledText) {
  if (!zelvo::testing::have_libreoffice()) GTEST_SKIP() << "soffice is not installed";
  Petition p;
  p.paragraphs = {{"Müvekkil: [Müvekkil adı]", Alignment::left, false, false},
                  {"**Adres:** [Adres]", Alignment::left, false, false}};
  auto docx = write_petition_docx(p);
  ASSERT_TRUE(docx.has_value());
  auto filled = fill_docx_placeholders(*docx, {{"[Müvekkil adı]", "Gülşen Ağaoğlu"}, {"[Adres]", "İzmir\r\nKarşıyaka"}});
  ASSERT_TRUE(filled.has_value()) << filled.error();
  const std::string text =
      zelvo::testing::libreoffice_text(zelvo::testing::save(dir_.path(), "dolu.docx", *filled), dir_.path());
  EXPECT_NE(text.find("Müvekkil: Gülşen Ağaoğlu"), std::string::npos) << text;
  EXPECT_NE(text.find("Adres: İzmir  Karşıyaka"), std::string::npos) << text;
}

TEST_F(FillDocx, Failures) {
  struct Case {
    std::string bytes;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"düz", "Word dosyası açılamadı: ZIP arşivi değil"},
      {*write_zip_entries({{"word/x.xml", "x"}}), "Word dosyası okunamadı: arşivde böyle bir girdi yok"},
      {*write_zip_entries({{"word/document.xml", "\xfe"}}), "word/document.xml geçerli bir UTF-8 metni değil."},
  };
  for (const Case& c : cases) {
    auto r = fill_docx_placeholders(c.bytes, {{"[X]", "y"}});
    ASSERT_FALSE(r.has_value()) << c.sentence;
    EXPECT_EQ(r.error(), c.sentence);
  }
}

}  // namespace
}  // namespace zelvo::petition_files
