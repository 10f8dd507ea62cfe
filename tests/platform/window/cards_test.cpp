// The chat log's cards in the real window with the real backend: the loopback
// model provider answers with petition JSON and a rule block; the petition card
// lists the files written into the store, its placeholder form fills them, the
// rule card saves the rule file, and the answer exports to Word.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/process.h"
#include "desktop.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string anthropic_event(const Json& data) { return sse_event(data, data["type"].get<std::string>()); }

ScriptedReply streamed_answer(const std::string& text) {
  ScriptedReply reply;
  reply.chunks = {
      anthropic_event({{"type", "message_start"}, {"message", {{"id", "msg_1"}, {"content", Json::array()}}}}) +
          anthropic_event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}),
      anthropic_event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}),
      anthropic_event({{"type", "content_block_stop"}, {"index", 0}}) +
          anthropic_event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}) +
          anthropic_event({{"type", "message_stop"}}),
  };
  return reply;
}

const char* const kAnswer =
    "Kira tespit dilekçeniz hazır; eksik bilgileri kartta doldurabilirsiniz.\n"
    "```json\n"
    R"({"title":"Kira Tespiti","paragraphs":[{"text":"DAVACI\t: [Müvekkil adı]"},)"
    R"({"text":"[Müvekkil adı] adına [Dava tarihi] tarihinde açılmıştır."}]})"
    "\n```\n"
    "```kural\n"
    R"({"kural":null,"konu":"Kira tespitinde emsal","uygula":"dilekçe, kira","her_zaman":false,)"
    R"("metin":"Kira tespiti dilekçelerinde emsal kira bedellerini tablo hâlinde ver."})"
    "\n```\n";

// The output of an independent reader (python3, pdftotext) run to its end.
std::string reader_output(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.argv = argv;
  auto out = run_and_capture(options, {}, std::chrono::minutes(2));
  if (!out) {
    ADD_FAILURE() << argv[0] << ": " << out.error();
    return {};
  }
  EXPECT_TRUE(out->status.success()) << argv[0] << " failed: " << out->err;
  return out->out;
}

// The text of a Word document's body, tags left out.
std::string docx_text(const fs::path& docx) {
  return reader_output({"python3", "-c",
                        "import sys, zipfile, re; x = zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode('utf-8');"
                        " sys.stdout.write(re.sub(r'<[^>]+>', '', x))",
                        docx.string()});
}

class CardsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    desktop_ = Desktop::start(why);
    if (!desktop_) GTEST_SKIP() << "no X display for the window tests: " << why;
    {
      auto l = vendor_.lock();
      vendor_.mcp_tool_pages = {{Json{{"name", "search_decisions"}, {"description", "Karar ara"},
                                      {"inputSchema", {{"type", "object"}}}}}};
    }
    ::setenv("ZELVO_BASE_URL", vendor_.base_url().c_str(), 1);
    provider_.script(streamed_answer(kAnswer));
  }
  void TearDown() override {
    if (driver_) {
      EXPECT_NO_THROW(driver_->end());
    }
    driver_.reset();
    ::unsetenv("ZELVO_BASE_URL");
  }
  // Clicks an element of the chat log as a user does: the log scrolls it into
  // its view first. The driver only brings an element into the window's view,
  // not into that of the log, and the log need not stand at its end once the
  // cards below the answer have changed height.
  void click_in_log(const std::string& css) {
    driver_->run_sync(fmt::format("document.querySelector({}).scrollIntoView({{ block: 'center' }});", Json(css).dump()));
    driver_->click(css);
  }
  // A picture of the screen once the page has painted its last change.
  void shot(const char* name) {
    (void)driver_->run(R"JS(
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 0)));
    )JS");
    if (!desktop_->screenshot(output_dir() / name)) std::fprintf(stderr, "no screenshot (ImageMagick's import missing)\n");
  }
  // Runs `body` as an async page script until it calls done(value) with a value other than null.
  Json wait_for(const std::string& body, const Json& args = Json::array(), std::chrono::seconds limit = 60s) {
    Json got;
    eventually([&] {
      got = driver_->run_sync(body, args);
      return !got.is_null();
    }, limit, 100ms);
    return got;
  }

  std::optional<Desktop> desktop_;
  FakeVendorService vendor_;
  FakeProvider provider_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(CardsWindow, PetitionAndRuleCardsFromAnAnswerAndTheAnswerInWord) {
  write_ready_settings(*desktop_);
  driver_ = std::make_unique<WebDriver>(test_app());
  driver_->wait_ready();
  seed_ready_keychain(*driver_, vendor_.desktop_key);
  const Json ready = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const z = window.zelvo;
    localStorage.setItem("petition-formats", JSON.stringify(["udf", "docx", "pdf"]));
    z.invoke("test_chat_peers", { base: arguments[0], key: "sk-ant-test" })
      .then(() => z.invoke("app_info"))
      .then((info) => done({ store: info.download_dir }), (e) => done({ error: String(e) }));
  )JS", Json::array({provider_.base()}));
  ASSERT_TRUE(ready.contains("store")) << dump_json(ready);
  const fs::path store = ready["store"].get<std::string>();

  // The question, asked in the chat screen's composer.
  const Json asked = wait_for(R"JS(
    const b = document.querySelector('[data-nav="chat"]');
    if (b && !b.classList.contains("nav-current")) b.click();
    const input = document.getElementById("chat-input");
    if (!input) return null;
    input.value = "Kira tespit dilekçesi yazar mısın?";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    return true;
  )JS");
  ASSERT_EQ(asked, true);
  const Json card = wait_for(R"JS(
    const card = document.querySelector(".petition-card");
    if (!card || !document.querySelector(".rule-card")) return null;
    return {
      heading: card.querySelector(".card-title").textContent,
      files: Array.from(card.querySelectorAll(".file-name"), (f) => f.title),
      inputs: Array.from(card.querySelectorAll(".placeholder-form input"), (i) => i.name),
      bubbles: Array.from(document.querySelectorAll("#chat-log .chat-answer .md-p"), (b) => b.textContent.trim()),
    };
  )JS", Json::array(), 120s);
  ASSERT_TRUE(card.is_object()) << "no petition and rule cards in the log";
  EXPECT_EQ(card["heading"], "📄 Dilekçe hazır");
  EXPECT_EQ(dump_json(card["inputs"]), R"(["[Müvekkil adı]","[Dava tarihi]"])");
  ASSERT_EQ(card["files"].size(), 3u) << dump_json(card);
  std::vector<fs::path> files;
  for (const auto& f : card["files"]) {
    files.emplace_back(f.get<std::string>());
    EXPECT_TRUE(fs::exists(files.back())) << files.back();
    EXPECT_EQ(files.back().parent_path().parent_path(), store) << files.back();
  }
  ASSERT_EQ(card["bubbles"].size(), 1u) << dump_json(card);
  EXPECT_TRUE(card["bubbles"][0].get<std::string>().starts_with("Kira tespit dilekçeniz hazır")) << dump_json(card);
  EXPECT_EQ(card["bubbles"][0].get<std::string>().find("```"), std::string::npos) << dump_json(card);

  // The placeholders typed into the card go into every file.
  const Json filled = driver_->run(R"JS(
    const done = arguments[arguments.length - 1];
    const form = document.querySelector(".placeholder-form");
    form.elements.namedItem("[Müvekkil adı]").value = "Ayşe Yılmaz";
    form.elements.namedItem("[Dava tarihi]").value = "05.03.2026";
    form.querySelector("button[type=submit]").click();
    const look = (n) => {
      if (document.body.textContent.includes("Yer tutucular dosyalara işlendi.") && !document.querySelector(".placeholder-form")) return done(true);
      if (n === 0) return done(document.body.innerText);
      setTimeout(() => look(n - 1), 100);
    };
    look(600);
  )JS");
  ASSERT_EQ(filled, true) << dump_json(filled);
  const std::string sentence = "Ayşe Yılmaz adına 05.03.2026 tarihinde açılmıştır.";
  for (const fs::path& f : files) {
    std::string text;
    if (f.extension() == ".pdf") text = reader_output({"pdftotext", f.string(), "-"});
    else if (f.extension() == ".docx") text = docx_text(f);
    else text = reader_output({"python3", "-c", "import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('content.xml').decode('utf-8'))", f.string()});
    EXPECT_NE(text.find(sentence), std::string::npos) << f << ":\n" << text;
    EXPECT_EQ(text.find("[Müvekkil adı]"), std::string::npos) << f << ":\n" << text;
  }

  shot("cards-filled.png");

  // "Kaydet" on the rule card writes the rule file.
  click_in_log(".rule-card [data-rule-action=save]");
  const Json saved = wait_for(R"JS(
    const s = document.querySelector(".rule-card .rule-status");
    return s ? s.textContent : null;
  )JS");
  EXPECT_EQ(saved, "✓ Kurallarınıza kaydedildi; bundan sonra hangi yapay zekâyla çalışırsanız çalışın uygulanır.");
  // The folder also holds the starter rules that the first synchronisation of
  // the signed-in computer installs: the card's rule is the one file with its text.
  const fs::path rules = desktop_->home() / "Documents" / "Vadri Zelvo" / "Kurallar";
  std::vector<std::string> rule_texts;
  if (fs::exists(rules)) {
    for (const auto& e : fs::directory_iterator(rules)) {
      if (e.path().extension() != ".md") continue;
      auto text = read_file(e.path());
      ASSERT_TRUE(text) << text.error();
      if (text->find("Kira tespiti dilekçelerinde emsal kira bedellerini tablo hâlinde ver.") != std::string::npos) rule_texts.push_back(*text);
    }
  }
  ASSERT_EQ(rule_texts.size(), 1u) << rules;
  EXPECT_NE(rule_texts[0].find("Kira tespitinde emsal"), std::string::npos) << rule_texts[0];

  // The answer, exported to Word from its bar.
  click_in_log(".answer-export summary");
  click_in_log("[data-answer-export=docx]");
  std::optional<fs::path> exported;
  eventually([&] {
    for (const auto& e : fs::recursive_directory_iterator(store)) {
      if (e.path().extension() != ".docx" || e.path() == files[1]) continue;
      exported = e.path();
    }
    return exported.has_value();
  }, 60s, 100ms);
  ASSERT_TRUE(exported) << "no Word file of the answer in " << store;
  EXPECT_NE(docx_text(*exported).find("Kira tespit dilekçeniz hazır"), std::string::npos) << *exported;
  shot("cards-done.png");
}

}  // namespace
}  // namespace zelvo::testing
