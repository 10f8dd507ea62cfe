// chat_send on the agent road, with a fake Claude Code program on a temporary
// PATH that records its arguments, working folder and standard input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "app_state.h"
#include "base/folders.h"
#include "chat/prompt.h"
#include "chats/session.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "sessions.h"
#include "settings/settings.h"
#include "turn/turn.h"

namespace zelvo::app {

using settings::save_settings_file;
using settings::Settings;

namespace {

namespace fs = std::filesystem;
using testing::CallResult;
using testing::Harness;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct AgentCall {
  std::string args;  // one argument a line
  std::string cwd;
  std::string stdin_text;
};

class AgentTurn : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value()}) f->reset_for_testing();
    metin_ = root() / "data" / "metin";
    ocr_ = root() / "data" / "ocr";
    fs::create_directories(metin_);
    fs::create_directories(ocr_);
    metin_dir_value().set(metin_);
    ocr_dir_value().set(ocr_);
    bin_ = root() / "bin";
    runs_ = root() / "runs";
    fs::create_directories(bin_);
    fs::create_directories(runs_);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    testing::put(home() / ".claude.json", R"({"mcpServers":{"zelvo":{}}})");
    h_ = std::make_unique<Harness>();
    Settings s;
    s.provider = chat::Provider::claude_code;
    ASSERT_TRUE(save_settings_file(s));
    answer_with("s1");
  }
  void TearDown() override {
    h_.reset();
    ::setenv("PATH", old_path_.c_str(), 1);
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value()}) f->reset_for_testing();
    TempHome::TearDown();
  }

  // The fake agent: records the run, then reports the session id and an answer
  // (or fails when `session` is empty).
  void answer_with(const std::string& session) {
    std::string script = "#!/bin/sh\nd='" + runs_.string() +
                         "'\nn=$(ls \"$d\" | wc -l)\nmkdir \"$d/$n\"\nprintf '%s\\n' \"$@\" > \"$d/$n/args\"\n"
                         "pwd > \"$d/$n/cwd\"\ncat > \"$d/$n/stdin\"\n";
    if (session.empty()) {
      script += "echo 'Bir hata oldu' >&2\nexit 1\n";
    } else {
      script += "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"" + session + "\",\"model\":\"m\"}'\n";
      script += "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Cevap.\",\"session_id\":\"" +
                session + "\"}'\n";
    }
    const fs::path program = bin_ / "claude";
    testing::put(program, script);
    fs::permissions(program, fs::perms::owner_all);
  }
  AgentCall run(std::size_t i) {
    const fs::path d = runs_ / std::to_string(i);
    std::string cwd = slurp(d / "cwd");
    if (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
    return AgentCall{slurp(d / "args"), cwd, slurp(d / "stdin")};
  }
  CallResult send(const std::string& text, std::optional<std::string> hint = std::nullopt) {
    Json args{{"text", text}, {"onEvent", h_->channel()}, {"tab", "ajan"}};
    if (hint) args["hint"] = *hint;
    return h_->invoke("chat_send", std::move(args));
  }
  template <class F>
  void with_session(F&& f) {
    auto session = chat_session_for_tab(h_->state(), "ajan");
    f(*session);
  }

  fs::path metin_, ocr_, bin_, runs_;
  std::string old_path_;
  std::unique_ptr<Harness> h_;
};

const std::string head = chat::base_system_prompt() + "\n" + std::string(turn::msg::kAgentToolsNote);

TEST_F(AgentTurn, ANewSessionGetsTheContextAndAResumedOneOnlyTheMessage) {
  auto first = send("Merhaba");
  ASSERT_TRUE(first.ok()) << first.error_text();
  AgentCall r0 = run(0);
  EXPECT_TRUE(r0.stdin_text.starts_with(head + "\n\n")) << r0.stdin_text.substr(0, 200);
  EXPECT_TRUE(r0.stdin_text.ends_with("\n\nSoru: Merhaba"));
  EXPECT_EQ(r0.args.find("--resume"), std::string::npos);
  // Nothing attached: the agent runs in the prepared workspace and reads nothing.
  EXPECT_TRUE(r0.cwd.ends_with("agent-workspace")) << r0.cwd;
  EXPECT_EQ(r0.args.find("--add-dir"), std::string::npos);
  with_session([](chats::ChatSession& s) {
    EXPECT_EQ(s.agent_session, (chats::AgentSession{chat::Provider::claude_code, "s1"}));
    EXPECT_EQ(s.sent_listing, "");
    EXPECT_TRUE(s.history.empty());
    EXPECT_TRUE(s.turn_starts.empty());
  });

  ASSERT_TRUE(send("İkinci").ok());
  AgentCall r1 = run(1);
  EXPECT_NE(r1.args.find("--resume\ns1\n"), std::string::npos) << r1.args;
  // The rules block (its standing instruction) was sent already: the message alone.
  EXPECT_EQ(r1.stdin_text, "İkinci");
}

TEST_F(AgentTurn, ASessionOfAnotherAgentIsNotResumed) {
  with_session([](chats::ChatSession& s) {
    s.agent_session = chats::AgentSession{chat::Provider::cursor, "c-9"};
    s.sent_rules = "x";
  });
  ASSERT_TRUE(send("Merhaba").ok());
  AgentCall r0 = run(0);
  EXPECT_EQ(r0.args.find("c-9"), std::string::npos);
  EXPECT_TRUE(r0.stdin_text.starts_with(head));
}

// The attached folder is one to read, never the one Claude Code starts in:
// its own settings there could start programs.
TEST_F(AgentTurn, AttachedFilesGiveTheirFolderAsReadPathAndTheAgentStartsInItsWorkspace) {
  const fs::path dosya = root() / "dosya";
  testing::put(dosya / "a.txt", "Kira.");
  testing::put(dosya / "b.txt", "Tahliye.");
  with_session([&](chats::ChatSession& s) { s.folders = {dosya / "a.txt", dosya / "b.txt"}; });
  ASSERT_TRUE(send("Oku").ok());
  AgentCall r0 = run(0);
  EXPECT_TRUE(r0.cwd.ends_with("agent-workspace")) << r0.cwd;
  const std::string reads = "--add-dir\n" + dosya.string() + "\n--add-dir\n" + metin_.string() + "\n--add-dir\n" +
                            ocr_.string() + "\n";
  EXPECT_NE(r0.args.find(reads), std::string::npos) << r0.args;
  EXPECT_NE(r0.stdin_text.find(std::string(turn::msg::kAgentFoldersIntro)), std::string::npos);
  with_session([&](chats::ChatSession& s) {
    EXPECT_EQ(s.tool_activity.roots, (std::vector<std::string>{dosya.string(), metin_.string(), ocr_.string()}));
  });
}

// A turn that comes while the start-up prune of the text caches runs waits
// for it without holding the tab's session, and a stop ends that wait.
// The text folders are made on first use, but an agent given one to read
// may refuse to start when it does not exist yet (Gemini CLI does).
TEST_F(AgentTurn, TheTextFoldersGivenToReadExistWhenTheAgentStarts) {
  fs::remove_all(metin_);
  fs::remove_all(ocr_);
  testing::put(root() / "dosya" / "a.txt", "Kira.");
  with_session([&](chats::ChatSession& s) { s.folders = {root() / "dosya"}; });
  ASSERT_TRUE(send("Oku").ok());
  EXPECT_NE(run(0).args.find("--add-dir\n" + ocr_.string() + "\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(metin_));
  EXPECT_TRUE(fs::is_directory(ocr_));
}

TEST_F(AgentTurn, TheWaitForTheCachePruneHoldsNoSessionAndAnswersTheStop) {
  begin_cache_pruning();
  auto sent = std::async(std::launch::async, [this] { return send("Budama sırasında"); });
  ASSERT_TRUE(testing::eventually([] { return cache_pruning_waiters() == 1; }));
  {
    auto ref = h_->state().sessions.lock()->at("ajan");
    EXPECT_TRUE(ref->try_lock()) << "the turn holds the session while it waits";
  }
  ASSERT_TRUE(h_->invoke("chat_stop", {{"tab", "ajan"}}).ok());
  EXPECT_EQ(sent.get().error_text(), "Yanıt durduruldu.");
  end_cache_pruning();
  EXPECT_FALSE(fs::exists(runs_ / "0")) << "the agent ran";
}

TEST_F(AgentTurn, AFailedRunDropsTheSessionIdAndKeepsWhatWasSent) {
  ASSERT_TRUE(send("Merhaba").ok());
  answer_with("");
  auto failed = send("İkinci");
  EXPECT_FALSE(failed.ok());
  with_session([](chats::ChatSession& s) {
    EXPECT_FALSE(s.agent_session);
    EXPECT_EQ(s.sent_listing, "");
  });
  // The next run starts a new agent session with the whole context.
  answer_with("s2");
  ASSERT_TRUE(send("Üçüncü").ok());
  EXPECT_TRUE(run(2).stdin_text.starts_with(head));
  EXPECT_EQ(run(2).args.find("--resume"), std::string::npos);
}

// The stop of an agent turn, which recorded no turn start, leaves the earlier
// API conversation and everything the agent turn would have set alone.
TEST_F(AgentTurn, AStoppedAgentTurnChangesNothing) {
  testing::put(bin_ / "claude", "#!/bin/sh\ncat > /dev/null\ntouch '" + (runs_ / "started").string() +
                                    "'\necho '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s9\"}'\nexec sleep 30\n");
  fs::permissions(bin_ / "claude", fs::perms::owner_all);
  with_session([](chats::ChatSession& s) {
    s.history = {Json{{"role", "user"}}, Json{{"role", "assistant"}}};
    s.turn_starts = {0};
    s.agent_session = chats::AgentSession{chat::Provider::claude_code, "s1"};
    s.tool_activity.roots = {"/eski"};
  });
  auto stopped = std::async(std::launch::async, [this] { return send("Uzun iş"); });
  ASSERT_TRUE(testing::eventually([&] {
    if (!fs::exists(runs_ / "started")) return false;
    auto signals = h_->state().stop_signals.lock();
    auto it = signals->find("ajan");
    return it != signals->end() && it->second->waiting() > 0;
  }));
  ASSERT_TRUE(h_->invoke("chat_stop", {{"tab", "ajan"}}).ok());
  EXPECT_EQ(stopped.get().error_text(), "Yanıt durduruldu.");
  with_session([](chats::ChatSession& s) {
    EXPECT_EQ(s.history.size(), 2u);
    EXPECT_EQ(s.agent_session, (chats::AgentSession{chat::Provider::claude_code, "s1"}));
    EXPECT_FALSE(s.sent_listing);
    EXPECT_TRUE(s.tool_activity.roots.empty());  // the fresh record put in for the run
    EXPECT_FALSE(s.pending_context);
  });
}

// A long Cursor prompt goes through a message file that the agent reads while
// it runs and that is gone once the run ended, failed or not.
TEST_F(AgentTurn, CursorsMessageFileLivesOnlyForTheRun) {
  testing::put(home() / ".cursor" / "mcp.json", R"({"mcpServers":{"zelvo":{}}})");
  Settings s;
  s.provider = chat::Provider::cursor;
  ASSERT_TRUE(save_settings_file(s));
  const fs::path program = bin_ / "cursor-agent";
  for (int exit_code : {0, 1}) {
    // The pointer prompt follows -p; the file it names is copied while the run lasts.
    testing::put(program, "#!/bin/sh\nf=$(printf '%s' \"$2\" | grep -o '/[^ ]*\\.md' | head -n 1)\n"
                          "printf '%s' \"$f\" > '" + (runs_ / "file").string() + "'\ncat \"$f\" > '" +
                          (runs_ / "seen").string() + "'\n"
                          "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"x\"}'\n"
                          "exit " + std::to_string(exit_code) + "\n");
    fs::permissions(program, fs::perms::owner_all);
    const std::string long_text(13000, 'k');
    send(long_text);
    const std::string file = slurp(runs_ / "file");
    ASSERT_FALSE(file.empty());
    EXPECT_NE(slurp(runs_ / "seen").find(long_text), std::string::npos);
    EXPECT_FALSE(fs::exists(file)) << file;
  }
}

}  // namespace
}  // namespace zelvo::app
