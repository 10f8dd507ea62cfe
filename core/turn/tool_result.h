// The bound of a tool result on its way to the model and the interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvo::turn {

// Far above the research server's largest real results (whole laws and
// decisions, a few hundred kilobytes to a megabyte or two), so that those
// stay whole; what a hostile or broken server sends past it is not kept.
inline constexpr std::size_t kMaxToolResultBytes = 8 * 1024 * 1024;
// Put where a result was cut, so that the model knows it saw only a part.
inline constexpr std::string_view kToolResultCut = "\n\n[Araç sonucu burada kesildi: {} MiB sınırı aşıldı.]";

// The text unchanged when it holds at most `max_bytes` bytes; otherwise its
// first `max_bytes` bytes, cut back to a character boundary, with the marker
// (naming the bound in whole MiB) after them.
std::string bound_tool_result(std::string text, std::size_t max_bytes = kMaxToolResultBytes);

}  // namespace zelvo::turn
