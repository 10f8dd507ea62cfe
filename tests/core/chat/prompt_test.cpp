// The fixed prompt texts against golden files, the templates section over a
// real folder tree, the restart note and the two request detectors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chat/prompt.h"
#include "core/templates/support.h"
#include "fakes/test_env.h"

namespace zelvo::chat {
namespace {

namespace fs = std::filesystem;

std::string golden(const char* name) {
  const auto path = testing::source_dir() / "tests/core/chat/golden" / name;
  // A missing golden file is reported with its path here, rather than showing up only as a
  // puzzling text difference.
  EXPECT_TRUE(fs::exists(path)) << path;
  return testing::slurp(path);
}

// Fills in the first occurrence of a placeholder and fails if there is none. The result goes
// through the reference because ASSERT_NE needs a function returning void; when it fails it leaves
// only this function, and the calling test goes on.
void replace(std::string& text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST(PromptTexts, MatchTheirGoldenFiles) {
  EXPECT_EQ(base_system_prompt(), golden("base_system_prompt.txt"));
  EXPECT_EQ(petition_instructions(), golden("petition_instructions.txt"));
}

TEST(PromptTexts, ExtraSystemTextIsAppendedOnlyWhenPresent) {
  // A default configuration has an empty extra_system, so this is the case without an addition.
  ProviderConfig config;
  EXPECT_EQ(system_prompt(config), base_system_prompt());
  config.extra_system = "Kısa yaz.";
  EXPECT_EQ(system_prompt(config), base_system_prompt() + "\n\nKısa yaz.");
  config.extra_system = " ";  // only an empty text leaves it out
  EXPECT_EQ(system_prompt(config), base_system_prompt() + "\n\n ");
}

TEST(PromptTexts, RestartNoteIsUsedOnce) {
  std::optional<std::string> pending = "Önceki soru ve cevap.\nİkinci satır.";
  // The note is taken by reference and cleared by the call; the second call then returns the
  // question unchanged, so the old conversation is not sent twice.
  EXPECT_EQ(wrap_pending_context(pending, "Yeni soru?"), golden("restart_note.txt"));
  EXPECT_FALSE(pending.has_value());
  EXPECT_EQ(wrap_pending_context(pending, "Yeni soru?"), "Yeni soru?");
}

TEST(RequestDetectors, Table) {
  struct Case {
    const char* intent;
    bool petition;
    bool document;
  };
  // The two answers are independent. "dilekçe" alone is a petition request but not a document
  // request; with the verb in "bir dilekçe yazalım" it is both, and "davayı gönderelim" is only
  // the latter. Lowercasing is Turkish, so a capital "I" becomes "ı" and "İ" becomes "i".
  const Case cases[] = {
      {"dilekçe", true, false},
      {"bir dilekçe yazalım", true, true},
      {"PDF olarak ver", true, false},
      {"Word dosyası", true, true},
      {"wordpad ile açtım", true, true},  // any word starting with a format word
      {"itiraz dilekçesi hazırla", true, true},
      {"ITIRAZ ET", false, false},  // becomes ıtıraz
      {"İTİRAZ HAZIRLA", false, true},
      {"davayı gönderelim", false, true},
      {"dava elim", false, false},  // four characters are too few for the endings
      {"sözleşme taslağı", true, true},
      {"SÖZLEŞME", true, false},
      {"kira artışı ne kadar", false, false},
      {"", false, false},
      {"   ...  ", false, false},
      {"temyiz\nönceki mesaj: kararı yazar mısın", false, true},
      // The hint takes part: a document word among the recent messages and a
      // writing verb in the new one.
      {"bunu hazırla\ntutanak örneği vardı", true, true},
      {"UDF", true, true},
      {"rapor_yaz", true, true},  // "_" separates words
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_petition_request(c.intent), c.petition) << c.intent;
    EXPECT_EQ(detect_document_request(c.intent), c.document) << c.intent;
  }
}

using TemplatesSectionTest = testing::TemplateFolderTest;

TEST_F(TemplatesSectionTest, ListsExistingFoldersAndTheirTemplates) {
  const fs::path ceza = root() / "Ceza", hukuk = root() / "Hukuk";
  testing::put(ceza / "itiraz.txt", "İTİRAZ DİLEKÇESİ\nMetin.");
  testing::put(hukuk / "dava.txt", "DAVA DİLEKÇESİ");
  // The blanks around "Ceza" must not reach the template's name, and the folder that does not
  // exist is left out without failing the others.
  const std::vector<settings::TemplateFolder> folders = {
      {"  Ceza  ", ceza.string()}, {"Yok", (root() / "yok").string()}, {"Hukuk", hukuk.string()}};
  const auto section = templates_prompt_section(folders);
  ASSERT_TRUE(section.has_value());
  EXPECT_EQ(section->folder_paths, (std::vector<std::string>{ceza.string(), hukuk.string()}));

  // The expected markdown and format come from the catalog itself, so this test checks how the
  // section is put together, not how a template is converted. The missing folder is left out by
  // index, which gives entry 0 to Ceza and entry 1 to Hukuk.
  const auto catalog = templates::template_catalog({folders[0], folders[2]});
  ASSERT_EQ(catalog.size(), 2u);
  // The golden file has placeholders for the paths because the folders lie under root() and are
  // not fixed.
  std::string expected = golden("templates_section.txt");
  replace(expected, "@CEZA@", ceza.string());
  replace(expected, "@HUKUK@", hukuk.string());
  replace(expected, "@NAME1@", "Ceza/itiraz.txt");
  replace(expected, "@MD1@", catalog[0].markdown);
  replace(expected, "@FMT1@", catalog[0].format);
  replace(expected, "@NAME2@", "Hukuk/dava.txt");
  replace(expected, "@MD2@", catalog[1].markdown);
  replace(expected, "@FMT2@", catalog[1].format);
  // If the markdown were empty, the comparison below could pass without any template content in
  // the section.
  EXPECT_FALSE(catalog[0].markdown.empty());
  EXPECT_EQ(section->text, expected);
}

TEST_F(TemplatesSectionTest, AbsentWithoutTemplates) {
  fs::create_directories(root() / "Boş");
  testing::put(root() / "Boş" / "notlar.odt", "x");  // not a template
  // No usable template means no section at all, rather than an empty one, whether the folder has
  // only other files, does not exist or was never configured.
  EXPECT_FALSE(templates_prompt_section({{"Boş", (root() / "Boş").string()}}).has_value());
  EXPECT_FALSE(templates_prompt_section({{"Yok", (root() / "yok").string()}}).has_value());
  EXPECT_FALSE(templates_prompt_section({}).has_value());
}

}  // namespace
}  // namespace zelvo::chat
