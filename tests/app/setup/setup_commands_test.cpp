// The setup wizard's commands end to end: installs through real curl and
// bash from a loopback vendor site, logins through fake agents and a fake
// terminal launcher, and the setup test with fake agents answering and the
// fake research server listing its tools. The time limits run on a clock
// whose sleeps last until the test lets them pass.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "base/folders.h"
#include "base/process.h"
#include "bodies/setup.h"
#include "chat/provider.h"
#include "fakes/fake_provider.h"
#include "fakes/fake_vendor.h"
#include "fakes/loopback_server.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "keychain/service.h"
#include "settings/settings.h"

namespace zelvo::app {

using settings::load_settings;
using settings::Settings;
using settings::settings_file_text;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::put;
using testing::slurp;

// Real time, except that a sleep lasts until the test releases it (or its
// stop token fires); the durations asked for are recorded.
class GateClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady() const override { return std::chrono::steady_clock::now(); }
  // Records the duration before waiting, so a test can see that a limit is running while the
  // sleeper is still held. Returns true only for a sleep that ended by release; a requested stop
  // gives false even if both happened.
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    std::unique_lock l(m_);
    asked_.push_back(duration);
    cv_.notify_all();
    cv_.wait(l, stop, [&] { return released_; });
    return released_ && !stop.stop_requested();
  }
  void release() {
    std::lock_guard l(m_);
    // Stays true for good, so later sleeps on this clock return at once.
    released_ = true;
    cv_.notify_all();
  }
  // Tests poll this to learn that the limit in question has started, and release the clock only
  // then.
  bool asked(std::chrono::nanoseconds duration) const {
    std::lock_guard l(m_);
    return std::find(asked_.begin(), asked_.end(), duration) != asked_.end();
  }

 private:
  mutable std::mutex m_;
  // The _any variant is needed for a wait that also ends on a stop token. These members are
  // mutable because sleep_for is const.
  mutable std::condition_variable_any cv_;
  mutable std::vector<std::chrono::nanoseconds> asked_;
  bool released_ = false;
};

// Signal 0 only asks whether the process exists. A killed process that nobody has reaped yet still
// answers, so its state is read as well and a zombie counts as gone.
bool process_gone(int pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = slurp(fmt::format("/proc/{}/stat", pid));
  // The stat line looks like 123 (sleep) Z 1, and the name in parentheses may itself hold a
  // parenthesis, so the last one is taken. The state letter stands two places after it.
  const auto close = stat.rfind(')');
  // An empty text means the process vanished between the two looks, and that counts as gone too.
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// Drops the channel ids and keeps the order. Plain strings stay as they are and structured events
// become their JSON text.
std::vector<std::string> texts(const testing::CallResult& r) {
  std::vector<std::string> out;
  for (const auto& [id, m] : r.messages) out.push_back(m.is_string() ? m.get<std::string>() : dump_json(m));
  return out;
}

// Replaces everything the wizard reaches outside itself. The folder bin_ comes first on PATH, so
// the scripts written there stand in for agents and terminal launchers, while out_ collects what
// those scripts record. The hooks and the tools folder are shared by the whole process, so
// TearDown has to put them back.
class Setup : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const char* p = std::getenv("PATH");
    path_ = p ? std::optional<std::string>(p) : std::nullopt;
    bin_ = root() / "bin";
    out_ = root() / "out";
    tools_ = root() / "tools";
    fs::create_directories(bin_);
    fs::create_directories(out_);
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("ZELVO_BASE_URL", vendor_.base_url().c_str(), 1);
    tools_dir_value().reset_for_testing();
    tools_dir_value().set(tools_);
    // Copied before any test changes them, because setup_hooks() hands out the shared object
    // itself.
    saved_hooks_ = setup_hooks();
    // The kind of agent is ignored: one loopback site serves every vendor, and tests tell the
    // installers apart by path. The function holds a pointer to this fixture, so it must not
    // outlive it.
    setup_hooks().sources.vendor_site = [this](agents::AgentKind) { return site_.url("/site"); };
    h_ = std::make_unique<testing::Harness>();
    // Puts the research key in the keychain, which makes the user signed in unless a test deletes
    // it.
    h_->keychain().put_raw("mcp_key", vendor_.desktop_key);
  }
  void TearDown() override {
    // Ends the harness before the hooks, folders and variables it used are changed back.
    h_.reset();
    setup_hooks() = saved_hooks_;
    tools_dir_value().reset_for_testing();
    ::unsetenv("ZELVO_BASE_URL");
    if (path_) ::setenv("PATH", path_->c_str(), 1);
    else ::unsetenv("PATH");
    TempHome::TearDown();
  }
  // Writes the body as an executable shell script and returns its path. Calling it again for the
  // same path replaces the program, which tests use to change an agent's behaviour midway.
  fs::path program(const fs::path& p, std::string_view body) {
    put(p, fmt::format("#!/bin/sh\n{}\n", body));
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // The vendor's install script for a path of the site.
  void vendor_script(const std::string& path, std::string body) {
    // The body is captured by value, since the reply is sent when the request arrives, long after
    // this call has returned.
    site_.on("GET", "/site" + path, [body](const testing::RawRequest&, testing::Exchange& ex) { ex.reply(200, body); });
  }
  std::shared_ptr<GateClock> gate() {
    auto c = std::make_shared<GateClock>();
    set_clock(c);
    return c;
  }
  // Writes the file directly, without going through the save command.
  void save(const Settings& s) { put(*app_support_dir() / "settings.json", settings_file_text(s)); }

  testing::FakeVendorService vendor_;
  testing::LoopbackServer site_;
  std::unique_ptr<testing::Harness> h_;
  SetupHooks saved_hooks_;
  fs::path bin_;
  fs::path out_;
  fs::path tools_;
  std::optional<std::string> path_;
};

// --- setup_install -------------------------------------------------------------

TEST_F(Setup, InstallRefusesApiProvidersAndNeedsTheToolsFolder) {
  auto r = h_->invoke("setup_install", {{"provider", "anthropic"}, {"onLine", h_->channel()}});
  EXPECT_EQ(r.error_text(), "Bu seçenek kurulum gerektirmez.");
  EXPECT_TRUE(r.messages.empty());
  // With the folder forgotten, an agent that does need installing is refused as well. The request
  // count below shows that both refusals came before any download.
  tools_dir_value().reset_for_testing();
  r = h_->invoke("setup_install", {{"provider", "claude_code"}, {"onLine", h_->channel()}});
  EXPECT_EQ(r.error_text(), "Uygulama klasörü bulunamadı.");
  EXPECT_EQ(site_.request_count(), 0u);
}

TEST_F(Setup, AnInstalledAgentIsFoundOnTheSearchPathAfterwards) {
  // The script installs into the home folder, which is not on the PATH set by the fixture. The
  // install can only succeed if the program is also looked for there.
  vendor_script("/install", fmt::format("echo 'OpenCode indiriliyor'\nmkdir -p {0}\nprintf '#!/bin/sh\\n' > {0}/opencode\n"
                                        "chmod 755 {0}/opencode\necho tamam",
                                        (home() / ".opencode" / "bin").string()));
  auto r = h_->invoke("setup_install", {{"provider", "open_code"}, {"onLine", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, Json(nullptr));
  // The application's own heading comes first, then the script's output line by line.
  EXPECT_EQ(texts(r), (std::vector<std::string>{"OpenCode kuruluyor…", "OpenCode indiriliyor", "tamam"}));

  // A script that ends well without leaving the program behind.
  vendor_script("/install.sh", "echo bitti");
  r = h_->invoke("setup_install", {{"provider", "claude_code"}, {"onLine", h_->channel()}});
  EXPECT_EQ(r.error_text(),
            "Kurulum bitti ama Claude Code bulunamadı. «Tekrar dene»ye basın; olmazsa bilgisayarı yeniden başlatın.");
}

TEST_F(Setup, GeminiCliLandsInThePrivatePrefix) {
  // A runtime archive whose node program stands in for npm.
  const fs::path top = root() / "staging" / "node-v24.22.3-linux-x64";
  // The prefix is its sixth argument; nothing is written without it.
  program(top / "bin" / "node",
          "[ \"$5\" = --prefix ] && [ -n \"$6\" ] || exit 9\nmkdir -p \"$6/bin\"\nprintf '#!/bin/sh\\n' > \"$6/bin/gemini\"\n"
          "chmod 755 \"$6/bin/gemini\"\necho eklendi");
  // An empty file is enough, because the fake node looks only at its arguments and never reads it.
  put(top / "bin" / "npm", "");
  const fs::path archive = root() / "node.tar.gz";
  // The -C option makes the archive start at the node folder's own name, without the temporary
  // path above it.
  ASSERT_EQ(std::system(fmt::format("tar -czf {} -C {} {}", archive.string(), top.parent_path().string(),
                                    top.filename().string()).c_str()), 0);
  const std::string bytes = slurp(archive);
  ProcessOptions sum;
  // The archive is built anew in each run, so its digest has to be computed here. The first 64
  // characters of the tool's output are the SHA-256 in hex; the file name follows them.
  sum.argv = {"sha256sum", archive.string()};
  auto digest = run_and_capture(sum);
  ASSERT_TRUE(digest);
  setup_hooks().sources.node_dist_base = site_.url();
  setup_hooks().sources.node_archive = agents::NodeArchive{"x86_64", "linux-x64", ""};
  std::string hex = digest->out.substr(0, 64);
  setup_hooks().sources.node_archive->digest = hex;
  // The bytes are captured by reference. They outlive the request, because the install finishes
  // within this test.
  site_.on("GET", "/dist/v24.22.3/node-v24.22.3-linux-x64.tar.gz",
           [&bytes](const testing::RawRequest&, testing::Exchange& ex) { ex.reply(200, bytes); });
  auto r = h_->invoke("setup_install", {{"provider", "gemini_cli"}, {"onLine", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  // These are the stages in order: download, progress, unpacking, the npm install, and the line
  // printed by the fake node.
  EXPECT_EQ(texts(r), (std::vector<std::string>{"Node.js v24.22.3 indiriliyor…", "İndirildi: %100", "Node.js açılıyor…",
                                                "Gemini CLI kuruluyor (birkaç dakika sürebilir)…", "eklendi"}));
  EXPECT_TRUE(fs::exists(tools_ / "npm-global" / "bin" / "gemini"));
}

TEST_F(Setup, AnInstallPastItsLimitKillsTheInstallersGroup) {
  auto clock = gate();
  const fs::path pid = out_ / "pid";
  // The script starts a background child, writes down the child's process id and waits for it.
  // Both are therefore alive when the limit passes.
  vendor_script("/install", fmt::format("sleep 60 &\necho $! > {}\necho başladı\nwait", pid.string()));
  // The call blocks until the limit passes, so it runs on a thread of its own while this one
  // controls the clock.
  auto call = std::async(std::launch::async, [&] {
    return h_->invoke("setup_install", {{"provider", "cursor"}, {"onLine", h_->channel()}});
  });
  // Both conditions are needed. A release before the id is written could end the install before
  // the script had started its child, leaving nothing to check.
  ASSERT_TRUE(eventually([&] { return !slurp(pid).empty() && clock->asked(install_limit); }));
  clock->release();
  auto r = call.get();
  EXPECT_EQ(r.error_text(), "Kurulum 15 dakikada bitmedi. İnternet bağlantınızı kontrol edip «Tekrar dene»ye basın.");
  // Only the first message is checked, because the wait above does not cover the arrival of the
  // script's own output.
  EXPECT_EQ(texts(r).front(), "Cursor (cursor-agent) kuruluyor…");
  const int left = std::stoi(slurp(pid));
  // The id belongs to the background child, not to the script's shell, so this shows that the kill
  // reached the whole group.
  EXPECT_TRUE(eventually([&] { return process_gone(left); }));
  EXPECT_TRUE(testing::names_in(tools_).empty());  // the script's file went with the run
}

// --- setup_login ---------------------------------------------------------------

TEST_F(Setup, LoginRefusesApiProvidersAndMissingAgents) {
  auto r = h_->invoke("setup_login", {{"provider", "local"}, {"onLine", h_->channel()}});
  EXPECT_EQ(r.error_text(), "Bu seçenek giriş gerektirmez.");
  r = h_->invoke("setup_login", {{"provider", "cursor"}, {"onLine", h_->channel()}});
  EXPECT_EQ(r.error_text(), "Cursor (cursor-agent) bulunamadı; bir önceki adımdan kurun.");
}

TEST_F(Setup, ALoginScriptOpensInTheTerminal) {
  const fs::path claude = program(bin_ / "claude", "exit 0");
  program(bin_ / "opencode", "exit 0");
  // The fake terminal logs its arguments in brackets without running them, so the test sees
  // exactly how the words were split.
  program(bin_ / "x-terminal-emulator",
          fmt::format("for a in \"$@\"; do printf '[%s]' \"$a\"; done >> {}/launcher\nexit 0", out_.string()));
  auto r = h_->invoke("setup_login", {{"provider", "claude_code"}, {"onLine", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  // False says that the login goes on in a terminal outside the application. Cursor's login, which
  // finishes inside it, answers true.
  EXPECT_EQ(r.value, Json(false));
  EXPECT_TRUE(r.messages.empty());
  const fs::path script = tools_ / "claude-giris.command";
  // The private node and npm folders go in front of PATH. The agent is named by its full path, and
  // each path is in single quotes.
  EXPECT_EQ(slurp(script), fmt::format("#!/bin/bash\nexport PATH='{0}/node/bin':'{0}/npm-global/bin':\"$PATH\"; clear; "
                                       "'{1}'\n",
                                       tools_.string(), claude.string()));
  struct stat st{};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  // Masking with 07777 keeps the permission bits and any special bits, so the mode must be exactly
  // 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(slurp(out_ / "launcher"), fmt::format("[-e][/bin/bash][{}]", script.string()));

  r = h_->invoke("setup_login", {{"provider", "open_code"}, {"onLine", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  // OpenCode needs the words auth login after its path, while Claude is simply started.
  EXPECT_TRUE(slurp(tools_ / "opencode-giris.command").ends_with("/opencode' auth login\n"));

  // A launcher that fails, and one that stays open as the terminal itself.
  program(bin_ / "x-terminal-emulator", "exit 3");
  r = h_->invoke("setup_login", {{"provider", "claude_code"}, {"onLine", h_->channel()}});
  EXPECT_EQ(r.error_text(), "Terminal açılamadı. «Tekrar dene»ye basın.");
  // A launcher still running after this window counts as an open terminal, so a short one keeps
  // the test quick.
  setup_hooks().terminal_start_window = 50ms;
  const fs::path closed = out_ / "closed";
  // Polls for the file every 5 ms, at most 2000 times, so it ends by itself after some ten
  // seconds. Its exit code 7 comes after the window and no longer counts as a failure.
  program(bin_ / "x-terminal-emulator",
          fmt::format("n=0; while [ ! -e {0} ] && [ $n -lt 2000 ]; do sleep 0.005; n=$((n+1)); done; exit 7",
                      closed.string()));
  r = h_->invoke("setup_login", {{"provider", "claude_code"}, {"onLine", h_->channel()}});
  // Lets the waiting launcher end.
  put(closed, "");
  EXPECT_EQ(r.value, Json(false)) << r.error_text();

  // No launcher at all: the system's text.
  fs::remove(bin_ / "x-terminal-emulator");
  ::setenv("PATH", bin_.c_str(), 1);
  r = h_->invoke("setup_login", {{"provider", "claude_code"}, {"onLine", h_->channel()}});
  EXPECT_EQ(r.kind, testing::CallResult::Kind::error);
  // The exact text belongs to the system, so the test only requires that it is not the
  // application's own sentence for a launcher that failed.
  EXPECT_NE(r.error_text(), "Terminal açılamadı. «Tekrar dene»ye basın.");
}

TEST_F(Setup, TheTerminalRunsTheLoginScriptFromAHomeWithASpaceAndAQuote) {
  // A launcher that runs what follows -e, as a terminal would.
  const fs::path tools = home() / "Ev Klasörü'm" / "tools";
  tools_dir_value().reset_for_testing();
  tools_dir_value().set(tools);
  program(bin_ / "claude", fmt::format("echo giriş > {}/ran", out_.string()));
  // Refuses a first argument other than -e with exit code 5, then runs the rest as a command. The
  // login script is thus really executed, not only written.
  program(bin_ / "x-terminal-emulator",
          fmt::format("for a in \"$@\"; do printf '[%s]' \"$a\"; done > {}/launcher\n[ \"$1\" = -e ] || exit 5\n"
                      "shift\n\"$@\"",
                      out_.string()));
  auto r = h_->invoke("setup_login", {{"provider", "claude_code"}, {"onLine", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  const fs::path script = tools / "claude-giris.command";
  EXPECT_EQ(slurp(out_ / "launcher"), fmt::format("[-e][/bin/bash][{}]", script.string()));
  // Polled, since the command may answer while the terminal is still running the script.
  EXPECT_TRUE(eventually([&] { return slurp(out_ / "ran") == "giriş\n"; }));
}

TEST_F(Setup, CursorLogsInInsideTheApplication) {
  // The first printed line is wrapped in escape codes for bold text. The messages checked below
  // must arrive without them.
  program(bin_ / "cursor-agent",
          fmt::format("printf '[%s]' \"$@\" > {}/args\necho '\x1b[1mTarayıcıda onaylayın\x1b[0m'\necho 'Giriş tamam'",
                      out_.string()));
  auto r = h_->invoke("setup_login", {{"provider", "cursor"}, {"onLine", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.value, Json(true));
  EXPECT_EQ(texts(r), (std::vector<std::string>{"Tarayıcıda onaylayın", "Giriş tamam"}));
  EXPECT_EQ(slurp(out_ / "args"), "[login]");

  // A failing login reports what the agent wrote to standard error as the last lines.
  program(bin_ / "cursor-agent", "echo 'Yetki yok' >&2\nexit 1");
  r = h_->invoke("setup_login", {{"provider", "cursor"}, {"onLine", h_->channel()}});
  EXPECT_EQ(r.error_text(), "Kurulum tamamlanamadı. Son satırlar:\nYetki yok");
}

TEST_F(Setup, ACursorLoginLeavesTheBrowserItOpenedRunning) {
  // The browser holds the login's output open and lives on after it.
  const fs::path go = out_ / "go";
  const fs::path lived = out_ / "lived";
  // The background loop stands in for the browser. It polls every 5 ms, up to 4000 times, and
  // creates the second file only if it saw the first, so a loop that merely ran out does not pass
  // for one that survived.
  program(bin_ / "cursor-agent",
          fmt::format("(n=0; while [ ! -e {0} ] && [ $n -lt 4000 ]; do sleep 0.005; n=$((n+1)); done; "
                      "[ -e {0} ] && touch {1}) &\necho 'Tarayıcı açıldı'\nexit 0",
                      go.string(), lived.string()));
  // Has to return when the agent itself exits. Waiting for its output to close would mean waiting
  // for the browser.
  auto r = h_->invoke("setup_login", {{"provider", "cursor"}, {"onLine", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(texts(r), (std::vector<std::string>{"Tarayıcı açıldı"}));
  // Written only after the login has answered, so the file awaited next proves that the child
  // outlived it.
  put(go, "");
  EXPECT_TRUE(eventually([&] { return fs::exists(lived); }));
}

TEST_F(Setup, ACursorLoginPastItsLimitIsKilled) {
  auto clock = gate();
  const fs::path pid = out_ / "pid";
  program(bin_ / "cursor-agent", fmt::format("echo 'Bu adresi açın'\nsleep 60 &\necho $! > {}\nwait", pid.string()));
  auto call = std::async(std::launch::async, [&] {
    return h_->invoke("setup_login", {{"provider", "cursor"}, {"onLine", h_->channel()}});
  });
  // Unlike the install test, this one also waits for a message. The full list is compared below,
  // so the printed line must have arrived before the kill.
  ASSERT_TRUE(eventually(
      [&] { return !slurp(pid).empty() && clock->asked(login_limit) && h_->messages_seen() >= 1; }));
  clock->release();
  auto r = call.get();
  EXPECT_EQ(r.error_text(), "Giriş 5 dakikada tamamlanmadı. «Tekrar dene»ye basın.");
  EXPECT_EQ(texts(r), (std::vector<std::string>{"Bu adresi açın"}));
  const int left = std::stoi(slurp(pid));
  // At the limit the background child is ended too, whereas after a normal exit it is left
  // running.
  EXPECT_TRUE(eventually([&] { return process_gone(left); }));
}

// --- setup_test ------------------------------------------------------------------

const std::string kPrompt =
    "Kurulum denemesi: başka hiçbir şey yapmadan Vadri Zelvo'nun search_decisions aracını phrase=\"kira tespit\" ve "
    "page_size=1 ile bir kez çağır, sonra bulduğun kararın künyesini tek cümleyle yaz.";

// Builds a shell command that prints one event as a line of JSON. The JSON stands in single
// quotes, so an event must not contain an apostrophe.
std::string line(const Json& j) { return fmt::format("printf '%s\\n' '{}'\n", dump_json(j)); }
// A Claude event in which the assistant asks for the named tool, with empty input.
std::string call(std::string_view name) {
  return line({{"type", "assistant"},
               {"message", {{"content", Json::array({{{"type", "tool_use"}, {"name", name}, {"input", Json::object()}}})}}}});
}
// The tool's answer in the same stream format, sent as a user message. It carries no call id, so
// nothing in it ties it to one particular call.
std::string result(bool failed) {
  return line({{"type", "user"},
               {"message", {{"content", Json::array({{{"type", "tool_result"}, {"is_error", failed}, {"content", "sonuç"}}})}}}});
}
std::string text(std::string_view t) {
  return line({{"type", "stream_event"},
               {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", t}}}}}});
}
const std::string kDone = line({{"type", "result"}, {"is_error", false}, {"result", "bitti"}});

// Adds what the setup test needs to the fixture: a research server with two tools, which is where
// the count in the second status comes from, and helpers that install a fake agent together with
// its settings.
class SetupTest : public Setup {
 protected:
  void SetUp() override {
    Setup::SetUp();
    auto l = vendor_.lock();
    vendor_.mcp_tool_pages = {{Json{{"name", "search_decisions"}, {"description", "Karar ara"},
                                    {"inputSchema", {{"type", "object"}}}},
                               Json{{"name", "get_document"}, {"description", "Belge"},
                                    {"inputSchema", {{"type", "object"}}}}}};
  }
  // The same config text serves every agent, since it names zelvo under both of the keys they use.
  // The program first copies its whole input to the stdin file, so that file holds the prompt and
  // its absence means that the agent was never started.
  void agent(std::string_view program_name, std::string_view config, std::string_view body) {
    put(home() / std::string(config), R"({"mcpServers":{"zelvo":{}},"mcp":{"zelvo":{}}})");
    program(bin_ / std::string(program_name), fmt::format("cat > {}/stdin\n{}", out_.string(), body));
  }
  // Saving fresh settings also clears a verified provider left by an earlier case.
  void claude(std::string_view body) {
    Settings s;
    s.provider = chat::Provider::claude_code;
    save(s);
    agent("claude", ".claude.json", body);
  }
  std::optional<chat::Provider> verified() { return load_settings().verified_provider; }
  // Holds the agent until the test creates the release file. It gives up after 2000 rounds of 5
  // ms, so a failed test leaves no process hanging for long.
  std::string waits_for_release() const {
    return fmt::format("n=0; while [ ! -e {0}/release ] && [ $n -lt 2000 ]; do sleep 0.005; n=$((n+1)); done\n",
                       out_.string());
  }
};

TEST_F(SetupTest, TheVerdictOfTheAnswersEvents) {
  const std::string no_search =
      "Yapay zekâ cevap verdi ama Vadri Zelvo'da arama yapmadı. Zelvo bağlantısı çalışmıyor olabilir; «Tekrar "
      "dene»ye basın, olmazsa bir önceki adımdan bağlantıyı yeniden kurun.";
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // empty: passes
  };
  // In the names, R counts the research calls and E the failed results. One call with one failure
  // is no search, even with text after it, while two calls with one failure pass. A tool counts as
  // research with a prefix too, as in x_get_document, but a web search alone does not.
  const std::vector<Case> cases{
      {"research result then more", call("mcp__zelvo__search_decisions") + result(false) + waits_for_release() + text("Karar") + kDone, ""},
      {"research then text", call("search_decisions") + text("Yargıtay kararı") + kDone, ""},
      {"R=1 E=1", call("search_decisions") + result(true) + kDone, no_search},
      {"R=1 E=1 then text", call("search_decisions") + result(true) + text("yok") + kDone, no_search},
      {"R=2 E=1", call("search_decisions") + result(true) + call("x_get_document") + result(false) + kDone, ""},
      {"other tool's result", call("search_decisions") + call("WebFetch") + result(false) + kDone, ""},
      {"web search alone", call("WebSearch") + result(false) + text("Buldum") + kDone, no_search},
      {"no events", kDone, no_search},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    claude(c.body);
    auto r = h_->invoke("setup_test", {{"onEvent", h_->channel()}});
    // In the first case the agent is still waiting here, so the verdict must have come before its
    // text. In the others it has already finished and the file changes nothing.
    put(out_ / "release", "");
    EXPECT_EQ(r.error_text(), c.error);
    // The provider is recorded as verified only when the test passes.
    EXPECT_EQ(verified(), c.error.empty() ? std::optional(chat::Provider::claude_code) : std::nullopt);
    EXPECT_EQ(slurp(out_ / "stdin"), kPrompt);
    const auto sent = texts(r);
    // Only the two statuses are common to all cases; the events after them differ.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], R"({"type":"status","text":"Vadri Zelvo'ya bağlanılıyor…"})");
    EXPECT_EQ(sent[1],
              R"({"type":"status","text":"✓ Vadri Zelvo bağlantısı çalışıyor (2 araç). Yapay zekâya soru gönderiliyor…"})");
    // Removed, so that an agent in a later round would really wait again.
    fs::remove(out_ / "release");
  }
}

TEST_F(SetupTest, APassStopsTheAgentBeforeItsText) {
  claude(call("mcp__zelvo__search_decisions") + result(false) + waits_for_release() + text("Geç kalan"));
  auto r = h_->invoke("setup_test", {{"onEvent", h_->channel()}});
  put(out_ / "release", "");
  ASSERT_TRUE(r.ok()) << r.error_text();
  const auto sent = texts(r);
  // Two statuses, the tool call and its result. The late text is missing because the verdict fell
  // at the result.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_TRUE(sent[2].starts_with(R"({"type":"tool_call","name":"mcp__zelvo__search_decisions")")) << sent[2];
  EXPECT_TRUE(sent[3].starts_with(R"({"type":"tool_result")")) << sent[3];
}

TEST_F(SetupTest, CursorsMcpToolCallThenTextPasses) {
  Settings s;
  s.provider = chat::Provider::cursor;
  s.model = "m1";
  save(s);
  // Cursor's event only says that some MCP tool call has started. It gives no tool name, and no
  // result follows, so the pass rests on the text after it.
  agent("cursor-agent", ".cursor/mcp.json",
        line({{"type", "tool_call"}, {"subtype", "started"}, {"tool_call", {{"mcpToolCall", {{"args", Json::object()}}}}}}) +
            line({{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", "Karar"}}})}}}}) +
            kDone);
  auto r = h_->invoke("setup_test", {{"onEvent", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(verified(), chat::Provider::cursor);
}

TEST_F(SetupTest, ASettingChangedMeanwhileIsNotVerified) {
  Settings changed;
  changed.provider = chat::Provider::claude_code;
  // The provider stays the same, so a different model alone is enough to void the test.
  changed.model = "baska-model";
  const fs::path file = *app_support_dir() / "settings.json";
  put(out_ / "changed.json", settings_file_text(changed));
  // The agent swaps the settings file before printing its events. The search itself is a good one,
  // so the changed file is the only reason to fail.
  claude(fmt::format("cp {} {}\n", (out_ / "changed.json").string(), file.string()) + call("search_decisions") +
         result(false) + kDone);
  auto r = h_->invoke("setup_test", {{"onEvent", h_->channel()}});
  EXPECT_EQ(r.error_text(), "Deneme sürerken yapay zekâ ayarı değişti. «Tekrar dene»ye basın.");
  EXPECT_EQ(verified(), std::nullopt);
  // The changed settings must stay as they are, with no verified provider written into them.
  EXPECT_EQ(slurp(file), settings_file_text(changed));
}

TEST_F(SetupTest, NotSignedInFailsAfterTheFirstStatus) {
  claude(call("search_decisions") + result(false) + kDone);
  // Deleted after the agent is in place, so the missing key is all that stands in the way.
  ASSERT_TRUE(keychain::keychain_delete("mcp_key").has_value());
  auto r = h_->invoke("setup_test", {{"onEvent", h_->channel()}});
  EXPECT_EQ(r.error_text(), "Önce Vadri Zelvo hesabınızla giriş yapın.");
  EXPECT_EQ(texts(r), (std::vector<std::string>{R"({"type":"status","text":"Vadri Zelvo'ya bağlanılıyor…"})"}));
  // No input was recorded, so the agent was not started without a signed-in user.
  EXPECT_FALSE(fs::exists(out_ / "stdin"));
}

TEST_F(SetupTest, NoAnswerWithinTheLimitNamesTheProvider) {
  auto clock = gate();
  // Creates the started file once it has read the prompt, then stays silent until released.
  claude(fmt::format("touch {}/started\n", out_.string()) + waits_for_release());
  auto asked = std::async(std::launch::async, [&] { return h_->invoke("setup_test", {{"onEvent", h_->channel()}}); });
  // Waits for both the agent and the limit, so the release finds a running agent and not one still
  // to be launched.
  ASSERT_TRUE(eventually([&] { return fs::exists(out_ / "started") && clock->asked(setup_test_limit); }));
  clock->release();
  auto r = asked.get();
  // Lets the agent's loop end if it is still there.
  put(out_ / "release", "");
  EXPECT_EQ(r.error_text(),
            "Claude Code 3 dakikada yanıt vermedi. İnternet bağlantınızı kontrol edip «Tekrar dene»ye basın; sürerse "
            "başka bir yapay zekâ seçin.");
  EXPECT_EQ(verified(), std::nullopt);
}

TEST_F(SetupTest, AFailedAgentPassesItsSentenceOn) {
  Settings s;
  s.provider = chat::Provider::open_code;
  save(s);
  agent("opencode", ".config/opencode/opencode.json", "echo 'kimlik doğrulanamadı' >&2\nexit 4");
  auto r = h_->invoke("setup_test", {{"onEvent", h_->channel()}});
  // The agent's line from standard error follows its name, with a full stop added. Only the start
  // is compared, so further text may follow.
  EXPECT_TRUE(r.error_text().starts_with("OpenCode hata verdi:\nkimlik doğrulanamadı.")) << r.error_text();
}

TEST_F(SetupTest, AnApiProviderSearchesThroughItsOwnResearchConnection) {
  testing::FakeProvider local;
  // Builds one server-sent event in the chat completions format. The finish reason is present only
  // in the chunk that ends a reply.
  auto delta = [](const Json& d, std::optional<std::string> finish = std::nullopt) {
    Json choice{{"index", 0}, {"delta", d}};
    if (finish) choice["finish_reason"] = *finish;
    return testing::sse_event({{"choices", Json::array({choice})}});
  };
  testing::ScriptedReply searches;
  // The first reply asks for a search and ends with the reason tool_calls, which calls for a
  // second request carrying the result. The second reply answers with text and stop.
  searches.chunks = {delta({{"tool_calls", Json::array({{{"index", 0}, {"id", "c1"}, {"type", "function"},
                                                          {"function", {{"name", "search_decisions"}, {"arguments", "{}"}}}}})}}) +
                     delta(Json::object(), "tool_calls") + "data: [DONE]\n\n"};
  testing::ScriptedReply answers;
  answers.chunks = {delta({{"content", "Karar bulundu"}}) + delta(Json::object(), "stop") + "data: [DONE]\n\n"};
  // The replies are used in the order they are added, so the search has to come first.
  local.script(searches);
  local.script(answers);
  Settings s;
  s.provider = chat::Provider::local;
  s.model = "yerel";
  s.local_url = local.base() + "/v1";
  save(s);
  auto r = h_->invoke("setup_test", {{"onEvent", h_->channel()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(verified(), chat::Provider::local);
  std::vector<std::string> methods;
  {
    auto l = vendor_.lock();
    for (const auto& m : vendor_.mcp_messages) methods.push_back(m.value("method", ""));
  }
  // Two connections are opened: one to check the research server and one for the provider's own
  // tool calls.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "initialize"), 2);
  EXPECT_EQ(methods.back(), "tools/call");
  // The connection shared by the chats is still empty, so the setup test did not leave its own
  // behind there.
  EXPECT_FALSE(*h_->state().research.lock());

  // Text alone is no search.
  local.script(answers);
  r = h_->invoke("setup_test", {{"onEvent", h_->channel()}});
  EXPECT_TRUE(r.error_text().starts_with("Yapay zekâ cevap verdi ama Vadri Zelvo'da arama yapmadı.")) << r.error_text();
}

}  // namespace
}  // namespace zelvo::app
