// Reading templates into numbered paragraphs, the format labels and the
// description files for the AI.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/templates/fixtures.h"
#include "core/templates/support.h"
#include "documents/cache.h"
#include "templates/catalog.h"
#include "templates/format.h"
#include "templates/paragraphs.h"

namespace zelvo::templates {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

std::string description_of(const std::string& path, const std::string& label, const std::string& listing) {
  return "# sablon\n\n- Orijinal dosya: " + path + "\n\n---\n\n- Biçim: " + label + "\n\n" + std::string(kListingNote) +
         "\n\n" + listing + "\n";
}

using Describe = testing::TemplateFolderTest;

TEST_F(Describe, UdfGolden) {
  const fs::path p = file("Kira/sablon.udf", fixtures::udf_file(fixtures::udf_golden_paragraphs()));
  const TemplateEntry e = describe_template(p, folder());
  const std::string label =
      "UDF; yazı tipi Times New Roman; punto 12, 14; hizalama sola, ortalı; "
      "kenar boşlukları (sol, sağ, üst, alt) 2.0 cm, 2.0 cm, 2.0 cm, 2.0 cm";
  EXPECT_EQ(e.name, "Kira/sablon.udf");
  EXPECT_EQ(e.path, p.string());
  EXPECT_EQ(e.format, label);
  ASSERT_EQ(e.markdown, template_description_path(p)->string());
  EXPECT_EQ(slurp(e.markdown), description_of(p.string(), label,
                                              "1. [center, bold] T.C.\n"
                                              "2. [left] Davacı  **Sayın** Hakim\n"
                                              "3. [boş satır]\n"
                                              "4. [justify] Konu→: Alacak\n"
                                              "5. [left] **AdSoyad**: Ayşe\n"
                                              "6. [right] Hücre\n"
                                              "7. [left] Son söz 😀 burada"));
}

// UYAP's editor keeps court names, case numbers and addressees in <field>
// runs and blanks and tabs in <space> and <tab> runs: the listing holds every
// one of them, in document order, as the paragraph's text in the document.
TEST_F(Describe, UdfFieldSpaceAndTabRunsAreListed) {
  const fs::path p = file("Mahkeme/sablon.udf", fixtures::udf_file(fixtures::udf_uyap_paragraphs()));
  const TemplateEntry e = describe_template(p, folder());
  const std::string label = "UDF; yazı tipi Times New Roman; punto 12; hizalama ortalı, sola; "
                            "kenar boşlukları (sol, sağ, üst, alt) 2.0 cm, 2.0 cm, 2.0 cm, 2.0 cm";
  EXPECT_EQ(e.format, label);
  EXPECT_EQ(slurp(e.markdown), description_of(p.string(), label,
                                              "1. [center, bold] T.C. ANKARA 5. İŞ MAHKEMESİ→Esas No: 2025/136\n"
                                              "2. [left] Örnek Lojistik A.Ş.\n"
                                              "3. [justify] Sayın Hakim,"));
  // Closing tags, comments and the start tag's own attributes are no runs.
  const std::string xml =
      "<template><content><![CDATA[ab\n]]></content><elements>"
      "<paragraph startOffset=\"0\" length=\"1\"><!-- x startOffset=\"0\" length=\"1\" --><field startOffset=\"1\" "
      "length=\"1\"></field><space startOffset=\"2\" length=\"1\"/></paragraph></elements></template>";
  EXPECT_EQ(read_udf_paragraphs(xml), (std::vector<TemplateParagraph>{{"b", "left", false, false}}));
}

TEST_F(Describe, DocxGolden) {
  const fs::path p = file("sablon.docx", fixtures::docx_golden());
  const TemplateEntry e = describe_template(p, folder());
  const std::string label =
      "Word; yazı tipi Times New Roman, Arial; punto 12, 14, 11; hizalama ortalı, iki yana; "
      "kenar boşlukları (sol, sağ, üst, alt) 2.0 cm, 2.0 cm, 2.0 cm, 2.0 cm";
  EXPECT_EQ(e.name, "sablon.docx");
  EXPECT_EQ(e.format, label);
  EXPECT_EQ(slurp(e.markdown), description_of(p.string(), label,
                                              "1. [center, bold, antet] AV. AYŞE YILMAZ HUKUK BÜROSU\n"
                                              "2. [left, antet] Adres→Tel\n"
                                              "3. [center, bold] DİLEKÇE\n"
                                              "4. [boş satır]\n"
                                              "5. [left] Davacı & Vekili <x> &lt;\n"
                                              "6. [left] Birinci / İkinci→Üç\n"
                                              "7. [justify] Konu: **Alacak** davası\n"
                                              "8. [left] DışKutu\n"
                                              "9. [right] Hücre\n"
                                              "10. [boş satır]\n"
                                              "11. [left] Saygılarımla."));
}

TEST_F(Describe, SecondCallReusesTheFileWithoutReadingTheTemplate) {
  const fs::path p = file("sablon.udf", fixtures::udf_file(fixtures::udf_golden_paragraphs()));
  const TemplateEntry first = describe_template(p, folder());
  ASSERT_FALSE(first.markdown.empty());
  const std::string written = slurp(first.markdown);
  // Same size and modification time, other bytes: a second reading would see no UDF at all.
  testing::replace_keeping_key(p, 'x');
  ASSERT_EQ(template_description_path(p)->string(), first.markdown);
  ASSERT_EQ(template_format_label(p), label::kUdfUnreadable);
  const TemplateEntry second = describe_template(p, folder());
  EXPECT_EQ(second, first);
  EXPECT_EQ(slurp(second.markdown), written);
}

// A template attached to a chat gets its plain text copy; the catalog's
// description (the numbered paragraphs) lies beside it, whichever comes first.
TEST_F(Describe, DescriptionAndTextCopyAreSeparateFiles) {
  const std::string bytes = fixtures::udf_file(fixtures::udf_golden_paragraphs());
  for (const bool copy_first : {true, false}) {
    const fs::path p = file(copy_first ? "once_kopya.udf" : "once_tarif.udf", bytes);
    std::optional<fs::path> copy;
    if (copy_first) copy = documents::markdown_copy(p);
    const TemplateEntry e = describe_template(p, folder());
    if (!copy_first) copy = documents::markdown_copy(p);
    ASSERT_TRUE(copy.has_value());
    ASSERT_FALSE(e.markdown.empty());
    EXPECT_EQ(copy->parent_path(), fs::path(e.markdown).parent_path());
    EXPECT_NE(copy->string(), e.markdown);
    EXPECT_NE(slurp(e.markdown).find("1. [center, bold] T.C."), std::string::npos) << copy_first;
    EXPECT_EQ(slurp(copy->string()).find("1. [center, bold]"), std::string::npos) << copy_first;
    EXPECT_NE(slurp(copy->string()).find("T.C."), std::string::npos) << copy_first;
  }
}

TEST_F(Describe, FallsBackToPlainTextOrNoDescription) {
  const fs::path txt = file("notlar.TXT", "Sayın Hakim,\nDilekçemdir.");
  const TemplateEntry t = describe_template(txt, folder());
  EXPECT_EQ(t.format, "düz metin");
  EXPECT_EQ(slurp(t.markdown), "# notlar\n\n- Orijinal dosya: " + txt.string() +
                                   "\n\n---\n\n- Biçim: düz metin\n\nSayın Hakim,\nDilekçemdir.\n");

  // A UDF without text has no paragraphs: its plain text (none) decides, so no description.
  const fs::path empty = file("bos.udf", fixtures::zip_of({{"content.xml", fixtures::udf_content({})}}));
  EXPECT_TRUE(read_template_paragraphs(empty).value().empty());
  const TemplateEntry u = describe_template(empty, folder());
  EXPECT_EQ(u.markdown, "");
  EXPECT_EQ(u.format, "UDF; kenar boşlukları (sol, sağ, üst, alt) 2.0 cm, 2.0 cm, 2.0 cm, 2.0 cm");

  const TemplateEntry doc = describe_template(file("eski.doc", "\xD0\xCF\x11\xE0 eski"), folder());
  EXPECT_EQ(doc.format, label::kOldWord);
  EXPECT_EQ(doc.markdown, "");

  // Without the text-copy folder nothing is written, but the entry stands.
  metin_dir_value().reset_for_testing();
  const TemplateEntry none = describe_template(txt, root());
  EXPECT_EQ(none.markdown, "");
  EXPECT_EQ(none.name, "Şablonlar/notlar.TXT");
  EXPECT_EQ(describe_template(txt, "/başka").name, txt.string());
}

TEST(ReadDocxParagraphs, RunsBoldnessAndEntities) {
  struct Case {
    const char* what;
    std::string xml;
    std::vector<TemplateParagraph> expected;
  } cases[] = {
      {"a bold word keeps its blanks outside the marks",
       "<w:p><w:r><w:t xml:space=\"preserve\">Davacı </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\"> Sayın </w:t></w:r><w:r><w:t>Hakim</w:t></w:r></w:p>",
       {{"Davacı  **Sayın** Hakim", "left", false, false}}},
      {"adjacent bold runs merge; w:val 1 is bold",
       "<w:p><w:r><w:rPr><w:b w:val=\"1\"/></w:rPr><w:t>Ad</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>Soyad</w:t></w:r><w:r><w:t>: x</w:t></w:r></w:p>",
       {{"**AdSoyad**: x", "left", false, false}}},
      {"w:val false is not bold; all-bold paragraph carries no marks",
       "<w:p><w:r><w:rPr><w:b w:val=\"false\"/></w:rPr><w:t>a</w:t></w:r></w:p><w:p><w:r><w:rPr><w:b/></w:rPr><w:t>B</w:t></w:r><w:r><w:t> </w:t></w:r></w:p>",
       {{"a", "left", false, false}, {"B ", "left", true, false}}},
      {"entities decoded once, the ampersand last",
       "<w:p><w:r><w:t>&amp;lt; &quot;a&quot; &apos;b&apos; &#x41;</w:t></w:r></w:p>",
       {{"&lt; \"a\" 'b' &#x41;", "left", false, false}}},
      {"self-closing and nested paragraphs",
       "<w:p/><w:p><w:r><w:t>a</w:t><w:txbxContent><w:p><w:r><w:t>b</w:t></w:r></w:p></w:txbxContent></w:r><w:r><w:t>c</w:t></w:r></w:p>",
       {{"", "left", false, false}, {"abc", "left", false, false}}},
      {"a self-closing text element holds no text",
       "<w:p><w:r><w:t xml:space=\"preserve\"/><w:t>a</w:t></w:r><w:r><w:t/></w:r><w:r><w:t>b</w:t></w:r></w:p>",
       {{"ab", "left", false, false}}},
      {"the old properties of tracked changes are not the paragraph's",
       "<w:p><w:pPr><w:pPrChange w:id=\"1\"><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:pPrChange></w:pPr>"
       "<w:r><w:rPr><w:rPrChange w:id=\"2\"><w:rPr><w:b/></w:rPr></w:rPrChange></w:rPr><w:t>a</w:t></w:r></w:p>",
       {{"a", "left", false, false}}},
      {"alignment words",
       "<w:p><w:pPr><w:jc w:val=\"distribute\"/></w:pPr></w:p><w:p><w:pPr><w:jc w:val=\"start\"/></w:pPr></w:p><w:p><w:pPr><w:jc w:val=\"end\"/></w:pPr></w:p>",
       {{"", "justify", false, false}, {"", "left", false, false}, {"", "right", false, false}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_docx_paragraphs(c.xml, false), c.expected) << c.what;
    for (const auto& p : read_docx_paragraphs(c.xml, true)) EXPECT_TRUE(p.header) << c.what;
  }
  // Only the body of a document counts.
  EXPECT_EQ(read_docx_paragraphs("<w:p><w:r><w:t>dış</w:t></w:r></w:p><w:body><w:p/></w:body><w:p/>", false).size(), 1u);
}

TEST(ReadUdfParagraphs, RunsOutsideTheTextAndBadOffsets) {
  const std::string xml =
      "<template><content><![CDATA[abc\ndef\n]]></content><elements>"
      "<paragraph><content startOffset=\"-1\" length=\"2\" /><content startOffset=\"0\" /><content startOffset=\"+0\" length=\"4\" /></paragraph>"
      "<paragraph Alignment=\"1\"><content startOffset=\"4\" length=\"99\" /></paragraph>"
      "<paragraph><content startOffset=\"99\" length=\"18446744073709551615\" /></paragraph>"
      "</elements><paragraph>not in the list</paragraph></template>";
  EXPECT_EQ(read_udf_paragraphs(xml), (std::vector<TemplateParagraph>{{"abc", "left", false, false},
                                                                      {"def", "center", false, false},
                                                                      {"", "left", false, false}}));
  EXPECT_TRUE(read_udf_paragraphs("<template><content><![CDATA[]]></content><elements><paragraph/></elements>").empty());
  EXPECT_TRUE(read_udf_paragraphs("<template><content><![CDATA[a]]></content></template>").empty());
}

TEST(FormatLabels, CountsDominantValuesAndParts) {
  EXPECT_EQ(count_attribute_values(R"(a size="12" fontsize="14" size="14" size="12" size="9)", "size"),
            (std::vector<std::pair<std::string, std::size_t>>{{"12", 2}, {"14", 2}}));
  EXPECT_EQ(dominant_attribute_value(R"(leftMargin="56.7")", "leftMargin"), "2.0 cm");
  EXPECT_EQ(dominant_attribute_value(R"(leftMargin="geniş")", "leftMargin"), "geniş");
  EXPECT_EQ(dominant_attribute_value("", "leftMargin"), std::nullopt);

  const std::string margins3 = R"(leftMargin="56.7" rightMargin="56.7" topMargin="56.7" Alignment="3" Alignment="0" Alignment="3")";
  EXPECT_EQ(udf_format_label(margins3), "UDF; hizalama iki yana, sola");
  EXPECT_EQ(udf_format_label(std::string()), "UDF");
  // Java's logical names, the editor's default style, are no document font, in whatever case.
  EXPECT_EQ(udf_format_label(R"(family="Dialog" family="Dialog" family="Serif" family="SANSSERIF" family="Monospaced" )"
                             R"(family="DialogInput" family="Arial" family="Times New Roman" family="Arial")"),
            "UDF; yazı tipi Arial, Times New Roman");
  EXPECT_EQ(udf_format_label(R"(family="Dialog" family="Dialog Sans")"), "UDF; yazı tipi Dialog Sans");
  EXPECT_EQ(udf_format_label(std::nullopt), "UDF (biçim okunamadı)");

  EXPECT_EQ(docx_format_label("", R"(<w:sz w:val="24"/><w:sz w:val="24"/><w:sz w:val="22"/><w:sz w:val="28"/><w:sz w:val="23"/>)"),
            "Word; punto 12, 11, 14");
  EXPECT_EQ(docx_format_label("", R"(<w:sz w:val="x"/><w:jc w:val="mystery"/><w:pgMar w:left="1134" w:right="567" w:top="0" />)"),
            "Word; punto ; hizalama mystery");
  EXPECT_EQ(docx_format_label("", R"(<w:pgMar w:left="1134" w:right="567" w:top="0" w:bottom="-283.5"/>)"),
            "Word; kenar boşlukları (sol, sağ, üst, alt) 2.0 cm, 1.0 cm, 0.0 cm, -0.5 cm");
  EXPECT_EQ(docx_format_label("", ""), "Word");

  struct Case {
    const char* name;
    std::string_view label;
  } cases[] = {{"a.pdf", label::kPdf}, {"a.PDF", label::kPdf}, {"a.doc", label::kOldWord}, {"a.txt", label::kPlain},
               {"a.md", label::kPlain}, {"a.rtf", label::kPlain}, {"README", label::kPlain}};
  for (const auto& c : cases) EXPECT_EQ(template_format_label(c.name), c.label) << c.name;
  EXPECT_EQ(template_format_label("/yok/a.udf"), label::kUdfUnreadable);
  EXPECT_EQ(template_format_label("/yok/a.docx"), label::kWord);
}

TEST(ReadZipEntryText, AbsentForEveryFailure) {
  std::string tmpl = (fs::temp_directory_path() / "zelvo-zip-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  testing::put(dir / "a.zip", fixtures::zip_of({{"x.xml", "metin"}, {"bad.xml", "\xff"}}));
  testing::put(dir / "not.zip", "düz");
  EXPECT_EQ(read_zip_entry_text(dir / "a.zip", "x.xml"), "metin");
  EXPECT_EQ(read_zip_entry_text(dir / "a.zip", "bad.xml"), std::nullopt);
  EXPECT_EQ(read_zip_entry_text(dir / "a.zip", "yok.xml"), std::nullopt);
  EXPECT_EQ(read_zip_entry_text(dir / "not.zip", "x.xml"), std::nullopt);
  EXPECT_EQ(read_zip_entry_text(dir / "yok.zip", "x.xml"), std::nullopt);
  fs::remove_all(dir);
}

TEST(HeaderParts, AreSortedByteWise) {
  EXPECT_EQ(header_part_names({"word/header2.xml", "word/document.xml", "word/header10.xml", "word/header.xml",
                               "word/headerX.xmlx", "word/footer1.xml"}),
            (std::vector<std::string>{"word/header.xml", "word/header10.xml", "word/header2.xml"}));
}

}  // namespace
}  // namespace zelvo::templates
