// The event-stream parser, fed in chunks cut where the input says: the events
// must not depend on where the chunks end.
#include <cstdlib>
#include <vector>

#include "base/sse.h"
#include "fuzz_input.h"

namespace {

std::vector<zelvo::SseEvent> events_of(std::string_view body, std::uint8_t step) {
  zelvo::SseBuffer buffer;
  std::vector<zelvo::SseEvent> out;
  const std::size_t width = step == 0 ? body.size() + 1 : step;
  for (std::size_t at = 0; at < body.size(); at += width)
    for (auto& event : zelvo::parse_sse(buffer, body.substr(at, width))) out.push_back(std::move(event));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const std::uint8_t step = choices.byte();
  const std::string_view body = choices.rest();
  const auto whole = events_of(body, 0);
  const auto chunked = events_of(body, step);
  if (whole.size() != chunked.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i)
    if (whole[i].event != chunked[i].event || whole[i].data != chunked[i].data) std::abort();
  return 0;
}
