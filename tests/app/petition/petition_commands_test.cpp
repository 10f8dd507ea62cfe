// petition_from_answer, fill_petition_placeholders and answer_export through
// the command layer, writing into a private downloads folder; the files are
// read back by python3's zipfile and poppler's pdftotext.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "petition/docx.h"
#include "petition/layout.h"
#include "petition/udf.h"
#include "sessions.h"
#include "settings/settings.h"
#include "tests/core/petition/peers.h"

namespace zelvo::app {

using settings::save_settings_file;
using settings::Settings;

namespace {

namespace fs = std::filesystem;
using testing::CallResult;
using testing::Harness;

// Sent with each generate and export call, so the expected file names do not depend on the day the
// tests run.
constexpr std::string_view kDate = "26.12.2026";

// Puts prose before and after the fence, as a chat answer has, so the command has to find the JSON
// by itself. The JSON goes in as a format argument, which is why its own braces need no doubling.
std::string fenced(std::string_view json) { return fmt::format("Dilekçeniz hazır.\n```json\n{}\n```\nİyi çalışmalar.", json); }

// Each test gets its own home, harness and settings. A test that needs other settings changes
// settings_ and calls store_settings() again, because the commands see only what has been saved.
// The helpers read results back with outside tools, so a mistake shared by the application's
// writer and reader would still show.
class PetitionCommands : public testing::TempHome {
 protected:
  void SetUp() override {
    // The base comes first, since home() and root() are used below and the harness must start
    // inside the private home.
    TempHome::SetUp();
    h_ = std::make_unique<Harness>();
    store_ = home() / "Downloads";
    // Only the store is created. The "Dilekçeler" folder under it is left out, so tests can tell
    // from its absence that a command stopped before writing.
    fs::create_directories(store_);
    templates_ = root() / "Sablonlar";
    fs::create_directories(templates_);
    settings_.template_folders = {{"Şablonlar", templates_.string()}};
    store_settings();
  }
  void TearDown() override {
    // The harness is destroyed before the home is taken down, so it never outlives the folder it
    // works in.
    h_.reset();
    TempHome::TearDown();
  }
  // Saves the whole of settings_, so a change made earlier in a test stays in force until it is
  // overwritten. A failed ASSERT leaves only this helper, not the calling test.
  void store_settings() { ASSERT_TRUE(save_settings_file(settings_)); }
  Harness& h() { return *h_; }
  // The default output folder, used when neither an attachment nor the output_dir setting decides
  // otherwise.
  fs::path out() const { return store_ / "Dilekçeler"; }
  std::string out_file(std::string_view name) const { return (out() / name).string(); }

  // The formats given here stand for the choice made in the interface; a "formats" list inside the
  // JSON takes precedence when it holds a known word.
  CallResult generate(const std::string& answer, Json formats = Json::array({"udf"}), const std::string& tab = "t") {
    return h().invoke("petition_from_answer",
                      {{"answer", answer}, {"formats", std::move(formats)}, {"tab", tab}, {"date", kDate}});
  }
  // Without the pdf argument the command receives an empty list, and then a PDF among the paths
  // cannot be filled.
  CallResult fill(Json paths, Json replacements, Json pdf = Json::array()) {
    return h().invoke("fill_petition_placeholders",
                      {{"paths", std::move(paths)}, {"replacements", std::move(replacements)}, {"pdf", std::move(pdf)}});
  }
  CallResult export_answer(const std::string& answer, const std::string& format, const std::string& tab = "t") {
    return h().invoke("answer_export", {{"answer", answer}, {"format", format}, {"tab", tab}, {"date", kDate}});
  }
  // Replaces the attachments of the tab's session; nothing is added to earlier ones. The commands
  // find them through the same tab name.
  void attach(const std::string& tab, std::vector<fs::path> paths) {
    auto session = chat_session_for_tab(h().state(), tab);
    session->folders = std::move(paths);
  }
  // The "-" makes pdftotext print to standard output instead of writing a text file beside the
  // PDF.
  std::string pdf_text(const fs::path& pdf) { return testing::run_tool({"pdftotext", pdf.string(), "-"}, home()); }
  Json udf_text(const fs::path& udf) { return testing::udf_by_python(udf, home())["text"]; }
  // A .docx is a zip package and word/document.xml is its body. Header text is in other parts, so
  // a search in this result says nothing about a letterhead.
  std::string docx_xml(const fs::path& docx) {
    return testing::run_tool({"python3", "-c",
                              "import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read("
                              "'word/document.xml').decode('utf-8'))",
                              docx.string()},
                             home());
  }

  // Held by pointer so that SetUp can create it after the home exists and TearDown can destroy it
  // before the home goes.
  std::unique_ptr<Harness> h_;
  fs::path store_;
  fs::path templates_;
  Settings settings_;
};

// --- locating the petition JSON ---

TEST_F(PetitionCommands, AnAnswerWithoutPetitionJsonAnswersNullAndWritesNothing) {
  // The three answers have no braces at all, the key names without an object, and a fenced array
  // instead of an object. None is an error: an ordinary chat answer simply holds no petition.
  for (const std::string& answer : {
           std::string("Kira alacağı için ihtarname gönderebilirsiniz."),
           std::string("Alanlar \"paragraphs\" ve \"changes\" olur ama burada nesne yok."),
           std::string("```json\n[1, 2]\n```"),
       }) {
    const CallResult r = generate(answer);
    ASSERT_EQ(r.kind, CallResult::Kind::value) << answer << r.error_text();
    EXPECT_TRUE(r.value.is_null()) << answer;
  }
  // Even the folder must be missing, which is stricter than finding it empty.
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(PetitionCommands, TheJsonIsFoundFencedUnfencedAndAfterAFenceWithoutKeys) {
  struct Case {
    std::string answer;
    std::string title;
  };
  const std::vector<Case> cases = {
      {fenced(R"({"title":"Çitli","paragraphs":[{"text":"Metin"}]})"), "Çitli"},
      {R"(Dilekçe: {"title":"Çitsiz","paragraphs":[{"text":"Metin"}]} bitti.)", "Çitsiz"},
      // The fence holds none of the keys: the whole answer is read, from its first "{".
      {R"({"title":"Önce","paragraphs":[{"text":"Metin"}]} sonra ```json yok)", "Önce"},
      // Two blocks: the slice runs to the very last "}", only the first value is read.
      {fenced(R"({"title":"Birinci","paragraphs":[{"text":"A"}]})") + "\n" +
           fenced(R"({"title":"İkinci","paragraphs":[{"text":"B"}]})"),
       "Birinci"},
  };
  for (const Case& c : cases) {
    const CallResult r = generate(c.answer);
    ASSERT_TRUE(r.ok()) << c.answer << ": " << r.error_text();
    // The title is part of the file name, so the path shows which JSON object was read. With two
    // blocks it must be "Birinci", and the single path shows that the second was not written as
    // well.
    EXPECT_EQ(r.value["paths"], Json::array({out_file("Vadri-Zelvo-" + c.title + " - 26.12.2026.udf")})) << c.answer;
  }
}

TEST_F(PetitionCommands, ReadingFailuresAnswerTheirSentence) {
  struct Case {
    std::string answer;
    std::string error;
  };
  // In the first case reading starts at the "{" of "{bkz. ek}", and positions count from there:
  // "{" is column 1 and the unexpected "b" column 2. In the second the brace is never closed, so
  // there is no object to read. The third is valid JSON with an empty list of documents.
  const std::vector<Case> cases = {
      {"Şablon {bkz. ek} şöyle: {\"paragraphs\":[{\"text\":\"A\"}]}",
       "Dilekçe okunamadı (1. satır, 2. sütun: beklenmeyen karakter)."},
      {"\"paragraphs\" şöyle başlar: {", "Yanıtta dilekçe bulunamadı."},
      {fenced(R"({"documents":[]})"), "Yanıtta belge yok."},
  };
  for (const Case& c : cases) {
    const CallResult r = generate(c.answer);
    EXPECT_EQ(r.error_text(), c.error) << c.answer;
  }
  EXPECT_FALSE(fs::exists(out()));
}

// --- formats ---

TEST_F(PetitionCommands, FormatWordsAreNormalisedAndFallBackToTheChosenOnes) {
  // Spaces, dots and letter case fold, "word" and "docx" give one file, "rtf" is dropped.
  CallResult r = generate(fenced(R"({"title":"Bir","formats":[" .Word","DOCX","rtf","docx"],"paragraphs":[{"text":"A"}]})"),
                          Json::array({"pdf"}));
  ASSERT_TRUE(r.ok()) << r.error_text();
  // The interface asked for PDF, but the document names formats of its own, so only those count. "
  // .Word" folds to "word", which means the same file as "DOCX" and "docx", and one path comes
  // back.
  EXPECT_EQ(r.value["paths"], Json::array({out_file("Vadri-Zelvo-Bir - 26.12.2026.docx")}));

  // Only unknown words of the document: the interface's choice decides.
  r = generate(fenced(R"({"title":"İki","formats":["rtf"],"paragraphs":[{"text":"A"}]})"), Json::array({"..UDF "}));
  ASSERT_TRUE(r.ok()) << r.error_text();
  // "rtf" is dropped and leaves the document with no format, so "..UDF " from the interface is
  // used after the same folding.
  EXPECT_EQ(r.value["paths"], Json::array({out_file("Vadri-Zelvo-İki - 26.12.2026.udf")}));

  // Neither side gives a known word. The command asks for one and does not pick a default.
  r = generate(fenced(R"({"title":"Üç","formats":["rtf"],"paragraphs":[{"text":"A"}]})"), Json::array({"odt"}));
  EXPECT_EQ(r.error_text(), "Dosyanın biçimi belli değil; «UDF», «Word», «PDF» ya da «Excel» yazın.");
}

TEST_F(PetitionCommands, ExcelIsRefusedForAPetitionAndWrittenForAMarkdownDocument) {
  // What counts is the content: a document with paragraphs is a petition and cannot become a
  // workbook, while the one below, with markdown, can.
  CallResult r = generate(fenced(R"({"title":"Kira Davası","paragraphs":[{"text":"A"}]})"), Json::array({"excel"}));
  EXPECT_EQ(r.error_text(),
            "«Kira Davası» bir dilekçe; Excel yalnızca tablo içeren belgeler için oluşturulur. UDF, Word ya da PDF "
            "isteyin.");
  // This looks for files and does not require the folder to be missing.
  EXPECT_TRUE(testing::names_in(out()).empty());

  r = generate(fenced(R"({"title":"Tablo","markdown":"# Tablo\n\n| Dosya | Tarih |\n|---|---|\n| 2024/1 | 01.02.2024 |"})"),
               Json::array({"xlsx"}));
  ASSERT_TRUE(r.ok()) << r.error_text();
  // Comparing the dumped text also fixes the order of the keys. "report" is true for a markdown
  // document, and there is no "pdf" key because no PDF was written. The doubled braces are fmt's
  // way of writing a single one.
  EXPECT_EQ(dump_json(r.value),
            fmt::format(R"({{"paths":["{}"],"report":true,"templates":[],"unverified":[],"placeholders":[],"warnings":[]}})",
                        out_file("Vadri-Zelvo-Tablo - 26.12.2026.xlsx")));
  // xl/workbook.xml is the part of the package that holds the sheet names, so the search shows
  // that a sheet was named "Tablolar".
  const std::string sheets = testing::run_tool(
      {"python3", "-c", "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read('xl/workbook.xml').decode())",
       r.value["paths"][0].get<std::string>()},
      home());
  EXPECT_NE(sheets.find("Tablolar"), std::string::npos);
}

// --- several documents ---

TEST_F(PetitionCommands, DocumentsAreWrittenFormatByFormatInOrderWithTheirRecord) {
  // Both documents have the title "Dava", but their formats do not overlap, so the three names
  // differ by extension and none needs a number.
  const std::string answer = fenced(R"({"documents":[
      {"title":"Dava","formats":["udf","pdf"],"citations":["Yargıtay 3. HD, E. 2023/1234 K. 2024/567","Bir kitap"],
       "paragraphs":[{"text":"Davacı\t: [Müvekkil adı]"},{"text":"SONUÇ VE İSTEM","bold":true},{"text":"Saygılarımla"}]},
      {"title":"Dava","formats":["docx"],"paragraphs":[{"text":"[Müvekkil adı] ve [Tarih]"}]}]})");
  // A rule that asks for the İSTEM heading and forbids the closing formula.
  testing::put(home() / "Documents" / "Vadri Zelvo" / "Kurallar" / "istem.md",
               "İstem bölümünün başlığı İSTEM olur. Dilekçe sonuna saygılarımla yazma.");
  const CallResult r = generate(answer, Json::array({"pdf"}));
  ASSERT_TRUE(r.ok()) << r.error_text();
  const std::string udf = out_file("Vadri-Zelvo-Dava - 26.12.2026.udf");
  const std::string pdf = out_file("Vadri-Zelvo-Dava - 26.12.2026.pdf");
  const std::string docx = out_file("Vadri-Zelvo-Dava - 26.12.2026.docx");
  // All formats of the first document come before those of the second, each in the order its
  // "formats" list gives. The "pdf" passed to generate() is not used, since both documents choose
  // for themselves.
  EXPECT_EQ(r.value["paths"], Json::array({udf, pdf, docx}));
  EXPECT_FALSE(r.value.contains("report"));
  // "[Müvekkil adı]" stands in both documents and is listed once, at the place where it was first
  // met.
  EXPECT_EQ(r.value["placeholders"], Json::array({"[Müvekkil adı]", "[Tarih]"}));
  // Only the changed heading is reported. The closing formula is removed as well, as the record
  // and the texts below show, but without a warning.
  EXPECT_EQ(r.value["warnings"], Json::array({"«SONUÇ VE İSTEM» başlığı kuralınıza göre «İSTEM» yapıldı."}));
  // Nobody is signed in: the decision cannot be confirmed; the book has no case numbers to confirm.
  EXPECT_EQ(r.value["unverified"], Json::array({"Yargıtay 3. HD, E. 2023/1234 K. 2024/567", "Bir kitap"}));
  // Only the PDF gets a record. UDF and Word files can be filled in place, whereas a PDF is made
  // again from the petition kept here.
  ASSERT_EQ(r.value["pdf"].size(), 1u);
  EXPECT_EQ(r.value["pdf"][0]["path"], pdf);
  const std::string pdf_record = dump_json(r.value["pdf"]);
  // The record holds the petition as it was written, not as it was answered: the heading already
  // reads "İSTEM", the closing paragraph is gone, and fields the JSON left out, such as alignment
  // and font, carry their defaults. Filling relies on this, or a rebuilt PDF would undo the rules.
  EXPECT_EQ(pdf_record,
            fmt::format(R"([{{"path":"{}","petition":{{"title":"Dava","template":"","paragraphs":[)"
                        R"({{"text":"Davacı\t: [Müvekkil adı]","align":"left","bold":false,"header":false}},)"
                        R"({{"text":"İSTEM","align":"left","bold":true,"header":false}}],)"
                        R"("changes":[],"insert":[],"remove":[],)"
                        R"("citations":["Yargıtay 3. HD, E. 2023/1234 K. 2024/567","Bir kitap"],)"
                        R"("format":{{"font":"Times New Roman","size":12.0,"margin_cm":2.5,"line_spacing":1.5}},)"
                        R"("formats":["udf","pdf"],"markdown":""}}}}])",
                        pdf));
  // Each paragraph ends in a newline, the last one too, so two paragraphs remain of the three in
  // the answer.
  EXPECT_EQ(udf_text(udf), "Davacı\t: [Müvekkil adı]\nİSTEM\n");
  const std::string text = pdf_text(pdf);
  EXPECT_NE(text.find("İSTEM"), std::string::npos) << text;
  // The PDF must agree with the UDF: both are written after the rules have been applied.
  EXPECT_EQ(text.find("Saygılarımla"), std::string::npos) << text;
  EXPECT_NE(docx_xml(docx).find("[Müvekkil adı] ve [Tarih]"), std::string::npos);
  EXPECT_EQ(testing::names_in(out()).size(), 3u);
}

TEST_F(PetitionCommands, ASecondRunWithTheSameTitleAndDateGetsTheNextName) {
  const std::string answer = fenced(R"({"title":"İhtar","paragraphs":[{"text":"A"}]})");
  ASSERT_TRUE(generate(answer).ok());
  // The answer and the date are unchanged, so the name is already taken. The number goes before
  // the extension and the earlier file is not overwritten.
  const CallResult r = generate(answer);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value["paths"], Json::array({out_file("Vadri-Zelvo-İhtar - 26.12.2026 (2).udf")}));
  // " (2).udf" comes before ".udf" because a space sorts before a dot.
  EXPECT_EQ(testing::names_in(out()),
            (std::vector<std::string>{"Vadri-Zelvo-İhtar - 26.12.2026 (2).udf", "Vadri-Zelvo-İhtar - 26.12.2026.udf"}));
}

TEST_F(PetitionCommands, AFailureInTheSecondDocumentKeepsTheFirstOnesFilesAndAnswersOnlyTheSentence) {
  // The second document lists "pdf" before "xlsx", so one of its files is already written when the
  // refusal comes.
  const std::string answer = fenced(R"({"documents":[
      {"title":"Birinci","formats":["udf","docx"],"paragraphs":[{"text":"A"}]},
      {"title":"İkinci","formats":["pdf","xlsx"],"paragraphs":[{"text":"B"}]}]})");
  const CallResult r = generate(answer);
  EXPECT_EQ(r.kind, CallResult::Kind::error);
  EXPECT_EQ(r.error_text(),
            "«İkinci» bir dilekçe; Excel yalnızca tablo içeren belgeler için oluşturulur. UDF, Word ya da PDF isteyin.");
  // Nothing is rolled back. Three files remain although the error carries no paths, so a caller
  // cannot learn of them from the answer.
  EXPECT_EQ(testing::names_in(out()),
            (std::vector<std::string>{"Vadri-Zelvo-Birinci - 26.12.2026.docx", "Vadri-Zelvo-Birinci - 26.12.2026.udf",
                                      "Vadri-Zelvo-İkinci - 26.12.2026.pdf"}));
}

// --- templates ---

class PetitionTemplates : public PetitionCommands {
 protected:
  // Adds one template of each kind to the folder that the base SetUp created and entered in the
  // settings. Nothing has to be saved again, because the settings name the folder and not its
  // files.
  void SetUp() override {
    PetitionCommands::SetUp();
    const std::vector<petition::Paragraph> paragraphs = {
        {"KİRA İHTARNAMESİ", petition::Alignment::center, true, false},
        {"Kiracı: [Kiracı adı]", petition::Alignment::left, false, false},
        {"Eski madde", petition::Alignment::justify, false, false},
    };
    // The template is built with the application's own writer, so it has the structure that the
    // editing code expects to find.
    auto udf = petition::write_new_udf(petition::layout_paragraphs(paragraphs, true), petition::Format{});
    ASSERT_TRUE(udf.has_value()) << udf.error();
    testing::save(templates_, "Kira İhtarı.udf", *udf);
    // With the letterhead as paragraph 1, the heading here is 2 and "Davalı" is 3, the number that
    // the test below changes.
    testing::save(templates_, "Tahliye.docx",
                  testing::word_template(testing::word_template_document(
                                             "<w:p><w:r><w:t>TAHLİYE TALEBİ</w:t></w:r></w:p>"
                                             "<w:p><w:r><w:t>Davalı: [Davalı adı]</w:t></w:r></w:p>"),
                                         root()));
  }
};

// The Word template's letterhead ("ANTET", in its header) is its paragraph 1.
TEST_F(PetitionTemplates, EditModeEditsTheTemplatesAndWritesThePdfFromTheMergedParagraphs) {
  // A template is named without its extension, and letter case does not matter: "tahliye" finds
  // "Tahliye.docx".
  const std::string answer = fenced(R"({"documents":[
      {"title":"İhtar","template":"Kira İhtarı","formats":["udf","pdf"],
       "changes":[{"paragraph":2,"text":"Kiracı: Ayşe Yılmaz"}],"remove":[3]},
      {"title":"Tahliye","template":"tahliye","formats":["word"],
       "changes":[{"paragraph":3,"text":"Davalı: Mehmet Kaya"}]}]})");
  const CallResult r = generate(answer);
  ASSERT_TRUE(r.ok()) << r.error_text();
  const std::string udf = out_file("Vadri-Zelvo-İhtar - 26.12.2026.udf");
  const std::string pdf = out_file("Vadri-Zelvo-İhtar - 26.12.2026.pdf");
  const std::string docx = out_file("Vadri-Zelvo-Tahliye - 26.12.2026.docx");
  EXPECT_EQ(r.value["paths"], Json::array({udf, pdf, docx}));
  // The answer gives the real file names, in the order of the documents, not the words used in the
  // JSON.
  EXPECT_EQ(r.value["templates"], Json::array({"Kira İhtarı.udf", "Tahliye.docx"}));
  // Both templates had one placeholder, and both were in paragraphs that the changes replaced. The
  // list is made from the result, not from the template.
  EXPECT_EQ(r.value["placeholders"], Json::array());

  // Number 2 is replaced and number 3 removed; the untouched heading comes from the template.
  EXPECT_EQ(udf_text(udf), "KİRA İHTARNAMESİ\nKiracı: Ayşe Yılmaz\n");
  // The template is a UDF, so the PDF has no file of its own kind to edit. It is laid out from the
  // paragraphs after the edits, and must show the kept heading, the new line and no trace of the
  // removed one.
  const std::string text = pdf_text(pdf);
  EXPECT_NE(text.find("KİRA İHTARNAMESİ"), std::string::npos) << text;
  EXPECT_NE(text.find("Ayşe Yılmaz"), std::string::npos) << text;
  EXPECT_EQ(text.find("Eski madde"), std::string::npos) << text;
  const std::string xml = docx_xml(docx);
  EXPECT_NE(xml.find("Mehmet Kaya"), std::string::npos) << xml;
  EXPECT_NE(xml.find("TAHLİYE TALEBİ"), std::string::npos) << xml;
  EXPECT_NE(xml.find("Hücre"), std::string::npos) << "the template's table is kept";
}

TEST_F(PetitionTemplates, AnEditModeDocumentWhoseTemplateMatchesNothingIsRefused) {
  // The document consists only of changes to a template, so without one there is no text to write
  // them into.
  const CallResult r = generate(fenced(R"({"title":"Kayıp","template":"olmayan","changes":[{"paragraph":1,"text":"X"}]})"));
  EXPECT_EQ(r.error_text(),
            "«Kayıp» şablona göre yazıldı ama şablon bulunamadı. Ayarlar'da şablon klasörünü kontrol edip «yeniden "
            "üret» yazın.");
  EXPECT_TRUE(testing::names_in(out()).empty());
}

// --- the output folder ---

TEST_F(PetitionCommands, TheOutputFolderFollowsTheSettingsAndTheAttachedPaths) {
  // The case folder is inside the store and "other" is outside it; an attached folder is accepted
  // in both places. "chosen" is two levels deep and not created here, so the command has to make
  // it.
  const fs::path case_dir = store_ / "Ali Veli" / "2024-1";
  const fs::path case_file = case_dir / "karar.pdf";
  testing::put(case_file, "%PDF");
  const fs::path other = root() / "Baska";
  fs::create_directories(other);
  const fs::path chosen = root() / "Seçilen" / "Dilekçelerim";
  struct Case {
    std::string name;
    bool next_to_source;
    std::optional<std::string> output_dir;
    std::vector<fs::path> attached;
    fs::path folder;
  };
  // An attachment decides only if the setting is on, it is the only one and it exists: a file
  // gives its parent folder, a folder gives itself. Otherwise output_dir is used, and if that is
  // missing or blank the default folder. The last case passes through the first step: the attached
  // file is missing, so the chosen folder wins.
  const std::vector<Case> cases = {
      {"next to the one file", true, std::nullopt, {case_file}, case_dir},
      {"into the one folder", true, std::nullopt, {other}, other},
      {"two attached", true, std::nullopt, {case_file, other}, out()},
      {"none attached", true, std::nullopt, {}, out()},
      {"setting off", false, std::nullopt, {case_file}, out()},
      {"blank output_dir", false, std::string(" \t"), {}, out()},
      {"chosen output_dir", false, chosen.string(), {}, chosen},
      {"a missing attached file", true, chosen.string(), {store_ / "yok.pdf"}, chosen},
  };
  int n = 0;
  for (const Case& c : cases) {
    settings_.save_next_to_source = c.next_to_source;
    settings_.output_dir = c.output_dir;
    // Saved before each run, since the command works from the settings file and not from
    // settings_.
    store_settings();
    // A tab of its own for each case keeps the attachments of one case out of the next.
    const std::string tab = "t" + std::to_string(++n);
    attach(tab, c.attached);
    const CallResult r = generate(fenced(R"({"title":"Yer","paragraphs":[{"text":"A"}]})"), Json::array({"udf"}), tab);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error_text();
    // Only the folder is compared, because several cases write the same title into the default
    // folder and so get numbered names.
    EXPECT_EQ(fs::path(r.value["paths"][0].get<std::string>()).parent_path(), c.folder) << c.name;
  }
}

TEST_F(PetitionCommands, AnOutputFolderThatCannotBeMadeIsReported) {
  testing::put(root() / "dosya", "x");
  // A plain file stands where a folder would be needed, so creating "alt" under it fails. The end
  // of the message is the system's own text for that error.
  settings_.output_dir = (root() / "dosya" / "alt").string();
  store_settings();
  const CallResult r = generate(fenced(R"({"title":"Yer","paragraphs":[{"text":"A"}]})"));
  EXPECT_EQ(r.error_text(), "Klasör oluşturulamadı: Not a directory");
}

// --- filling placeholders ---

class PetitionFilling : public PetitionCommands {
 protected:
  // A generated petition in every fillable format: its paths and its pdf list.
  CallResult generated() {
    // The order of the formats matters to the tests below, which take paths[0] as the UDF,
    // paths[1] as the Word file and paths[2] as the PDF. One placeholder occurs twice, so
    // replacing only the first would be noticed.
    return generate(fenced(R"({"title":"Dava","formats":["udf","docx","pdf"],"paragraphs":[
        {"text":"Davacı\t: [Müvekkil adı]"},{"text":"[Müvekkil adı] adına [Tarih] tarihinde."}]})"));
  }
  // One value has spaces around it and the other is blank. The first is trimmed to "Ayşe Yılmaz";
  // the second counts as not given, so "[Tarih]" stays in the text instead of leaving a gap.
  static Json pairs() { return Json::array({Json::array({"[Müvekkil adı]", "  Ayşe Yılmaz "}), Json::array({"[Tarih]", " "})}); }
};

TEST_F(PetitionFilling, EveryFormatIsFilledAndThePdfListComesBackWithTheValues) {
  const CallResult made = generated();
  ASSERT_TRUE(made.ok()) << made.error_text();
  const Json paths = made.value["paths"];
  // The list from the first answer goes back in with the paths, as it holds the petition from
  // which the PDF is made again.
  const CallResult r = fill(paths, pairs(), made.value["pdf"]);
  ASSERT_TRUE(r.ok()) << r.error_text();
  const std::string pdf = paths[2].get<std::string>();
  // The answer is the list itself, with the values put into the recorded paragraphs. Keeping it
  // lets a later call fill "[Tarih]", which is still open, without losing the name.
  EXPECT_EQ(dump_json(r.value),
            fmt::format(R"([{{"path":"{}","petition":{{"title":"Dava","template":"","paragraphs":[)"
                        R"({{"text":"Davacı\t: Ayşe Yılmaz","align":"left","bold":false,"header":false}},)"
                        R"({{"text":"Ayşe Yılmaz adına [Tarih] tarihinde.","align":"left","bold":false,"header":false}}],)"
                        R"("changes":[],"insert":[],"remove":[],"citations":[],)"
                        R"("format":{{"font":"Times New Roman","size":12.0,"margin_cm":2.5,"line_spacing":1.5}},)"
                        R"("formats":["udf","docx","pdf"],"markdown":""}}}}])",
                        pdf));
  // The files are changed in place, so the paths from generated() are read again here.
  EXPECT_EQ(udf_text(paths[0].get<std::string>()), "Davacı\t: Ayşe Yılmaz\nAyşe Yılmaz adına [Tarih] tarihinde.\n");
  EXPECT_NE(docx_xml(paths[1].get<std::string>()).find("Ayşe Yılmaz adına [Tarih]"), std::string::npos);
  const std::string text = pdf_text(pdf);
  EXPECT_NE(text.find("Ayşe Yılmaz adına"), std::string::npos) << text;
  EXPECT_EQ(text.find("Müvekkil"), std::string::npos) << text;
}

TEST_F(PetitionFilling, UpperCaseExtensionsAreFilledLikeTheirLowerCaseForm) {
  const CallResult made = generated();
  ASSERT_TRUE(made.ok()) << made.error_text();
  const fs::path udf = made.value["paths"][0].get<std::string>();
  const fs::path upper = out() / "BUYUK.UDF";
  // Renaming leaves the content as it was, so only the spelling of the extension is being tried.
  fs::rename(udf, upper);
  const CallResult r = fill(Json::array({upper.string()}), pairs(), Json::array());
  ASSERT_TRUE(r.ok()) << r.error_text();
  // No PDF list was given, so an empty one comes back, although the file was filled.
  EXPECT_EQ(r.value, Json::array());
  EXPECT_EQ(udf_text(upper), "Davacı\t: Ayşe Yılmaz\nAyşe Yılmaz adına [Tarih] tarihinde.\n");
}

// Each case puts at least one good file before the bad one. If checking and writing were done file
// by file, the good one would already be changed when the refusal came.
TEST_F(PetitionFilling, ChecksRefuseBeforeAnyFileIsWritten) {
  const CallResult made = generated();
  ASSERT_TRUE(made.ok()) << made.error_text();
  const std::string udf = made.value["paths"][0].get<std::string>();
  const std::string docx = made.value["paths"][1].get<std::string>();
  const std::string pdf = made.value["paths"][2].get<std::string>();
  const fs::path outside = root() / "Disari" / "dava.udf";
  fs::create_directories(outside.parent_path());
  // A true copy of a fillable petition, so its place is the only ground for refusing it.
  fs::copy_file(udf, outside);
  const fs::path word97 = out() / "eski.doc";
  testing::put(word97, "DOC");
  const fs::path signed_udf = out() / "imzali.udf";
  // It has the right extension and folder and begins like a zip package, but it is not a petition
  // that the application wrote, and that alone must stop it. The space after \x04 also ends the
  // hex escape.
  testing::put(signed_udf, "PK\x03\x04 imzalı bir paket");
  const fs::path link = out() / "bag.udf";
  // The link itself is in the output folder and leads out of it, so the refusal must come from its
  // target.
  fs::create_symlink(outside, link);

  struct Case {
    Json paths;
    Json pdf;
    std::string error;
  };
  // The error names the path as it was given, even for the link. In the last case the PDF is a
  // good file, but no record comes with it, so there is nothing to make it from.
  const std::vector<Case> cases = {
      {Json::array({docx, udf, outside.string()}), made.value["pdf"],
       outside.string() + " bulunamadı ya da evrak klasörünün dışında; dosya taşındıysa yer tutucuları dosyada elle "
                          "doldurun."},
      {Json::array({docx, link.string()}), Json::array(),
       link.string() + " bulunamadı ya da evrak klasörünün dışında; dosya taşındıysa yer tutucuları dosyada elle "
                       "doldurun."},
      {Json::array({docx, (out() / "yok.docx").string()}), Json::array(),
       (out() / "yok.docx").string() +
           " bulunamadı ya da evrak klasörünün dışında; dosya taşındıysa yer tutucuları dosyada elle doldurun."},
      {Json::array({docx, word97.string()}), Json::array(), "Yalnızca UDF, Word ve PDF dilekçeleri doldurulabilir."},
      {Json::array({docx, signed_udf.string()}), Json::array(),
       signed_udf.string() + " bu uygulamanın oluşturduğu bir dilekçe değil (imzalı ya da değişmiş); dokunulmadı."},
      {Json::array({docx, pdf}), Json::array(), "PDF bu sohbet kaydından yeniden üretilemiyor; «yeniden üret» yazın."},
  };
  // Taken after the setup and before the first call, so the comparison covers all six refusals
  // together.
  const std::string udf_before = testing::slurp(udf), docx_before = testing::slurp(docx), pdf_before = testing::slurp(pdf);
  for (const Case& c : cases) {
    const CallResult r = fill(c.paths, pairs(), c.pdf);
    EXPECT_EQ(r.error_text(), c.error) << dump_json(c.paths);
  }
  EXPECT_EQ(testing::slurp(udf), udf_before);
  EXPECT_EQ(testing::slurp(docx), docx_before);
  EXPECT_EQ(testing::slurp(pdf), pdf_before);
  // The outside file began as a copy of the UDF, so that snapshot serves for both.
  EXPECT_EQ(testing::slurp(outside), udf_before);
}

TEST_F(PetitionFilling, NoPathsTouchNothingAndTheFirstOfTwoEqualEntriesIsUsed) {
  const CallResult made = generated();
  ASSERT_TRUE(made.ok()) << made.error_text();
  Json pdf = made.value["pdf"];
  // The values are given but no path is, so the list comes back with its placeholders unchanged.
  CallResult r = fill(Json::array(), pairs(), pdf);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, pdf);

  // The same PDF twice, and a second entry of the same path: only the first entry changes.
  pdf.push_back(pdf[0]);
  const std::string path = made.value["paths"][2].get<std::string>();
  // Naming a file twice is no error. Entries are matched by path and the first match is taken, so
  // the second, equal entry keeps "[Müvekkil adı]".
  r = fill(Json::array({path, path}), pairs(), pdf);
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0]["petition"]["paragraphs"][0]["text"], "Davacı\t: Ayşe Yılmaz");
  EXPECT_EQ(r.value[1], pdf[1]);
}

// --- answer export ---

constexpr std::string_view kAnswer =
    "# Kira Tespiti\n\n**Konu:** Tahliye\n\nKiracının *temerrüdü* __sabittir__.\n\n```json\n{\"plan\": 1}\n```\n";

TEST_F(PetitionCommands, ExportFormatWordsAreMatchedExactlyBeforeAnyFolderIsMade) {
  // Unlike the format words of a petition, these are not folded: "PDF" and "pdf " are unknown. The
  // word is repeated as it was typed, so an empty one leaves the sentence ending after the colon.
  for (const std::string& word : std::vector<std::string>{"PDF", "pdf ", "doc", ""}) {
    const CallResult r = export_answer(std::string(kAnswer), word);
    EXPECT_EQ(r.error_text(), "Bilinmeyen biçim: " + word);
  }
  // The format is known, but the answer has neither a table nor a source to fill a sheet.
  const CallResult r = export_answer("Tablosuz bir cevap.", "xlsx");
  EXPECT_EQ(r.error_text(), "Bu cevapta tablo ya da kaynak yok; Excel'e aktarılacak bir şey bulunamadı.");
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(PetitionCommands, ExportsAreSavedUnderFreshNamesInEachFormat) {
  CallResult r = export_answer(std::string(kAnswer), "txt");
  ASSERT_TRUE(r.ok()) << r.error_text();
  // The name comes from the first heading of the answer, "# Kira Tespiti", without its mark.
  const std::string txt = out_file("Vadri-Zelvo-Kira Tespiti - 26.12.2026.txt");
  // The answer is a bare string and not an object with "paths", as petition_from_answer gives.
  EXPECT_EQ(dump_json(r.value), dump_json(Json(txt)));
  // The marks of heading, bold and italics are gone and their words stay. The json block is left
  // out completely, as it is data for the application and not text for the reader.
  EXPECT_EQ(testing::slurp(txt), "Kira Tespiti\n\nKonu: Tahliye\n\nKiracının temerrüdü sabittir.\n");

  r = export_answer(std::string(kAnswer), "txt");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, out_file("Vadri-Zelvo-Kira Tespiti - 26.12.2026 (2).txt"));

  r = export_answer(std::string(kAnswer), "docx");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_NE(docx_xml(r.value.get<std::string>()).find("Tahliye"), std::string::npos);

  r = export_answer("Başlıksız cevap.\n\n| A | B |\n|---|---|\n| 1 | 2 |", "xlsx");
  ASSERT_TRUE(r.ok()) << r.error_text();
  // This answer has no heading, so the file gets the general report title.
  EXPECT_EQ(r.value, out_file("Vadri-Zelvo-Değerlendirme Raporu - 26.12.2026.xlsx"));

  // Once the json block is dropped nothing remains. The export still succeeds and saves an empty
  // file.
  r = export_answer("```json\n{\"a\": 1}\n```", "txt");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(testing::slurp(r.value.get<std::string>()), "");
  // None of these formats opens anything; that belongs to "print".
  EXPECT_TRUE(h().app().opener_.entries().empty());
}

TEST_F(PetitionCommands, PrintSavesAPdfAndOpensIt) {
  // "print" is not a file type: it saves a PDF and hands it to the opener with the same path that
  // it answers.
  CallResult r = export_answer(std::string(kAnswer), "print");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const std::string pdf = out_file("Vadri-Zelvo-Kira Tespiti - 26.12.2026.pdf");
  EXPECT_EQ(r.value, pdf);
  const auto opened = h().app().opener_.entries();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].action, "path");
  EXPECT_EQ(opened[0].target, pdf);
  EXPECT_NE(pdf_text(pdf).find("Konu: Tahliye"), std::string::npos);

  // Nothing opens it: the file stays saved, and the sentence says where.
  h().app().opener_.fail_with("bu dosya türünü açacak bir program bulunamadı");
  r = export_answer(std::string(kAnswer), "print");
  // Saving comes before opening. The failed run has therefore used up a name of its own, " (2)",
  // and the error has to carry the path because no value is returned.
  const std::string second = out_file("Vadri-Zelvo-Kira Tespiti - 26.12.2026 (2).pdf");
  EXPECT_EQ(r.error_text(),
            "Dosya açılamadı: bu dosya türünü açacak bir program bulunamadı. Dosya şuraya kaydedildi: " + second);
  EXPECT_NE(pdf_text(second).find("Konu: Tahliye"), std::string::npos);
}

// Inline code spans lose their backquotes as bold loses its stars; a fenced
// block keeps its lines as written, and a lone backquote stays.
TEST_F(PetitionCommands, ExportsDropTheBackquotesOfInlineCode) {
  const std::string answer =
      "# İhtar\n\nKiracıya `noter` aracılığıyla **ihtar** gönderilir; `TBK m. 315` uyarınca süre verilir.\n\n"
      "Tek ` işaret kalır.\n\n```\nkod `içinde` kalır\n```\n";
  CallResult r = export_answer(answer, "txt");
  ASSERT_TRUE(r.ok()) << r.error_text();
  // The fence lines go but the code inside stays, backquotes included. Only a block marked json is
  // dropped whole.
  EXPECT_EQ(testing::slurp(r.value.get<std::string>()),
            "İhtar\n\nKiracıya noter aracılığıyla ihtar gönderilir; TBK m. 315 uyarınca süre verilir.\n\n"
            "Tek ` işaret kalır.\n\nkod `içinde` kalır\n");
  r = export_answer(answer, "pdf");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const std::string text = pdf_text(r.value.get<std::string>());
  EXPECT_NE(text.find("Kiracıya noter aracılığıyla"), std::string::npos) << text;
  EXPECT_EQ(text.find("`noter`"), std::string::npos) << text;
  r = export_answer(answer, "docx");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const std::string xml = docx_xml(r.value.get<std::string>());
  EXPECT_EQ(xml.find("`noter`"), std::string::npos);
  // The word must still be there, otherwise dropping the span together with its marks would pass
  // the check above.
  EXPECT_NE(xml.find("noter"), std::string::npos);
}

TEST_F(PetitionCommands, AnExportGoesNextToTheOneAttachedFile) {
  const fs::path case_file = store_ / "Dosya" / "karar.udf";
  testing::put(case_file, "x");
  // The settings are left as the fixture saved them, so this shows that going next to the source
  // is on by default, and that an export follows the same folder rule as a petition.
  attach("t", {case_file});
  const CallResult r = export_answer(std::string(kAnswer), "pdf");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, (case_file.parent_path() / "Vadri-Zelvo-Kira Tespiti - 26.12.2026.pdf").string());
}

// A petition or export of a tab closed meanwhile finds no attachments (so
// the files go to the default folder) and brings no session back.
TEST_F(PetitionCommands, ACommandOfAClosedTabUsesTheDefaultFolderAndMakesNoSession) {
  const fs::path case_file = store_ / "Dosya" / "karar.udf";
  testing::put(case_file, "x");
  // Kept as functions so that each command runs only after the tab has been closed in the loop
  // below.
  const std::vector<std::pair<std::string, std::function<CallResult()>>> late = {
      {"petition_from_answer",
       [&] { return generate(fenced(R"({"title":"Geç","paragraphs":[{"text":"A"}]})"), Json::array({"udf"})); }},
      {"answer_export", [&] { return export_answer(std::string(kAnswer), "pdf"); }},
  };
  for (const auto& [name, command] : late) {
    // Attached anew in each round, because closing the tab in the round before removed the
    // session. Without an attachment the default folder would be no proof of anything.
    attach("t", {case_file});
    ASSERT_TRUE(h().invoke("chat_close", {{"tab", "t"}}).ok());
    const CallResult r = command();
    ASSERT_TRUE(r.ok()) << name << ": " << r.error_text();
    // petition_from_answer gives an object with "paths" and answer_export a bare string, so the
    // path is taken from whichever form came back.
    const Json& path = r.value.is_object() ? r.value["paths"][0] : r.value;
    EXPECT_EQ(fs::path(path.get<std::string>()).parent_path(), out()) << name;
    // Looking up the attachments must not create a session for the tab; one made here would have
    // no tab left to close it.
    EXPECT_EQ(chats::session_count(h().state().sessions), 0u) << name;
  }
}

}  // namespace
}  // namespace zelvo::app
