// One prompt to the AI of the settings: through a fake agent program on a
// temporary PATH, and through the fake local API server with the fake
// research server; fact_search on top of it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/folders.h"
#include "bodies/ask_provider.h"
#include "chat/provider.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "settings/settings.h"

namespace zelvo::app {

using settings::Notifications;
using settings::Settings;
using settings::settings_file_text;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::put;
using testing::slurp;

const std::string prompt_head =
    "Sen Türk hukukunda içtihat arayan bir araştırma asistanısın. Kullanıcı bir olayı anlatıyor. 1) Olaydaki hukuki "
    "meseleleri çıkar. 2) Vadri Zelvo araçlarıyla (zelvo MCP sunucusu) bu meselelerle ilgili kararları ve gerekiyorsa "
    "mevzuatı ara; farklı anahtar kelimelerle birkaç arama yap, tırnaklı ifadeler ve süzgeçler kullan. 3) En ilgili en "
    "fazla 10 kaynağı seç. Araçlarda bulmadığın bir kararı asla uydurma. Türkçe yaz.\n\nYanıtın önce kısa bir "
    "değerlendirme (en fazla 5 madde: meseleler ve hangi kararların neden önemli olduğu), sonra tam olarak şu biçimde tek "
    "bir JSON kod bloğu olsun:\n```json\n[{\"tool\": \"aramada kullandığın arama aracının adı (search_decisions, "
    "search_legislation, search_constitutional_court ya da search_institution_decisions)\", \"id_key\": \"document_id "
    "ya da id\", \"id\": \"arama sonucundaki değer\", \"title\": \"künye\", \"reason\": \"bu olayla neden ilgili, bir "
    "cümle\"}]\n```";

class Ask : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const char* p = std::getenv("PATH");
    path_ = p ? std::optional<std::string>(p) : std::nullopt;
    bin_ = root() / "bin";
    out_ = root() / "out";
    fs::create_directories(bin_);
    fs::create_directories(out_);
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("ZELVO_BASE_URL", vendor_.base_url().c_str(), 1);
    h_ = std::make_unique<testing::Harness>();
    h_->keychain().put_raw("mcp_key", vendor_.desktop_key);
  }
  void TearDown() override {
    h_.reset();
    ::unsetenv("ZELVO_BASE_URL");
    if (path_) ::setenv("PATH", path_->c_str(), 1);
    else ::unsetenv("PATH");
    TempHome::TearDown();
  }
  void save(const Settings& settings) { put(*app_support_dir() / "settings.json", settings_file_text(settings)); }
  // A connected agent program whose body follows a record of its arguments and input.
  void agent(std::string_view program, std::string_view config, std::string_view body) {
    put(home() / std::string(config), R"({"mcpServers":{"zelvo":{}},"mcp":{"zelvo":{}}})");
    const fs::path p = bin_ / std::string(program);
    put(p, fmt::format("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > {0}/args\ncat > {0}/stdin\n{1}\n",
                       out_.string(), body));
    ::chmod(p.c_str(), 0755);
  }
  static std::vector<std::string> dumped(const std::vector<std::pair<std::uint64_t, Json>>& messages) {
    std::vector<std::string> out;
    for (const auto& [id, m] : messages) out.push_back(dump_json(m));
    return out;
  }

  testing::FakeVendorService vendor_;
  std::unique_ptr<testing::Harness> h_;
  fs::path bin_;
  fs::path out_;
  std::optional<std::string> path_;
};

const char* const claude_answer = R"(
printf '%s\n' '{"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Kira "}},"session_id":"s"}'
printf '%s\n' '{"type":"assistant","message":{"content":[{"type":"tool_use","name":"mcp__zelvo__search_decisions","input":{"phrase":"kira"}}]}}'
printf '%s\n' '{"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"kararları"}},"session_id":"s"}'
printf '%s\n' '{"type":"result","is_error":false,"result":"Kira kararları"}')";

TEST_F(Ask, FactSearchSendsItsPromptToTheAgentAndAnswersTheJoinedText) {
  Settings settings;
  settings.provider = chat::Provider::claude_code;
  settings.model = "model-x";
  settings.effort = chat::Effort::high;
  save(settings);
  agent("claude", ".claude.json", claude_answer);
  const std::string text = "  Kiracı 2020'den beri kirayı ödemiyor; ev sahibi tahliye istiyor. ";
  const std::string scope = "  Yargıtay {} \"kararları\"\n";
  auto r = h_->invoke("fact_search", {{"text", text}, {"scope", scope}, {"onEvent", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, Json("Kira kararları"));
  EXPECT_EQ(dumped(r.messages),
            (std::vector<std::string>{
                R"({"type":"text","text":"Kira "})",
                R"({"type":"tool_call","name":"mcp__zelvo__search_decisions","arguments":{"phrase":"kira"}})",
                R"({"type":"text","text":"kararları"})"}));
  EXPECT_EQ(slurp(out_ / "stdin"), prompt_head + "\n\nAranacak kaynaklar: " + scope + "\n\nOlay:\n" + text);
  const std::string args = slurp(out_ / "args");
  EXPECT_NE(args.find("[--model][model-x]"), std::string::npos) << args;
  EXPECT_EQ(args.find("effort"), std::string::npos) << args;
  EXPECT_EQ(args.find("high"), std::string::npos) << args;
}

TEST_F(Ask, FactSearchWantsTenCharactersAndKeepsAThousand) {
  Settings settings;
  settings.provider = chat::Provider::claude_code;
  save(settings);
  agent("claude", ".claude.json", claude_answer);
  auto short_text = h_->invoke("fact_search", {{"text", "  dokuzharf  "}, {"scope", "x"}, {"onEvent", h_->channel()}});
  EXPECT_EQ(short_text.error_text(), "Olayı birkaç cümleyle anlatın.");
  EXPECT_TRUE(short_text.messages.empty());
  EXPECT_FALSE(fs::exists(out_ / "stdin"));

  std::string long_text;
  for (int i = 0; i < 750; ++i) long_text += "ğü";  // 1500 characters, 3000 bytes
  auto r = h_->invoke("fact_search", {{"text", long_text}, {"scope", ""}, {"onEvent", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  const std::string sent = slurp(out_ / "stdin");
  EXPECT_TRUE(sent.ends_with("\n\nAranacak kaynaklar: \n\nOlay:\n" + long_text.substr(0, 2000)));
  EXPECT_EQ(sent.size(), prompt_head.size() + std::string("\n\nAranacak kaynaklar: \n\nOlay:\n").size() + 2000);
}

TEST_F(Ask, AgentFailuresArePassedOn) {
  Settings settings;
  settings.provider = chat::Provider::antigravity;
  save(settings);
  // Installed but not connected: nothing starts.
  put(bin_ / "agy", "#!/bin/sh\ntouch " + (out_ / "ran").string() + "\n");
  ::chmod((bin_ / "agy").c_str(), 0755);
  auto r = h_->invoke("fact_search", {{"text", "Olay yeterince uzun anlatıldı."}, {"scope", ""}, {"onEvent", h_->channel()}});
  EXPECT_EQ(r.error_text(),
            "Antigravity CLI Vadri Zelvo'ya bağlı değil. Ayarlar › Yapay zekâ bağla sekmesinde Antigravity satırındaki "
            "«Bağla» düğmesine basın, sonra yeniden deneyin.");
  EXPECT_FALSE(fs::exists(out_ / "ran"));

  settings.provider = chat::Provider::open_code;
  save(settings);
  agent("opencode", ".config/opencode/opencode.json", "echo 'kimlik doğrulanamadı' >&2\nexit 4");
  r = h_->invoke("fact_search", {{"text", "Olay yeterince uzun anlatıldı."}, {"scope", ""}, {"onEvent", h_->channel()}});
  EXPECT_EQ(r.error_text(),
            "OpenCode hata verdi:\nkimlik doğrulanamadı. Aracın komut satırında oturum açık olduğundan emin olun (ör. "
            "terminalde bir kez `opencode auth login` çalıştırıp giriş yapın).");
}

TEST_F(Ask, ALongCursorPromptTravelsInAMessageFileThatGoesWithTheRun) {
  Settings settings;
  settings.provider = chat::Provider::cursor;
  const fs::path messages = *app_support_dir() / "cursor-messages";
  agent("cursor-agent", ".cursor/mcp.json",
        fmt::format("ls {0} > {1}/listing\ncat {0}/* > {1}/content\n"
                    "printf '%s\\n' '{{\"type\":\"assistant\",\"message\":{{\"content\":[{{\"type\":\"text\",\"text\":\"Tamam\"}}]}}}}'\n{2}",
                    messages.string(), out_.string(), "exit 0"));
  const std::string prompt(12001, 'a');
  std::vector<chat::ChatEvent> events;
  auto r = ask_provider(h_->state(), settings, prompt, [&](chat::ChatEvent e) { events.push_back(std::move(e)); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(events, (std::vector<chat::ChatEvent>{chat::TextEvent{"Tamam"}}));
  const std::string listing = slurp(out_ / "listing");
  EXPECT_TRUE(listing.starts_with("ask") && listing.ends_with(".md\n")) << listing;
  EXPECT_EQ(slurp(out_ / "content"), prompt);
  EXPECT_EQ(slurp(out_ / "stdin"), "");
  EXPECT_NE(slurp(out_ / "args").find((messages / listing.substr(0, listing.size() - 1)).string()),
            std::string::npos);
  EXPECT_TRUE(testing::names_in(messages).empty());

  // A failed run removes its file all the same.
  agent("cursor-agent", ".cursor/mcp.json", "exit 2");
  EXPECT_FALSE(ask_provider(h_->state(), settings, prompt, [](chat::ChatEvent) {}));
  EXPECT_TRUE(testing::names_in(messages).empty());
}

TEST(AskWatchdog, ARunNobodyCanStopAlwaysHasAStopLimit) {
  Notifications n;
  n.warn_minutes = 30;
  n.stop_minutes = std::nullopt;
  auto unstoppable = ask_watchdog(n, false);
  EXPECT_EQ(unstoppable.warn_after, std::chrono::minutes(10));
  EXPECT_EQ(unstoppable.stop_after, std::chrono::milliseconds(unstoppable_stop_limit));
  ASSERT_TRUE(unstoppable.keep_waiting_signal);
  EXPECT_EQ(unstoppable.stop_on_problem, n.stop_on_problem);
  EXPECT_FALSE(ask_watchdog(n, true).stop_after);
  n.stop_minutes = 40;
  EXPECT_EQ(ask_watchdog(n, false).stop_after, std::chrono::milliseconds(40min));
}

TEST_F(Ask, ApiProvidersUseTheLoopWithAResearchConnectionOfTheirOwn) {
  testing::FakeProvider local;
  {
    auto l = vendor_.lock();
    vendor_.mcp_tool_pages = {{Json{{"name", "search_decisions"}, {"description", "Karar ara"},
                                    {"inputSchema", {{"type", "object"}}}}}};
  }
  testing::ScriptedReply reply;
  reply.chunks = {testing::sse_event({{"choices", Json::array({{{"index", 0}, {"delta", {{"content", "Yerel "}}}}})}}),
                  testing::sse_event({{"choices", Json::array({{{"index", 0}, {"delta", {{"content", "cevap"}}}}})}}) +
                      testing::sse_event({{"choices", Json::array({{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})}}) +
                      "data: [DONE]\n\n"};
  local.script(reply);
  Settings settings;
  settings.provider = chat::Provider::local;
  settings.model = "yerel-model";
  settings.local_url = local.base() + "/v1";
  save(settings);
  auto r = h_->invoke("fact_search", {{"text", "Olay yeterince uzun anlatıldı."}, {"scope", "Yargıtay"}, {"onEvent", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, Json("Yerel cevap"));
  EXPECT_EQ(dumped(r.messages),
            (std::vector<std::string>{R"({"type":"text","text":"Yerel "})", R"({"type":"text","text":"cevap"})"}));
  std::vector<std::string> methods;
  {
    auto l = vendor_.lock();
    for (const auto& m : vendor_.mcp_messages) methods.push_back(m.value("method", ""));
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "notifications/initialized", "tools/list"}));
  ASSERT_EQ(local.request_count(), 1u);
  const Json body = parse_json(local.requests()[0].body).value_or(Json());
  EXPECT_EQ(local.requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(body["model"], "yerel-model");
  EXPECT_EQ(body["messages"].back()["content"],
            prompt_head + "\n\nAranacak kaynaklar: Yargıtay\n\nOlay:\nOlay yeterince uzun anlatıldı.");
  EXPECT_EQ(body["tools"][0]["function"]["name"], "search_decisions");
  // The shared research connection stays untouched.
  EXPECT_FALSE(*h_->state().research.lock());

  // Not signed in: the service key's sentence, and no model request.
  ASSERT_TRUE(keychain::keychain_delete("mcp_key").has_value());
  r = h_->invoke("fact_search", {{"text", "Olay yeterince uzun anlatıldı."}, {"scope", ""}, {"onEvent", h_->channel()}});
  EXPECT_EQ(r.error_text(), "Önce Vadri Zelvo hesabınızla giriş yapın.");
  EXPECT_EQ(local.request_count(), 1u);
}

}  // namespace
}  // namespace zelvo::app
