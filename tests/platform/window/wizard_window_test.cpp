// The setup wizard end to end in the real window with the real backend, on a
// fresh home folder with a keychain in memory: the sign-in runs through the
// browser (the test plays it, behind the recording browser), the firm step is
// answered «Şimdi değil», the AI is an OpenAI-style server on the loopback
// (its model list, then a stream that calls the research server's decision
// search), and the passed test opens the chat with the provider recorded as
// verified in settings.json. Then the connect screen writes Cursor's
// configuration. Pictures of each step are kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <httplib.h>
#include <fmt/format.h>

#include "desktop.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string openai_chunk(const Json& delta, const Json& finish = nullptr) {
  return sse_event({{"id", "c1"}, {"object", "chat.completion.chunk"},
                    {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}});
}

// The address's "scheme://host:port" and the rest.
std::pair<std::string, std::string> split_url(const std::string& url) {
  const std::size_t path = url.find('/', url.find("://") + 3);
  if (path == std::string::npos) return {url, "/"};
  return {url.substr(0, path), url.substr(path)};
}

class WizardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    desktop_ = Desktop::start(why);
    if (!desktop_) GTEST_SKIP() << "no X display for the window tests: " << why;
    {
      auto l = vendor_.lock();
      vendor_.mcp_tool_pages = {{Json{{"name", "search_decisions"}, {"description", "Karar ara"}, {"inputSchema", {{"type", "object"}}}}}};
    }
    // The model list, then the test's turn: a call of the decision search. The
    // test passes once the search has answered, before any text.
    ai_.script_body(200, R"({"object":"list","data":[{"id":"yerel-model"},{"id":"yerel-mini"}]})");
    ScriptedReply call;
    call.chunks = {openai_chunk({{"role", "assistant"}, {"content", nullptr}}) +
                       openai_chunk({{"tool_calls", Json::array({{{"index", 0}, {"id", "call_1"}, {"type", "function"},
                                                                  {"function", {{"name", "search_decisions"},
                                                                                {"arguments", R"({"phrase":"kira tespit","page_size":1})"}}}}})}}),
                   openai_chunk(Json::object(), "tool_calls") + "data: [DONE]\n\n"};
    ai_.script(std::move(call));
    ::setenv("ZELVO_BASE_URL", vendor_.base_url().c_str(), 1);
    opened_ = desktop_->install_recording_browser();
  }
  void TearDown() override {
    if (driver_) {
      EXPECT_NO_THROW(driver_->end());
    }
    driver_.reset();
    ::unsetenv("ZELVO_BASE_URL");
  }

  std::string page_text() { return driver_->run_sync("return document.body.innerText;").dump(); }
  // A picture of the window once the page has painted its last change.
  void picture(const std::string& name) {
    (void)driver_->run(R"JS(
      const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 0)));
    )JS");
    if (!desktop_->screenshot(output_dir() / name)) std::fprintf(stderr, "no screenshot (ImageMagick's import missing)\n");
  }
  // The browser's part of the sign-in: the authorize page answers with a
  // redirect to the application's loopback address, which the browser follows.
  void play_the_browser() {
    std::string authorize;
    ASSERT_TRUE(eventually([&] {
      std::ifstream in(opened_);
      for (std::string line; std::getline(in, line);)
        if (line.find("/oauth/authorize?") != std::string::npos) authorize = line;
      return !authorize.empty();
    }, 30s, 100ms)) << "the sign-in never opened the browser";
    ASSERT_TRUE(authorize.starts_with(vendor_.base_url())) << authorize;
    const auto [service, path] = split_url(authorize);
    httplib::Client browser(service);
    auto page = browser.Get(path);
    ASSERT_TRUE(page) << "the authorize page did not answer";
    ASSERT_EQ(page->status, 302) << page->body;
    const std::string back = page->get_header_value("Location");
    ASSERT_TRUE(back.starts_with("http://127.0.0.1:")) << back;
    const auto [app, callback] = split_url(back);
    httplib::Client loopback(app);
    auto done = loopback.Get(callback);
    ASSERT_TRUE(done) << "the application's sign-in address did not answer";
    EXPECT_EQ(done->status, 200) << done->body;
  }

  std::optional<Desktop> desktop_;
  FakeVendorService vendor_;
  FakeProvider ai_;
  fs::path opened_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(WizardWindow, FromSignInToTheChatThenCursorConnected) {
  driver_ = std::make_unique<WebDriver>(test_app());
  driver_->wait_ready();
  // A keychain in memory, empty: nothing is signed in yet.
  ASSERT_EQ(driver_->invoke("test_seed_keychain", Json{{"entries", Json::object()}})["ok"], true);

  // Signing in.
  ASSERT_TRUE(driver_->until("document.querySelector('#wizard-card[data-step=account] #wizard-login')")) << page_text();
  picture("wizard-account.png");
  driver_->click("#wizard-login");
  play_the_browser();

  // The firm: not now.
  ASSERT_TRUE(driver_->until("document.querySelector('#wizard-card[data-step=firm] #wizard-firm-later')")) << page_text();
  picture("wizard-firm.png");
  driver_->click("#wizard-firm-later");

  // The AI: another option, an OpenAI-style service.
  ASSERT_TRUE(driver_->until("document.querySelector('#wizard-card[data-step=choose] #wizard-more')")) << page_text();
  picture("wizard-choose.png");
  driver_->click("#wizard-more summary");
  driver_->click("#wizard-more [data-provider=local]");
  ASSERT_TRUE(driver_->until("document.querySelector('#wizard-card[data-step=install] #wizard-key-form')")) << page_text();
  driver_->type_into("#wizard-key-form [name=local_url]", ai_.base() + "/v1");
  picture("wizard-local.png");
  driver_->click("#wizard-key-form button[type=submit]");
  ASSERT_TRUE(driver_->until("document.querySelector('#wizard-model-form select')")) << page_text();
  EXPECT_EQ(driver_->run_sync("return document.querySelector('#wizard-model-form select').value;"), "yerel-mini");
  picture("wizard-model.png");
  driver_->click("#wizard-model-form button[type=submit]");

  // The test question: the research server is searched, and the chat opens.
  ASSERT_TRUE(driver_->until("document.querySelector('#wizard-card[data-step=test] #wizard-test-run')")) << page_text();
  driver_->click("#wizard-test-run");
  ASSERT_TRUE(driver_->until("document.getElementById('chat-input')", 90s)) << page_text();
  EXPECT_TRUE(driver_->until("document.getElementById('flash')?.textContent === 'Kurulum tamamlandı. Sorularınızı Sohbet ekranına yazabilirsiniz.'"))
      << page_text();
  picture("wizard-done.png");
  EXPECT_EQ(python_json(desktop_->support_dir() / "settings.json",
                        "[d['provider'], d['model'], d['local_url'], d['verified_provider'], d['firm_asked']]"),
            fmt::format(R"(["local", "yerel-mini", "{}/v1", "local", true])", ai_.base()));
  // The model list and the test's turn reached the service.
  ASSERT_EQ(ai_.request_count(), 2u);
  EXPECT_EQ(ai_.requests()[0].path, "/v1/models");
  EXPECT_EQ(ai_.requests()[1].path, "/v1/chat/completions");
  EXPECT_NE(ai_.requests()[1].body.find("yerel-mini"), std::string::npos) << ai_.requests()[1].body;
  bool searched = false;
  {
    auto l = vendor_.lock();
    for (const Json& m : vendor_.mcp_messages)
      if (m.value("method", "") == "tools/call" && m["params"].value("name", "") == "search_decisions") searched = true;
  }
  EXPECT_TRUE(searched) << "the research server was never searched";

  // Cursor found on this computer: «Bağla» writes its configuration.
  fs::create_directories(desktop_->home() / ".cursor");
  driver_->click("[data-nav=settings]");
  ASSERT_TRUE(driver_->until("document.querySelector('[data-tab=connect]')"));
  driver_->click("[data-tab=connect]");
  ASSERT_TRUE(driver_->until("document.querySelector('#client-cursor [data-client-action=add]:not([disabled])')")) << page_text();
  driver_->click("#client-cursor [data-client-action=add]");
  ASSERT_TRUE(driver_->until("document.querySelector('#client-cursor [data-client-action=remove]')")) << page_text();
  const fs::path config = desktop_->home() / ".cursor" / "mcp.json";
  ASSERT_TRUE(fs::exists(config));
  EXPECT_EQ(python_json(config, "d['mcpServers']['zelvo']['url']"), Json(vendor_.base_url() + "/mcp").dump());
  picture("wizard-connect.png");
}

}  // namespace
}  // namespace zelvo::testing
