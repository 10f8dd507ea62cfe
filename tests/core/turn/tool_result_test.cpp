// The bound of a tool result: where it cuts and what it says there.
#include <gtest/gtest.h>

#include <string>

#include "turn/tool_result.h"

namespace zelvo::turn {
namespace {

TEST(ToolResultBound, CutsOnlyPastTheBoundOnACharacterBoundary) {
  const std::string marker = "\n\n[Araç sonucu burada kesildi: 1 MiB sınırı aşıldı.]";
  constexpr std::size_t mib = 1024 * 1024;
  const std::string below(mib - 1, 'a');
  const std::string at(mib, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string bounded;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"short", "Karar metni", "Karar metni"},
      {"one byte below", below, below},
      {"exactly the bound", at, at},
      {"one byte past", at + "b", at + marker},
      // "ş" is two bytes: one that would straddle the bound is left out whole.
      {"a character across the bound", below + "şb", below + marker},
      {"a character just inside", std::string(mib - 2, 'a') + "şb", std::string(mib - 2, 'a') + "ş" + marker},
  };
  for (const auto& c : cases) {
    const std::string got = bound_tool_result(c.text, mib);
    EXPECT_EQ(got.size(), c.bounded.size()) << c.name;
    EXPECT_TRUE(got == c.bounded) << c.name;
  }
  // The default bound keeps real results whole and names itself in the marker.
  EXPECT_EQ(kMaxToolResultBytes, 8 * mib);
  EXPECT_TRUE(bound_tool_result(std::string(kMaxToolResultBytes + 1, 'x')).ends_with("8 MiB sınırı aşıldı.]"));
}

}  // namespace
}  // namespace zelvo::turn
