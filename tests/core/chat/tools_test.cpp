#include <gtest/gtest.h>

#include "chat/tools.h"

namespace zelvo::chat {
namespace {

TEST(McpToolEntry, Definitions) {
  struct Case {
    const char* name;
    Json definition;
    std::optional<ToolDeclaration> expected;
  };
  const Json schema = Json{{"type", "object"}, {"properties", Json{{"q", Json{{"type", "string"}}}}}};
  const std::vector<Case> cases = {
      {"whole", Json{{"name", "ara"}, {"description", "Arar"}, {"inputSchema", schema}},
       ToolDeclaration{"ara", "Arar", schema}},
      {"no schema", Json{{"name", "ara"}}, ToolDeclaration{"ara", "", Json{{"type", "object"}}}},
      {"schema of any value is copied", Json{{"name", "ara"}, {"inputSchema", nullptr}, {"description", 5}},
       ToolDeclaration{"ara", "", Json(nullptr)}},
      {"name that is not a text", Json{{"name", 3}, {"description", "x"}}, std::nullopt},
      {"no name", Json{{"description", "x"}}, std::nullopt},
      {"not an object", Json::array({"ara"}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mcp_tool_entry(c.definition), c.expected);
  }
}

}  // namespace
}  // namespace zelvo::chat
