// One line of an agent program's event stream, for each kind of agent.
#include "agents/events.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const auto& kinds = zelvo::agents::all_agent_kinds;
  const auto kind = kinds[choices.byte() % kinds.size()];
  (void)zelvo::agents::parse_agent_event(kind, choices.rest());
  return 0;
}
