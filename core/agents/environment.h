// What an agent needs before it runs: its program and a PATH under which the
// programs it starts are found, the research server's entry in its own MCP
// configuration, a working folder whose settings allow only what the
// application wants, and read access to the application's text folders.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agents.h"
#include "base/error.h"
#include "base/process.h"

namespace zelvo::agents {

struct ReadyAgent {
  AgentProgram program;
  std::string path_value;
};

// The child's PATH becomes `path_value`.
void set_command_path(ProcessOptions& command, std::string_view path_value);

// The program is looked up first, then the agent's own AI-client row must be
// connected; each failure is one sentence that says what to do.
Result<ReadyAgent> check_cli_ready(AgentKind kind);

// The files of the working folder "agent-workspace", rewritten on every preparation.
inline constexpr std::string_view cursor_workspace_settings =
    R"json({"permissions":{"allow":["Mcp(zelvo:*)","Read(**)","WebFetch(*)"],"deny":["Shell(*)","Write(**)"]}})json";
inline constexpr std::string_view claude_workspace_settings =
    R"json({"permissions":{"allow":["mcp__zelvo","WebSearch","WebFetch"]}})json";

// Writes ".cursor/cli.json" and ".claude/settings.json" under the working
// folder and returns the folder.
Result<std::filesystem::path> prepare_agent_workspace();

// Whether the folder is the working folder "agent-workspace" of this
// application (compared as written, after making both absolute).
bool is_agent_workspace(const std::filesystem::path& folder);

// The user-level permission files the application extends.
std::filesystem::path cursor_permissions_path(const std::filesystem::path& home);
std::filesystem::path antigravity_permissions_path(const std::filesystem::path& home);

// The permission entries for a run: the research server's tools, and reading
// of the application's text folders (the text copies and page images when the
// run reads attachments; Cursor always also the folder of its long prompts).
// Empty for kinds that keep no user-level permission file.
std::vector<std::string> agent_permission_entries(AgentKind kind, bool reads_attachments);

// Merges those entries into the agent's user-level permission file. Never
// fails: a failed write is logged and the run goes on without the entries.
void grant_cli_read_access(AgentKind kind, bool reads_attachments);

// Appends the entries missing from permissions.allow, keeping every other key
// and element in its order; backs the file up and writes it atomically. A file
// that is unreadable, not a JSON object, or whose "permissions" or "allow" has
// another type, is left untouched and counts as success, as does a file that
// already holds every entry. The error is the system's text.
Result<void> write_agent_permissions(const std::filesystem::path& path, const std::vector<std::string>& entries);

}  // namespace zelvo::agents
