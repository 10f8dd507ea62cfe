#include "turn/tool_result.h"

#include <fmt/format.h>

#include "base/text.h"

namespace zelvo::turn {

std::string bound_tool_result(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  text.resize(cut_bytes(text, max_bytes).size());
  text += fmt::format(fmt::runtime(kToolResultCut), (max_bytes + 1024 * 1024 - 1) / (1024 * 1024));
  return text;
}

}  // namespace zelvo::turn
