// The agents' programs and where they are looked for.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agents/agents.h"
#include "base/folders.h"
#include "fakes/test_env.h"

namespace zelvo::agents {
namespace {

namespace fs = std::filesystem;
using testing::put;

// Pins the tables that map agents to programs and providers, then the folder list that
// cli_search_path builds and the way find_cli walks it. The tests here change PATH, and one also
// changes HOME, so the fixture keeps the caller's PATH and puts it back after each test. Control
// runs one way: set the variables, build the list, then hand its folders, or a hand-made list, to
// find_cli. The environment is read anew at each call, so a variable must be set before the call
// that should see it.
class SearchPath : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const char* p = std::getenv("PATH");
    // Copied at once, because a later setenv may invalidate the pointer from getenv; nullopt keeps
    // an unset PATH apart from an empty one.
    path_ = p ? std::optional<std::string>(p) : std::nullopt;
  }
  void TearDown() override {
    if (path_) ::setenv("PATH", path_->c_str(), 1);
    else ::unsetenv("PATH");
    TempHome::TearDown();
  }
  std::optional<std::string> path_;
};

TEST(AgentKinds, ProgramsAndProvidersInOrder) {
  std::vector<std::string> programs, providers;
  for (AgentKind k : all_agent_kinds) {
    programs.emplace_back(agent_program(k));
    providers.emplace_back(agent_info(k).provider_id);
  }
  // Order counts in this comparison, so moving an entry in all_agent_kinds fails here too.
  EXPECT_EQ(programs, (std::vector<std::string>{"claude", "cursor-agent", "gemini", "opencode", "agy"}));
  EXPECT_EQ(providers, (std::vector<std::string>{"claude_code", "cursor", "gemini_cli", "open_code", "antigravity"}));
  EXPECT_EQ(agent_kind_for_provider("antigravity"), AgentKind::antigravity);
  EXPECT_EQ(agent_kind_for_provider("open_code"), AgentKind::open_code);
  EXPECT_EQ(agent_kind_for_provider("anthropic"), std::nullopt);
}

TEST_F(SearchPath, FoldersInOrder) {
  ::setenv("PATH", "/a::/b", 1);
  auto p = cli_search_path();
  ASSERT_TRUE(p) << p.error();
  const std::string h = home().string();
  std::vector<fs::path> want = private_tool_path();
  // "/a::/b" splits into three entries, and the empty one between the colons keeps its place.
  for (const char* f : {"/a", "", "/b"}) want.emplace_back(f);
  for (const char* sub : {".local/bin", ".claude/local", ".opencode/bin", ".npm-global/bin", ".bun/bin", ".volta/bin"})
    want.push_back(home() / sub);
  for (const char* f : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) want.emplace_back(f);
  EXPECT_EQ(p->folders, want);
  EXPECT_TRUE(p->path_value.find("/a::/b:" + h + "/.local/bin:") != std::string::npos) << p->path_value;
  EXPECT_TRUE(p->path_value.ends_with(":/opt/homebrew/bin:/usr/local/bin:/usr/bin"));

  ::unsetenv("PATH");
  auto bare = cli_search_path();
  ASSERT_TRUE(bare);
  // The 9 are the six folders under home and the three system ones; an unset PATH adds nothing,
  // not even an empty entry.
  EXPECT_EQ(bare->folders.size(), private_tool_path().size() + 9);

  ::setenv("HOME", (root() / "ev:iki").c_str(), 1);
  // A colon inside the home path would split into two entries once joined into path_value, so an
  // error is expected instead.
  auto colon = cli_search_path();
  ASSERT_FALSE(colon);
  EXPECT_EQ(colon.error(), "path segment contains separator `:`");
  ::unsetenv("HOME");
  EXPECT_EQ(cli_search_path(), fail("Ev dizini bulunamadı."));
}

TEST_F(SearchPath, NvmNodeVersionsComeNewestFirst) {
  ::setenv("PATH", "/a", 1);
  const fs::path versions = home() / ".nvm" / "versions" / "node";
  // Versions compare as numbers: 18.10.0 comes before 18.2.0, and 9.11.2 comes last, though plain
  // text order would put it first. "system" is no version and is left out.
  for (const char* v : {"v9.11.2", "v18.2.0", "v18.10.0", "v22.1.0", "system"})
    fs::create_directories(versions / v / "bin");
  fs::create_directories(versions / "v30.0.0");  // no bin folder
  put(versions / "v18.10.0" / "bin" / "gemini", "#!/usr/bin/env node\n");
  ::chmod((versions / "v18.10.0" / "bin" / "gemini").c_str(), 0755);
  auto p = cli_search_path();
  ASSERT_TRUE(p) << p.error();
  std::vector<fs::path> nvm;
  for (const auto& f : p->folders)
    if (f.string().starts_with(versions.string())) nvm.push_back(f);
  EXPECT_EQ(nvm, (std::vector<fs::path>{versions / "v22.1.0" / "bin", versions / "v18.10.0" / "bin",
                                        versions / "v18.2.0" / "bin", versions / "v9.11.2" / "bin"}));
  const std::string newest = (versions / "v22.1.0" / "bin").string();
  EXPECT_TRUE(p->path_value.find((home() / ".volta/bin").string() + ":" + newest + ":") != std::string::npos)
      << p->path_value;
  // v22.1.0 comes first but holds no gemini, so the search must go on to v18.10.0.
  const auto gemini = find_cli(AgentKind::gemini_cli, p->folders);
  ASSERT_TRUE(gemini);
  EXPECT_EQ(gemini->path, versions / "v18.10.0" / "bin" / "gemini");
}

TEST_F(SearchPath, FirstRegularFileWins) {
  const fs::path a = root() / "a", b = root() / "b", c = root() / "c";
  fs::create_directories(a / "claude");  // a folder is not a program
  put(b / "claude", "#!/bin/sh\n");      // not executable: still found
  put(c / "claude", "#!/bin/sh\n");
  put(root() / "real-gemini", "x");
  fs::create_directories(c);
  fs::create_symlink(root() / "real-gemini", c / "gemini");
  fs::create_symlink(root() / "missing", a / "agy");  // dangling
  auto found = find_cli(AgentKind::claude_code, {a, b, c});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, b / "claude");
  EXPECT_TRUE(found->leading_args.empty());
  // The link's own path is returned, not the file it points to.
  EXPECT_EQ(find_cli(AgentKind::gemini_cli, {a, b, c})->path, c / "gemini");
  EXPECT_FALSE(find_cli(AgentKind::antigravity, {a, b, c}));
  EXPECT_FALSE(find_cli(AgentKind::cursor, {a, b, c}));
}

// Empty and relative folders count from the folder we happen to run in: a
// program there is never taken, whatever comes after it.
TEST_F(SearchPath, RelativeFoldersAreNeverSearched) {
  const fs::path work = root() / "calisma", abs = root() / "mutlak";
  put(work / "claude", "#!/bin/sh\n");
  put(work / "bin" / "claude", "#!/bin/sh\n");
  put(abs / "claude", "#!/bin/sh\n");
  const fs::path before = fs::current_path();
  fs::current_path(work);
  // A program waits in both the working folder and its bin, so any of the three relative entries
  // would match if it were tried.
  auto found = find_cli(AgentKind::claude_code, {"", ".", "bin", abs});
  auto none = find_cli(AgentKind::claude_code, {"", ".", "bin"});
  // Restored before the first ASSERT, which would leave the test early with the process still in
  // the temporary folder.
  fs::current_path(before);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, abs / "claude");
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace zelvo::agents
