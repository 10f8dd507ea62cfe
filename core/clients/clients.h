// The research server's entry "zelvo" in the MCP configuration files of other
// AI applications on this computer: where each file lies, which key holds its
// servers, the entry shape it understands, and the careful edit of the file
// (the rest kept as it is, a backup first, an atomic write).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::clients {

// The number is the kind's fixed index.
enum class ClientKind : std::uint8_t {
  claude_desktop = 0,
  cursor = 1,
  open_code = 2,
  cline = 3,
  gemini_cli = 4,
  antigravity = 5,
  lm_studio = 6,
  windsurf = 7,
  vs_code = 8,
  claude_code = 9,
};

// In the order of the list the page shows.
inline constexpr std::array<ClientKind, 10> client_list{
    ClientKind::claude_desktop, ClientKind::claude_code, ClientKind::cursor,     ClientKind::vs_code,
    ClientKind::windsurf,       ClientKind::open_code,   ClientKind::cline,      ClientKind::gemini_cli,
    ClientKind::antigravity,    ClientKind::lm_studio};

// The entry's name under each application's servers key.
inline constexpr std::string_view server_entry_name = "zelvo";

// The bridge that Claude Desktop starts through npx, pinned so that every
// launch runs the version this build was tested with.
inline constexpr std::string_view mcp_remote_package = "mcp-remote@0.15.1";

std::string_view client_id(ClientKind kind);
std::string_view client_label(ClientKind kind);
// The key of the configuration that holds the servers ("mcpServers", "servers", "mcp").
std::string_view client_servers_key(ClientKind kind);
// The kind whose id equals `id` exactly.
std::optional<ClientKind> client_kind_for_id(std::string_view id);

// The Cline extension's identifier, naming its folder under globalStorage.
inline constexpr std::string_view cline_extension_id = "saoudrizwan.claude-dev";

// The home folder from HOME; nullopt when it is not set or empty.
std::optional<std::filesystem::path> home_folder();

// The configuration file of the application on Linux. Applications that keep
// their settings in the XDG configuration folder ($XDG_CONFIG_HOME when it is
// absolute, else {home}/.config) are looked for there; the others keep dot
// folders in the home folder. Nullopt for an application with no such place.
std::optional<std::filesystem::path> client_config_path(ClientKind kind, const std::filesystem::path& home);
// The folder whose existence means the application is installed.
std::optional<std::filesystem::path> client_installed_folder(ClientKind kind, const std::filesystem::path& home);

struct ClientStatus {
  std::string id;
  std::string label;
  std::optional<std::filesystem::path> path;
  bool installed = false;
  bool connected = false;  // the file holds "zelvo" under its servers key
};

Json client_status_json(const ClientStatus& status);
Json client_statuses_json(const std::vector<ClientStatus>& statuses);

ClientStatus client_status(ClientKind kind, const std::filesystem::path& home);
// The ten rows in list order.
std::vector<ClientStatus> client_statuses(const std::filesystem::path& home);
// The rows of HOME; "Ev dizini bulunamadı." without it.
Result<std::vector<ClientStatus>> client_status_list();

// Other applications' configuration files are read up to this size: the
// largest real ones (Claude Code's, with its project history) stay well below.
inline constexpr std::uintmax_t max_config_bytes = 64ull * 1024 * 1024;

// The file's text (through symbolic links); nullopt when it does not exist.
// Only a regular file within max_config_bytes is read; anything else at the
// path (a FIFO, a device, a folder) is never opened, and the open itself never
// waits. "{path} okunamadı: {reason}", the reason the system's text,
// "normal bir dosya değil" or "dosya çok büyük (en çok 64 MiB okunur)".
Result<std::optional<std::string>> read_config_text(const std::filesystem::path& path);

// The file's JSON value (any value, not only an object); a missing file, or one
// that is empty or white space only, is an empty object. The text is read by
// read_config_text, whose failure is answered unchanged.
// "{path} okunamadı: {reason}" / "{path} okunamadı (geçerli JSON değil): {reason}".
Result<Json> read_client_config(const std::filesystem::path& path);

// The entry for the research server at `url` with the desktop key. The command
// shape (Claude Desktop) names plain "npx"; write_client_config puts the full
// path of the npx it finds there.
Json client_server_entry(ClientKind kind, std::string_view url, std::string_view key);

// The folders searched for npx: the absolute ones of PATH, then
// /opt/homebrew/bin, /usr/local/bin and /usr/bin.
std::vector<std::filesystem::path> npx_search_folders();
// The first absolute folder holding a regular file "npx" (symbolic links
// followed); other folders are passed over.
std::optional<std::filesystem::path> find_npx(const std::vector<std::filesystem::path>& folders);

// Sets "zelvo" under the kind's servers key (in its place when there is one,
// else last), backs the file up and writes it atomically.
Result<void> write_client_config(ClientKind kind, const std::filesystem::path& path, std::string_view url,
                                 std::string_view key);
// The same, looking for npx in the given folders.
Result<void> write_client_config(ClientKind kind, const std::filesystem::path& path, std::string_view url,
                                 std::string_view key, const std::vector<std::filesystem::path>& npx_folders);

// Removes "zelvo" from the servers object; a file without one is left untouched.
Result<void> remove_client_entry(ClientKind kind, const std::filesystem::path& path);

// Copies the file (through a symbolic link, its target's content) to a new
// file beside it, "{path}.zelvo-backup-{unix seconds}", or with "-1", "-2", ...
// appended when a backup of that second exists: created exclusively, readable
// by the user only, never replacing an earlier one. Nullopt when the file does
// not exist. The file is read as read_config_text reads it. The error is the
// system's text or read_config_text's reason.
Result<std::optional<std::filesystem::path>> backup_client_config(const std::filesystem::path& path);

// Writes the value as pretty JSON (two-space indent, one line feed after) to
// the file through a temporary file and a rename. A symbolic link is followed
// as the system follows it (a relative target from the folder the link really
// lies in) and its target replaced, the link kept; an existing file keeps its
// permission bits, a new one is readable by the user only. With `owner_only`
// (the content holds the desktop key) the group's and others' bits of an
// existing file are dropped as well, and the log notes it. Missing folders of
// the path itself are created, never those of a link's target: a link into a
// folder that does not exist is an error. The error is the system's text.
Result<void> write_json_atomic(const std::filesystem::path& path, const Json& value, bool owner_only = false);

// Held around every read-modify-write of another application's file, so that
// two edits of one process never interleave.
std::mutex& config_edit_mutex();

}  // namespace zelvo::clients
