#include "chat/tools.h"

namespace zelvo::chat {

std::optional<ToolDeclaration> mcp_tool_entry(const Json& definition) {
  if (!definition.is_object()) return std::nullopt;
  const auto name = definition.find("name");
  if (name == definition.end() || !name->is_string()) return std::nullopt;
  ToolDeclaration tool;
  tool.name = name->get<std::string>();
  if (const auto d = definition.find("description"); d != definition.end() && d->is_string())
    tool.description = d->get<std::string>();
  if (const auto s = definition.find("inputSchema"); s != definition.end()) tool.input_schema = *s;
  else tool.input_schema = Json{{"type", "object"}};
  return tool;
}

}  // namespace zelvo::chat
