// An HTTP reply made of the input: header lines "Name: value", a blank line,
// then the body.
#pragma once

#include <algorithm>
#include <string>

#include "base/http.h"
#include "fuzz_input.h"

namespace zelvo::fuzz {

inline http::Response reply_of(Choices& choices, int status) {
  http::Response reply;
  reply.status = status;
  std::string_view head = choices.until("\n\n");
  while (!head.empty()) {
    const std::size_t end = std::min(head.find('\n'), head.size());
    const std::string_view line = head.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      reply.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    head.remove_prefix(std::min(end + 1, head.size()));
  }
  reply.body = std::string(choices.rest());
  return reply;
}

}  // namespace zelvo::fuzz
