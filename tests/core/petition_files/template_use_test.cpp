// Templates named by a petition: lookup in the catalog, the format taken from
// the template file, the paragraph merge and the choice of template editing.
#include <gtest/gtest.h>

#include "base/zip_write.h"
#include "fakes/test_env.h"
#include "petition/docx.h"
#include "petition/layout.h"
#include "petition/rules.h"
#include "petition/udf.h"
#include "petition_files/template_use.h"

namespace zelvo::petition {

// Formats in failure messages (found by argument-dependent lookup).
void PrintTo(const Format& f, std::ostream* os) {
  *os << "{" << f.font << ", " << f.size << ", " << f.margin_cm << ", " << f.line_spacing << "}";
}

}  // namespace zelvo::petition

namespace zelvo::petition_files {

using namespace petition;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using templates::TemplateEntry;
using templates::TemplateParagraph;

Paragraph para(std::string text, Alignment align = Alignment::left, bool bold = false) {
  return Paragraph{std::move(text), align, bold, false};
}

// Drops alignment and boldness, so a test that compares through this checks only wording and
// order.
Strings texts(const std::vector<Paragraph>& ps) {
  Strings out;
  for (const auto& p : ps) out.push_back(p.text);
  return out;
}

// A name can match a whole catalog name, a tail of its path, or the file name without its
// extension. The catalog is walked in order and the first entry that passes wins, so the order of
// these entries is part of the test.
TEST(TemplateLookup, NamesThatFindATemplate) {
  const std::vector<TemplateEntry> catalog = {
      {"Büro/Kira/İhtarname.udf", "/t/buro/Kira/İhtarname.udf", "", "UDF"},
      {"Büro/Vekalet.DOCX", "/t/buro/Vekalet.DOCX", "", "Word"},
      {"Eski/Kira/ihtarname.docx", "/t/eski/Kira/ihtarname.docx", "", "Word"},
      {"Eski/notlar.tar.txt", "/t/eski/notlar.tar.txt", "", "düz metin"},
      {"Yeni/ihtarname", "/t/yeni/ihtarname", "", "düz metin"},
  };
  struct Case {
    const char* name;
    std::optional<fs::path> path;
  };
  const std::vector<Case> cases = {
      {"İhtarname.udf", "/t/buro/Kira/İhtarname.udf"},
      {"  İhtarname  ", "/t/buro/Kira/İhtarname.udf"},
      {"BÜRO/KIRA/İHTARNAME.UDF", "/t/buro/Kira/İhtarname.udf"},
      {"kira/İhtarname.udf", "/t/buro/Kira/İhtarname.udf"},
      {"vekalet", "/t/buro/Vekalet.DOCX"},
      {"vekalet.docx", "/t/buro/Vekalet.DOCX"},
      {"ihtarname.docx", "/t/eski/Kira/ihtarname.docx"},
      {"Eski/Kira/ihtarname.docx", "/t/eski/Kira/ihtarname.docx"},
      // The earlier entry wins whichever test it passes: a stem before a whole name.
      {"ihtarname", "/t/eski/Kira/ihtarname.docx"},
      {"yeni/ihtarname", "/t/yeni/ihtarname"},
      // The stem drops only the last extension.
      {"notlar.tar", "/t/eski/notlar.tar.txt"},
      {"notlar", std::nullopt},
      // A tail must be whole components.
      {"ira/İhtarname.udf", std::nullopt},
      {"Kira", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(match_template(catalog, c.name), c.path) << c.name;
}

// Puts real template files below the test's own root, so lookup and format reading run against the
// disk. docx() and udf() go through the petition writers; zip() makes archives that those writers
// would not, with parts left out or odd values.
class TemplateFiles : public testing::TempHome {
 protected:
  fs::path folder() const { return root() / "Şablonlar"; }
  // The label has spaces around it on purpose: catalog names must start with the trimmed "Büro/".
  std::vector<settings::TemplateFolder> folders() const { return {{" Büro ", folder().string()}}; }
  fs::path docx(const std::string& name, const Petition& content) {
    auto bytes = write_petition_docx(content);
    // ASSERT macros need a function returning void, so a writer error is only recorded here and
    // value_or lets the helper go on with an empty file. The later failures in such a test then
    // follow from this one.
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    testing::put(folder() / name, bytes.value_or(""));
    return folder() / name;
  }
  fs::path udf(const std::string& name, const Petition& content) {
    // Only the paragraphs and the format of `content` reach a UDF file; its title, changes and
    // insertions are ignored by this helper.
    auto bytes = write_new_udf(layout_paragraphs(content.paragraphs, true), content.format);
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    testing::put(folder() / name, bytes.value_or(""));
    return folder() / name;
  }
  // An archive made of the named parts.
  fs::path zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& parts) {
    std::vector<ZipEntryData> entries;
    for (const auto& [part, text] : parts) entries.push_back({part, text});
    auto bytes = write_zip(entries);
    EXPECT_TRUE(bytes.has_value()) << bytes.error();
    testing::put(folder() / name, bytes.value_or(""));
    return folder() / name;
  }
};

TEST_F(TemplateFiles, FindsTheTemplateInTheFoldersOrNone) {
  Petition any;
  any.paragraphs = {para("Metin")};
  const fs::path path = docx("Kira/Tahliye.docx", any);
  udf("Kira/Kira artışı.udf", any);
  EXPECT_EQ(find_template(folders(), "büro/kira/tahliye.docx"), path);
  EXPECT_EQ(find_template(folders(), "TAHLIYE"), path);
  EXPECT_EQ(find_template(folders(), "kira/Tahliye.docx"), path);
  EXPECT_EQ(find_template(folders(), "dilekçe"), std::nullopt);
  // A configured folder that does not exist counts as an empty one and raises no error.
  EXPECT_EQ(find_template({{"Yok", (root() / "yok").string()}}, "Tahliye"), std::nullopt);
  const auto catalog = template_scan_task(folders());
  ASSERT_EQ(catalog.size(), 2u);
  // This file was written second but is listed first, so the catalog does not follow creation
  // order. The order matters because the first match wins in a lookup.
  EXPECT_EQ(catalog[0].name, "Büro/Kira/Kira artışı.udf");
}

TEST_F(TemplateFiles, FormatWrittenByOurWritersReadsBack) {
  Petition p;
  p.paragraphs = {para("BAŞLIK", Alignment::center, true), para("Metin bir"), para("Metin iki")};
  p.format = Format{"Liberation Serif", 14, 2, 2};
  const auto from_docx = template_format(docx("a.docx", p));
  const auto from_udf = template_format(udf("a.udf", p));
  ASSERT_TRUE(from_docx);
  ASSERT_TRUE(from_udf);
  // A Word file gives the format back exactly, so it is compared whole. The UDF margin is 2 / 2.54
  // * 72 = 56.693 points, read back as 56.693 / 28.35 = 1.99975 cm, so the UDF values are compared
  // one by one and the margin with a tolerance.
  EXPECT_EQ(*from_docx, p.format);
  EXPECT_EQ(from_udf->font, "Liberation Serif");
  EXPECT_FLOAT_EQ(from_udf->size, 14);
  // The writer stores points at 72 per inch; templates are read at 28.35 a centimetre.
  EXPECT_NEAR(from_udf->margin_cm, 2, 0.001);
  EXPECT_FLOAT_EQ(from_udf->line_spacing, 2);
}

std::string document_xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}

// All settings go into the paragraph properties, even the font size and page margins that Word
// keeps elsewhere. The tests below rely on the reader finding a setting wherever it stands in the
// document.
std::string word_run(const std::string& props, const std::string& text) {
  return "<w:p><w:pPr>" + props + "</w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// Values are counted over the document and its styles together. Size 24 occurs once in each and
// beats the single 28; sizes are half points, so 24 gives 12. The `w:szCs` values of 40 belong to
// another setting and must not be counted.
TEST_F(TemplateFiles, WordFormatIsTheMostFrequentValueOfEachSetting) {
  const std::string styles =
      "<w:styles><w:style><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/><w:sz w:val=\"24\"/>"
      "<w:szCs w:val=\"40\"/></w:rPr></w:style></w:styles>";
  const std::string body = word_run("<w:spacing w:line=\"360\" w:lineRule=\"auto\"/><w:sz w:val=\"24\"/>", "Bir") +
                           word_run("<w:spacing w:after=\"120\"/><w:szCs w:val=\"40\"/><w:sz w:val=\"28\"/>", "İki") +
                           "<w:sectPr><w:pgMar w:top=\"567\" w:right=\"567\" w:left=\"1134\"/></w:sectPr>";
  // The left margin alone decides: 1134 twentieths of a point are 56.7 points, and 56.7 / 28.35 =
  // 2 cm, although 567 occurs twice on other sides. Line spacing is in 240ths of a line, so 360
  // gives 1.5; the `w:spacing` that has only `w:after` adds no value.
  const auto f = template_format(
      zip("biçim.DOCX", {{"word/document.xml", document_xml(body)}, {"word/styles.xml", styles}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->font, "Arial");
  EXPECT_FLOAT_EQ(f->size, 12);
  EXPECT_FLOAT_EQ(f->margin_cm, 2);
  EXPECT_FLOAT_EQ(f->line_spacing, 1.5);
}

// The limits are 8 to 20 for size, 1 to 5 cm for the margin and 1 to 3 for line spacing. A value
// outside them moves to the nearer limit; it does not fall back to the starting value.
TEST_F(TemplateFiles, TemplateValuesAreHeldWithinTheLimits) {
  struct Case {
    std::string props;
    Format expected;
  };
  // The third row is too small in size (12 / 2 = 6) and margin (about 0.18 cm) but too large in
  // spacing (960 / 240 = 4), giving 8, 1 and 3. The fourth is the reverse: 25, 10 cm and 0.5
  // become 20, 5 and 1. "1,5" must fail as a whole: read as 1, it would end at the lower limit and
  // not at 1.5. Size 23 shows that half points are not rounded.
  const std::vector<Case> cases = {
      // Nothing set, and values that are no numbers: the starting values.
      {"", Format{}},
      {"<w:sz w:val=\"auto\"/><w:pgMar w:left=\"\"/><w:spacing w:line=\"1,5\"/>", Format{}},
      {"<w:sz w:val=\"12\"/><w:pgMar w:left=\"100\"/><w:spacing w:line=\"960\"/>", Format{"Times New Roman", 8, 1, 3}},
      {"<w:sz w:val=\"50\"/><w:pgMar w:left=\"5670\"/><w:spacing w:line=\"120\"/>",
       Format{"Times New Roman", 20, 5, 1}},
      {"<w:rFonts w:ascii=\"Calibri\"/><w:sz w:val=\"23\"/>", Format{"Calibri", 11.5, 2.5, 1.5}},
  };
  // The counter gives each case a file of its own, so no case can read what an earlier one left.
  int i = 0;
  for (const Case& c : cases) {
    const auto f = template_format(zip("s" + std::to_string(i++) + ".docx",
                                       {{"word/document.xml", document_xml(word_run(c.props, "Metin"))}}));
    ASSERT_TRUE(f) << c.props;
    EXPECT_EQ(*f, c.expected) << c.props;
  }
}

// With an element list present, font and size come from inside it: Courier in the page format and
// Dialog in the styles lose to Arial. The margin comes from `leftMargin`, 70.875 / 28.35 = 2.5 cm,
// even though the other three sides agree on 42.525.
TEST_F(TemplateFiles, UdfFormatFromTheElementListAndThePageFormat) {
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><template format_id=\"1.8\"><content><![CDATA[Bir\nİki\n]]></content>"
      "<properties><pageFormat mediaSizeName=\"1\" leftMargin=\"70.875\" rightMargin=\"42.525\" topMargin=\"42.525\" "
      "bottomMargin=\"42.525\" family=\"Courier\" size=\"9\" /></properties>"
      "<elements resolver=\"hvl-default\">"
      "<paragraph Alignment=\"3\" LineSpacing=\"0.5\"><content family=\"Arial\" size=\"13\" startOffset=\"0\" "
      "length=\"4\" /></paragraph>"
      "<paragraph LineSpacing=\"0.5\"><content family=\"Arial\" size=\"13\" startOffset=\"4\" length=\"4\" />"
      "</paragraph></elements>"
      "<styles><style name=\"hvl-default\" family=\"Dialog\" size=\"12\" /></styles></template>";
  const auto f = template_format(zip("dava.UDF", {{"content.xml", content}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->font, "Arial");
  EXPECT_FLOAT_EQ(f->size, 13);
  EXPECT_FLOAT_EQ(f->margin_cm, 2.5);
  EXPECT_FLOAT_EQ(f->line_spacing, 1.5);

  // Without an element list the whole text counts; a size of 6 becomes 8.
  const auto small = template_format(zip(
      "küçük.udf", {{"content.xml", "<template><properties><pageFormat leftMargin=\"10\" /></properties>"
                                    "<style family=\"Dialog\" size=\"6\" LineSpacing=\"3\" /></template>"}}));
  ASSERT_TRUE(small);
  // The margin of 10 points is about 0.35 cm and is raised to the lower limit of 1.
  EXPECT_EQ(*small, (Format{"Dialog", 8, 1, 3}));
}

// No value here means that nothing could be read, which differs from a readable document without
// settings: that one gives the starting values. A text file has no format even when its text looks
// like an attribute, and an archive without its main part has none even if a styles part holds a
// size.
TEST_F(TemplateFiles, NoFormatFromUnreadableOrOtherTemplates) {
  testing::put(folder() / "bozuk.docx", "PK bu bir zip değil");
  testing::put(folder() / "metin.txt", "size=\"14\"");
  EXPECT_EQ(template_format(folder() / "bozuk.docx"), std::nullopt);
  EXPECT_EQ(template_format(folder() / "metin.txt"), std::nullopt);
  EXPECT_EQ(template_format(folder() / "yok.udf"), std::nullopt);
  EXPECT_EQ(template_format(zip("stilsiz.docx", {{"word/styles.xml", "<w:sz w:val=\"40\"/>"}})), std::nullopt);
  EXPECT_EQ(template_format(zip("içeriksiz.udf", {{"documentproperties.xml", "<a/>"}})), std::nullopt);
}

// Paragraphs are numbered from 1 in changes, removals and insertions. "distribute" has no
// counterpart among the alignments and is expected to come out as left.
const std::vector<TemplateParagraph> five = {
    {"ANKARA MAHKEMESİ", "center", true, true},
    {"DAVACI\t: [Ad]", "left", false, false},
    {"Açıklamalar", "justify", false, false},
    {"Saygılarımla", "right", false, false},
    {"Av. Ali", "distribute", true, false},
};

// All numbers refer to the template as it was, so nothing shifts: paragraph 4 is removed, yet the
// insertion after 5 still lands behind "Av. Ali".
TEST(TemplateMerge, ChangesRemovalsAndInsertions) {
  Petition p;
  // An absent alignment or boldness keeps the template's value, while an explicit `false`
  // overrides it, as in the change to paragraph 1. An arrow in the text stands for a tab and
  // becomes one, here and in insertions.
  p.changes = {Change{2, "DAVACI→: Ayşe", std::nullopt, std::nullopt},
               Change{3, "ilk", Alignment::left, std::nullopt},
               Change{3, "son", std::nullopt, true},
               Change{4, "silinir", std::nullopt, std::nullopt},
               Change{1, "ANKARA 3. ASLİYE", Alignment::right, false}};
  // The template has no paragraph 9; such a removal is ignored.
  p.remove = {4, 9};
  // The number is the paragraph to insert after: 0 puts the text at the top and 5 at the end,
  // while 6 lies beyond the template and is dropped. Two insertions after the same paragraph keep
  // their order in the list, even with others between them.
  p.insert = {Insert{4, {para("Ek→1")}}, Insert{0, {para("EN ÜST", Alignment::center)}}, Insert{6, {para("düşer")}},
              Insert{5, {para("Sonda")}}, Insert{4, {para("Ek 2")}}};
  const std::vector<Paragraph> merged = merge_template_paragraphs(p, five);
  const std::vector<Paragraph> expected = {
      para("EN ÜST", Alignment::center),
      Paragraph{"ANKARA 3. ASLİYE", Alignment::right, false, true},
      para("DAVACI\t: Ayşe"),
      // The last change wins whole: its text and boldness, and the template's alignment.
      Paragraph{"son", Alignment::justify, true, false},
      // Paragraph 4 is removed although changed; what is inserted after it stays.
      para("Ek\t1"),
      para("Ek 2"),
      Paragraph{"Av. Ali", Alignment::left, true, false},
      para("Sonda"),
  };
  EXPECT_EQ(merged, expected);
}

TEST(TemplateMerge, WithoutChangesTheTemplateStandsAsItIs) {
  const std::vector<Paragraph> merged = merge_template_paragraphs(Petition{}, five);
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_EQ(merged[0], (Paragraph{"ANKARA MAHKEMESİ", Alignment::center, true, true}));
  EXPECT_EQ(merged[1].text, "DAVACI\t: [Ad]");
  EXPECT_EQ(merged[2].align, Alignment::justify);
  EXPECT_EQ(merged[4].align, Alignment::left);
  EXPECT_EQ(merge_template_paragraphs(Petition{}, {}), std::vector<Paragraph>{});
}

// Adds two templates with the same paragraphs and format, one Word and one UDF, so a test picks
// the file type by the name it asks for.
class TemplateStep : public TemplateFiles {
 protected:
  void SetUp() override {
    // This override hides the inherited SetUp, so that one has to be called here, before the first
    // file is written below root().
    TemplateFiles::SetUp();
    Petition t;
    t.paragraphs = {para("ANKARA MAHKEMESİ", Alignment::center, true), para("SONUÇ VE İSTEM", Alignment::left, true),
                    para("Saygılarımla", Alignment::right)};
    t.format = Format{"Liberation Serif", 13, 2, 1};
    word_ = docx("Dava/Dilekçe.docx", t);
    udf_ = udf("Dava/İhtar.UDF", t);
  }
  fs::path word_, udf_;
};

// With a template name and no paragraphs of its own, the petition is merged into the template:
// `working` receives the finished paragraphs and the template's format, which replaces the Arial
// 16 set here.
TEST_F(TemplateStep, ADocumentWithoutParagraphsIsBuiltFromTheTemplate) {
  Petition working;
  working.template_name = "dilekçe";
  working.format = Format{"Arial", 16, 3, 2};
  working.changes = {Change{1, "İSTANBUL MAHKEMESİ", std::nullopt, std::nullopt}};
  working.insert = {Insert{2, {para("Davanın kabulüne karar verilmesini talep ederim.")}}};
  const TemplateUse use = use_template(working, folders());
  EXPECT_EQ(use.path, word_);
  EXPECT_TRUE(use.edit_mode);
  // The copy keeps the petition as it was before the merge, with its changes and without
  // paragraphs. `working` can no longer serve for editing the template file, because its changes
  // are already worked into its paragraphs.
  EXPECT_TRUE(use.edit_copy.paragraphs.empty());
  EXPECT_EQ(use.edit_copy.changes, working.changes);
  EXPECT_EQ(working.format, (Format{"Liberation Serif", 13, 2, 1}));
  EXPECT_EQ(texts(working.paragraphs), (Strings{"İSTANBUL MAHKEMESİ", "SONUÇ VE İSTEM",
                                                "Davanın kabulüne karar verilmesini talep ederim.", "Saygılarımla"}));
  EXPECT_EQ(working.paragraphs[0].align, Alignment::center);
  EXPECT_TRUE(working.paragraphs[0].bold);

  // The template file itself can be edited only when the wanted format is its own type. For the
  // others the result is `none`, and the merged paragraphs in `working` hold the text.
  EXPECT_EQ(template_edit_kind(use, "docx"), TemplateEdit::docx);
  EXPECT_EQ(template_edit_kind(use, "udf"), TemplateEdit::none);
  EXPECT_EQ(template_edit_kind(use, "pdf"), TemplateEdit::none);
}

// A petition that has text takes only the format from the template; the template's paragraphs are
// not mixed in.
TEST_F(TemplateStep, OwnParagraphsAreKeptAndTakeTheTemplatesFormat) {
  Petition working;
  working.template_name = "Büro/Dava/İhtar.UDF";
  working.paragraphs = {para("Kendi metnim")};
  const TemplateUse use = use_template(working, folders());
  EXPECT_EQ(use.path, udf_);
  EXPECT_FALSE(use.edit_mode);
  EXPECT_EQ(texts(working.paragraphs), (Strings{"Kendi metnim"}));
  EXPECT_EQ(working.format.font, "Liberation Serif");
  EXPECT_FLOAT_EQ(working.format.size, 13);
  EXPECT_NEAR(working.format.margin_cm, 2, 0.001);
  EXPECT_FLOAT_EQ(working.format.line_spacing, 1);
  // The template is a UDF and so is the wanted format, but without edit mode that is not enough.
  EXPECT_EQ(template_edit_kind(use, "udf"), TemplateEdit::none);
}

// The file ends in ".UDF" and the format word is "udf", so the type comparison must not depend on
// case. Removing paragraph 3 drops the closing line from the merged text.
TEST_F(TemplateStep, EditModeOnAUdfTemplate) {
  Petition working;
  working.template_name = "İhtar";
  working.remove = {3};
  const TemplateUse use = use_template(working, folders());
  EXPECT_EQ(texts(working.paragraphs), (Strings{"ANKARA MAHKEMESİ", "SONUÇ VE İSTEM"}));
  EXPECT_EQ(template_edit_kind(use, "udf"), TemplateEdit::udf);
  EXPECT_EQ(template_edit_kind(use, "docx"), TemplateEdit::none);
}

TEST_F(TemplateStep, NoTemplateLeavesTheDocumentAsItIs) {
  Petition working;
  working.template_name = "bulunmayan";
  working.changes = {Change{1, "X", std::nullopt, std::nullopt}};
  const Petition before = working;
  const TemplateUse use = use_template(working, folders());
  EXPECT_EQ(use.path, std::nullopt);
  // Edit mode says only that a template was named and the petition has no paragraphs, not that a
  // file was found. Code that goes on to edit must also look at `path`, as template_edit_kind does
  // when it answers `none` below.
  EXPECT_TRUE(use.edit_mode);
  EXPECT_EQ(working, before);
  EXPECT_EQ(template_edit_kind(use, "docx"), TemplateEdit::none);

  Petition untemplated;
  // A blank name counts as no template at all, so even edit mode is off.
  untemplated.template_name = "  ";
  const TemplateUse none = use_template(untemplated, folders());
  EXPECT_FALSE(none.path);
  EXPECT_FALSE(none.edit_mode);
}

// The order protects the template: at the time of the rules the petition holds only the
// insertions. Run after the merge, the rules would also meet the template's own "SONUÇ VE İSTEM"
// heading and closing line.
TEST_F(TemplateStep, RulesRunBeforeTheTemplateAndLeaveItsParagraphsAlone) {
  Petition working;
  working.template_name = "dilekçe";
  working.insert = {Insert{3, {para("Saygılarımla."), para("SONUÇ VE İSTEM")}}};
  const std::vector<std::string> notes = apply_petition_rules(working, RuleFlags{true, true, true});
  use_template(working, folders());
  EXPECT_EQ(notes, (Strings{"«SONUÇ VE İSTEM» başlığı kuralınıza göre «İSTEM» yapıldı."}));
  // Three template paragraphs and two inserted ones give four: the inserted closing line is gone,
  // without a note, and only the inserted heading was shortened.
  EXPECT_EQ(texts(working.paragraphs), (Strings{"ANKARA MAHKEMESİ", "SONUÇ VE İSTEM", "Saygılarımla", "İSTEM"}));
}

}  // namespace
}  // namespace zelvo::petition_files
