/*
 * Connects other applications to the server by editing their JSON configuration files, and reports
 * which of them are installed and connected. A table gives each client its file, the key its
 * servers live under and the shape of its entry; the other functions look their differences up
 * there. Writing and removing share one path: take the configuration mutex, read and parse the
 * file, change one entry, then back up and replace the file. Status is read without that mutex and
 * treats a file it cannot use as not connected.
 */
#include "clients/clients.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/fs.h"

namespace zelvo::clients {

namespace {

// Chooses the field names client_server_entry writes for a server. With `command` the client
// starts a local program, so write_client_config must also find npx.
enum class Shape { command, http, url, server_url, streamable_http, remote, http_url };

// Where a file lies: under the home folder or under the XDG configuration folder.
enum class Base { home, config };

// The views point at string literals, so copies of them stay valid for the whole run. `file`
// decides where entries are written; `installed` is used just for the status.
struct ClientInfo {
  std::string_view id;
  std::string_view label;
  std::string_view servers_key;
  Shape shape;
  Base base;
  std::string_view file;       // relative to the base
  std::string_view installed;  // relative to the base
};

// By the kind's index.
const std::array<ClientInfo, 10>& infos() {
  // info() indexes this table with the enumerator's value, so the rows must stay in the order of
  // ClientKind. A row out of place would make one client's entry go into another's file.
  static const std::array<ClientInfo, 10> table{{
      {"claude_desktop", "Claude Desktop", "mcpServers", Shape::command, Base::config,
       "Claude/claude_desktop_config.json", "Claude"},
      {"cursor", "Cursor", "mcpServers", Shape::url, Base::home, ".cursor/mcp.json", ".cursor"},
      {"open_code", "OpenCode", "mcp", Shape::remote, Base::config, "opencode/opencode.json", "opencode"},
      {"cline", "Cline (VS Code)", "mcpServers", Shape::streamable_http, Base::config,
       "Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json",
       "Code/User/globalStorage/saoudrizwan.claude-dev"},
      {"gemini_cli", "Gemini CLI", "mcpServers", Shape::http_url, Base::home, ".gemini/settings.json", ".gemini"},
      {"antigravity", "Antigravity", "mcpServers", Shape::server_url, Base::home, ".gemini/config/mcp_config.json",
       ".gemini/config"},
      {"lm_studio", "LM Studio", "mcpServers", Shape::url, Base::home, ".lmstudio/mcp.json", ".lmstudio"},
      {"windsurf", "Windsurf", "mcpServers", Shape::server_url, Base::home, ".codeium/windsurf/mcp_config.json",
       ".codeium/windsurf"},
      {"vs_code", "VS Code (Copilot)", "servers", Shape::http, Base::config, "Code/User/mcp.json", "Code/User"},
      {"claude_code", "Claude Code", "mcpServers", Shape::http, Base::home, ".claude.json", ".claude"},
  }};
  return table;
}

const ClientInfo& info(ClientKind kind) { return infos()[static_cast<std::size_t>(kind)]; }

// An unset, empty or relative XDG_CONFIG_HOME falls back to ".config" in the home folder. With
// "/x" the VS Code file becomes /x/Code/User/mcp.json, while Cursor's stays under the home folder.
fs::path config_home(const fs::path& home) {
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v) {
    fs::path p(v);
    if (p.is_absolute()) return p;
  }
  return home / ".config";
}

// `rel` must be relative: joining an absolute path with `/` would discard the base.
fs::path under_base(Base base, std::string_view rel, const fs::path& home) {
  return (base == Base::home ? home : config_home(home)) / fs::path(std::string(rel));
}

// Empty text counts as blank, as the loop then finds nothing to refuse.
bool is_blank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

Json authorization(std::string_view key) { return Json{{"Authorization", fmt::format("Bearer {}", key)}}; }

std::string node_needed(std::string_view url) {
  return fmt::format(
      "Claude Desktop'a dosya yoluyla bağlanmak için Node.js gerekir (nodejs.org). Kurmak istemiyorsanız Claude "
      "Desktop'ta Ayarlar › Bağlayıcılar › Özel bağlayıcı ekle'yi seçip {} adresini girin ve Vadri Zelvo "
      "hesabınızla izin verin.",
      url);
}

// Backs the file up and writes the new content; a file that holds the key is
// left readable by its owner only.
Result<void> save(const fs::path& path, const Json& config, bool holds_key) {
  // The backup comes first and its failure ends the save, so the file is not replaced without one.
  auto backup = backup_client_config(path);
  if (!backup) return fail(fmt::format("Yedek alınamadı: {}", backup.error()));
  if (auto written = write_json_atomic(path, config, holds_key); !written)
    return fail(fmt::format("{} yazılamadı: {}", path_text(path), written.error()));
  return {};
}

}  // namespace

std::string_view client_id(ClientKind kind) { return info(kind).id; }
std::string_view client_label(ClientKind kind) { return info(kind).label; }
std::string_view client_servers_key(ClientKind kind) { return info(kind).servers_key; }

// The comparison is exact, so a different letter case gives no kind.
std::optional<ClientKind> client_kind_for_id(std::string_view id) {
  for (ClientKind kind : client_list)
    if (info(kind).id == id) return kind;
  return std::nullopt;
}

std::optional<fs::path> home_folder() {
  const char* v = std::getenv("HOME");
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> client_config_path(ClientKind kind, const fs::path& home) {
  return under_base(info(kind).base, info(kind).file, home);
}

std::optional<fs::path> client_installed_folder(ClientKind kind, const fs::path& home) {
  return under_base(info(kind).base, info(kind).installed, home);
}

Json client_status_json(const ClientStatus& s) {
  Json row = Json::object();
  row["id"] = s.id;
  row["label"] = s.label;
  row["path"] = s.path ? Json(path_text(*s.path)) : Json(nullptr);
  row["installed"] = s.installed;
  row["connected"] = s.connected;
  return row;
}

Json client_statuses_json(const std::vector<ClientStatus>& statuses) {
  Json out = Json::array();
  for (const auto& s : statuses) out.push_back(client_status_json(s));
  return out;
}

// The two flags are independent: `installed` looks for the client's folder, `connected` for our
// entry in its file. A client can therefore be connected without being installed, for instance
// when its folder was removed but a file elsewhere remained.
ClientStatus client_status(ClientKind kind, const fs::path& home) {
  ClientStatus s{std::string(info(kind).id), std::string(info(kind).label), client_config_path(kind, home), false,
                 false};
  if (auto folder = client_installed_folder(kind, home)) {
    std::error_code ec;
    // The error_code overload makes a missing or inaccessible folder count as not installed
    // instead of throwing.
    s.installed = fs::is_directory(*folder, ec);
  }
  if (s.path) {
    auto config = read_client_config(*s.path);
    if (config && config->is_object()) {
      auto servers = config->find(info(kind).servers_key);
      // Checks just that an entry of our name exists; its address and key are not compared, so an
      // outdated entry still shows as connected.
      s.connected = servers != config->end() && servers->is_object() && servers->contains(server_entry_name);
    }
  }
  return s;
}

std::vector<ClientStatus> client_statuses(const fs::path& home) {
  std::vector<ClientStatus> out;
  out.reserve(client_list.size());
  for (ClientKind kind : client_list) out.push_back(client_status(kind, home));
  return out;
}

Result<std::vector<ClientStatus>> client_status_list() {
  auto home = home_folder();
  if (!home) return fail("Ev dizini bulunamadı.");
  return client_statuses(*home);
}

// No text or blank text becomes an empty object, which lets a first write start from nothing. Text
// that does not parse is an error, so a damaged file is never taken for an empty one and
// overwritten.
Result<Json> read_client_config(const fs::path& path) {
  auto text = read_config_text(path);
  if (!text) return fail(text.error());
  if (!*text || is_blank(**text)) return Json::object();
  auto value = parse_json_strict(**text);
  if (!value) return fail(fmt::format("{} okunamadı (geçerli JSON değil): {}", path_text(path), value.error()));
  return std::move(*value);
}

Json client_server_entry(ClientKind kind, std::string_view url, std::string_view key) {
  const std::string u(url);
  switch (info(kind).shape) {
    case Shape::http:
      return Json{{"type", "http"}, {"url", u}, {"headers", authorization(key)}};
    case Shape::url:
      return Json{{"url", u}, {"headers", authorization(key)}};
    case Shape::server_url:
      return Json{{"serverUrl", u}, {"headers", authorization(key)}};
    case Shape::streamable_http:
      return Json{{"type", "streamableHttp"}, {"url", u}, {"headers", authorization(key)}, {"disabled", false}};
    case Shape::remote:
      return Json{{"type", "remote"}, {"url", u}, {"enabled", true}, {"headers", authorization(key)}};
    case Shape::http_url:
      return Json{{"httpUrl", u}, {"headers", authorization(key)}, {"trust", true}};
    case Shape::command:
      // The argument carries a placeholder and the key itself goes into `env`, so the variable
      // name must be the same in both. "npx" here is provisional: write_client_config replaces it
      // with a full path.
      return Json{{"command", "npx"},
                  {"args", Json::array({"-y", std::string(mcp_remote_package), u, "--header",
                                        "Authorization:${ZELVO_AUTH}"})},
                  {"env", Json{{"ZELVO_AUTH", fmt::format("Bearer {}", key)}}}};
  }
  return Json::object();
}

// Order matters, because find_npx takes the first hit. PATH "/a::bin:/b" splits into "/a", "",
// "bin" and "/b"; the middle two are dropped, giving /a, /b and then the three fixed folders.
// Those are added even when PATH is unset, and a repeated folder does no harm.
std::vector<fs::path> npx_search_folders() {
  std::vector<fs::path> out;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    for (;;) {
      const auto colon = rest.find(':');
      // The program is run by another application from a working folder of its
      // own: an empty segment (the current folder) or a relative one would name
      // a different file there.
      if (fs::path segment(std::string(rest.substr(0, colon))); segment.is_absolute()) out.push_back(std::move(segment));
      // Must come before remove_prefix: npos + 1 wraps to 0, so the last segment would be read
      // forever.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* sys : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) out.emplace_back(sys);
  return out;
}

std::optional<fs::path> find_npx(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    // Checked again because the list may come from a caller and not from npx_search_folders.
    if (!folder.is_absolute()) continue;
    const fs::path candidate = folder / "npx";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

Result<void> write_client_config(ClientKind kind, const fs::path& path, std::string_view url, std::string_view key) {
  return write_client_config(kind, path, url, key, npx_search_folders());
}

Result<void> write_client_config(ClientKind kind, const fs::path& path, std::string_view url, std::string_view key,
                                 const std::vector<fs::path>& npx_folders) {
  // The entry is built and npx looked up before the mutex is taken or the file is read, so a
  // missing npx leaves the file and its backup untouched.
  Json entry = client_server_entry(kind, url, key);
  if (info(kind).shape == Shape::command) {
    auto npx = find_npx(npx_folders);
    if (!npx) return fail(node_needed(url));
    entry["command"] = path_text(*npx);
  }

  // Held from the read to the write; otherwise two edits could start from the same content and the
  // later one would undo the earlier.
  std::lock_guard lock(config_edit_mutex());
  auto config = read_client_config(path);
  if (!config) return fail(config.error());
  if (!config->is_object()) return fail("Yapılandırma dosyası bir JSON nesnesi değil.");
  const std::string servers_key(info(kind).servers_key);
  // A missing key is inserted as null, so missing and null both become an empty object below.
  // Another kind of value is refused before anything is saved.
  Json& servers = (*config)[servers_key];
  if (servers.is_null()) servers = Json::object();
  if (!servers.is_object()) return fail(fmt::format("`{}` alanı bir JSON nesnesi değil.", servers_key));
  // Replaces our entry whole, including fields the user added to it; the other servers in the file
  // stay.
  servers[std::string(server_entry_name)] = std::move(entry);
  return save(path, *config, true);
}

// Succeeds without a backup or a write when there is nothing to remove. Otherwise just our entry
// goes, and the servers object stays even if that leaves it empty.
Result<void> remove_client_entry(ClientKind kind, const fs::path& path) {
  std::lock_guard lock(config_edit_mutex());
  auto config = read_client_config(path);
  if (!config) return fail(config.error());
  if (!config->is_object()) return {};
  auto servers = config->find(info(kind).servers_key);
  if (servers == config->end() || !servers->is_object() || !servers->contains(server_entry_name)) return {};
  servers->erase(std::string(server_entry_name));
  return save(path, *config, false);
}

}  // namespace zelvo::clients
