#include "agents/environment.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

#include "agents/invocation.h"
#include "base/folders.h"
#include "base/fs.h"
#include "base/json.h"
#include "clients/clients.h"
#include "diag/log.h"

namespace zelvo::agents {

namespace fs = std::filesystem;

namespace {

// The text-copy and page-image folders, each resolved to its canonical path,
// in that order until one cannot be resolved; a folder not set is skipped.
std::vector<fs::path> attachment_folders() {
  std::vector<fs::path> out;
  for (const auto& folder : {metin_dir(), ocr_dir()}) {
    if (!folder) continue;
    std::error_code ec;
    fs::path real = fs::canonical(*folder, ec);
    if (ec) break;
    out.push_back(std::move(real));
  }
  return out;
}

}  // namespace

void set_command_path(ProcessOptions& command, std::string_view path_value) {
  command.env_overrides["PATH"] = std::string(path_value);
}

Result<ReadyAgent> check_cli_ready(AgentKind kind) {
  const AgentInfo& agent = agent_info(kind);
  auto search = cli_search_path();
  if (!search) return fail(search.error());
  auto program = find_cli(kind, search->folders);
  if (!program)
    return fail(fmt::format("{} bu bilgisayarda bulunamadı (`{}` komutu). Nasıl kurulacağı Ayarlar ekranında, "
                            "sağlayıcıyı seçtiğinizde adım adım anlatılıyor.",
                            agent.display_name, agent.program));
  auto dirs = user_dirs();
  if (!dirs) return fail("Ev dizini bulunamadı.");
  const auto client = clients::client_kind_for_id(agent.client_id);
  if (!client || !clients::client_status(*client, dirs->home).connected)
    return fail(fmt::format("{} Vadri Zelvo'ya bağlı değil. Ayarlar › Yapay zekâ bağla sekmesinde {} satırındaki "
                            "«Bağla» düğmesine basın, sonra yeniden deneyin.",
                            agent.display_name, agent.client_label));
  return ReadyAgent{std::move(*program), std::move(search->path_value)};
}

Result<fs::path> prepare_agent_workspace() {
  auto support = app_support_dir();
  if (!support) return fail("Uygulama veri klasörü bulunamadı.");
  const fs::path dir = *support / "agent-workspace";
  const std::pair<const char*, std::string_view> files[] = {{".cursor/cli.json", cursor_workspace_settings},
                                                            {".claude/settings.json", claude_workspace_settings}};
  for (const auto& [rel, content] : files) {
    const fs::path file = dir / rel;
    WriteOptions options;
    options.create_parents = true;
    if (auto written = write_file_atomic(file, content, options); !written)
      return fail(fmt::format("Çalışma klasörü hazırlanamadı: {}", written.error()));
  }
  return dir;
}

bool is_agent_workspace(const fs::path& folder) {
  auto support = app_support_dir();
  if (!support || folder.empty()) return false;
  std::error_code ec;
  const fs::path mine = fs::absolute(*support / "agent-workspace", ec).lexically_normal();
  if (ec) return false;
  const fs::path given = fs::absolute(folder, ec).lexically_normal();
  if (ec) return false;
  auto strip = [](fs::path p) { return p.has_filename() ? p : p.parent_path(); };
  return strip(mine) == strip(given);
}

fs::path cursor_permissions_path(const fs::path& home) { return home / ".cursor" / "cli-config.json"; }
fs::path antigravity_permissions_path(const fs::path& home) {
  return home / ".gemini" / "antigravity-cli" / "settings.json";
}

std::vector<std::string> agent_permission_entries(AgentKind kind, bool reads_attachments) {
  std::vector<std::string> entries;
  const auto folders = reads_attachments ? attachment_folders() : std::vector<fs::path>{};
  switch (kind) {
    case AgentKind::cursor:
      entries.push_back("Mcp(zelvo:*)");
      for (const auto& f : folders) entries.push_back(fmt::format("Read({}/**)", path_text(f)));
      if (auto messages = cursor_messages_dir()) entries.push_back(fmt::format("Read({}/**)", path_text(*messages)));
      break;
    case AgentKind::antigravity:
      // Its read_file grant takes a folder and covers everything inside it.
      entries.push_back("mcp(zelvo/*)");
      for (const auto& f : folders) entries.push_back(fmt::format("read_file({})", path_text(f)));
      break;
    default:
      break;
  }
  return entries;
}

void grant_cli_read_access(AgentKind kind, bool reads_attachments) {
  auto dirs = user_dirs();
  if (!dirs) return;
  if (kind != AgentKind::cursor && kind != AgentKind::antigravity) return;
  const bool cursor = kind == AgentKind::cursor;
  const fs::path file = cursor ? cursor_permissions_path(dirs->home) : antigravity_permissions_path(dirs->home);
  if (auto written = write_agent_permissions(file, agent_permission_entries(kind, reads_attachments)); !written)
    diag::write_log_line("agent", fmt::format("{} izni yazılamadı: {}", cursor ? "Cursor" : "Antigravity",
                                              written.error()));
}

Result<void> write_agent_permissions(const fs::path& path, const std::vector<std::string>& entries) {
  std::lock_guard lock(clients::config_edit_mutex());
  Json root = Json::object();
  // Read as the client configurations are: a FIFO or a device there never holds the turn.
  auto text = clients::read_config_text(path);
  if (!text) return {};
  if (*text) {
    auto parsed = parse_json_strict(**text);
    if (!parsed || !parsed->is_object()) return {};
    root = std::move(*parsed);
  }
  if (!root.contains("permissions")) root["permissions"] = Json::object();
  Json& permissions = root["permissions"];
  if (!permissions.is_object()) return {};
  if (!permissions.contains("allow")) permissions["allow"] = Json::array();
  Json& allow = permissions["allow"];
  if (!allow.is_array()) return {};

  bool added = false;
  for (const auto& entry : entries) {
    const bool present = std::any_of(allow.begin(), allow.end(), [&](const Json& v) {
      return v.is_string() && v.get_ref<const std::string&>() == entry;
    });
    if (present) continue;
    allow.push_back(entry);
    added = true;
  }
  if (!added) return {};

  if (auto backup = clients::backup_client_config(path); !backup)
    return fail(fmt::format("Yedek alınamadı: {}", backup.error()));
  return clients::write_json_atomic(path, root);
}

}  // namespace zelvo::agents
