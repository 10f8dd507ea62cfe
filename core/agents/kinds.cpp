#include "agents/agents.h"

namespace zelvo::agents {

namespace {

constexpr std::array<AgentInfo, 5> infos{{
    {"claude", "claude_code", "Claude Code", "claude", "claude_code", "Claude Code"},
    {"cursor-agent", "cursor", "Cursor (cursor-agent)", "agent login", "cursor", "Cursor"},
    {"gemini", "gemini_cli", "Gemini CLI", "gemini", "gemini_cli", "Gemini CLI"},
    {"opencode", "open_code", "OpenCode", "opencode auth login", "open_code", "OpenCode"},
    {"agy", "antigravity", "Antigravity CLI", "agy", "antigravity", "Antigravity"},
}};

}  // namespace

const AgentInfo& agent_info(AgentKind kind) { return infos[static_cast<std::size_t>(kind)]; }

std::optional<AgentKind> agent_kind_for_provider(std::string_view provider_id) {
  for (AgentKind kind : all_agent_kinds)
    if (agent_info(kind).provider_id == provider_id) return kind;
  return std::nullopt;
}

}  // namespace zelvo::agents
