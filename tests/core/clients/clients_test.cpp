// The research server's entry in other applications' MCP configurations, on a
// private home folder; files are read back whole, and by python3's json reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/folders.h"
#include "base/fs.h"
#include "clients/clients.h"
#include "core/clients/python_json.h"
#include "fakes/test_env.h"

namespace zelvo::clients {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::python_compact;
using testing::put;
using testing::slurp;

// The time the fixed clock gives in every test of the fixture. It ends the backup names, and since
// it stands still, two changes in one test fall in the same second.
constexpr long long kNow = 1'700'000'000;
constexpr const char* kUrl = "https://hizmet.example/mcp";
constexpr const char* kKey = "anahtar";

// lstat does not follow links, so tests that want the mode of a linked file must pass its target.
// The mask drops the file type and keeps the permission bits; a missing path gives 0, which no
// test expects as a mode.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

long long mtime_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtime);
}

class Clients : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const char* p = std::getenv("PATH");
    // Copied at once, since a later setenv may invalidate the pointer. The optional keeps an unset
    // PATH apart from an empty one, so that TearDown can restore either.
    path_ = p ? std::optional<std::string>(p) : std::nullopt;
    set_clock(std::make_shared<testing::FixedClock>(kNow));
    // A known umask, so the expected modes don't depend on the shell that starts the tests. It
    // belongs to the whole process, hence the old one is put back in TearDown.
    old_umask_ = ::umask(022);
    bin_ = root() / "bin";
    put(bin_ / "npx", "#!/bin/sh\n");
  }
  void TearDown() override {
    ::umask(old_umask_);
    if (path_) ::setenv("PATH", path_->c_str(), 1);
    else ::unsetenv("PATH");
    TempHome::TearDown();
  }
  // Dereferenced without a check; TenRowsOnAFreshMachine asserts that each of the ten rows has a
  // path.
  fs::path config(ClientKind kind) { return *client_config_path(kind, home()); }
  // Searching only bin_ for npx makes the Claude Desktop entry independent of what is installed on
  // the machine. The other kinds write no command and connect without npx.
  Result<void> connect(ClientKind kind) { return write_client_config(kind, config(kind), kUrl, kKey, {bin_}); }

  fs::path bin_;
  std::optional<std::string> path_;
  mode_t old_umask_ = 022;
};

TEST_F(Clients, TenRowsOnAFreshMachine) {
  const auto rows = client_statuses(home());
  // The order counts as well as the content: rows are compared by index, and rows[2] below relies
  // on cursor being third.
  const std::vector<std::pair<std::string, std::string>> want{
      {"claude_desktop", ".config/Claude/claude_desktop_config.json"},
      {"claude_code", ".claude.json"},
      {"cursor", ".cursor/mcp.json"},
      {"vs_code", ".config/Code/User/mcp.json"},
      {"windsurf", ".codeium/windsurf/mcp_config.json"},
      {"open_code", ".config/opencode/opencode.json"},
      {"cline", ".config/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json"},
      {"gemini_cli", ".gemini/settings.json"},
      {"antigravity", ".gemini/config/mcp_config.json"},
      {"lm_studio", ".lmstudio/mcp.json"},
  };
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, want[i].first);
    ASSERT_TRUE(rows[i].path);
    EXPECT_EQ(*rows[i].path, home() / want[i].second);
    EXPECT_FALSE(rows[i].installed) << rows[i].id;
    EXPECT_FALSE(rows[i].connected) << rows[i].id;
  }
  std::vector<std::string> labels;
  for (const auto& r : rows) labels.push_back(r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Claude Desktop", "Claude Code", "Cursor", "VS Code (Copilot)", "Windsurf",
                                              "OpenCode", "Cline (VS Code)", "Gemini CLI", "Antigravity", "LM Studio"}));
  EXPECT_EQ(dump_json(client_status_json(rows[2])),
            R"({"id":"cursor","label":"Cursor","path":")" + (home() / ".cursor/mcp.json").string() +
                R"(","installed":false,"connected":false})");
  // Asking for the statuses must not create any application's folder, or the next listing would
  // show that application as installed.
  EXPECT_TRUE(fs::is_empty(home()));
}

TEST_F(Clients, XdgConfigHomeMovesTheConfigFolderApplications) {
  const fs::path xdg = root() / "xdg";
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  // The path is worked out anew at each call, so a change of the variable shows at once. Only the
  // kinds kept under .config move; cursor has its own folder directly in the home.
  EXPECT_EQ(config(ClientKind::vs_code), xdg / "Code/User/mcp.json");
  EXPECT_EQ(config(ClientKind::claude_desktop), xdg / "Claude/claude_desktop_config.json");
  EXPECT_EQ(config(ClientKind::cursor), home() / ".cursor/mcp.json");
  ::setenv("XDG_CONFIG_HOME", "relative/xdg", 1);  // not absolute: ignored
  EXPECT_EQ(config(ClientKind::vs_code), home() / ".config/Code/User/mcp.json");
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Clients, InstalledAndConnectedRows) {
  fs::create_directories(home() / ".cursor");
  // Antigravity's file would be .gemini/config/mcp_config.json. With a plain file in place of its
  // folder, the application must not count as installed.
  put(home() / ".gemini" / "config", "a file, not a folder");
  struct Case {
    const char* content;
    bool connected;
  };
  // What counts is the key "zelvo" inside an object under the kind's own servers key. Its value is
  // not looked at, so null is enough, while a "zelvo" under "servers", in an array or in text that
  // does not parse is not. A trailing comma makes the sixth case invalid.
  const Case cases[] = {
      {R"({"mcpServers":{"zelvo":null}})", true},
      {R"({"mcpServers":{"zelvo":{"url":"x"}},"other":1})", true},
      {R"({"servers":{"zelvo":{}}})", false},
      {R"({"mcpServers":["zelvo"]})", false},
      {R"(["zelvo"])", false},
      {R"({"mcpServers":{"zelvo":{}},})", false},
      {"   \n", false},
  };
  for (const auto& c : cases) {
    put(config(ClientKind::cursor), c.content);
    const auto row = client_status(ClientKind::cursor, home());
    // The folder alone decides this, so it stays true even when the file in it can't be parsed.
    EXPECT_TRUE(row.installed);
    EXPECT_EQ(row.connected, c.connected) << c.content;
  }
  EXPECT_FALSE(client_status(ClientKind::antigravity, home()).installed);
}

TEST_F(Clients, EntryShapesUnderTheirServersKeys) {
  const std::string auth = R"("headers":{"Authorization":"Bearer anahtar"})";
  // The quotes are part of the string, since it is spliced into the expected JSON as it is.
  const std::string u = std::string(R"("https://hizmet.example/mcp")");
  struct Case {
    ClientKind kind;
    std::string file;
  };
  // The kinds differ in the servers key (mcpServers, servers or mcp), in the name of the address
  // field (url, serverUrl or httpUrl) and in extra fields. Claude Desktop is the odd one: it gets
  // a command to run, and the bearer value goes through the environment, so the arguments hold
  // only the ${ZELVO_AUTH} reference.
  const Case cases[] = {
      {ClientKind::claude_desktop,
       R"({"mcpServers":{"zelvo":{"command":")" + (bin_ / "npx").string() +
           R"(","args":["-y","mcp-remote@0.15.1",)" + u +
           R"(,"--header","Authorization:${ZELVO_AUTH}"],"env":{"ZELVO_AUTH":"Bearer anahtar"}}}})"},
      {ClientKind::claude_code, R"({"mcpServers":{"zelvo":{"type":"http","url":)" + u + "," + auth + "}}}"},
      {ClientKind::cursor, R"({"mcpServers":{"zelvo":{"url":)" + u + "," + auth + "}}}"},
      {ClientKind::vs_code, R"({"servers":{"zelvo":{"type":"http","url":)" + u + "," + auth + "}}}"},
      {ClientKind::windsurf, R"({"mcpServers":{"zelvo":{"serverUrl":)" + u + "," + auth + "}}}"},
      {ClientKind::open_code, R"({"mcp":{"zelvo":{"type":"remote","url":)" + u + R"(,"enabled":true,)" + auth + "}}}"},
      {ClientKind::cline,
       R"({"mcpServers":{"zelvo":{"type":"streamableHttp","url":)" + u + "," + auth + R"(,"disabled":false}}})"},
      {ClientKind::gemini_cli, R"({"mcpServers":{"zelvo":{"httpUrl":)" + u + "," + auth + R"(,"trust":true}}})"},
      {ClientKind::antigravity, R"({"mcpServers":{"zelvo":{"serverUrl":)" + u + "," + auth + "}}}"},
      {ClientKind::lm_studio, R"({"mcpServers":{"zelvo":{"url":)" + u + "," + auth + "}}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(client_id(c.kind)));
    ASSERT_TRUE(connect(c.kind));
    // Compared as text, so the order of the keys is checked too, not only their values.
    EXPECT_EQ(python_compact(config(c.kind)), c.file);
    EXPECT_TRUE(client_status(c.kind, home()).connected);
  }
  // Pretty, two-space indent, one line feed at the end.
  EXPECT_EQ(slurp(config(ClientKind::cursor)),
            "{\n  \"mcpServers\": {\n    \"zelvo\": {\n      \"url\": \"https://hizmet.example/mcp\",\n      \"headers\": "
            "{\n        \"Authorization\": \"Bearer anahtar\"\n      }\n    }\n  }\n}\n");
}

TEST_F(Clients, OtherKeysKeptAndTheEntryReplacedInItsPlace) {
  put(config(ClientKind::cursor),
      R"({"b": 1, "mcpServers": {"first": {"url": "x"}, "zelvo": {"url": "eski"}, "last": {}}, "a": [1, "ş"]})");
  ASSERT_TRUE(connect(ClientKind::cursor));
  // The whole old entry is replaced, not merged, and stays between "first" and "last". Key order
  // survives the round trip, and "ş" is written as itself rather than as an escape.
  EXPECT_EQ(slurp(config(ClientKind::cursor)), R"({
  "b": 1,
  "mcpServers": {
    "first": {
      "url": "x"
    },
    "zelvo": {
      "url": "https://hizmet.example/mcp",
      "headers": {
        "Authorization": "Bearer anahtar"
      }
    },
    "last": {}
  },
  "a": [
    1,
    "ş"
  ]
}
)");

  // No servers key yet, or one holding null: it goes last, as an object.
  put(config(ClientKind::open_code), R"({"$schema": "https://opencode.ai/config.json", "mcp": null, "theme": "x"})");
  ASSERT_TRUE(connect(ClientKind::open_code));
  // A key that holds null gets its object where it stands: "mcp" remains between "$schema" and
  // "theme". Only a key that is absent, as "servers" in the next case, is added at the end.
  EXPECT_EQ(python_compact(config(ClientKind::open_code)),
            R"({"$schema":"https://opencode.ai/config.json","mcp":{"zelvo":{"type":"remote",)"
            R"("url":"https://hizmet.example/mcp","enabled":true,"headers":{"Authorization":"Bearer anahtar"}}},)"
            R"("theme":"x"})");
  put(config(ClientKind::vs_code), R"({"inputs": []})");
  ASSERT_TRUE(connect(ClientKind::vs_code));
  EXPECT_TRUE(python_compact(config(ClientKind::vs_code)).starts_with(R"({"inputs":[],"servers":{"zelvo":)"));
}

TEST_F(Clients, EachChangeBacksUpOnceAndNeverOverwritesABackup) {
  const fs::path file = config(ClientKind::cursor);
  const fs::path dir = file.parent_path();
  ASSERT_TRUE(connect(ClientKind::cursor));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"mcp.json"}));  // nothing to back up yet
  const std::string first = slurp(file);

  // An empty folder list is no obstacle here, since a cursor entry names no command and npx is not
  // needed.
  ASSERT_TRUE(write_client_config(ClientKind::cursor, file, "https://yeni.example/mcp", kKey, {}));
  const std::string backup = "mcp.json.zelvo-backup-" + std::to_string(kNow);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"mcp.json", backup}));
  EXPECT_EQ(slurp(dir / backup), first);
  // The copy holds the key that the first connect wrote, so it must be as private as the file
  // itself.
  EXPECT_EQ(mode_of(dir / backup), 0600u);

  // Within the same second: a counter, and the earlier copy stays as it was.
  const std::string second = slurp(file);
  // Removing is a change like any other and makes its own backup. The clock has not moved, so the
  // plain name is taken and the copy gets "-1".
  ASSERT_TRUE(remove_client_entry(ClientKind::cursor, file));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"mcp.json", backup, backup + "-1"}));
  EXPECT_EQ(slurp(dir / backup), first);
  EXPECT_EQ(slurp(dir / (backup + "-1")), second);
  EXPECT_EQ(slurp(file), "{\n  \"mcpServers\": {}\n}\n");  // the servers object stays, empty
}

TEST_F(Clients, BackupNamesTakenByOthersAreSkipped) {
  const fs::path file = config(ClientKind::cursor);
  put(file, R"({"mine": true})");
  const std::string base = file.string() + ".zelvo-backup-" + std::to_string(kNow);
  put(base, "the user's own copy");
  const fs::path elsewhere = root() / "elsewhere";
  put(elsewhere, "untouched");
  fs::create_symlink(elsewhere, base + "-1");  // a planted link is never written through

  // The plain name is taken by a file and "-1" by a link, so the first free name is "-2".
  auto made = backup_client_config(file);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(*made);
  EXPECT_EQ(**made, fs::path(base + "-2"));
  EXPECT_EQ(slurp(base), "the user's own copy");
  EXPECT_EQ(slurp(elsewhere), "untouched");
  EXPECT_EQ(slurp(**made), R"({"mine": true})");

  auto none = backup_client_config(home() / "yok.json");
  // Two levels of answer: the outer one says whether it failed, the inner one whether there was
  // anything to copy. A missing file is a success with no backup path.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(Clients, DisconnectWithoutAnEntryChangesNothing) {
  // Contents that connecting refuses, such as an array or a string under mcpServers, are no error
  // here: they hold no entry, so there is nothing to remove.
  const char* contents[] = {R"({"mcpServers": {"other": {}}})", R"({"mcpServers": "x"})", "[1]", R"({"a": 1})"};
  const fs::path file = config(ClientKind::cursor);
  for (const char* content : contents) {
    put(file, content);
    // An old time set by hand, so that even a rewrite with the same bytes would show.
    set_modified_time(file, 1000);
    ASSERT_TRUE(remove_client_entry(ClientKind::cursor, file)) << content;
    EXPECT_EQ(slurp(file), content);
    EXPECT_EQ(mtime_of(file), 1000);
    EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{"mcp.json"}));
  }
  // No file at all: nothing is created.
  ASSERT_TRUE(remove_client_entry(ClientKind::lm_studio, config(ClientKind::lm_studio)));
  EXPECT_FALSE(fs::exists(home() / ".lmstudio"));

  // With an entry: only it goes, the others keep their order.
  put(file, R"({"mcpServers": {"a": 1, "zelvo": {}, "b": 2}, "z": 0})");
  ASSERT_TRUE(remove_client_entry(ClientKind::cursor, file));
  EXPECT_EQ(python_compact(file), R"({"mcpServers":{"a":1,"b":2},"z":0})");
}

TEST_F(Clients, InvalidFilesGiveTheirSentencesAndStayAsTheyWere) {
  struct Case {
    ClientKind kind;
    const char* content;
    std::string error;  // a trailing "…" means "starts with"
  };
  const std::string cursor = config(ClientKind::cursor).string();
  // The first three cases parse but are no object. The next two count as invalid JSON, a repeated
  // key included, and their sentence begins with the file's path. In the last three the servers
  // value has the wrong type, and the sentence names the key of that kind.
  const Case cases[] = {
      {ClientKind::cursor, "[1, 2]", "Yapılandırma dosyası bir JSON nesnesi değil."},
      {ClientKind::cursor, "42", "Yapılandırma dosyası bir JSON nesnesi değil."},
      {ClientKind::cursor, R"("metin")", "Yapılandırma dosyası bir JSON nesnesi değil."},
      {ClientKind::cursor, R"({"mcpServers": {},})", cursor + " okunamadı (geçerli JSON değil): …"},
      {ClientKind::cursor, R"({"a": 1, "a": 2})", cursor + " okunamadı (geçerli JSON değil): …"},
      {ClientKind::cursor, R"({"mcpServers": [1]})", "`mcpServers` alanı bir JSON nesnesi değil."},
      {ClientKind::open_code, R"({"mcp": "x"})", "`mcp` alanı bir JSON nesnesi değil."},
      {ClientKind::vs_code, R"({"servers": false})", "`servers` alanı bir JSON nesnesi değil."},
  };
  for (const auto& c : cases) {
    const fs::path file = config(c.kind);
    put(file, c.content);
    auto done = connect(c.kind);
    ASSERT_FALSE(done) << c.content;
    if (c.error.ends_with("…")) {
      // "…" takes three bytes in UTF-8, so cutting 3 from the size removes exactly that mark and
      // leaves the prefix to compare. The parser's own words after it are not pinned.
      EXPECT_TRUE(done.error().starts_with(c.error.substr(0, c.error.size() - 3))) << done.error();
    } else {
      EXPECT_EQ(done.error(), c.error);
    }
    EXPECT_EQ(slurp(file), c.content);
    // The refusal must come before the backup is made, otherwise each failed attempt would leave
    // another copy in the folder.
    EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{file.filename().string()}));
    EXPECT_FALSE(client_status(c.kind, home()).connected);
  }

  // A folder where the file should be.
  fs::remove(config(ClientKind::cursor));
  fs::create_directories(config(ClientKind::cursor));
  auto dir = connect(ClientKind::cursor);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), cursor + " okunamadı: normal bir dosya değil");

  // An empty or blank file counts as an empty object.
  put(config(ClientKind::lm_studio), " \n\t");
  // Whitespace alone is accepted as a file with no settings yet, so connecting fills it, although
  // a status taken before would have said not connected.
  ASSERT_TRUE(connect(ClientKind::lm_studio));
  EXPECT_TRUE(client_status(ClientKind::lm_studio, home()).connected);
}

TEST_F(Clients, ClaudeDesktopFindsNpxOnPathOrExplains) {
  const fs::path first = root() / "first";
  fs::create_directories(first / "npx");  // a folder named npx is no program
  const fs::path later = root() / "later";
  put(later / "npx", "#!/bin/sh\n");
  ::setenv("PATH", (first.string() + "::" + later.string()).c_str(), 1);
  // The empty piece between the two colons is dropped and three fixed folders follow those of
  // PATH. The first folder is listed although it holds no usable npx: the list is made from names,
  // and the search looks inside later.
  EXPECT_EQ(npx_search_folders(), (std::vector<fs::path>{first, later, "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}));

  const fs::path file = config(ClientKind::claude_desktop);
  // With no folder list given, PATH decides. The search passes over the folder named npx in the
  // first place and takes the file in the later one.
  ASSERT_TRUE(write_client_config(ClientKind::claude_desktop, file, kUrl, kKey));
  auto written = read_client_config(file);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["mcpServers"]["zelvo"]["command"], (later / "npx").string());

  // Nowhere to be found: the sentence, and nothing read or written.
  fs::remove_all(home() / ".config");
  // The given list replaces the default one, so an npx elsewhere on the machine can't make this
  // pass. One folder holds only a directory named npx, the other does not exist.
  auto missing = write_client_config(ClientKind::claude_desktop, file, kUrl, kKey, {first, root() / "none"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Claude Desktop'a dosya yoluyla bağlanmak için Node.js gerekir (nodejs.org). Kurmak istemiyorsanız Claude "
            "Desktop'ta Ayarlar › Bağlayıcılar › Özel bağlayıcı ekle'yi seçip https://hizmet.example/mcp adresini girin "
            "ve Vadri Zelvo hesabınızla izin verin.");
  // The lookup of npx comes before anything is written, so the folder removed above is not made
  // again.
  EXPECT_FALSE(fs::exists(home() / ".config"));
}

// Claude Desktop runs the command from a working folder of its own: a folder
// named relative to ours would lead it elsewhere.
TEST_F(Clients, RelativePathFoldersNeverGiveTheCommand) {
  // The working folder belongs to the whole process, so later tests would run in a removed folder
  // if it were not put back.
  const fs::path cwd = fs::current_path();
  fs::current_path(root());  // "bin" and "." now hold an npx for this process
  put(root() / "npx", "#!/bin/sh\n");
  const fs::path later = root() / "later";
  put(later / "npx", "#!/bin/sh\n");
  const std::vector<fs::path> system{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};

  ::setenv("PATH", ("bin:.:" + later.string()).c_str(), 1);
  auto folders = npx_search_folders();
  std::vector<fs::path> expected{later};
  expected.insert(expected.end(), system.begin(), system.end());
  EXPECT_EQ(folders, expected);
  const fs::path file = config(ClientKind::claude_desktop);
  // Only stored here and asserted further down, after the working folder is restored.
  auto written = write_client_config(ClientKind::claude_desktop, file, kUrl, kKey);
  ::setenv("PATH", "bin:.", 1);
  EXPECT_EQ(npx_search_folders(), system);
  // Only relative folders given: npx counts as not found.
  auto missing_desktop =
      write_client_config(ClientKind::claude_desktop, file, kUrl, kKey, {"bin", ".", "../" + root().filename().string()});
  // Must stay ahead of the ASSERT lines: a failing ASSERT leaves the test at once and would skip
  // it.
  fs::current_path(cwd);

  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ((*read_client_config(file))["mcpServers"]["zelvo"]["command"], (later / "npx").string());
  // Each given folder does hold an npx as seen from root(), "../" plus root()'s own name included,
  // since that leads back to root(). They are refused for being relative, not for being empty.
  ASSERT_FALSE(missing_desktop);
  EXPECT_TRUE(missing_desktop.error().starts_with("Claude Desktop'a dosya yoluyla bağlanmak için Node.js gerekir"))
      << missing_desktop.error();
  // The refused call leaves the entry of the earlier, successful one in place.
  EXPECT_EQ((*read_client_config(file))["mcpServers"]["zelvo"]["command"], (later / "npx").string());
}

TEST_F(Clients, ModesAreKeptAndNewFilesAreUserOnly) {
  const fs::path fresh = config(ClientKind::cursor);
  ASSERT_TRUE(connect(ClientKind::cursor));
  // Under umask 022 a file made the usual way would be 0644, so 0600 has to be asked for when the
  // file is created.
  EXPECT_EQ(mode_of(fresh), 0600u);

  // A file that receives the key keeps only its owner's bits, whatever the
  // umask; one the key leaves keeps its bits exactly.
  const fs::path shared = config(ClientKind::claude_code);
  put(shared, R"({"numStartups": 3})");
  fs::permissions(shared, static_cast<fs::perms>(0644));
  ::umask(077);
  ASSERT_TRUE(connect(ClientKind::claude_code));
  EXPECT_EQ(mode_of(shared), 0600u);
  fs::permissions(shared, static_cast<fs::perms>(0640));
  ASSERT_TRUE(remove_client_entry(ClientKind::claude_code, shared));
  // A file created under umask 077 gets no group bits, so 0640 here means that the old mode was
  // set explicitly and not left to the umask.
  EXPECT_EQ(mode_of(shared), 0640u);
  for (const auto& name : names_in(home()))
    if (name.starts_with(".claude.json.zelvo-backup-")) {
      // Backups don't take over the mode of the original: one was copied from a 0644 file and the
      // other from a 0640 one.
      EXPECT_EQ(mode_of(home() / name), 0600u) << name;
    }
  // No temporary file is left beside it.
  EXPECT_EQ(names_in(home()).size(), 4u);  // .claude.json, two backups, .cursor
}

// The key never stays readable by others: a file shared with the group or
// the world, directly or through a link, keeps only its owner's bits, and the
// log says so; a file already private is left as it was.
TEST_F(Clients, AFileThatReceivesTheKeyIsReadableByItsOwnerOnly) {
  // The log folder is kept outside the fixture and outlives a test, so it is reset both before use
  // and at the end.
  log_dir_value().reset_for_testing();
  log_dir_value().set(root() / "log");
  struct Case {
    const char* name;
    unsigned before, after;
    bool linked;
    bool logged;
  };
  // The mode after is the mode before with the group's and others' bits cleared, and nothing is
  // added: 0755 becomes 0700, while 0400 stays 0400 and connecting still succeeds. The log line is
  // expected just where bits were taken away.
  const Case cases[] = {
      {"world-readable", 0644, 0600, false, true},
      {"world-writable", 0666, 0600, false, true},
      {"group-readable", 0640, 0600, false, true},
      {"owner may run it", 0755, 0700, false, true},
      {"linked, world-readable", 0644, 0600, true, true},
      {"already private", 0600, 0600, false, false},
      {"owner read only", 0400, 0400, false, false},
  };
  const fs::path log = root() / "log" / "zelvo.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the folders, link and log of the one before; an old log line would
    // otherwise be found in the cases that must not log.
    fs::remove_all(home() / ".cursor");
    fs::remove_all(home() / "dotfiles");
    fs::remove(log);
    const fs::path file = config(ClientKind::cursor);
    const fs::path real = c.linked ? home() / "dotfiles" / "mcp.json" : file;
    put(real, R"({"mcpServers": {}})");
    if (c.linked) {
      fs::create_directories(file.parent_path());
      fs::create_symlink(real, file);
    }
    fs::permissions(real, static_cast<fs::perms>(c.before));
    ASSERT_TRUE(connect(ClientKind::cursor));
    // Asked of the target, since mode_of on the link would give the link's own mode.
    EXPECT_EQ(mode_of(real), c.after);
    EXPECT_TRUE((*read_client_config(file))["mcpServers"].contains("zelvo"));
    const std::string logged = fs::exists(log) ? slurp(log) : std::string();
    // The line names the file whose mode changed, so for the linked case it is the target's path
    // and not the one in .cursor.
    EXPECT_EQ(logged.find("[clients] " + path_text(real) + " başkalarınca okunabiliyordu") != std::string::npos, c.logged)
        << logged;
  }
  log_dir_value().reset_for_testing();
}

// Something other than a regular file at an application's path, or a file
// past the bound: the list answers at once (that file counts as not
// connected), connecting gives the sentence, and nothing is opened, written
// or backed up there.
TEST_F(Clients, OnlyRegularFilesWithinTheBoundAreRead) {
  const fs::path file = config(ClientKind::cursor);
  const std::string not_regular = path_text(file) + " okunamadı: normal bir dosya değil";
  const std::string too_large = path_text(file) + " okunamadı: dosya çok büyük (en çok 64 MiB okunur)";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;
  };
  // The kind of file has to be known before reading: opening a fifo to read waits for a writer,
  // and /dev/zero has no end, so either would hang the status list. Links are judged by what they
  // lead to. An ASSERT inside these lambdas leaves only the lambda, not the test.
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, not_regular},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", file); }, not_regular},
      {"link to a fifo", [&] {
         const fs::path fifo = root() / "boru";
         fs::remove(fifo);
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, file);
       }, not_regular},
      {"past the bound", [&] {
         put(file, "");
         fs::resize_file(file, max_config_bytes + 1);  // sparse: no disk taken
       }, too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    c.make();
    const auto before = names_in(file.parent_path());
    // The status has no place for an error, so a file that can't be read simply counts as not
    // connected. The three calls below do report it, all with the same sentence.
    EXPECT_FALSE(client_status(ClientKind::cursor, home()).connected);
    auto read = read_config_text(file);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
    auto done = connect(ClientKind::cursor);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    // Unlike a file without an entry, one that can't be read is an error when removing: whether it
    // holds the entry is not known.
    auto removed = remove_client_entry(ClientKind::cursor, file);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), c.error);
    EXPECT_EQ(names_in(file.parent_path()), before);
  }

  // A file of exactly the bound is read whole; a missing one is no text.
  fs::remove_all(file.parent_path());
  put(file, "");
  // The bound itself is still allowed and one byte more is not, as the case above shows. The
  // content is all zero bytes, which is enough because read_config_text returns the text without
  // parsing it.
  fs::resize_file(file, max_config_bytes);
  auto whole = read_config_text(file);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_TRUE(*whole);
  EXPECT_EQ((*whole)->size(), max_config_bytes);
  fs::remove(file);
  auto missing = read_config_text(file);
  ASSERT_TRUE(missing);
  // A missing file gives no text at all, which callers can tell from an empty file.
  EXPECT_FALSE(*missing);
}

TEST_F(Clients, ALinkedFileIsWrittenThroughToItsTarget) {
  const fs::path target = home() / "dotfiles" / "cursor-mcp.json";
  put(target, R"({"mcpServers": {"kendi": {}}})");
  fs::permissions(target, static_cast<fs::perms>(0640));
  const fs::path link = config(ClientKind::cursor);
  fs::create_directories(link.parent_path());
  fs::create_symlink("../dotfiles/cursor-mcp.json", link);

  ASSERT_TRUE(connect(ClientKind::cursor));
  // Renaming a new file over the link's path would have turned the link into a plain file and left
  // the target with the old content.
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("../dotfiles/cursor-mcp.json"));
  EXPECT_TRUE(python_compact(target).starts_with(R"({"mcpServers":{"kendi":{},"zelvo":{)"));
  EXPECT_EQ(mode_of(target), 0600u);
  // The backup lies beside the link, where the application looks, and not beside the target. It is
  // a regular file with the target's old content; copying the link itself would have kept nothing.
  const fs::path backup = link.string() + ".zelvo-backup-" + std::to_string(kNow);
  EXPECT_FALSE(fs::is_symlink(backup));
  EXPECT_EQ(slurp(backup), R"({"mcpServers": {"kendi": {}}})");
  EXPECT_EQ(names_in(target.parent_path()), (std::vector<std::string>{"cursor-mcp.json"}));

  // A link whose target does not exist yet: the target is created, the link kept.
  const fs::path dangling = config(ClientKind::lm_studio);
  fs::create_directories(dangling.parent_path());
  fs::create_symlink(home() / "dotfiles" / "lm.json", dangling);
  // Works because the dotfiles folder is already there from above: the missing file is created,
  // while a missing folder is an error, as ALinkThatLeadsNowhereIsAnErrorAndCreatesNothing shows.
  ASSERT_TRUE(connect(ClientKind::lm_studio));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_EQ(mode_of(home() / "dotfiles" / "lm.json"), 0600u);
  EXPECT_TRUE(client_status(ClientKind::lm_studio, home()).connected);
}

// Folders kept as links by a dotfile manager: a relative link target is taken
// from the folder the link really lies in, as the system itself takes it.
TEST_F(Clients, LinksUnderLinkedFoldersAreFollowedAsTheSystemFollowsThem) {
  const fs::path data = root() / "data";
  fs::create_directories(data / "cfg" / "Code" / "User");
  fs::create_symlink("../data/cfg", home() / ".config");
  const fs::path real = data / "dotfiles" / "mcp.json";
  put(real, R"({"servers": {"kendi": {}}})");
  fs::permissions(real, static_cast<fs::perms>(0640));
  const fs::path link = config(ClientKind::vs_code);
  // The link really lies in data/cfg/Code/User, so three steps up reach data and the target is
  // data/dotfiles/mcp.json. Taken from the names alone, .config/Code/User and three steps up would
  // give the home, and home/dotfiles/mcp.json.
  fs::create_symlink("../../../dotfiles/mcp.json", link);

  ASSERT_TRUE(connect(ClientKind::vs_code));
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("../../../dotfiles/mcp.json"));
  EXPECT_TRUE(python_compact(real).starts_with(R"({"servers":{"kendi":{},"zelvo":{)")) << slurp(real);
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(names_in(real.parent_path()), (std::vector<std::string>{"mcp.json"}));
  EXPECT_TRUE(client_status(ClientKind::vs_code, home()).connected);
  // Where joining the names alone would have led.
  EXPECT_FALSE(fs::exists(home() / "dotfiles"));

  // Two links in a row, the second one inside a linked folder of its own.
  fs::create_symlink("../data/links", home() / "links");
  put(data / "dotfiles" / "cursor.json", R"({"mcpServers": {}})");
  fs::create_directories(data / "links");
  // From .cursor the path goes to home/links/cursor.json, which really is data/links/cursor.json,
  // and from there to data/dotfiles/cursor.json. Each step has to start from the real folder of
  // the link just read; joining names would end in home/dotfiles again.
  fs::create_symlink("../dotfiles/cursor.json", data / "links" / "cursor.json");
  fs::create_directories(home() / ".cursor");
  fs::create_symlink("../links/cursor.json", config(ClientKind::cursor));
  ASSERT_TRUE(connect(ClientKind::cursor));
  EXPECT_TRUE(python_compact(data / "dotfiles" / "cursor.json").starts_with(R"({"mcpServers":{"zelvo":{)"));
  // The link in the middle must stay a link too; only the file at the end of the chain is written.
  EXPECT_TRUE(fs::is_symlink(data / "links" / "cursor.json"));
  EXPECT_TRUE(client_status(ClientKind::cursor, home()).connected);
  EXPECT_FALSE(fs::exists(home() / "dotfiles"));
}

TEST_F(Clients, ALinkThatLeadsNowhereIsAnErrorAndCreatesNothing) {
  struct Case {
    const char* name;
    ClientKind kind;
    const char* target;  // of the link at the kind's file
    const char* error_start;  // after the file's name
  };
  // The first two links point into folders that don't exist, one relative and one outside the
  // home. The third names itself. For it the start of the error is left open, so only the failure
  // is checked.
  const Case cases[] = {
      {"missing folder", ClientKind::cursor, "../yok/klasor/mcp.json", " yazılamadı: "},
      {"missing folder, absolute", ClientKind::lm_studio, "/yok-boyle-bir-klasor/mcp.json", " yazılamadı: "},
      // The backup, which reads the file first, already meets the loop.
      {"loop", ClientKind::windsurf, "mcp_config.json", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path link = config(c.kind);
    fs::create_directories(link.parent_path());
    fs::create_symlink(c.target, link);
    // Taken once the link is in place, so the comparison below shows only what connecting adds. A
    // "yok" folder made for the first case would appear in this list.
    const auto before = names_in(home());

    auto written = connect(c.kind);
    ASSERT_FALSE(written);
    if (c.error_start) {
      EXPECT_TRUE(written.error().starts_with(path_text(link) + c.error_start)) << written.error();
    }
    EXPECT_EQ(names_in(home()), before);
    EXPECT_EQ(names_in(link.parent_path()), (std::vector<std::string>{link.filename().string()}));
    EXPECT_EQ(fs::read_symlink(link), fs::path(c.target));
    EXPECT_FALSE(client_status(c.kind, home()).connected);
  }
  EXPECT_FALSE(fs::exists("/yok-boyle-bir-klasor"));
}

TEST_F(Clients, StatusListNeedsHome) {
  ::unsetenv("HOME");
  auto rows = client_status_list();
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "Ev dizini bulunamadı.");
  ::setenv("HOME", home().c_str(), 1);
  // The home is looked up at each call, so the earlier failure is not remembered.
  auto again = client_status_list();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 10u);
}

TEST(ClientKinds, IdsAreComparedExactly) {
  EXPECT_EQ(client_kind_for_id("cursor"), ClientKind::cursor);
  EXPECT_EQ(client_kind_for_id("Cursor"), std::nullopt);
  EXPECT_EQ(client_kind_for_id("lm_studio"), ClientKind::lm_studio);
  // Pins the number of the enumerator, which is separate from the place in the list, where
  // claude_code comes second. Reordering the enumerators would change it.
  EXPECT_EQ(static_cast<int>(ClientKind::claude_code), 9);
}

}  // namespace
}  // namespace zelvo::clients
