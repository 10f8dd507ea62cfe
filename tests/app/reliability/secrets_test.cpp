// No secret on disk: a whole session against the loopback fakes with marker
// secrets (the provider API keys, the desktop key, the UETS password, the
// e-signature PIN and the portal's cookies): sign in, save the keys, run a
// turn, connect an AI client, log in to UYAP and UETS. Then every file under
// the private home, the log folder and the caches is searched for each marker.
// A marker may stand only in the keychain (in memory here) and in the AI-client
// configuration that must hold the desktop key, which only its owner may read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "base/folders.h"
#include "base/http.h"
#include "chat/provider.h"
#include "clients/clients.h"
#include "fakes/fake_esign.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_uets.h"
#include "fakes/fake_uyap_portal.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"
#include "fakes/virtual_clock.h"
#include "harness/harness.h"
#include "settings/settings.h"
#include "turn/turn.h"
#include "uets/uets.h"
#include "uyap/esign.h"
#include "uyap/uyap.h"

namespace zelvo::app {

using settings::save_settings_file;
using settings::Settings;

namespace {

namespace fs = std::filesystem;

// Opens each URL as a browser does: follows the service's redirect to the
// loopback listener of the sign-in.
class FakeBrowser {
 public:
  explicit FakeBrowser(testing::RecordingOpener& opener) {
    opener.on_url([this](const std::string& url) {
      std::lock_guard l(m_);
      threads_.emplace_back([url] {
        if (auto client = http::Client::create()) (void)client->send(http::Request::get(url));
      });
    });
  }
  ~FakeBrowser() {
    std::lock_guard l(m_);
    for (auto& t : threads_) t.join();
  }

 private:
  std::mutex m_;
  std::vector<std::thread> threads_;
};

std::string anthropic_event(const Json& data) { return testing::sse_event(data, data["type"].get<std::string>()); }

testing::ScriptedReply answer(const std::string& text) {
  testing::ScriptedReply reply;
  reply.chunks = {
      anthropic_event({{"type", "message_start"}, {"message", {{"id", "msg_1"}, {"content", Json::array()}}}}) +
      anthropic_event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}) +
      anthropic_event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}) +
      anthropic_event({{"type", "content_block_stop"}, {"index", 0}}) +
      anthropic_event({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}) +
      anthropic_event({{"type", "message_stop"}})};
  return reply;
}

class SecretsOnDisk : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value(), &log_dir_value()}) f->reset_for_testing();
    ocr_dir_value().set(root() / "cache" / "ocr");
    metin_dir_value().set(root() / "cache" / "metin");
    log_dir_value().set(root() / "log");
    for (const char* dir : {"cache/ocr", "cache/metin", "log"}) fs::create_directories(root() / dir);
    vendor_.desktop_key = markers_.at("desktop key");
    portal_.set_cookie_prefix(markers_.at("portal cookie"));
    esign_.set_pin(markers_.at("e-signature PIN"));
    uets_.password = markers_.at("UETS password");
    ::setenv("ZELVO_BASE_URL", (vendor_.base_url() + "/").c_str(), 1);
    turn::set_turn_peers({chat::ApiBases{provider_.base(), provider_.base(), provider_.base()}, "http://127.0.0.1:9/"});
    {
      auto l = vendor_.lock();
      vendor_.mcp_tool_pages = {{Json{{"name", "search_decisions"}, {"description", "Karar ara"},
                                      {"inputSchema", {{"type", "object"}}}}}};
    }
    h_ = std::make_unique<testing::Harness>();
    auto uyap = uyap::new_uyap_client(portal_.base_url(), esign_.url());
    ASSERT_TRUE(uyap.has_value()) << uyap.error();
    uyap->clock = clock_;
    uyap->random = [](std::uint64_t low, std::uint64_t) { return low; };
    uyap->relogin = uyap::esign_relogin;
    *h_->state().uyap_client.lock() = std::make_shared<uyap::UyapClient>(std::move(*uyap));
    auto rest = uets_web_client();
    ASSERT_TRUE(rest.has_value());
    auto uets = std::make_shared<uets::UetsClient>(uets_.api_base(), std::move(*rest));
    uets->clock = clock_;
    *h_->state().uets_client.lock() = uets;
  }
  void TearDown() override {
    h_.reset();
    ::unsetenv("ZELVO_BASE_URL");
    turn::set_turn_peers({});
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value(), &log_dir_value()}) f->reset_for_testing();
    TempHome::TearDown();
  }

  testing::CallResult invoke(const std::string& command, Json args = Json::object()) {
    auto r = h_->invoke(command, std::move(args));
    EXPECT_TRUE(r.ok()) << command << ": " << r.error_text();
    return r;
  }

  // Each secret as a text no other byte sequence of the session contains.
  const std::map<std::string, std::string> markers_{
      {"Anthropic key", "sk-ant-MARKER-7f3a91c2"},   {"OpenAI key", "sk-oa-MARKER-5d20be47"},
      {"Gemini key", "AIza-MARKER-c81e0f66"},        {"desktop key", "zv-desktop-MARKER-2b9d4e13"},
      {"UETS password", "uets-parola-MARKER-94aa"},   {"e-signature PIN", "pin-MARKER-3141"},
      {"portal cookie", "cerez-MARKER-e5b7-"}};

  testing::FakeVendorService vendor_;
  testing::FakeProvider provider_;
  testing::FakeEsign esign_;
  testing::FakeUyapPortal portal_;
  testing::FakeUets uets_;
  std::shared_ptr<testing::VirtualClock> clock_ = std::make_shared<testing::VirtualClock>();
  std::unique_ptr<testing::Harness> h_;
};

TEST_F(SecretsOnDisk, MarkersStandOnlyInTheKeychainAndTheClientConfiguration) {
  {
    FakeBrowser browser(h_->app().opener_);
    invoke("login");
  }
  ASSERT_EQ(h_->keychain().raw("mcp_key"), markers_.at("desktop key"));
  invoke("set_provider_key", {{"provider", "anthropic"}, {"key", markers_.at("Anthropic key")}});
  invoke("set_provider_key", {{"provider", "open_ai"}, {"key", markers_.at("OpenAI key")}});
  invoke("set_provider_key", {{"provider", "gemini"}, {"key", markers_.at("Gemini key")}});
  Settings settings;
  settings.provider = chat::Provider::anthropic;
  ASSERT_TRUE(save_settings_file(settings));

  provider_.script(answer("Kira tespit davası açılabilir."));
  invoke("chat_send", {{"text", "Kira artışı?"}, {"onEvent", h_->channel()}, {"tab", "sekme-1"}});
  ASSERT_FALSE(provider_.requests().empty());
  EXPECT_EQ(provider_.requests()[0].header("x-api-key"), markers_.at("Anthropic key"));
  invoke("chat_save", {{"tab", "sekme-1"},
                       {"messages", Json::array({Json{{"role", "user"}, {"content", "Kira artışı?"}},
                                                 Json{{"role", "assistant"}, {"content", "Kira tespit davası."}}})}});

  invoke("set_client", {{"id", "cursor"}, {"connect", true}});
  invoke("set_client", {{"id", "claude_code"}, {"connect", true}});

  invoke("uyap_login", {{"certificateId", "sertifika-1"}, {"pin", markers_.at("e-signature PIN")}});
  ASSERT_TRUE(portal_.session_open());
  invoke("uets_request_code", {{"tckn", uets_.tckn}, {"password", markers_.at("UETS password")}});
  invoke("uets_verify", {{"tckn", uets_.tckn}, {"password", markers_.at("UETS password")}, {"code", uets_.code}});
  invoke("uets_folders");

  // The configuration files that must carry the desktop key, readable by their owner only.
  std::set<fs::path> key_holders;
  for (const auto kind : {clients::ClientKind::cursor, clients::ClientKind::claude_code}) {
    const fs::path config = *clients::client_config_path(kind, home());
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0) << config;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << config;
    EXPECT_NE(testing::slurp(config).find(markers_.at("desktop key")), std::string::npos) << config;
    key_holders.insert(config);
  }

  std::size_t searched = 0;
  for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->is_symlink()) continue;
    ++searched;
    const std::string bytes = testing::slurp(it->path());
    for (const auto& [what, marker] : markers_) {
      if (what == "desktop key" && key_holders.contains(it->path())) continue;
      EXPECT_EQ(bytes.find(marker), std::string::npos) << "the " << what << " stands in " << it->path();
    }
  }
  // The session did leave files: settings, the saved chat, the client configurations, the log.
  EXPECT_GE(searched, 4u);
}

}  // namespace
}  // namespace zelvo::app
