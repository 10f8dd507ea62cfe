// The settings screen in the real window with the real backend, on a home
// folder seeded as a signed-in computer whose AI (an OpenAI-style server on
// the loopback) is verified: a new effort reaches settings.json and opens the
// chat, a new rule lands in the rules folder, and a renamed template group
// survives a reload. Pictures of the screen, light and dark, are kept.
#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "desktop.h"
#include "fakes/fake_vendor.h"
#include "fakes/loopback_server.h"
#include "fakes/test_env.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* invoke_js = R"JS(
  const done = arguments[arguments.length - 1];
  window.zelvo.invoke(arguments[0], arguments[1])
    .then((v) => done({ ok: true, value: v === undefined ? null : v }), (e) => done({ ok: false, error: e }));
)JS";

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    desktop_ = Desktop::start(why);
    if (!desktop_) GTEST_SKIP() << "no X display for the window tests: " << why;
    // The AI: an OpenAI-style server on the loopback that lists two models.
    ai_.on("GET", "/v1/models", [](const RawRequest&, Exchange& ex) {
      ex.reply_json(200, R"({"object":"list","data":[{"id":"yerel-model"},{"id":"yerel-mini"}]})");
    });
    ::setenv("ZELVO_BASE_URL", vendor_.base_url().c_str(), 1);
    templates_ = desktop_->home() / "Şablonlar" / "Ceza";
    fs::create_directories(templates_);
    std::ofstream(templates_ / "İtiraz Dilekçesi.md") << "# İtiraz Dilekçesi\n\nSAYIN MAHKEMEYE\n";
    fs::create_directories(desktop_->support_dir());
    std::ofstream(settings_file()) << dump_json(Json{
        {"provider", "local"},
        {"model", "yerel-model"},
        {"local_url", ai_.url("/v1")},
        {"verified_provider", "local"},
        {"firm_asked", true},
        {"template_folders", Json::array({Json{{"name", "Ceza"}, {"path", templates_.string()}}})},
    });
  }
  void TearDown() override {
    if (driver_) {
      EXPECT_NO_THROW(driver_->end());
    }
    driver_.reset();
    ::unsetenv("ZELVO_BASE_URL");
  }

  fs::path settings_file() const { return desktop_->support_dir() / "settings.json"; }
  fs::path rules_dir() const { return desktop_->home() / "Documents" / "Vadri Zelvo" / "Kurallar"; }

  Json call(const std::string& name, Json args = Json::object()) { return driver_->run(invoke_js, Json::array({name, args})); }

  std::string text_of(const std::string& css) {
    return driver_->run_sync("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", Json::array({css}))
        .get<std::string>();
  }
  void open_settings() {
    ASSERT_TRUE(driver_->until("document.querySelector('[data-nav=settings]')")) << "the layout was never drawn";
    driver_->click("[data-nav=settings]");
    ASSERT_TRUE(driver_->until("document.getElementById('model-status') && document.getElementById('model-status').textContent.startsWith('✓')"))
        << "the model list never came: " << driver_->run_sync("return document.getElementById('screen')?.innerText ?? '';").dump();
  }
  void reload() {
    driver_->run_sync("window.location.reload();");
    driver_->wait_ready();
  }
  // A picture of the settings screen, scrolled to its top.
  void picture(const std::string& name) {
    // Scrolled to the top, and drawn: two frames have passed since.
    driver_->run(R"JS(
      const done = arguments[arguments.length - 1];
      document.querySelector(".main").scrollTop = 0;
      requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
    )JS");
    if (!desktop_->screenshot(output_dir() / name)) std::fprintf(stderr, "no screenshot (ImageMagick's import missing)\n");
  }

  std::optional<Desktop> desktop_;
  std::unique_ptr<WebDriver> driver_;
  FakeVendorService vendor_;
  LoopbackServer ai_;
  fs::path templates_;
};

TEST_F(SettingsWindow, EffortRuleAndTemplateGroupReachTheirFiles) {
  driver_ = std::make_unique<WebDriver>(test_app());
  driver_->wait_ready();
  // Signed in, with the desktop key and profile in the keychain.
  const Json seeded = call("test_seed_keychain", Json{{"entries", {{"mcp_key", vendor_.desktop_key}, {"profile", R"({"name":"Av. Deneme Kullanıcı"})"}}}});
  ASSERT_EQ(seeded["ok"], true) << dump_json(seeded);
  reload();
  ASSERT_TRUE(driver_->until("document.getElementById('footer-user')?.textContent === 'Av. Deneme Kullanıcı'")) << "not signed in";

  open_settings();
  EXPECT_EQ(text_of("#model_pick option:checked"), "yerel-model");
  EXPECT_EQ(text_of("#template-folder-0 .disclosure-toggle"), "1 şablon");
  picture("settings-screen-light.png");
  driver_->click("[data-theme=dark]");
  ASSERT_TRUE(driver_->until("document.documentElement.classList.contains('dark') && document.getElementById('model-status').textContent.startsWith('✓')"));
  picture("settings-screen-dark.png");
  driver_->click("[data-theme=light]");

  // A new effort only: saved, and the chat opens.
  driver_->type_into("#effort", "high");
  driver_->click("#settings button[type=submit]");
  ASSERT_TRUE(driver_->until("document.querySelector('[data-nav=chat].nav-current')")) << "the chat did not open";
  EXPECT_EQ(python_json(settings_file(), "[d['provider'], d['model'], d['effort'], d['local_url'], d['verified_provider']]"),
            fmt::format(R"(["local", "yerel-model", "high", "{}", "local"])", ai_.url("/v1")));

  // A new rule lands in the rules folder.
  open_settings();
  driver_->click("#settings-rules .disclosure-toggle");
  ASSERT_TRUE(driver_->until("document.getElementById('rule-new')"));
  driver_->click("#rule-new");
  driver_->type_into("#rule-editor-new [name=topic]", "Süre hesabı");
  driver_->type_into("#rule-editor-new [name=applies_to]", "dilekçe, temyiz");
  driver_->type_into("#rule-editor-new [name=body]", "Süreleri tebliğ tarihinden itibaren say.");
  driver_->click("#rule-editor-new button[type=submit]");
  ASSERT_TRUE(driver_->until("Array.from(document.querySelectorAll('.rule-topic')).some((t) => t.textContent === 'Süre hesabı')")) << "the rule list did not show the new rule: "
      << driver_->run_sync("return document.getElementById('rules-card')?.innerText ?? '';").dump();
  // The folder also holds the starter rules that the first synchronisation installs.
  std::string rule;
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(rules_dir(), ec)) {
      if (e.path().extension() != ".md") continue;
      std::ifstream in(e.path());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("Süreleri tebliğ tarihinden itibaren say.") != std::string::npos) rule = std::move(text);
    }
    return !rule.empty();
  }, 10s, 50ms)) << "the new rule is not in " << rules_dir();
  EXPECT_NE(rule.find("Süre hesabı"), std::string::npos) << rule;
  EXPECT_NE(rule.find("Süreleri tebliğ tarihinden itibaren say."), std::string::npos) << rule;
  EXPECT_NE(rule.find("temyiz"), std::string::npos) << rule;

  // A seeded template group renamed survives a reload.
  ASSERT_TRUE(driver_->until("document.querySelector('#template-folder-0 .template-name')"));
  driver_->type_into("#template-folder-0 .template-name", "Ceza Dilekçeleri");
  ASSERT_TRUE(driver_->until("document.querySelector('.inline-flash')?.textContent === 'Şablon grubunun adı kaydedildi.'"));
  EXPECT_EQ(python_json(settings_file(), "d['template_folders']"),
            fmt::format(R"([{{"name": "Ceza Dilekçeleri", "path": "{}"}}])", templates_.string()));
  reload();
  open_settings();
  ASSERT_TRUE(driver_->until("document.querySelector('#template-folder-0 .template-name')"));
  EXPECT_EQ(driver_->run_sync("return document.querySelector('#template-folder-0 .template-name').value;"), "Ceza Dilekçeleri");
}

}  // namespace
}  // namespace zelvo::testing
