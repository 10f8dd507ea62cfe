// The command-line agents the application drives: their kinds with programs
// and names, and where their programs are looked for.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvo::agents {

// In this order; the number is the kind's value wherever a kind is stored.
enum class AgentKind : std::uint8_t { claude_code, cursor, gemini_cli, open_code, antigravity };

inline constexpr std::array<AgentKind, 5> all_agent_kinds{AgentKind::claude_code, AgentKind::cursor,
                                                          AgentKind::gemini_cli, AgentKind::open_code,
                                                          AgentKind::antigravity};

struct AgentInfo {
  std::string_view program;        // the file name looked up on the search path
  std::string_view provider_id;    // the settings' provider name that selects it
  std::string_view display_name;   // as messages name it
  std::string_view login_command;  // what the user runs once in a terminal
  std::string_view client_id;      // its row in the AI-client list
  std::string_view client_label;
};

const AgentInfo& agent_info(AgentKind kind);
inline std::string_view agent_program(AgentKind kind) { return agent_info(kind).program; }
// The kind a provider name selects; nullopt for the API providers and unknown names.
std::optional<AgentKind> agent_kind_for_provider(std::string_view provider_id);

// The user's folders: HOME (required); APPDATA and LOCALAPPDATA are Windows-only.
struct UserDirs {
  std::filesystem::path home;
  std::optional<std::filesystem::path> app_data;
  std::optional<std::filesystem::path> local_app_data;
};
// Absent when HOME is not set.
std::optional<UserDirs> user_dirs();

// The private tool folders tools/node/bin and tools/npm-global/bin, once the
// tools folder is fixed; else empty.
std::vector<std::filesystem::path> private_tool_path();

struct CliSearchPath {
  std::vector<std::filesystem::path> folders;  // in search order, duplicates kept
  std::string path_value;                      // the folders joined with ":"
};

// The private tool folders, the application's own PATH (split at ":", empty
// segments kept), six folders under the home folder, on Linux the bin folders
// of nvm's Node.js versions (~/.nvm/versions/node/v*/bin, the newest version
// first) and the system folders.
// "Ev dizini bulunamadı." without HOME; "path segment contains separator `:`"
// when a folder's text holds ":".
Result<CliSearchPath> cli_search_path();

struct AgentProgram {
  std::filesystem::path path;
  std::vector<std::string> leading_args;  // always empty from find_cli
};

// The first folder holding a regular file (symbolic links followed) named like
// the kind's program. No test of the executable bit.
std::optional<AgentProgram> find_cli(AgentKind kind, const std::vector<std::filesystem::path>& folders);

}  // namespace zelvo::agents
