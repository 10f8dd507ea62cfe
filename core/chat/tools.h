// The tools offered to a model, and the reading of one tool definition of an
// MCP server into such a tool.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace zelvo::chat {

// One tool offered to the model, in the order of the turn's tool list.
struct ToolDeclaration {
  std::string name;
  std::string description;
  Json input_schema;  // the JSON schema of the tool's arguments

  bool operator==(const ToolDeclaration&) const = default;
};

// A tool definition of an MCP server as a declaration: none without a text
// `name`; the description when it is a text, else empty; a copy of
// `inputSchema` when present (whatever its value), else {"type":"object"}.
// Never fails.
std::optional<ToolDeclaration> mcp_tool_entry(const Json& definition);

}  // namespace zelvo::chat
