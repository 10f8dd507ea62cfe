// Results and failures shared by every module.
//
// A failure the user sees is one Turkish sentence; functions return
// Result<T> and never let an exception cross a module boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zelvo {

using Error = std::string;

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error sentence) { return std::unexpected<Error>(std::move(sentence)); }

}  // namespace zelvo
