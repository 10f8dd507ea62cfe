// Editing UDF and Word templates by paragraph number: the numbers of the
// description are the paragraphs the edit changes, untouched bytes stay, and
// the results pass the UDF validator, python3's XML parser and LibreOffice.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/zip_read.h"
#include "core/petition/peers.h"
#include "core/templates/fixtures.h"
#include "petition/udf.h"
#include "template_edit/archive.h"
#include "template_edit/edit.h"
#include "templates/paragraphs.h"

namespace zelvo::template_edit {
namespace {

namespace fs = std::filesystem;
using petition::Paragraph;
using templates::TemplateParagraph;

std::vector<TemplateParagraph> read_back(const std::string& bytes, std::string_view kind) {
  auto p = templates::read_template_bytes(bytes, kind);
  EXPECT_TRUE(p.has_value());
  return p ? *p : std::vector<TemplateParagraph>{};
}

std::string part(const std::string& bytes, std::string_view name) {
  auto text = open_template_part(bytes, name);
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
  return text ? *text : std::string();
}

}  // namespace
}  // namespace zelvo::template_edit

namespace zelvo::templates {
void PrintTo(const TemplateParagraph& p, std::ostream* os) {
  *os << "{\"" << p.text << "\", " << p.align << (p.bold ? ", bold" : "") << (p.header ? ", antet" : "") << "}";
}
}  // namespace zelvo::templates

namespace zelvo::template_edit {
namespace {

TemplateParagraph para(std::string text, std::string align = "left", bool bold = false) {
  return {std::move(text), std::move(align), bold, false};
}

// UDF: a bold centred heading, a plain line, one with a tab set of its own,
// two table cells, a justified closing line.
std::vector<fixtures::UdfParagraph> udf_paragraphs() {
  return {
      {1, {{"T.C.", true}}},
      {0, {{"Davacı: Ali"}}},
      {0, {{"Konu\tAlacak"}}, false, "TabSet=\"42.5:0:0\""},
      {0, {{"Hücre 1"}}, true},
      {0, {{"Hücre 2"}}, true},
      {3, {{"Son paragraf."}}},
  };
}

std::vector<TemplateParagraph> udf_original() {
  return {para("T.C.", "center", true), para("Davacı: Ali"), para("Konu\tAlacak"),
          para("Hücre 1"),              para("Hücre 2"),     para("Son paragraf.", "justify")};
}

struct EditCase {
  const char* what;
  std::vector<Change> changes;
  std::vector<Insert> inserts;
  std::vector<std::size_t> removes;
  std::vector<TemplateParagraph> expected;
  std::vector<std::string> xml_has = {};
  std::vector<std::string> xml_lacks = {};
};

template <class F>
std::vector<TemplateParagraph> with(std::vector<TemplateParagraph> list, F change) {
  change(list);
  return list;
}

TEST(EditUdfTemplate, Table) {
  const std::string spaces(24, ' ');
  const std::string three_to_ten = "TabSet=\"" + std::string(petition::kThreeToTenCmTabSet) + "\"";
  const auto orig = udf_original();
  const std::vector<EditCase> cases = {
      {"nothing that names a paragraph", {{40, "yok", {}, {}}}, {{99, {{"yok"}}}}, {0}, orig},
      {"removal drops the element and its text, later offsets shrink", {}, {}, {2},
       with(orig, [](auto& l) { l.erase(l.begin() + 1); }),
       {"<paragraph Alignment=\"0\" TabSet=\"42.5:0:0\"><content family=\"Times New Roman\" size=\"12\" startOffset=\"5\" length=\"12\" />"}},
      {"removal in a table cell leaves an empty paragraph", {}, {}, {4}, with(orig, [](auto& l) { l[3] = para(""); }),
       {"<cell width=\"200\"><paragraph Alignment=\"0\"><content family=\"Times New Roman\" size=\"12\"   startOffset=\"29\" length=\"1\" /></paragraph></cell>"}},
      {"inserts after 0 take paragraph 1 as model, after the last go last", {},
       {{0, {{"Başlık A", petition::Alignment::center, true}, {"Başlık B"}}}, {6, {{"Ek"}}}}, {},
       with(orig, [](auto& l) {
         l.insert(l.begin(), {para("Başlık A", "center", true), para("Başlık B")});
         l.push_back(para("Ek"));
       }),
       {"<paragraph Alignment=\"0\" ><content family=\"Times New Roman\" size=\"12\"    startOffset=\"9\" length=\"9\" /></paragraph>"}},
      {"bold true makes every run bold; the later change wins",
       {{2, "ilk", {}, {}}, {2, "Davacı: Veli", {}, true}}, {}, {}, with(orig, [](auto& l) { l[1] = para("Davacı: Veli", "left", true); })},
      {"marks decide boldness and the model's bold goes; a tab gets a tab set", {{1, "**Konu:**\tDeğer", {}, {}}}, {}, {},
       with(orig, [](auto& l) { l[0] = para("**Konu:**\tDeğer", "center"); }),
       {"<paragraph " + three_to_ten + " Alignment=\"1\">",
        "<content family=\"Times New Roman\" size=\"12\"    bold=\"true\" startOffset=\"0\" length=\"5\" />"
        "<content family=\"Times New Roman\" size=\"12\"    startOffset=\"5\" length=\"7\" />"}},
      {"without bold or marks the model's boldness stays", {{1, "T.C. BAŞKA", {}, {}}}, {}, {},
       with(orig, [](auto& l) { l[0] = para("T.C. BAŞKA", "center", true); })},
      {"24 blanks of indentation align right whatever align says",
       {{2, spaces + "Av. Mehmet", petition::Alignment::justify, {}}}, {}, {},
       with(orig, [](auto& l) { l[1] = para("Av. Mehmet", "right"); })},
      {"an existing tab set stays; an arrow is a tab", {{3, "Yeni→Değer", {}, {}}}, {}, {},
       with(orig, [](auto& l) { l[2] = para("Yeni\tDeğer"); }), {"TabSet=\"42.5:0:0\""}, {three_to_ten}},
      {"italic and underline runs", {{6, "*eğik* ve __altı çizili__", petition::Alignment::left, {}}}, {}, {},
       with(orig, [](auto& l) { l[5] = para("eğik ve altı çizili"); }),
       {"italic=\"true\" startOffset=", "underline=\"true\" startOffset="}},
      {"a change and a removal of one paragraph remove it", {{2, "x", {}, {}}}, {}, {2},
       with(orig, [](auto& l) { l.erase(l.begin() + 1); })},
      {"a ]]> formed across emphasis runs splits the text section; later text stays in place",
       {{2, "a]]**>**b", {}, {}}}, {}, {},
       with(orig, [](auto& l) { l[1] = para("a]]**>**b"); }), {"<![CDATA[T.C.\na]]]]><![CDATA[>b\nKonu"}, {"] ]>"}},
      {"a ]]> of one run and an inserted one stay as written", {{1, "x]]>y", {}, {}}}, {{1, {{"]]>"}}}}, {},
       with(orig, [](auto& l) {
         l[0] = para("x]]>y", "center", true);
         l.insert(l.begin() + 1, para("]]>"));
       }),
       {"x]]]]><![CDATA[>y\n]]]]><![CDATA[>\n"}, {"] ]>"}},
  };
  const std::string bytes = fixtures::udf_file(udf_paragraphs());
  for (const auto& c : cases) {
    auto out = edit_udf_template(bytes, c.changes, c.inserts, c.removes);
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error();
    EXPECT_TRUE(petition::validate_udf(*out, true).has_value()) << c.what;
    EXPECT_EQ(read_back(*out, "udf"), c.expected) << c.what;
    const std::string xml = part(*out, "content.xml");
    for (const auto& s : c.xml_has) EXPECT_NE(xml.find(s), std::string::npos) << c.what << ": " << s << "\n" << xml;
    for (const auto& s : c.xml_lacks) EXPECT_EQ(xml.find(s), std::string::npos) << c.what << ": " << s;
  }
}

TEST(EditUdfTemplate, NoEditKeepsTheContentAndTextOutsideParagraphs) {
  const std::string content = fixtures::udf_content(udf_paragraphs());
  auto out = edit_udf_template(fixtures::zip_of({{"content.xml", content}, {"extra.png", "x"}}), {}, {}, {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(part(*out, "content.xml"), content);
  EXPECT_EQ(ZipReader::open(*out)->names(), std::vector<std::string>{"content.xml"});

  // Text that no paragraph covers stays, and a shift never writes a negative offset.
  const std::string odd =
      "<template><content><![CDATA[önce\nbir\niki\n]]></content><elements>"
      "<paragraph><content startOffset=\"5\" length=\"4\" /></paragraph>"
      "<paragraph><content startOffset=\"9\" length=\"4\" /><content startOffset=\"x\" length=\"0\" /></paragraph>"
      "</elements></template>";
  auto removed = edit_udf_template(fixtures::zip_of({{"content.xml", odd}}), {}, {}, {1});
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(part(*removed, "content.xml"),
            "<template><content><![CDATA[önce\niki\n]]></content><elements>"
            "<paragraph><content startOffset=\"5\" length=\"4\" /><content startOffset=\"0\" length=\"0\" /></paragraph>"
            "</elements></template>");
}

TEST(EditUdfTemplate, TextOverSeveralSectionsIsReadWhole) {
  // As the writer leaves a "]]>" of the text: two sections, one text.
  const std::string xml =
      "<template><content><![CDATA[a]]]]><![CDATA[>b\nson\n]]></content><elements>"
      "<paragraph><content startOffset=\"0\" length=\"6\" /></paragraph>"
      "<paragraph><content startOffset=\"6\" length=\"4\" /></paragraph>"
      "</elements></template>";
  const std::string bytes = fixtures::zip_of({{"content.xml", xml}});
  EXPECT_EQ(read_back(bytes, "udf"), (std::vector<TemplateParagraph>{para("a]]>b"), para("son")}));
  auto out = edit_udf_template(bytes, {{2, "yeni", {}, {}}}, {}, {});
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_TRUE(petition::validate_udf(*out, true).has_value());
  EXPECT_EQ(read_back(*out, "udf"), (std::vector<TemplateParagraph>{para("a]]>b"), para("yeni")}));
}

TEST(EditUdfTemplate, Failures) {
  EXPECT_EQ(edit_udf_template("düz metin", {}, {}, {}).error().rfind("Şablon açılamadı: ", 0), 0u);
  EXPECT_EQ(edit_udf_template(fixtures::zip_of({{"x.xml", "a"}}), {}, {}, {}).error().rfind("Şablonda content.xml yok: ", 0), 0u);
  EXPECT_EQ(edit_udf_template(fixtures::zip_of({{"content.xml", "<template>]]><![CDATA[</template>"}}), {}, {}, {}).error(),
            kUdfNoText);
  EXPECT_EQ(edit_udf_template(fixtures::zip_of({{"content.xml", "<template><elements/><![CDATA[a]]></template>"}}), {}, {}, {}).error(),
            kUdfNoParagraphs);
  // A run pointing past the text fails the validator and no file comes back.
  auto bad = edit_udf_template(
      fixtures::zip_of({{"content.xml", "<template><content><![CDATA[a\n]]></content><elements><paragraph>"
                                        "<content startOffset=\"0\" length=\"9\" /></paragraph></elements></template>"}}),
      {}, {}, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind("Oluşturulan UDF geçersiz", 0), 0u) << bad.error();
}

// Word: the golden letterhead of two paragraphs, then a heading, a table cell,
// a self-closing paragraph and a closing line.
std::string word_edit_body() {
  return "<w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:b/></w:rPr></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"Arial\"/><w:b/></w:rPr><w:t>Birinci</w:t></w:r></w:p>"
         "<w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w=\"2000\"/></w:tcPr>" +
         fixtures::word_paragraph("Hücre") + "</w:tc></w:tr></w:tbl><w:p/>" + fixtures::word_paragraph("Son");
}

std::string word_edit_template() {
  return fixtures::docx_file(fixtures::word_document(word_edit_body()), fixtures::docx_golden_header());
}

TEST(EditDocxTemplate, Table) {
  const std::string bytes = word_edit_template();
  const std::vector<TemplateParagraph> orig = {
      {"AV. AYŞE YILMAZ HUKUK BÜROSU", "center", true, true}, {"Adres\tTel", "left", false, true},
      para("Birinci", "center", true), para("Hücre"), para(""), para("Son")};
  ASSERT_EQ(read_back(bytes, "docx"), orig);
  const std::vector<EditCase> cases = {
      {"letterhead numbers are never edited; 3 is the first body paragraph",
       {{1, "ANTET YOK", {}, {}}, {3, "Yeni", {}, {}}}, {}, {1},
       with(orig, [](auto& l) { l[2] = para("Yeni", "center", true); }),
       {"<w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:b/></w:rPr></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"Arial\"/><w:b/></w:rPr><w:t xml:space=\"preserve\">Yeni</w:t></w:r></w:p><w:tbl>"}},
      {"an insert after the letterhead goes first; after 0 or inside it, nowhere", {},
       {{2, {{"Önce"}}}, {0, {{"Hiç"}}}, {1, {{"Hiç"}}}}, {},
       with(orig, [](auto& l) { l.insert(l.begin() + 2, para("Önce")); })},
      {"a removed cell paragraph stays empty; others go", {}, {}, {4, 6},
       with(orig, [](auto& l) {
         l[3] = para("");
         l.pop_back();
       }),
       {"<w:tcPr><w:tcW w:w=\"2000\"/></w:tcPr><w:p></w:p></w:tc>"}},
      {"line breaks and tabs become runs", {{6, "A\nB→C", {}, {}}}, {}, {},
       with(orig, [](auto& l) { l[5] = para("A\nB\tC"); }),
       {"<w:r><w:t xml:space=\"preserve\">A</w:t></w:r><w:r><w:br/><w:t xml:space=\"preserve\">B</w:t><w:tab/><w:t xml:space=\"preserve\">C</w:t></w:r>"}},
      {"marks: bold before italic, after the fonts; alignment into the properties",
       {{3, "**Kalın** ve *eğik* & __çizgi__", petition::Alignment::justify, {}}}, {}, {},
       with(orig, [](auto& l) { l[2] = para("**Kalın** ve eğik & çizgi", "justify"); }),
       {"<w:pPr><w:jc w:val=\"both\"/><w:rPr><w:b/></w:rPr></w:pPr>",
        "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\"/><w:b/></w:rPr><w:t xml:space=\"preserve\">Kalın</w:t></w:r>",
        "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\"/><w:i/></w:rPr><w:t xml:space=\"preserve\">eğik</w:t></w:r>",
        "<w:t xml:space=\"preserve\"> &amp; </w:t>",
        "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\"/><w:u w:val=\"single\"/></w:rPr><w:t xml:space=\"preserve\">çizgi</w:t></w:r>"}},
      {"a self-closing paragraph opens; right alignment from the indentation",
       {{5, std::string(24, ' ') + "İmza", {}, false}}, {}, {},
       with(orig, [](auto& l) { l[4] = para("İmza", "right"); }),
       {"<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t xml:space=\"preserve\">İmza</w:t></w:r></w:p>"}},
  };
  for (const auto& c : cases) {
    auto out = edit_docx_template(bytes, c.changes, c.inserts, c.removes);
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error();
    EXPECT_EQ(read_back(*out, "docx"), c.expected) << c.what;
    const std::string xml = part(*out, "word/document.xml");
    for (const auto& s : c.xml_has) EXPECT_NE(xml.find(s), std::string::npos) << c.what << ": " << s << "\n" << xml;
  }
}

TEST(EditDocxTemplate, Failures) {
  EXPECT_EQ(edit_docx_template(fixtures::docx_file("<w:document></w:document>"), {}, {}, {}).error(), kWordNoBody);
  EXPECT_EQ(edit_docx_template(fixtures::zip_of({{"word/styles.xml", "<w:styles/>"}}), {}, {}, {}).error().rfind(
                "Şablonda word/document.xml yok: ", 0),
            0u);
  EXPECT_EQ(edit_docx_template("PK değil", {}, {}, {}).error().rfind("Şablon açılamadı: ", 0), 0u);
  // A document the text edit cannot keep well-formed gives no file.
  const std::string unclosed = fixtures::docx_file(fixtures::word_document(fixtures::word_paragraph("a") + "<w:x>"));
  EXPECT_EQ(edit_docx_template(unclosed, {{1, "b", {}, {}}}, {}, {}).error(), kWordBroken);
}

class EditedFiles : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(EditedFiles, OtherWordPartsStayByteIdentical) {
  const std::string bytes = testing::word_template(testing::word_template_document(), dir_.path());
  ASSERT_FALSE(bytes.empty());
  auto out = edit_docx_template(bytes, {{2, "Yeni metin", {}, {}}}, {{3, {{"Eklenen"}}}}, {});
  ASSERT_TRUE(out.has_value()) << out.error();
  const Json before = testing::zip_entries(testing::save(dir_.path(), "t.docx", bytes), dir_.path());
  const Json after = testing::zip_entries(testing::save(dir_.path(), "o.docx", *out), dir_.path());
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i]["name"], before[i]["name"]);
    if (before[i]["name"] == "word/document.xml") continue;
    EXPECT_EQ(after[i], before[i]) << before[i]["name"];
  }
  // "ANTET" of the header is paragraph 1; the body's first paragraph is 2.
  EXPECT_EQ(read_back(*out, "docx")[1].text, "Yeni metin");
}

// The number the description shows is the paragraph the edit changes, on
// every fixture; every edited Word document stays well-formed XML.
TEST_F(EditedFiles, DescriptionNumbersAreTheEditedParagraphs) {
  struct Fixture {
    const char* name;
    std::string bytes;
    std::string kind;
  };
  std::vector<Fixture> fixtures = {
      {"udf golden", fixtures::udf_file(fixtures::udf_golden_paragraphs()), "udf"},
      {"udf edit", fixtures::udf_file(udf_paragraphs()), "udf"},
      {"udf with fields", fixtures::udf_file(fixtures::udf_uyap_paragraphs()), "udf"},
      {"docx golden", fixtures::docx_golden(), "docx"},
      {"docx edit", word_edit_template(), "docx"},
      {"docx from python", testing::word_template(testing::word_template_document(), dir_.path()), "docx"},
  };
  std::vector<std::string> written;
  for (const auto& f : fixtures) {
    const auto before = read_back(f.bytes, f.kind);
    ASSERT_FALSE(before.empty()) << f.name;
    for (std::size_t k = 1; k <= before.size(); ++k) {
      const std::string text = "DEĞİŞTİ " + std::to_string(k);
      auto out = f.kind == "udf" ? edit_udf_template(f.bytes, {{k, text, {}, false}}, {}, {})
                                 : edit_docx_template(f.bytes, {{k, text, {}, false}}, {}, {});
      ASSERT_TRUE(out.has_value()) << f.name << " " << k << ": " << out.error();
      auto expected = before;
      if (!before[k - 1].header) expected[k - 1] = {text, before[k - 1].align, false, false};
      EXPECT_EQ(read_back(*out, f.kind), expected) << f.name << ", paragraph " << k;
      if (f.kind == "docx") {
        written.push_back(testing::save(dir_.path(), std::to_string(written.size()) + ".docx", *out).string());
      } else {
        EXPECT_TRUE(petition::validate_udf(*out, true).has_value()) << f.name << " " << k;
      }
    }
  }
  std::vector<std::string> argv = {"python3", "-c",
                                   "import sys, zipfile, xml.dom.minidom\n"
                                   "for p in sys.argv[1:]:\n"
                                   "    xml.dom.minidom.parseString(zipfile.ZipFile(p).read('word/document.xml'))\n"
                                   "print(len(sys.argv) - 1)\n"};
  argv.insert(argv.end(), written.begin(), written.end());
  EXPECT_EQ(testing::run_tool(argv, dir_.path()), std::to_string(written.size()) + "\n");
}

// The <field>, <space> and <tab> runs of the paragraphs an edit leaves stay
// as they were, pointing at their own text; a changed paragraph is written as
// content runs, a TAB of its new text as a TAB character in one of them (as
// the petition writer writes tabs, stopped by the paragraph's tab set).
TEST_F(EditedFiles, FieldSpaceAndTabRunsStayWhereTheParagraphIsUnchanged) {
  auto out = edit_udf_template(fixtures::udf_file(fixtures::udf_uyap_paragraphs()),
                               {{2, "Davalı\t: Yeni Ünvan Ltd.", {}, {}}}, {{3, {{"Eklenen"}}}}, {1});
  ASSERT_TRUE(out.has_value()) << out.error();
  const fs::path path = testing::save(dir_.path(), "mahkeme.udf", *out);
  const Json read = testing::udf_by_python(path, dir_.path());
  EXPECT_EQ(read["text"], "Davalı\t: Yeni Ünvan Ltd.\nSayın Hakim,\nEklenen\n");
  EXPECT_EQ(read["paragraphs"], Json::parse(R"([
      [["content", "Davalı\t: Yeni Ünvan Ltd.\n"]],
      [["content", "Sayın"], ["space", " "], ["content", "Hakim"], ["content", ",\n"]],
      [["content", "Eklenen\n"]]])"));
  // The paragraph that was one field keeps the field's font.
  EXPECT_NE(part(*out, "content.xml").find("<content family=\"Times New Roman\" size=\"12\" startOffset=\"0\""),
            std::string::npos);
  // Unchanged, the heading keeps its fields, tab and space; the field names stay.
  auto kept = edit_udf_template(fixtures::udf_file(fixtures::udf_uyap_paragraphs()), {{3, "Yeni", {}, {}}}, {}, {});
  ASSERT_TRUE(kept.has_value()) << kept.error();
  const Json heading = testing::udf_by_python(testing::save(dir_.path(), "kept.udf", *kept), dir_.path())["paragraphs"][0];
  EXPECT_EQ(heading, Json::parse(R"([["content", "T.C. "], ["field", "ANKARA 5. İŞ MAHKEMESİ"], ["tab", "\t"],
                                    ["content", "Esas No:"], ["space", " "], ["field", "2025/136\n"]])"));
  EXPECT_NE(part(*kept, "content.xml").find("<field fieldName=\"esasNo\""), std::string::npos);
}

// Tracked property changes and a paragraph's own section break: each edit
// gives a document python3's XML parser reads, with the sections it had.
TEST_F(EditedFiles, TrackedChangesAndSectionBreaks) {
  const std::string tracked =
      "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:pPrChange w:id=\"1\" w:author=\"A\"><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:pPrChange></w:pPr>"
      "<w:r><w:rPr><w:i/><w:rPrChange w:id=\"2\" w:author=\"A\"><w:rPr><w:b/></w:rPr></w:rPrChange></w:rPr><w:t>İzli</w:t></w:r></w:p>";
  const std::string section =
      "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/></w:sectPr></w:pPr>"
      "<w:r><w:t>Yatay bölüm</w:t></w:r></w:p>";
  const std::string bytes = fixtures::docx_file(fixtures::word_document(tracked + section + fixtures::word_paragraph("Son")));
  const std::vector<TemplateParagraph> orig = {para("İzli"), para("Yatay bölüm"), para("Son")};
  ASSERT_EQ(read_back(bytes, "docx"), orig);
  struct Case {
    const char* what;
    std::vector<Change> changes;
    std::vector<Insert> inserts;
    std::vector<std::size_t> removes;
    std::vector<TemplateParagraph> expected;
    std::vector<std::string> xml_has;
  };
  const std::string landscape = "<w:pPr><w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/></w:sectPr></w:pPr>";
  const std::vector<Case> cases = {
      {"a changed paragraph with tracked changes takes the current properties", {{1, "Yeni", petition::Alignment::right, {}}}, {}, {},
       with(orig, [](auto& l) { l[0] = para("Yeni", "right"); }),
       {"<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"right\"/></w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">Yeni</w:t></w:r></w:p>"}},
      {"an inserted paragraph after one with tracked changes", {}, {{1, {{"Ek"}}}}, {},
       with(orig, [](auto& l) { l.insert(l.begin() + 1, para("Ek")); }),
       {"<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"left\"/></w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">Ek</w:t></w:r></w:p>"}},
      {"paragraphs inserted after a section break start no sections", {}, {{2, {{"Bir"}, {"İki", petition::Alignment::center, {}}}}}, {},
       with(orig, [](auto& l) { l.insert(l.begin() + 2, {para("Bir"), para("İki", "center")}); }),
       {"<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Bir</w:t></w:r></w:p><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>"}},
      {"a changed paragraph keeps its section break", {{2, "Değişik", {}, {}}}, {}, {},
       with(orig, [](auto& l) { l[1] = para("Değişik"); }), {"<w:p>" + landscape + "<w:r>"}},
      {"a removed paragraph leaves its section break in an empty one", {}, {}, {2},
       with(orig, [](auto& l) { l[1] = para(""); }), {"<w:p>" + landscape + "</w:p>"}},
  };
  std::vector<std::string> written;
  for (const auto& c : cases) {
    auto out = edit_docx_template(bytes, c.changes, c.inserts, c.removes);
    ASSERT_TRUE(out.has_value()) << c.what << ": " << out.error();
    EXPECT_EQ(read_back(*out, "docx"), c.expected) << c.what;
    const std::string xml = part(*out, "word/document.xml");
    for (const auto& s : c.xml_has) EXPECT_NE(xml.find(s), std::string::npos) << c.what << ": " << s << "\n" << xml;
    written.push_back(testing::save(dir_.path(), std::to_string(written.size()) + ".docx", *out).string());
  }
  // Each file: whether it parses, its section breaks and tracked changes outside the paragraph left alone.
  std::vector<std::string> argv = {"python3", "-c",
                                   "import sys, zipfile, xml.dom.minidom\n"
                                   "W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'\n"
                                   "for p in sys.argv[1:]:\n"
                                   "    try:\n"
                                   "        d = xml.dom.minidom.parseString(zipfile.ZipFile(p).read('word/document.xml'))\n"
                                   "        n = len(d.getElementsByTagNameNS(W, 'sectPr'))\n"
                                   "        print(n, len(d.getElementsByTagNameNS(W, 'pPrChange')) + len(d.getElementsByTagNameNS(W, 'rPrChange')))\n"
                                   "    except Exception as e:\n"
                                   "        print('bozuk', e)\n"};
  argv.insert(argv.end(), written.begin(), written.end());
  // The first two rewrite the tracked paragraph; the others copy it as it was.
  EXPECT_EQ(testing::run_tool(argv, dir_.path()), "2 0\n2 2\n2 2\n2 2\n2 2\n");
}

TEST_F(EditedFiles, LibreOfficeReadsAnEditedWordTemplate) {
  if (!testing::have_libreoffice()) GTEST_SKIP() << "soffice is not installed";
  auto out = edit_docx_template(fixtures::docx_golden(), {{3, "YENİ BAŞLIK", {}, {}}, {8, "Kutu yerine düz metin", {}, {}}},
                                {{11, {{"Ekli\tsatır", petition::Alignment::right, true}}}}, {5});
  ASSERT_TRUE(out.has_value()) << out.error();
  const std::string text = testing::libreoffice_text(testing::save(dir_.path(), "duzenli.docx", *out), dir_.path());
  for (const char* s : {"YENİ BAŞLIK", "Birinci", "Kutu yerine düz metin", "Hücre", "Saygılarımla.", "Ekli\tsatır"})
    EXPECT_NE(text.find(s), std::string::npos) << s << " in\n" << text;
  EXPECT_EQ(text.find("Vekili"), std::string::npos);
  EXPECT_EQ(text.find("Kutu\n"), std::string::npos);
}

}  // namespace
}  // namespace zelvo::template_edit
