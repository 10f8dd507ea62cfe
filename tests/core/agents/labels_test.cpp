// Progress labels of tool calls, the documents research results bring to
// light, the titles learned from them, and descriptions of refused calls.
#include <gtest/gtest.h>

#include "agents/labels.h"

namespace zelvo::agents {
namespace {

using chat::ChatEvent;
using chat::FoundDocument;
using chat::ToolCallEvent;
using chat::ToolResultEvent;
using Titles = std::map<std::string, std::string>;

Json j(const char* text) { return Json::parse(text); }

TEST(ToolNames, Normalized) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"mcp__zelvo__search_decisions", "search_decisions"},
      {"zelvo_search_decisions", "search_decisions"},
      {"zelvo-get_decision", "get_decision"},
      // Gemini CLI's form of a server's tool: mcp_<server>_<tool>.
      {"mcp_zelvo_search_decisions", "search_decisions"},
      {"mcp_zelvo_get_my_rules", "get_my_rules"},
      {"mcp_zelvo_abcde", "mcp_zelvo_abcde"},
      {"mcp_other_search_decisions", "mcp_other_search_decisions"},
      {"Search_Decisions", "search_decisions"},
      {"WebFetch", "webfetch"},
      {"mcp__a__b__Read", "read"},
      {"zelvo_abcdef", "abcdef"},
      {"zelvo_abcde", "zelvo_abcde"},
      {"zelvo_ğüşiöç", "ğüşiöç"},
      {"zelvo_ğüş", "zelvo_ğüş"},  // six bytes but three characters
      {"ZELVO_SEARCH", "zelvo_search"},
      {"mcp__zelvo__", ""},
      {"", ""},
  };
  for (auto [name, want] : cases) EXPECT_EQ(normalize_tool_name(name), want) << name;
}

TEST(ToolLabels, Helpers) {
  const Json a = j(R"({"s":"  kira  ","blank":" ","n":42,"f":2.5,"b":true,"arr":["x"],
                       "long":"ğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğğ"})");
  EXPECT_EQ(arg_str(a, "s"), "kira");
  EXPECT_EQ(arg_str(a, "blank"), std::nullopt);
  EXPECT_EQ(arg_str(a, "n"), std::nullopt);
  EXPECT_EQ(arg_str(a, "missing"), std::nullopt);
  EXPECT_EQ(arg_str(Json("s"), "s"), std::nullopt);
  EXPECT_EQ(arg_text(a, "n"), "42");
  EXPECT_EQ(arg_text(a, "f"), "2.5");
  EXPECT_EQ(arg_text(a, "s"), "kira");
  EXPECT_EQ(arg_text(a, "b"), std::nullopt);
  EXPECT_EQ(quoted_arg(a, "s"), "«kira»");
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "ğ";
  EXPECT_EQ(quoted_arg(a, "long"), "«" + eighty + "»");
  EXPECT_EQ(tool_input_path(j(R"({"filePath":"/d","absolute_path":"/c","file_path":" ","path":"/a"})")), "/a");
  EXPECT_EQ(tool_input_path(j(R"({"filePath":"/d","absolute_path":"/c","file_path":" "})")), "/c");
  EXPECT_EQ(tool_input_path(j(R"({"path":3})")), std::nullopt);

  const std::vector<std::pair<const char*, const char*>> names = {
      {"/ev/Dava/karar.pdf.md", "karar.pdf"}, {"/ev/notlar.md", "notlar.md"}, {"C:\\Belgeler\\dilekçe.docx", "dilekçe.docx"},
      {"a\\b/c.udf", "c.udf"},                {"tek", "tek"},                {"/ev/", ""},
      {".md", ".md"},                         {"x..md", "x."},
  };
  for (auto [path, want] : names) EXPECT_EQ(document_display_name(path), want) << path;

  const std::vector<std::pair<const char*, const char*>> words = {
      {"YARGITAY", "Yargıtay"}, {"DAİRESİ", "Dairesi"}, {"VE", "ve"}, {"İLE", "ile"}, {"VEYA", "veya"},
      {"İSTANBUL", "İstanbul"}, {"ILGAZ", "Ilgaz"},   {"3.", "3."},  {"", ""},        {"ŞİRKET", "Şirket"},
  };
  for (auto [word, want] : words) EXPECT_EQ(title_case_tr(word), want) << word;

  struct Short {
    const char* title;
    std::size_t parts;
    const char* want;
  };
  const std::vector<Short> shorts = {
      {"YARGITAY 3. HD · E. 2020/1 K. 2021/2 · 01.02.2021 · fazla", 3, "Yargıtay 3. Hd · E. 2020/1 K. 2021/2 · 01.02.2021"},
      {"ŞİRKET VE ORTAKLIK · 5", 1, "Şirket ve Ortaklık"},
      {"Türk Borçlar Kanunu · 6098", 1, "Türk Borçlar Kanunu"},
      {"REKABET KURULU · Karar Özeti · 2021", 2, "Rekabet Kurulu · Karar Özeti"},
      {"TEK", 3, "Tek"},
      {"İKİ  BOŞLUK", 1, "İki  Boşluk"},
  };
  for (const auto& s : shorts) EXPECT_EQ(short_title(s.title, s.parts), s.want) << s.title;

  EXPECT_EQ(madde_phrase("5"), "5. maddesi");
  EXPECT_EQ(madde_phrase("5/A"), "5/A maddesi");
  EXPECT_EQ(madde_phrase("geçici 1"), "geçici 1. maddesi");
  EXPECT_EQ(with_detail("Kararlar aranıyor", "«x»"), "Kararlar aranıyor: «x»");
  EXPECT_EQ(with_detail("Kararlar aranıyor", std::nullopt), "Kararlar aranıyor");
}

struct LabelCase {
  const char* name;
  const char* tool;
  const char* args;
  std::optional<std::string> want;
  std::vector<std::string> roots = {};
};

TEST(ToolLabels, ByTool) {
  const std::vector<std::string> roots = {"/ev/Dava", "/data/metin/"};
  std::string long_phrase;
  for (int i = 0; i < 9; ++i) long_phrase += "kira bedeli ";  // 108 characters
  const std::string long_args = R"({"phrase":")" + long_phrase + R"("})";
  const std::vector<LabelCase> cases = {
      {"court and chamber", "mcp__zelvo__search_decisions",
       R"({"court_types":["yargitay"],"daire":"3. Hukuk Dairesi","phrase":"kira tespiti"})",
       "Yargıtay 3. Hukuk Dairesi kararları aranıyor: «kira tespiti»"},
      {"two courts", "search_decisions", R"({"court_types":["yargitay","danistay"],"phrase":"kira tespiti"})",
       "Kararlar aranıyor: «kira tespiti»"},
      {"court alone", "zelvo_search_decisions", R"({"court_types":["danistay"]})", "Danıştay kararları aranıyor"},
      {"unknown court, chamber", "search_decisions", R"({"court_types":["xyz"],"daire":"9. HD"})",
       "9. HD kararları aranıyor"},
      {"strings only count", "search_decisions", R"({"court_types":["kyb",3]})",
       "Kanun yararına bozma kararları aranıyor"},
      {"local court", "search_decisions", R"({"court_types":["yerel_hukuk"]})", "Yerel mahkeme kararları aranıyor"},
      {"appeal court", "search_decisions", R"({"court_types":["istinaf_hukuk"],"phrase":"  "})",
       "İstinaf kararları aranıyor"},
      {"court_types not an array", "search_decisions", R"({"court_types":"yargitay"})", "Kararlar aranıyor"},
      {"80-character cut", "search_decisions", long_args.c_str(),
       "Kararlar aranıyor: «" + long_phrase.substr(0, 80) + "»"},
      {"legislation, all parts", "search_legislation",
       R"({"mevzuat_adi":"Türk Borçlar Kanunu","mevzuat_no":"6098","phrase":"kira"})",
       "Mevzuat aranıyor: «Türk Borçlar Kanunu» · No 6098 · «kira»"},
      {"legislation number only", "search_legislation", R"({"mevzuat_no":" 6098 "})", "Mevzuat aranıyor: No 6098"},
      {"legislation bare", "search_legislation", "{}", "Mevzuat aranıyor"},
      {"constitutional court", "search_constitutional_court", R"({"phrase":"ifade"})",
       "Anayasa Mahkemesi kararları aranıyor: «ifade»"},
      {"institutions", "search_institution_decisions", "{}", "Kurum kararları aranıyor"},
      {"decision with title", "get_decision", R"({"document_id":"abc"})",
       "Yargıtay 3. Hd · E. 2020/1 K. 2021/2 · 01.02.2021 kararı okunuyor"},
      {"decision by number", "get_decision", R"({"document_id":123})", "Yargıtay 9. Hd kararı okunuyor"},
      {"decision without title", "get_decision", R"({"document_id":"yok"})", "Karar metni okunuyor"},
      {"law and article", "get_legislation", R"({"document_id":"tbk","madde":"344"})",
       "Türk Borçlar Kanunu 344. maddesi okunuyor"},
      {"law alone", "get_legislation", R"({"document_id":"tbk"})", "Türk Borçlar Kanunu okunuyor"},
      {"article alone", "get_legislation", R"({"madde":"5"})", "Mevzuatın 5. maddesi okunuyor"},
      {"lettered article", "get_legislation", R"({"document_id":"yok","madde":"5/A"})",
       "Mevzuatın 5/A maddesi okunuyor"},
      {"no law, no article", "get_legislation", "{}", "Mevzuat metni okunuyor"},
      {"institution with title", "get_institution_decision", R"({"id":"rk"})", "Rekabet Kurulu · 21-10/154 okunuyor"},
      {"institution without", "get_institution_decision", R"({"document_id":"rk"})", "Kurum kararı okunuyor"},
      {"constitutional with title", "get_constitutional_court_decision", R"({"id":"aym"})",
       "Anayasa Mahkemesi · 2019/1 · Genel Kurul okunuyor"},
      {"constitutional without", "get_constitutional_court_decision", "{}", "Anayasa Mahkemesi kararı okunuyor"},
      {"rules", "mcp__zelvo__get_my_rules", "{}", "Kurallarınıza bakılıyor"},
      {"profile", "get_my_profile", "{}", "Büro bilgilerinize bakılıyor"},
      {"save rule", "zelvo-save_rule", "{}", "Kural kaydediliyor"},
      {"gemini's research search", "mcp_zelvo_search_decisions", R"({"phrase":"kira tespit"})",
       "Kararlar aranıyor: «kira tespit»"},
      {"claude code's tool search", "ToolSearch", R"({"query":"select:mcp__zelvo__search_decisions","max_results":1})",
       "Araçlar hazırlanıyor"},
      {"web search", "WebSearch", R"({"query":"kira artış oranı 2026"})", "İnternette aranıyor: «kira artış oranı 2026»"},
      {"gemini web search", "google_web_search", "{}", "İnternette aranıyor"},
      {"web fetch", "WebFetch", R"({"url":"https://www.www.resmigazete.gov.tr/eskiler/2026/01.htm"})",
       "resmigazete.gov.tr okunuyor"},
      {"web fetch, no url", "web_fetch", R"({"url":"kira bedeli"})", "Web sayfası okunuyor"},
      {"web fetch, missing", "web_fetch", "{}", "Web sayfası okunuyor"},
      {"text copy", "Read", R"({"file_path":"/data/metin/ab12/dilekçe.docx.md"})", "Evrak okunuyor: dilekçe.docx", roots},
      {"attached file", "read_file", R"({"absolute_path":"/ev/Dava/notlar.md"})", "Evrak okunuyor: notlar.md", roots},
      {"outside every root", "Read", R"({"file_path":"/etc/passwd"})", std::nullopt, roots},
      {"root as a name prefix only", "Read", R"({"file_path":"/ev/DavaX/a.pdf"})", std::nullopt, roots},
      {"repeated separators", "Read", R"({"file_path":"/ev//Dava/./a.pdf"})", "Evrak okunuyor: a.pdf", roots},
      {"dot-dot not resolved", "read_local_document", R"({"path":"/ev/Dava/../x.pdf"})", "Evrak okunuyor: x.pdf",
       roots},
      {"no path", "read_many_files", R"({"paths":["/etc"]})", "Evrak okunuyor", roots},
      {"no roots", "Read", R"({"file_path":"/ev/Dava/a.pdf"})", std::nullopt},
      {"scan inside", "Grep", R"({"pattern":"kira","path":"/ev/Dava"})", "Evraklar taranıyor", roots},
      {"scan without path", "Glob", R"({"pattern":"**/*.pdf"})", "Evraklar taranıyor", roots},
      {"scan outside", "list_directory", R"({"path":"/home"})", std::nullopt, roots},
      {"scan, no roots", "find_local_documents", "{}", std::nullopt},
      {"page", "view_document_page", R"({"path":"/ev/Dava/bilirkişi.pdf","page":3})",
       "Evrak sayfası inceleniyor: bilirkişi.pdf (3. sayfa)", roots},
      {"page not whole", "view_document_page", R"({"path":"/ev/Dava/b.pdf","page":2.5})",
       "Evrak sayfası inceleniyor: b.pdf", roots},
      {"negative page", "view_document_page", R"({"path":"/ev/Dava/b.pdf","page":-1})",
       "Evrak sayfası inceleniyor: b.pdf", roots},
      {"page by file_path", "view_document_page", R"({"file_path":"/ev/Dava/b.pdf"})", "Evrak sayfası inceleniyor",
       roots},
      {"page outside", "view_document_page", R"({"path":"/tmp/b.pdf","page":1})", std::nullopt, roots},
      {"page, no roots", "view_document_page", "{}", std::nullopt},
      {"shell", "Bash", R"({"command":"ls"})", std::nullopt, roots},
      {"unknown", "mcp__other__thing", "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    ToolActivity activity;
    activity.roots = c.roots;
    activity.document_titles = {
        {"abc", "YARGITAY 3. HD · E. 2020/1 K. 2021/2 · 01.02.2021"},
        {"123", "YARGITAY 9. HD"},
        {"tbk", "TÜRK BORÇLAR KANUNU · 6098"},
        {"rk", "REKABET KURULU · 21-10/154 · 2021"},
        {"aym", "ANAYASA MAHKEMESİ · 2019/1 · GENEL KURUL · 2020"},
    };
    EXPECT_EQ(tool_activity_label(c.tool, j(c.args), activity), c.want) << c.name;
  }
}

// One tool call and its result through the tracker.
struct Exchange {
  std::optional<std::string> call_label;
  std::vector<FoundDocument> found;  // of the result
  std::optional<std::string> result_label;
};

Exchange exchange(ToolActivity& activity, const std::string& tool, const char* args, std::string output,
                  bool is_error = false) {
  Exchange out;
  ChatEvent call = ToolCallEvent{tool, j(args), std::nullopt};
  EXPECT_TRUE(track_tool_activity(activity, call).empty());
  out.call_label = std::get<ToolCallEvent>(call).label;
  ChatEvent result = ToolResultEvent{tool, is_error, std::nullopt, std::move(output)};
  out.found = track_tool_activity(activity, result);
  out.result_label = std::get<ToolResultEvent>(result).label;
  EXPECT_FALSE(activity.pending_call);
  return out;
}

TEST(ToolActivityTracker, SearchTeachesTitlesThatLaterReadsShow) {
  ToolActivity activity;
  auto search = exchange(activity, "mcp__zelvo__search_decisions", R"({"phrase":"kira tespiti"})",
                         "Toplam 2 karar\n1. YARGITAY 3. HD · E. 2020/1 K. 2021/2 · 01.02.2021\n   id: abc\n"
                         "2. Danıştay 6. Daire · E. 2019/5\ndocument_id: d2 \n");
  EXPECT_EQ(search.call_label, "Kararlar aranıyor: «kira tespiti»");
  EXPECT_EQ(search.found, (std::vector<FoundDocument>{{"abc", "kira tespiti", {}}, {"d2", "kira tespiti", {}}}));
  EXPECT_EQ(search.result_label, std::nullopt);
  EXPECT_EQ(activity.document_titles,
            (Titles{{"abc", "YARGITAY 3. HD · E. 2020/1 K. 2021/2 · 01.02.2021"}, {"d2", "Danıştay 6. Daire · E. 2019/5"}}));

  auto read = exchange(activity, "mcp__zelvo__get_decision", R"({"document_id":"abc"})",
                       "Sayfa 1/3\nYargıtay 3. Hukuk Dairesi\nkarar metni");
  EXPECT_EQ(read.call_label, "Yargıtay 3. Hd · E. 2020/1 K. 2021/2 · 01.02.2021 kararı okunuyor");
  EXPECT_EQ(read.result_label, "Yargıtay 3. Hd · E. 2020/1 K. 2021/2 · 01.02.2021 kararı değerlendiriliyor");
  EXPECT_TRUE(read.found.empty());
  EXPECT_EQ(activity.document_titles.at("abc"), "YARGITAY 3. HD · E. 2020/1 K. 2021/2 · 01.02.2021");
}

TEST(ToolActivityTracker, ReadFillsAMissingTitleFromItsFirstLine) {
  ToolActivity activity;
  auto read = exchange(activity, "get_decision", R"({"document_id":"x9"})",
                       "\n  Sayfa 1/2\n   YARGITAY 12. HD · E. 2024/7  \nmetin");
  EXPECT_EQ(read.call_label, "Karar metni okunuyor");
  EXPECT_EQ(activity.document_titles.at("x9"), "YARGITAY 12. HD · E. 2024/7");
  EXPECT_EQ(read.result_label, "Yargıtay 12. Hd · E. 2024/7 kararı değerlendiriliyor");

  // A title once learned is kept by later reads; a search listing replaces it.
  exchange(activity, "get_decision", R"({"document_id":"x9"})", "Başka başlık");
  EXPECT_EQ(activity.document_titles.at("x9"), "YARGITAY 12. HD · E. 2024/7");
  exchange(activity, "search_decisions", "{}", "1. Yeni Başlık\nid: x9");
  EXPECT_EQ(activity.document_titles.at("x9"), "Yeni Başlık");

  // A read by "id" of an institution decision.
  auto inst = exchange(activity, "get_institution_decision", R"({"id":7})", "KVKK · 2023/1 · Kurul");
  EXPECT_EQ(inst.call_label, "Kurum kararı okunuyor");
  EXPECT_EQ(inst.result_label, "Kvkk · 2023/1 değerlendiriliyor");
}

TEST(ToolActivityTracker, AxesGiveTermsToTheIdsThatFollow) {
  ToolActivity activity;
  auto r = exchange(activity, "search_decisions",
                    R"({"phrase":"genel","axes":[{"phrase":"kira"},{"phrase":" haksız fesih "},{"other":1}]})",
                    "eksen: 2, 3 karar\n1. A\ndocument_id: X\nid: Y\neksen: 9\nid: Z\n  eksen: +1, x\nid: W\n"
                    "eksen: 3\nid: V\neksen: iki\nid: U\nkimlik: T");
  EXPECT_EQ(r.found, (std::vector<FoundDocument>{{"X", "haksız fesih", {}},
                                                 {"Y", "genel", {}},
                                                 {"Z", "genel", {}},
                                                 {"W", "kira", {}},
                                                 {"V", "genel", {}},
                                                 {"U", "genel", {}}}));
  // A tool of another name finds documents when its input holds axes.
  auto facts = exchange(activity, "find_precedents", R"({"axes":[{"phrase":"ihbar"}]})", "eksen: 1\nid: P\nid: Q");
  EXPECT_EQ(facts.found, (std::vector<FoundDocument>{{"P", "ihbar", {}}, {"Q", std::nullopt, {}}}));
  EXPECT_EQ(facts.call_label, std::nullopt);
}

TEST(ToolActivityTracker, LegislationReadNamesItsArticle) {
  ToolActivity activity;
  auto r = exchange(activity, "mcp__zelvo__get_legislation", R"({"document_id":42,"madde":" 344 "})", "TÜRK BORÇLAR KANUNU");
  EXPECT_EQ(r.found, (std::vector<FoundDocument>{{"42", std::nullopt, "344"}}));
  EXPECT_EQ(r.call_label, "Mevzuatın 344. maddesi okunuyor");
  EXPECT_EQ(r.result_label, "Türk Borçlar Kanunu 344. maddesi değerlendiriliyor");
  EXPECT_TRUE(exchange(activity, "get_legislation", R"({"document_id":"tbk"})", "x").found.empty());
}

// Claude Code first fetches the research tool's schema through its tool
// search (a result of tool references, no text), then calls the tool.
TEST(ToolActivityTracker, ToolSearchIsAStepOfItsOwnBeforeTheResearchCall) {
  ToolActivity activity;
  auto search = exchange(activity, "ToolSearch", R"({"query":"select:mcp__zelvo__search_decisions","max_results":1})", "");
  EXPECT_EQ(search.call_label, "Araçlar hazırlanıyor");
  EXPECT_EQ(search.result_label, "Araçlar hazırlandı");
  EXPECT_TRUE(search.found.empty());
  auto research = exchange(activity, "mcp__zelvo__search_decisions", R"({"phrase":"kira tespit"})",
                           "1. YARGITAY 3. HD · E. 2020/1\ndocument_id: K-1");
  EXPECT_EQ(research.call_label, "Kararlar aranıyor: «kira tespit»");
  EXPECT_EQ(research.found, (std::vector<FoundDocument>{{"K-1", "kira tespit", std::nullopt}}));
  // A failed search is labelled like any failed call: not at all.
  EXPECT_EQ(exchange(activity, "ToolSearch", R"({"query":"x"})", "hata", true).result_label, std::nullopt);
}

TEST(ToolActivityTracker, ErrorsAndUnmatchedResults) {
  ToolActivity activity;
  // An error result finds nothing and gets no label, but its text still teaches titles.
  auto failed = exchange(activity, "search_decisions", R"({"phrase":"p"})", "1. KISMİ SONUÇ\nid: e1\nhata", true);
  EXPECT_TRUE(failed.found.empty());
  EXPECT_EQ(failed.result_label, std::nullopt);
  EXPECT_EQ(activity.document_titles, (Titles{{"e1", "KISMİ SONUÇ"}}));
  auto failed_read = exchange(activity, "get_decision", R"({"document_id":"e2"})", "Bulunamadı", true);
  EXPECT_EQ(failed_read.result_label, std::nullopt);
  EXPECT_FALSE(activity.document_titles.contains("e2"));

  // A result with no remembered call: no documents, no label; titles still learned.
  ChatEvent lone = ToolResultEvent{"araç", false, std::nullopt, "3. BAŞLIK\nid: z\n"};
  EXPECT_TRUE(track_tool_activity(activity, lone).empty());
  EXPECT_EQ(std::get<ToolResultEvent>(lone).label, std::nullopt);
  EXPECT_EQ(activity.document_titles.at("z"), "BAŞLIK");

  // Titles: only a numbered hit names the next id; other ". " lines forget it.
  ChatEvent listing = ToolResultEvent{"x", false, std::nullopt,
                                      "1. Birinci\nNot. Bu satır\nid: n1\n 2. girintili\nid: n2\n3. Üçüncü\nsatır\nid: n3"};
  track_tool_activity(activity, listing);
  EXPECT_FALSE(activity.document_titles.contains("n1"));
  EXPECT_FALSE(activity.document_titles.contains("n2"));
  EXPECT_EQ(activity.document_titles.at("n3"), "Üçüncü");

  // A second call before the first one's result replaces it.
  ChatEvent first = ToolCallEvent{"get_decision", j(R"({"document_id":"abc"})"), "eski"};
  ChatEvent second = ToolCallEvent{"mcp__other__unknown", j("{}"), "eski"};
  track_tool_activity(activity, first);
  track_tool_activity(activity, second);
  EXPECT_EQ(std::get<ToolCallEvent>(second).label, std::nullopt);
  ASSERT_TRUE(activity.pending_call);
  EXPECT_EQ(activity.pending_call->first, "unknown");

  // Other events pass unchanged.
  for (ChatEvent e : {ChatEvent{chat::TextEvent{"metin"}}, ChatEvent{chat::DeniedEvent{"dosya yazma"}},
                      ChatEvent{chat::StalledEvent{30}}}) {
    const ChatEvent before = e;
    EXPECT_TRUE(track_tool_activity(activity, e).empty());
    EXPECT_EQ(e, before);
  }
  EXPECT_EQ(activity.pending_call->first, "unknown");
}

TEST(ToolCallDescriptions, ByToolAndCommand) {
  struct Case {
    const char* tool;
    const char* input;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"Bash", R"({"command":"rm -rf /Users/a/Belgeler/eski.pdf notlar.txt"})", "dosya silme: eski.pdf, notlar.txt"},
      {"Bash", R"({"command":"/bin/mv a.pdf b.pdf"})", "dosya taşıma ya da yeniden adlandırma: a.pdf, b.pdf"},
      {"Bash", R"({"command":"cp"})", "dosya kopyalama"},
      {"Bash", R"({"command":"rm -f --"})", "dosya silme"},
      {"Bash", R"({"command":"ls -la"})", "komut çalıştırma"},
      {"Bash", R"({"command":"   "})", "komut çalıştırma"},
      {"Bash", R"({"command":5})", "komut çalıştırma"},
      {"Bash", "null", "komut çalıştırma"},
      {"Bash", R"({"command":"RM x.pdf"})", "komut çalıştırma"},
      {"Bash", R"({"command":"rm \"/ev/Yeni Klasör/a.pdf\""})", "dosya silme: Yeni, a.pdf\""},
      {"run_shell_command", R"({"command":"unlink\t/ev/x.pdf.md"})", "dosya silme: x.pdf"},
      {"shell", R"({"command":"copy a.txt C:\\Yedek\\b.txt"})", "dosya kopyalama: a.txt, b.txt"},
      {"terminal", R"({"command":"/usr/bin/rename s/a/b/ *.pdf"})",
       "dosya taşıma ya da yeniden adlandırma: , *.pdf"},
      {"mcp__x__bash", R"({"command":"trash a"})", "dosya silme: a"},
      {"Write", R"({"file_path":"/ev/Dava/dilekçe.docx","content":"..."})", "dosya yazma: dilekçe.docx"},
      {"Write", R"({"content":"..."})", "dosya yazma"},
      {"Edit", R"({"path":"/ev/a.udf"})", "dosya yazma: a.udf"},
      {"NotebookEdit", R"({"filePath":"n.ipynb"})", "dosya yazma: n.ipynb"},
      {"mcp__fs__write_file", R"({"absolute_path":"/x/y.txt"})", "dosya yazma: y.txt"},
      {"replace", "{}", "dosya yazma"},
      {"delete_file", R"({"path":"/ev/eski.pdf"})", "dosya silme: eski.pdf"},
      {"delete", "null", "dosya silme"},
      {"WebFetch", R"({"url":"https://x"})", "izin gerektiren bir işlem"},
      {"", "null", "izin gerektiren bir işlem"},
      {"mcp__zelvo__save_rule", R"({"path":"/x"})", "izin gerektiren bir işlem"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_tool_call(c.tool, j(c.input)), c.want) << c.tool << " " << c.input;
}

}  // namespace
}  // namespace zelvo::agents
