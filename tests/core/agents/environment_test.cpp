// Before an agent runs: readiness, the working folder and the permission
// files merged into the agents' own user settings, on a private home folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

#include "agents/environment.h"
#include "agents/invocation.h"
#include "base/clock.h"
#include "base/folders.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"
#include "core/clients/python_json.h"
#include "fakes/test_env.h"

namespace zelvo::agents {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::python_compact;
using testing::put;
using testing::slurp;

// Checks the steps before an agent starts: finding its program and connection, passing PATH to the
// child, rewriting the workspace files, and merging permission entries into user settings. The
// fixture gives every test a private home, a PATH of one empty folder and a clock stopped at this
// second, so lookups and backup names can be foretold. The permission tests build up: first the
// merge on single files, then the same through links, then the entries worked out from the metin
// and ocr folders and granted through the real user paths. Those two folder values outlive a test
// and are reset in TearDown.
constexpr long long kNow = 1'700'000'000;

// Whole seconds, or -1 when stat fails, so a file that has gone cannot pass for one still stamped
// 1000.
long long mtime_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtime);
}

// {"permissions":{"allow":[...]}} written compactly.
std::string allow_file(const std::vector<std::string>& allow) {
  return dump_json(Json{{"permissions", Json{{"allow", allow}}}});
}

// Narrows PATH to bin_, which starts empty, so a test decides which programs exist by putting
// files there. The fixed system folders stay in the search whatever PATH says, which is why
// system_has exists.
class Environment : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const char* p = std::getenv("PATH");
    path_ = p ? std::optional<std::string>(p) : std::nullopt;
    bin_ = root() / "bin";
    fs::create_directories(bin_);
    ::setenv("PATH", bin_.c_str(), 1);
    // Backup file names end in the clock's seconds, so a fixed clock lets the tests spell them
    // out.
    set_clock(std::make_shared<testing::FixedClock>(kNow));
  }
  void TearDown() override {
    // Done here rather than at the end of a test, so the values are cleared even when an ASSERT
    // leaves the test early.
    metin_dir_value().reset_for_testing();
    ocr_dir_value().reset_for_testing();
    if (path_) ::setenv("PATH", path_->c_str(), 1);
    else ::unsetenv("PATH");
    TempHome::TearDown();
  }
  // Skips when the machine itself has the program in a system folder.
  bool system_has(AgentKind kind) {
    // The same three folders that cli_search_path appends after the home folders; keep the two
    // lists in step, or an installed program breaks the "missing" check.
    for (const char* d : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"})
      if (fs::exists(fs::path(d) / std::string(agent_program(kind)))) return true;
    return false;
  }
  fs::path support() { return *app_support_dir(); }

  fs::path bin_;
  std::optional<std::string> path_;
};

// Takes one agent through three states in turn: no program, program without connection, both
// present. With neither there, the message must be about the program.
TEST_F(Environment, ReadinessNamesTheMissingProgramBeforeTheMissingConnection) {
  struct Case {
    AgentKind kind;
    const char* config;  // the agent's own AI-client file, under the home folder
    const char* content;
    // Null in this field or the next means that only the common phrase is checked, not the full
    // sentence.
    const char* missing;
    const char* unconnected;
  };
  const Case cases[] = {
      {AgentKind::claude_code, ".claude.json", R"({"mcpServers":{"zelvo":{}}})",
       "Claude Code bu bilgisayarda bulunamadı (`claude` komutu). Nasıl kurulacağı Ayarlar ekranında, sağlayıcıyı "
       "seçtiğinizde adım adım anlatılıyor.",
       "Claude Code Vadri Zelvo'ya bağlı değil. Ayarlar › Yapay zekâ bağla sekmesinde Claude Code satırındaki «Bağla» "
       "düğmesine basın, sonra yeniden deneyin."},
      {AgentKind::cursor, ".cursor/mcp.json", R"({"mcpServers":{"zelvo":{}}})",
       "Cursor (cursor-agent) bu bilgisayarda bulunamadı (`cursor-agent` komutu). Nasıl kurulacağı Ayarlar ekranında, "
       "sağlayıcıyı seçtiğinizde adım adım anlatılıyor.",
       "Cursor (cursor-agent) Vadri Zelvo'ya bağlı değil. Ayarlar › Yapay zekâ bağla sekmesinde Cursor satırındaki "
       "«Bağla» düğmesine basın, sonra yeniden deneyin."},
      {AgentKind::gemini_cli, ".gemini/settings.json", R"({"mcpServers":{"zelvo":{}}})", nullptr, nullptr},
      {AgentKind::open_code, ".config/opencode/opencode.json", R"({"mcp":{"zelvo":{}}})", nullptr, nullptr},
      {AgentKind::antigravity, ".gemini/config/mcp_config.json", R"({"mcpServers":{"zelvo":{}}})",
       "Antigravity CLI bu bilgisayarda bulunamadı (`agy` komutu). Nasıl kurulacağı Ayarlar ekranında, sağlayıcıyı "
       "seçtiğinizde adım adım anlatılıyor.",
       "Antigravity CLI Vadri Zelvo'ya bağlı değil. Ayarlar › Yapay zekâ bağla sekmesinde Antigravity satırındaki "
       "«Bağla» düğmesine basın, sonra yeniden deneyin."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(agent_program(c.kind)));
    // Leaves out this agent alone; the others are still checked.
    if (system_has(c.kind)) continue;
    auto none = check_cli_ready(c.kind);
    ASSERT_FALSE(none);
    if (c.missing) {
      EXPECT_EQ(none.error(), c.missing);
    }
    EXPECT_TRUE(none.error().find("bulunamadı") != std::string::npos);

    const fs::path program = bin_ / std::string(agent_program(c.kind));
    // A plain file with the right name in a PATH folder is enough to count as the program, so the
    // next failure must be about the connection.
    put(program, "#!/bin/sh\n");
    auto unconnected = check_cli_ready(c.kind);
    ASSERT_FALSE(unconnected);
    if (c.unconnected) {
      EXPECT_EQ(unconnected.error(), c.unconnected);
    }
    EXPECT_TRUE(unconnected.error().find("bağlı değil") != std::string::npos);

    // An empty object under the "zelvo" key already counts as connected; only now may the third
    // call succeed.
    put(home() / c.config, c.content);
    auto ready = check_cli_ready(c.kind);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(ready->program.path, program);
    EXPECT_TRUE(ready->program.leading_args.empty());
    // The caller gets the same PATH text that the search yields, ready to be handed to the child.
    EXPECT_EQ(ready->path_value, cli_search_path()->path_value);
  }
}

TEST_F(Environment, CommandPathReachesTheChild) {
  ProcessOptions command;
  // The shell is given by its full path because PATH is about to be replaced, and printf adds no
  // newline, so the output can be compared exactly.
  command.argv = {"/bin/sh", "-c", "printf %s \"$PATH\""};
  set_command_path(command, "/bir:/iki");
  auto out = run_and_capture(command);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "/bir:/iki");

  // Now the command carries its own environment map; the PATH in it must be replaced, or the child
  // would still print "/eski".
  command.env = std::map<std::string, std::string>{{"PATH", "/eski"}, {"HOME", home().string()}};
  set_command_path(command, "/yeni");
  out = run_and_capture(command);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "/yeni");
}

TEST_F(Environment, WorkspaceFilesAreRewrittenByteForByte) {
  const fs::path cursor = support() / "agent-workspace/.cursor/cli.json";
  // These workspace files belong to the application, so old content is replaced outright, not
  // merged as in the user's settings.
  put(cursor, "eski içerik, daha uzun bir metin");
  auto dir = prepare_agent_workspace();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, support() / "agent-workspace");
  // The raw string needs the "json" delimiter, because the text itself contains a closing
  // parenthesis followed by a quote, which would end a plain one.
  EXPECT_EQ(slurp(cursor),
            R"json({"permissions":{"allow":["Mcp(zelvo:*)","Read(**)","WebFetch(*)"],"deny":["Shell(*)","Write(**)"]}})json");
  EXPECT_EQ(slurp(*dir / ".claude/settings.json"), R"json({"permissions":{"allow":["mcp__zelvo","WebSearch","WebFetch"]}})json");
  EXPECT_EQ(names_in(*dir), (std::vector<std::string>{".claude", ".cursor"}));
  EXPECT_EQ(names_in(*dir / ".cursor"), (std::vector<std::string>{"cli.json"}));

  // A file where a folder must go: the preparation fails with its sentence.
  fs::remove_all(*dir / ".claude");
  put(*dir / ".claude", "x");
  auto broken = prepare_agent_workspace();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Çalışma klasörü hazırlanamadı: ")) << broken.error();
}

TEST_F(Environment, PermissionFileMerge) {
  // Two entries, so that the cases can have none, one or both of them present beforehand.
  const std::vector<std::string> entries{"Mcp(zelvo:*)", "Read(/d/**)"};
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::optional<std::string> after;   // python's compact reading; nullopt: left byte for byte
  };
  const Case cases[] = {
      {"absent", std::nullopt, R"j({"permissions":{"allow":["Mcp(zelvo:*)","Read(/d/**)"]}})j"},
      {"all present", R"j({"permissions": {"allow": ["Read(/d/**)", "x", "Mcp(zelvo:*)"]}})j", std::nullopt},
      {"others kept", R"j({"z": 1, "permissions": {"deny": ["Shell(*)"], "allow": ["eski", 3, "Read(/d/**)"]}, "y": []})j",
       R"j({"z":1,"permissions":{"deny":["Shell(*)"],"allow":["eski",3,"Read(/d/**)","Mcp(zelvo:*)"]},"y":[]})j"},
      {"no permissions", R"j({"k": true})j", R"j({"k":true,"permissions":{"allow":["Mcp(zelvo:*)","Read(/d/**)"]}})j"},
      {"no allow", R"j({"permissions": {"deny": []}})j",
       R"j({"permissions":{"deny":[],"allow":["Mcp(zelvo:*)","Read(/d/**)"]}})j"},
      {"array", "[1]", std::nullopt},
      {"string", R"j("metin")j", std::nullopt},
      {"permissions array", R"j({"permissions": []})j", std::nullopt},
      {"allow object", R"j({"permissions": {"allow": {}}})j", std::nullopt},
      {"allow string", R"j({"permissions": {"allow": "Read(**)"}})j", std::nullopt},
      {"not json", "{bozuk", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the "absent" case nobody has made this folder, so the write itself must create the
    // missing parents.
    const fs::path dir = root() / "perm" / c.name / "alt";
    const fs::path file = dir / "settings.json";
    if (c.before) {
      put(file, *c.before);
      // A time far in the past, so that any later write to the file shows.
      set_modified_time(file, 1000);
    }
    auto done = write_agent_permissions(file, entries);
    ASSERT_TRUE(done) << done.error();
    // Each case without an "after" has a "before", so the dereference below always has a value.
    if (!c.after) {
      EXPECT_EQ(slurp(file), *c.before);
      // Catches a rewrite with the same bytes, which the content check alone would miss.
      EXPECT_EQ(mtime_of(file), 1000);
      EXPECT_EQ(names_in(dir), (std::vector<std::string>{"settings.json"}));
      continue;
    }
    EXPECT_EQ(python_compact(file), *c.after);
    if (c.before) {
      // Here the name is settings.json.zelvo-backup-1700000000.
      const std::string backup = "settings.json.zelvo-backup-" + std::to_string(kNow);
      EXPECT_EQ(names_in(dir), (std::vector<std::string>{"settings.json", backup}));
      // The backup holds the user's exact bytes, with the original spacing, not a reformatted
      // copy.
      EXPECT_EQ(slurp(dir / backup), *c.before);
    } else {
      EXPECT_EQ(names_in(dir), (std::vector<std::string>{"settings.json"}));
      // Compared byte by byte because python_compact drops the layout: two-space indents and a
      // final newline. With no earlier file there is nothing to back up.
      EXPECT_EQ(slurp(file), "{\n  \"permissions\": {\n    \"allow\": [\n      \"Mcp(zelvo:*)\",\n      \"Read(/d/**)\"\n    ]\n  }\n}\n");
    }
  }

  // A folder where the file should be cannot be read: nothing happens.
  const fs::path folder = root() / "perm" / "folder" / "settings.json";
  fs::create_directories(folder);
  EXPECT_TRUE(write_agent_permissions(folder, entries));
  EXPECT_TRUE(fs::is_directory(folder));
  // Nor a FIFO, which is never opened (opening it would wait for a writer).
  const fs::path fifo = root() / "perm" / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(write_agent_permissions(fifo, entries));
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// The user's own settings kept by a dotfile manager, the folder itself a link.
TEST_F(Environment, PermissionFilesUnderLinkedFoldersAreWrittenInPlace) {
  const std::vector<std::string> entries{"Mcp(zelvo:*)"};
  const fs::path data = root() / "data";
  fs::create_directories(data / "cursor");
  // A relative link target counts from the folder holding the link, so this leads from home to
  // data/cursor beside it.
  fs::create_symlink("../data/cursor", home() / ".cursor");
  const fs::path real = data / "dotfiles" / "cli-config.json";
  put(real, R"({"permissions": {"allow": ["eski"]}})");
  const fs::path file = cursor_permissions_path(home());
  // The ".." counts from the real folder, data/cursor, and so leads to data/dotfiles. Resolving it
  // as text from home/.cursor would give home/dotfiles, which must not appear.
  fs::create_symlink("../dotfiles/cli-config.json", file);

  auto done = write_agent_permissions(file, entries);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(python_compact(real), allow_file({"eski", "Mcp(zelvo:*)"}));
  // Neither a backup nor a temporary file may be left beside the link's target.
  EXPECT_EQ(names_in(real.parent_path()), (std::vector<std::string>{"cli-config.json"}));
  EXPECT_FALSE(fs::exists(home() / "dotfiles"));

  // A link into a folder that does not exist: an error, and no folder made for it.
  const fs::path nowhere = antigravity_permissions_path(home());
  fs::create_directories(nowhere.parent_path());
  // From .gemini/antigravity-cli the target is home/yok, which does not exist; the check for
  // .gemini/yok catches a resolution that is one level off.
  fs::create_symlink("../../yok/settings.json", nowhere);
  EXPECT_FALSE(write_agent_permissions(nowhere, entries));
  EXPECT_FALSE(fs::exists(home() / "yok"));
  EXPECT_FALSE(fs::exists(home() / ".gemini" / "yok"));
  EXPECT_EQ(names_in(nowhere.parent_path()), (std::vector<std::string>{"settings.json"}));
}

TEST_F(Environment, ReadGrantsNameTheApplicationFolders) {
  const fs::path metin = support() / "metin";
  const fs::path real_ocr = root() / "gercek-ocr";
  fs::create_directories(metin);
  fs::create_directories(real_ocr);
  fs::create_directories(support());
  fs::create_symlink(real_ocr, support() / "ocr");  // the grant names the canonical folder
  metin_dir_value().set(metin);
  ocr_dir_value().set(support() / "ocr");
  // Expected paths are made canonical too, since the temporary home may itself lie under a link.
  // The messages folder below is named as support() gives it.
  const std::string m = fs::canonical(metin).string();
  const std::string o = fs::canonical(real_ocr).string();
  const std::string messages = (support() / "cursor-messages").string();

  // The flag governs only the metin and ocr folders; reading the messages folder is granted either
  // way.
  EXPECT_EQ(agent_permission_entries(AgentKind::cursor, false),
            (std::vector<std::string>{"Mcp(zelvo:*)", "Read(" + messages + "/**)"}));
  EXPECT_EQ(agent_permission_entries(AgentKind::cursor, true),
            (std::vector<std::string>{"Mcp(zelvo:*)", "Read(" + m + "/**)", "Read(" + o + "/**)", "Read(" + messages + "/**)"}));
  EXPECT_EQ(agent_permission_entries(AgentKind::antigravity, false), (std::vector<std::string>{"mcp(zelvo/*)"}));
  EXPECT_EQ(agent_permission_entries(AgentKind::antigravity, true),
            (std::vector<std::string>{"mcp(zelvo/*)", "read_file(" + m + ")", "read_file(" + o + ")"}));
  EXPECT_TRUE(agent_permission_entries(AgentKind::claude_code, true).empty());

  // Through the user files: the first grant adds, the second finds them all and writes nothing.
  grant_cli_read_access(AgentKind::cursor, false);
  const fs::path cursor = home() / ".cursor/cli-config.json";
  EXPECT_EQ(python_compact(cursor), allow_file({"Mcp(zelvo:*)", "Read(" + messages + "/**)"}));
  grant_cli_read_access(AgentKind::cursor, true);
  // The order differs from the entry list above: messages was already in the file from the first
  // grant, and new entries go to the end.
  EXPECT_EQ(python_compact(cursor), allow_file({"Mcp(zelvo:*)", "Read(" + messages + "/**)", "Read(" + m + "/**)",
                                                "Read(" + o + "/**)"}));
  set_modified_time(cursor, 1000);
  grant_cli_read_access(AgentKind::cursor, true);
  EXPECT_EQ(mtime_of(cursor), 1000);
  // The first grant made a new file and so no backup, the second made one, and the third wrote
  // nothing.
  EXPECT_EQ(names_in(cursor.parent_path()).size(), 2u);  // the file and one backup

  grant_cli_read_access(AgentKind::antigravity, true);
  EXPECT_EQ(python_compact(home() / ".gemini/antigravity-cli/settings.json"),
            allow_file({"mcp(zelvo/*)", "read_file(" + m + ")", "read_file(" + o + ")"}));
  // This agent has no user file to merge into, so the folder listings below must show nothing new.
  grant_cli_read_access(AgentKind::gemini_cli, true);
  EXPECT_EQ(names_in(home()), (std::vector<std::string>{".cursor", ".gemini", ".local"}));
  EXPECT_EQ(names_in(home() / ".gemini"), (std::vector<std::string>{"antigravity-cli"}));
}

TEST_F(Environment, AFolderThatCannotBeResolvedEndsTheList) {
  metin_dir_value().set(support() / "metin");  // never created
  const fs::path ocr = support() / "ocr";
  fs::create_directories(ocr);
  ocr_dir_value().set(ocr);
  // The ocr folder exists and is set, yet it is missing here: metin comes first, cannot be
  // resolved and stops the list there.
  EXPECT_EQ(agent_permission_entries(AgentKind::antigravity, true), (std::vector<std::string>{"mcp(zelvo/*)"}));
  // A folder that is not set is skipped instead.
  metin_dir_value().reset_for_testing();
  EXPECT_EQ(agent_permission_entries(AgentKind::antigravity, true),
            (std::vector<std::string>{"mcp(zelvo/*)", "read_file(" + fs::canonical(ocr).string() + ")"}));
}

}  // namespace
}  // namespace zelvo::agents
