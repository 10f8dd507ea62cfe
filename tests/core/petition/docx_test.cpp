// The DOCX writer: goldens of the fixed parts and of paragraph XML, the text as
// LibreOffice reads it, and a Word template copied with only its body replaced.
#include <gtest/gtest.h>

#include "base/zip_read.h"
#include "core/petition/peers.h"
#include "petition/docx.h"
#include "petition/udf.h"

namespace zelvo::petition {
namespace {

using zelvo::testing::TempDir;

std::string entry(const std::string& archive, std::string_view name) {
  auto data = read_zip_entry(archive, name);
  EXPECT_TRUE(data.has_value()) << name;
  return data ? *data : std::string();
}

Petition petition_of(std::vector<Paragraph> paragraphs, Format format = {}) {
  Petition p;
  p.paragraphs = std::move(paragraphs);
  p.format = std::move(format);
  return p;
}

const std::string kRun12 = "<w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" w:cs=\"Times New Roman\"/>";

TEST(DocxWriter, FixedPartsOfANewPackage) {
  auto docx = write_petition_docx(petition_of({{"Metin", Alignment::left, false, false}}));
  ASSERT_TRUE(docx.has_value()) << docx.error();
  const std::string types = entry(*docx, "[Content_Types].xml");
  EXPECT_EQ(types.size(), 429u);
  EXPECT_EQ(types,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Types "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
            "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
  const std::string rels = entry(*docx, "_rels/.rels");
  EXPECT_EQ(rels.size(), 297u);
  EXPECT_EQ(rels,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
            "Target=\"word/document.xml\"/></Relationships>");
  EXPECT_EQ(entry(*docx, "word/document.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
            "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:pPr><w:spacing "
            "w:before=\"0\" w:after=\"0\" w:line=\"360\" w:lineRule=\"auto\"/><w:jc w:val=\"left\"/></w:pPr><w:r>" +
                kRun12 +
                "<w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">Metin</w:t></w:r></w:p><w:sectPr><w:pgSz "
                "w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1418\" w:right=\"1418\" w:bottom=\"1418\" "
                "w:left=\"1418\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>");

  TempDir dir;
  const auto path = zelvo::testing::save(dir.path(), "d.docx", *docx);
  EXPECT_TRUE(zelvo::testing::unzip_accepts(path, dir.path()));
  const Json entries = zelvo::testing::zip_entries(path, dir.path());
  ASSERT_EQ(entries.size(), 3u);
  const char* names[] = {"[Content_Types].xml", "_rels/.rels", "word/document.xml"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i]["name"], names[i]);
    EXPECT_EQ(entries[i]["date_time"], Json::parse("[1980, 1, 1, 0, 0, 0]"));
    EXPECT_EQ(entries[i]["mode"], 0100644);
    EXPECT_EQ(entries[i]["compress_type"], 8);
    EXPECT_EQ(entries[i]["extra"], "");
  }
}

TEST(DocxParagraphXml, LinesTabsEmphasisAndNumbers) {
  const Format format{"A&B", 11.5f, 2.5f, 1.5f};
  const std::string font = "<w:rPr><w:rFonts w:ascii=\"A&amp;B\" w:hAnsi=\"A&amp;B\" w:cs=\"A&amp;B\"/>";
  struct Case {
    LayoutParagraph in;
    std::string out;
  };
  const std::string spacing = "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"360\" w:lineRule=\"auto\"/>";
  const std::vector<Case> cases = {
      {{{{"Birinci satır\nikinci", false, false, false}}, false, false, Alignment::justify},
       "<w:p><w:pPr>" + spacing + "<w:jc w:val=\"both\"/></w:pPr><w:r>" + font +
           "<w:sz w:val=\"23\"/></w:rPr><w:t xml:space=\"preserve\">Birinci satır</w:t></w:r><w:r>" + font +
           "<w:sz w:val=\"23\"/></w:rPr><w:br/><w:t xml:space=\"preserve\">ikinci</w:t></w:r></w:p>"},
      {{{{"Davacı\t: Ad <Soyad>", false, false, false}}, true, false, Alignment::left},
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"2268\"/></w:tabs>" + spacing +
           "<w:ind w:left=\"2468\" w:hanging=\"2468\"/><w:jc w:val=\"left\"/></w:pPr><w:r>" + font +
           "<w:sz w:val=\"23\"/></w:rPr><w:t xml:space=\"preserve\">Davacı</w:t><w:tab/><w:t "
           "xml:space=\"preserve\">: Ad &lt;Soyad&gt;</w:t></w:r></w:p>"},
      {{{{"x", true, true, true}, {"\t", false, false, false}}, false, false, Alignment::center},
       "<w:p><w:pPr>" + spacing + "<w:jc w:val=\"center\"/></w:pPr><w:r>" + font +
           "<w:b/><w:i/><w:sz w:val=\"23\"/><w:u w:val=\"single\"/></w:rPr><w:t xml:space=\"preserve\">x</w:t></w:r>"
           "<w:r>" + font + "<w:sz w:val=\"23\"/></w:rPr><w:t xml:space=\"preserve\"></w:t><w:tab/><w:t "
           "xml:space=\"preserve\"></w:t></w:r></w:p>"},
      {{{}, false, false, Alignment::right}, "<w:p><w:pPr>" + spacing + "<w:jc w:val=\"right\"/></w:pPr></w:p>"},
      // A CR LF and a lone CR end lines as an LF does.
      {{{{"a\r\nb\rc", false, false, false}}, false, false, Alignment::left},
       "<w:p><w:pPr>" + spacing + "<w:jc w:val=\"left\"/></w:pPr><w:r>" + font +
           "<w:sz w:val=\"23\"/></w:rPr><w:t xml:space=\"preserve\">a</w:t></w:r><w:r>" + font +
           "<w:sz w:val=\"23\"/></w:rPr><w:br/><w:t xml:space=\"preserve\">b</w:t></w:r><w:r>" + font +
           "<w:sz w:val=\"23\"/></w:rPr><w:br/><w:t xml:space=\"preserve\">c</w:t></w:r></w:p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(docx_paragraph_xml({c.in}, format), c.out);
}

TEST(DocxWriter, LibreOfficeReadsTheText) {
  if (!zelvo::testing::have_libreoffice()) GTEST_SKIP() << "soffice is not installed";
  TempDir dir;
  auto docx = write_petition_docx(petition_of({
      {"T.C. ANKARA MAHKEMESİ", Alignment::center, true, true},
      {"**DAVACI:**\tŞükrü Çağlayan Öztürk", Alignment::left, false, false},
      {"Iğdır'da ığüşöç İĞÜŞÖÇ", Alignment::justify, false, false},
      {"Satır bir\r\nSatır iki\rSatır üç", Alignment::left, false, false},
  }));
  ASSERT_TRUE(docx.has_value());
  const auto path = zelvo::testing::save(dir.path(), "d.docx", *docx);
  const std::string text = zelvo::testing::libreoffice_text(path, dir.path());
  EXPECT_EQ(zelvo::testing::run_tool({"python3", "-c",
                                      "import sys, zipfile\n"
                                      "print(b'\\r' in zipfile.ZipFile(sys.argv[1]).read('word/document.xml'))",
                                      path.string()},
                                     dir.path()),
            "False\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("Satır bir\nSatır iki\nSatır üç"), std::string::npos) << text;
  EXPECT_NE(text.find("T.C. ANKARA MAHKEMESİ"), std::string::npos) << text;
  EXPECT_NE(text.find("DAVACI:\tŞükrü Çağlayan Öztürk"), std::string::npos) << text;
  EXPECT_NE(text.find("Iğdır'da ığüşöç İĞÜŞÖÇ"), std::string::npos) << text;
}

class IntoTemplate : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(IntoTemplate, BodyReplacedOtherPartsCopiedAsTheyAre) {
  const std::string doc = zelvo::testing::word_template_document();
  const std::string tmpl = zelvo::testing::word_template(doc, dir_.path());
  ASSERT_FALSE(tmpl.empty());
  const Petition p = petition_of({{"ANTET", Alignment::center, true, true}, {"Yeni metin ş", Alignment::left, false, false}});
  auto docx = write_petition_docx(p, tmpl);
  ASSERT_TRUE(docx.has_value()) << docx.error();

  // Head + new body + the last section properties + tail; the letterhead is left out.
  const std::string body = docx_paragraph_xml(layout_paragraphs({p.paragraphs[1]}, true), p.format);
  const std::size_t head_end = doc.find('>', doc.find("<w:body")) + 1;
  const std::size_t sect = doc.rfind("<w:sectPr");
  EXPECT_EQ(entry(*docx, "word/document.xml"), doc.substr(0, head_end) + body + doc.substr(sect));

  const fs::path in = zelvo::testing::save(dir_.path(), "in.docx", tmpl);
  const fs::path out = zelvo::testing::save(dir_.path(), "out.docx", *docx);
  EXPECT_TRUE(zelvo::testing::unzip_accepts(out, dir_.path()));
  const Json before = zelvo::testing::zip_entries(in, dir_.path());
  const Json after = zelvo::testing::zip_entries(out, dir_.path());
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(before[i]["name"], after[i]["name"]);  // same order
    if (after[i]["name"] == "word/document.xml") {
      EXPECT_EQ(after[i]["date_time"], Json::parse("[1980, 1, 1, 0, 0, 0]"));
      EXPECT_EQ(after[i]["mode"], 0100644);
      EXPECT_EQ(after[i]["compress_type"], 8);
      continue;
    }
    for (const char* key : {"raw", "crc", "compress_size", "compress_type", "date_time", "mode", "data"})
      EXPECT_EQ(before[i][key], after[i][key]) << after[i]["name"] << " " << key;
  }
  EXPECT_EQ(before[4]["extra"], "feca0000");  // the styles part keeps its extra field
  EXPECT_EQ(after[4]["extra"], "feca0000");

  if (!zelvo::testing::have_libreoffice()) return;
  const std::string text = zelvo::testing::libreoffice_text(out, dir_.path());
  EXPECT_NE(text.find("Yeni metin ş"), std::string::npos) << text;
  EXPECT_EQ(text.find("Eski"), std::string::npos) << text;
}

TEST_F(IntoTemplate, BodyWithoutSectionProperties) {
  const std::string doc =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body "
      "a=\"1\"><w:p/></w:body></w:document>";
  auto docx = write_petition_docx(petition_of({{"x", Alignment::left, false, false}}),
                                  zelvo::testing::word_template(doc, dir_.path()));
  ASSERT_TRUE(docx.has_value()) << docx.error();
  const std::string got = entry(*docx, "word/document.xml");
  EXPECT_TRUE(got.starts_with("<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                              "<w:body a=\"1\"><w:p><w:pPr>"))
      << got;
  EXPECT_TRUE(got.ends_with("</w:p></w:body></w:document>")) << got;
}

TEST_F(IntoTemplate, Failures) {
  const Petition p = petition_of({{"x", Alignment::left, false, false}});
  struct Case {
    std::string bytes;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"düz metin", "Word şablonu kullanılamadı: ZIP arşivi değil"},
      {*write_zip_entries({{"word/other.xml", "x"}}), "Word şablonu kullanılamadı: arşivde böyle bir girdi yok"},
      {zelvo::testing::word_template("<w:document><w:p/></w:document>", dir_.path()),
       "Word şablonunun gövdesi bulunamadı."},
      {*write_zip_entries({{"word/document.xml", "<w:body>"}}), "Word şablonunun gövdesi bulunamadı."},
      {*write_zip_entries({{"word/document.xml", "\xff"}}),
       "Word şablonu kullanılamadı: word/document.xml geçerli bir UTF-8 metni değil"},
  };
  for (const Case& c : cases) {
    auto r = write_petition_docx(p, c.bytes);
    ASSERT_FALSE(r.has_value()) << c.sentence;
    EXPECT_EQ(r.error(), c.sentence);
  }
}

}  // namespace
}  // namespace zelvo::petition
