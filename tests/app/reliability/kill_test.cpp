// Whole-file writes under kill -9: a child process performs one kind of write
// in a loop and is killed with SIGKILL at a random moment, a thousand times per
// kind. After each kill the file holds the old or the new bytes, never a part,
// and the temporaries the killed writer left are all removed by the start-up's
// clean-up, which must leave the file as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agents/environment.h"
#include "answer/answer.h"
#include "base/folders.h"
#include "base/fs.h"
#include "chats/saved.h"
#include "clients/clients.h"
#include "documents/cache.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "petition/docx.h"
#include "petition/layout.h"
#include "petition/names.h"
#include "petition/pdf.h"
#include "petition/petition.h"
#include "petition/udf.h"
#include "rules/firm.h"
#include "rules/rules.h"
#include "rules/sync.h"
#include "settings/settings.h"
#include "startup.h"

namespace zelvo::app {

using settings::save_settings_file;
using settings::Settings;

namespace {

namespace fs = std::filesystem;

constexpr int kTrials = 1000;
// The kill falls this long after the child's first write at most.
constexpr int kMaxKillDelayUs = 3000;

// One kind of whole-file write. `write` performs write number n (the child
// calls it with n = 0, 1, 2, ...); `files` are the files it writes whole.
struct Kind {
  std::string name;
  std::function<void(std::uint64_t n)> write;
  std::function<std::vector<fs::path>()> files;
  // Output kinds write a new file each time: every file of the folder must be
  // the whole document; the folder is emptied after each trial.
  std::optional<fs::path> output_folder = std::nullopt;
  std::string output_bytes = {};
};

bool is_write_temp(const fs::path& path) {
  const std::string name = path.filename().string();
  return write_temp_owner(name).has_value() || name.ends_with(".json.tmp");
}

// Every temporary of a whole-file write under the folder.
std::vector<fs::path> temps_under(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (is_write_temp(it->path())) out.push_back(it->path());
  return out;
}

class KillDuringWrite : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    for (FolderValue* f : {&ocr_dir_value(), &metin_dir_value()}) f->reset_for_testing();
    support_ = *app_support_dir();
    documents_ = *user_documents_dir();
    ocr_dir_value().set(support_ / "ocr");
    fs::create_directories(support_ / "ocr");
    fs::create_directories(*user_download_dir());
    source_ = root() / "Dava.pdf";
    testing::put(source_, "%PDF-1.4 kaynak");
  }

  // Runs the kind's trials: fork, let the child loop, kill it, check.
  void run(const Kind& kind) {
    // Every state the file may be in: the bytes of writes 0 and 1, made here first.
    std::map<fs::path, std::set<std::string>> states;
    if (!kind.output_folder) {
      for (std::uint64_t n = 0; n < 2; ++n) {
        kind.write(n);
        for (const fs::path& file : kind.files()) states[file].insert(testing::slurp(file));
      }
      for (const auto& [file, bytes] : states) ASSERT_FALSE(bytes.empty()) << file;
    }
    std::mt19937 random(0x5eed ^ static_cast<unsigned>(std::hash<std::string>{}(kind.name)));
    std::uniform_int_distribution<int> delay(0, kMaxKillDelayUs);
    std::size_t left_temps = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(ready[0]);
        for (std::uint64_t n = 0;; ++n) {
          kind.write(n);
          if (n == 0) {
            (void)!::write(ready[1], "r", 1);
            ::close(ready[1]);
          }
        }
      }
      ::close(ready[1]);
      char byte = 0;
      ASSERT_EQ(::read(ready[0], &byte, 1), 1) << kind.name << ": the writer died before its first write";
      ::close(ready[0]);
      ::usleep(static_cast<useconds_t>(delay(random)));
      ::kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << kind.name;

      check_files(kind, states, trial);
      if (HasFatalFailure()) return;
      left_temps += temps_under(root()).size();
      // A later start removes what the killed writer left, and nothing else.
      remove_write_leftovers(support_, home(), documents_);
      const auto temps = temps_under(root());
      ASSERT_TRUE(temps.empty()) << kind.name << " trial " << trial << ": " << temps.front();
      check_files(kind, states, trial);
      if (HasFatalFailure()) return;
      if (kind.output_folder) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(*kind.output_folder)) fs::remove(entry.path(), ec);
      }
    }
    RecordProperty("temporaries_cleaned", static_cast<int>(left_temps));
  }

  void check_files(const Kind& kind, const std::map<fs::path, std::set<std::string>>& states, int trial) {
    if (kind.output_folder) {
      for (const auto& entry : fs::directory_iterator(*kind.output_folder)) {
        if (is_write_temp(entry.path())) continue;
        ASSERT_EQ(testing::slurp(entry.path()), kind.output_bytes)
            << kind.name << " trial " << trial << ": " << entry.path() << " is not the whole document";
      }
      return;
    }
    for (const auto& [file, bytes] : states) {
      const std::string now = testing::slurp(file);
      ASSERT_TRUE(bytes.contains(now)) << kind.name << " trial " << trial << ": " << file << " holds "
                                       << now.size() << " bytes that are neither the old nor the new content";
    }
  }

  // A document of each output format, made once by the real writers.
  static const petition::Petition& sample_petition() {
    static const petition::Petition p = *petition::parse_petition(
        R"({"title":"İhtarname","paragraphs":[{"text":"Sayın Hâkimliğe"},{"text":"Davacı adına dilekçedir.","bold":true}]})");
    return p;
  }
  Kind output_kind(std::string name, std::string extension, std::string bytes) {
    const fs::path folder = *user_download_dir();
    return Kind{name,
                [folder, extension, bytes](std::uint64_t) {
                  (void)petition::write_unique_file(folder, "İhtarname", extension, bytes);
                },
                {}, folder, bytes};
  }

  fs::path support_;
  fs::path documents_;
  fs::path source_;
};

// The two contents of a file alternate: even writes the first, odd the second.
std::string version(std::uint64_t n, std::string_view even, std::string_view odd) {
  return std::string(n % 2 ? odd : even);
}

TEST_F(KillDuringWrite, Settings) {
  run({"settings",
       [](std::uint64_t n) {
         static testing::FakeApp app;
         Settings settings;
         settings.model = version(n, "claude-sonnet-4-5", std::string(5000, 'm'));
         settings.petition_prefix = version(n, "Av. Ayşe", "Büro");
         (void)save_settings_file(settings);
       },
       [this] { return std::vector<fs::path>{support_ / "settings.json"}; }});
}

TEST_F(KillDuringWrite, SavedChat) {
  const auto folder = *chats::chats_folder();
  run({"saved chat",
       [folder](std::uint64_t n) {
         chats::SavedChat chat;
         chat.id = "0123abcd-0000-4000-8000-00000000beef";
         chat.title = version(n, "Kira alacağı", "Tahliye davası");
         chat.provider = "anthropic";
         chat.created_at = 1;
         chat.updated_at = 2 + n % 2;
         chat.messages.push_back(Json{{"role", "user"}, {"content", version(n, "kısa", std::string(20000, 'u'))}});
         (void)chats::write_saved_chat(folder, chat);
       },
       [folder] { return std::vector<fs::path>{folder / "0123abcd-0000-4000-8000-00000000beef.json"}; }});
}

TEST_F(KillDuringWrite, Rule) {
  const fs::path dir = rules::rules_dir(documents_);
  run({"rule",
       [dir](std::uint64_t n) {
         rules::Rule rule;
         rule.slug = "dilekce-dili";
         rule.topic = "Dilekçe dili";
         rule.body = version(n, "Kısa yaz.", std::string(30000, 'k'));
         (void)rules::write_rule(dir, rule);
       },
       [dir] { return std::vector<fs::path>{rules::rule_path(dir, "dilekce-dili")}; }});
}

TEST_F(KillDuringWrite, FirmProfile) {
  run({"firm profile",
       [this](std::uint64_t n) {
         rules::Firm firm;
         firm.firm = version(n, "Işık Hukuk", "Öztürk & Şahin Avukatlık Ortaklığı");
         firm.lawyers.push_back({version(n, "Av. Ayşe Işık", std::string(20000, 'a')), "12345", std::nullopt});
         (void)rules::write_office_profile(documents_, firm);
       },
       [this] { return std::vector<fs::path>{rules::office_profile_path(documents_)}; }});
}

TEST_F(KillDuringWrite, SyncState) {
  const fs::path dir = rules::rules_dir(documents_);
  fs::create_directories(dir);
  run({"sync state",
       [dir](std::uint64_t n) {
         rules::SyncState state;
         state["dilekce-dili"] = static_cast<std::int64_t>(n % 2);
         for (int i = 0; i < (n % 2 ? 2000 : 3); ++i) state[fmt::format("kural-{}", i)] = i;
         (void)write_file_atomic(dir / std::string(rules::sync_state_name), rules::sync_state_text(state));
       },
       [dir] { return std::vector<fs::path>{dir / std::string(rules::sync_state_name)}; }});
}

TEST_F(KillDuringWrite, TextCacheEntry) {
  run({"text cache entry",
       [this](std::uint64_t n) {
         (void)documents::save_ocr_text(source_, version(n, "Okunan metin.", std::string(40000, 'o')));
       },
       [this] { return std::vector<fs::path>{*documents::text_cache_file(source_)}; }});
}

TEST_F(KillDuringWrite, UdfOutput) {
  auto bytes = petition::write_new_udf(petition::layout_paragraphs(sample_petition().paragraphs, true),
                                       sample_petition().format);
  ASSERT_TRUE(bytes) << bytes.error();
  run(output_kind("udf", "udf", *bytes));
}

TEST_F(KillDuringWrite, DocxOutput) {
  auto bytes = petition::write_petition_docx(sample_petition());
  ASSERT_TRUE(bytes) << bytes.error();
  run(output_kind("docx", "docx", *bytes));
}

TEST_F(KillDuringWrite, PdfOutput) {
  auto bytes = petition::write_petition_pdf(sample_petition());
  ASSERT_TRUE(bytes) << bytes.error();
  run(output_kind("pdf", "pdf", *bytes));
}

TEST_F(KillDuringWrite, XlsxOutput) {
  auto bytes = answer::export_answer_xlsx("| Dava | Tutar |\n|---|---|\n| Kira | 1000 |\n");
  ASSERT_TRUE(bytes) << bytes.error();
  run(output_kind("xlsx", "xlsx", std::string(bytes->begin(), bytes->end())));
}

TEST_F(KillDuringWrite, AgentConfiguration) {
  // The agents' workspace settings, and the permissions file of an agent in the
  // user's home, written back to its starting text after each addition.
  const fs::path permissions = agents::cursor_permissions_path(home());
  fs::create_directories(permissions.parent_path());
  const std::string start = R"J({"permissions": {"allow": ["Read(/belgeler/**)"], "deny": []}, "model": "auto"})J";
  testing::put(permissions, start);
  run({"agent configuration",
       [permissions, start](std::uint64_t n) {
         if (n % 2) (void)write_file_atomic(permissions, start);
         else (void)agents::write_agent_permissions(permissions, {"Read(/tmp/zelvo/**)", "Bash(ls)"});
         (void)agents::prepare_agent_workspace();
       },
       [this, permissions] {
         return std::vector<fs::path>{permissions, support_ / "agent-workspace/.cursor/cli.json",
                                      support_ / "agent-workspace/.claude/settings.json"};
       }});
}

TEST_F(KillDuringWrite, AiClientConfiguration) {
  const fs::path config = *clients::client_config_path(clients::ClientKind::cursor, home());
  fs::create_directories(config.parent_path());
  testing::put(config, R"({"mcpServers": {"baska": {"command": "baska-sunucu"}}, "theme": "dark"})");
  run({"AI-client configuration",
       [config](std::uint64_t n) {
         (void)clients::write_client_config(clients::ClientKind::cursor, config, "https://127.0.0.1:9/mcp",
                                            version(n, "zv_test_key_A", "zv_test_key_B"), {});
         // The backups a write makes are no part of this check.
         std::error_code ec;
         for (const auto& entry : fs::directory_iterator(config.parent_path(), ec))
           if (entry.path().filename().string().find(".zelvo-backup-") != std::string::npos)
             fs::remove(entry.path(), ec);
       },
       [config] { return std::vector<fs::path>{config}; }});
}

}  // namespace
}  // namespace zelvo::app
