// A harness with a private home, the fake vendor service as ZELVO_BASE_URL
// and a few chat sessions in the map.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"
#include "chats/session.h"
#include "harness/harness.h"

namespace zelvo::app {

class AccountTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (const char* v : {"ZELVO_BASE_URL", "ZELVO_CLIENT_ID"}) {
      const char* old = std::getenv(v);
      saved_[v] = old ? std::optional<std::string>(old) : std::nullopt;
      ::unsetenv(v);
    }
    vendor_ = std::make_unique<testing::FakeVendorService>();
    ::setenv("ZELVO_BASE_URL", (vendor_->base_url() + "/").c_str(), 1);
    h_ = std::make_unique<testing::Harness>();
  }
  void TearDown() override {
    h_.reset();
    vendor_.reset();
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    TempHome::TearDown();
  }

  testing::Harness& h() { return *h_; }
  testing::FakeVendorService& vendor() { return *vendor_; }
  keychain::MemoryStore& keys() { return h_->keychain(); }

  // Tabs in the session map (their sessions are not looked into here).
  void open_tabs() {
    auto sessions = h().state().sessions.lock();
    sessions.operator*().emplace("sekme-1", nullptr);
    sessions.operator*().emplace("sekme-2", nullptr);
  }
  std::size_t tab_count() { return h().state().sessions.lock().operator*().size(); }
  void sign_in_directly(const std::string& key = "masaustu-anahtari") {
    ASSERT_TRUE(keychain::keychain_set("mcp_key", key));
    ASSERT_TRUE(keychain::keychain_set("profile", R"({"name":"Av. Eski"})"));
  }
  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : vendor().server().requests())
      if (r.path == path) ++n;
    return n;
  }

 private:
  std::unique_ptr<testing::FakeVendorService> vendor_;
  std::unique_ptr<testing::Harness> h_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zelvo::app
