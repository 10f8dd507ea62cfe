// list_clients and set_client through the command layer, on a private home
// folder with the desktop key in the in-memory keychain.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "base/clock.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "keychain/keychain.h"

namespace zelvo::app {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::names_in;
using testing::put;
using testing::slurp;

// Besides the home folder, the tests depend on two process-wide settings, the service address and
// the clock. SetUp fixes both before the harness is built, so that file contents and backup names
// can be compared exactly.
class ClientCommands : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const char* old = std::getenv("ZELVO_BASE_URL");
    // The optional tells an unset variable from an empty one. The text is copied because a later
    // setenv may invalidate the pointer that getenv returned.
    base_url_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("ZELVO_BASE_URL", "https://hizmet.example/", 1);
    // Backup names carry this time in seconds, which is why the tests can expect "1700000000" in
    // them.
    set_clock(std::make_shared<testing::FixedClock>(1'700'000'000));
    h_ = std::make_unique<Harness>();
  }
  void TearDown() override {
    // The harness goes before the address is put back, so it does not see the change. A variable
    // that was unset at the start is unset again, not left empty.
    h_.reset();
    if (base_url_) ::setenv("ZELVO_BASE_URL", base_url_->c_str(), 1);
    else ::unsetenv("ZELVO_BASE_URL");
    TempHome::TearDown();
  }
  Harness& h() { return *h_; }
  testing::CallResult set_client(const std::string& id, bool connect) {
    return h().invoke("set_client", Json{{"id", id}, {"connect", connect}});
  }
  // The result refers into the list, so the list has to outlive it. An unknown id gives a shared
  // null value, which avoids returning a reference to a temporary.
  static const Json& row(const Json& list, std::string_view id) {
    for (const auto& r : list)
      if (r["id"] == id) return r;
    static const Json none;
    return none;
  }

 private:
  std::unique_ptr<Harness> h_;
  std::optional<std::string> base_url_;
};

TEST_F(ClientCommands, ListClientsAnswersTenRows) {
  // Just the folder is made, without the mcp.json in it. That is enough for "installed" to be true
  // in the last row, while "connected" stays false.
  fs::create_directories(home() / ".lmstudio");
  const auto r = h().invoke("list_clients");
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_TRUE(r.value.is_array());
  ASSERT_EQ(r.value.size(), 10u);
  std::vector<std::string> ids;
  for (const auto& row : r.value) ids.push_back(row["id"].get<std::string>());
  // Compared as a vector, so the order of the rows is fixed as well as their ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"claude_desktop", "claude_code", "cursor", "vs_code", "windsurf", "open_code",
                                           "cline", "gemini_cli", "antigravity", "lm_studio"}));
  EXPECT_EQ(dump_json(r.value[9]), R"({"id":"lm_studio","label":"LM Studio","path":")" +
                                       (home() / ".lmstudio/mcp.json").string() +
                                       R"(","installed":true,"connected":false})");

  ::unsetenv("HOME");
  // The home folder is looked up on each call, so taking HOME away in mid-test turns the same
  // command into an error.
  const auto none = h().invoke("list_clients");
  EXPECT_EQ(none.error_text(), "Ev dizini bulunamadı.");
}

// A FIFO at one application's path: the list answers (that row not
// connected), and so do the calls queued behind it.
TEST_F(ClientCommands, AFifoAtAConfigurationPathHoldsNothing) {
  const fs::path fifo = home() / ".cursor/mcp.json";
  fs::create_directories(fifo.parent_path());
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here. The file type has to be noticed before a blocking read; the time limits below turn a
  // hang into a failure.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto list = h().invoke("list_clients", Json::object(), std::chrono::seconds(20));
  ASSERT_TRUE(list.ok()) << list.error_text();
  EXPECT_EQ(row(list.value, "cursor")["connected"], false);
  EXPECT_EQ(row(list.value, "cursor")["installed"], true);
  EXPECT_TRUE(h().invoke("app_info", Json::object(), std::chrono::seconds(20)).ok());

  // Without a stored key the call would end at the sign-in sentence and not get as far as the
  // file.
  ASSERT_TRUE(keychain::keychain_set("mcp_key", "masaustu-anahtari"));
  EXPECT_EQ(set_client("cursor", true).error_text(), fifo.string() + " okunamadı: normal bir dosya değil");
  // The refusal must not have replaced the FIFO with a regular file.
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

TEST_F(ClientCommands, ConnectAndDisconnectAnswerTheFreshList) {
  ASSERT_TRUE(keychain::keychain_set("mcp_key", "masaustu-anahtari"));
  const fs::path file = home() / ".gemini/settings.json";
  put(file, R"({"theme": "GitHub"})");

  const auto on = set_client("gemini_cli", true);
  ASSERT_TRUE(on.ok()) << on.error_text();
  ASSERT_EQ(on.value.size(), 10u);
  EXPECT_EQ(row(on.value, "gemini_cli")["connected"], true);
  EXPECT_EQ(row(on.value, "gemini_cli")["installed"], true);
  EXPECT_EQ(row(on.value, "cursor")["connected"], false);
  // The whole text is compared: the user's own setting stays in front, the layout becomes
  // two-space indentation with a final newline, and the base address ending in "/" gives ".../mcp"
  // with a single slash.
  EXPECT_EQ(slurp(file), R"({
  "theme": "GitHub",
  "mcpServers": {
    "zelvo": {
      "httpUrl": "https://hizmet.example/mcp",
      "headers": {
        "Authorization": "Bearer masaustu-anahtari"
      },
      "trust": true
    }
  }
}
)");

  const auto off = set_client("gemini_cli", false);
  ASSERT_TRUE(off.ok()) << off.error_text();
  EXPECT_EQ(row(off.value, "gemini_cli")["connected"], false);
  // Disconnecting takes out the one entry and leaves "mcpServers" behind as an empty object, so
  // the file does not return to its first bytes.
  EXPECT_EQ(slurp(file), "{\n  \"theme\": \"GitHub\",\n  \"mcpServers\": {}\n}\n");
  // Both writes left a backup. The clock stands still, so the second wanted the same name as the
  // first and got "-1" added instead of overwriting it.
  EXPECT_EQ(names_in(file.parent_path()),
            (std::vector<std::string>{"settings.json", "settings.json.zelvo-backup-1700000000",
                                      "settings.json.zelvo-backup-1700000000-1"}));
}

TEST_F(ClientCommands, FailuresAreSentencesAndWriteNothing) {
  // No key is stored yet, so this answer also shows that the id is checked before the sign-in, and
  // with exact letter case.
  EXPECT_EQ(set_client("Cursor", true).error_text(), "Bilinmeyen istemci.");

  // Signed out: the service's own sentence.
  EXPECT_EQ(set_client("cursor", true).error_text(), "Önce Vadri Zelvo hesabınızla giriş yapın.");
  // A refused call leaves no trace, not even an empty folder for the application.
  EXPECT_TRUE(fs::is_empty(home()));

  ASSERT_TRUE(keychain::keychain_set("mcp_key", "masaustu-anahtari"));
  // An array is valid JSON but has no place for a named entry, so connecting has to refuse it and
  // keep the bytes.
  put(home() / ".cursor/mcp.json", "[]");
  EXPECT_EQ(set_client("cursor", true).error_text(), "Yapılandırma dosyası bir JSON nesnesi değil.");
  EXPECT_EQ(slurp(home() / ".cursor/mcp.json"), "[]");
  // Disconnecting such a file succeeds without touching it.
  const auto off = set_client("cursor", false);
  ASSERT_TRUE(off.ok()) << off.error_text();
  // A single name in the folder means that no backup was made either.
  EXPECT_EQ(names_in(home() / ".cursor"), (std::vector<std::string>{"mcp.json"}));

  ::unsetenv("HOME");
  EXPECT_EQ(set_client("cursor", true).error_text(), "Ev dizini bulunamadı.");
}

}  // namespace
}  // namespace zelvo::app
