// A reply of the research server: one JSON message, or an event stream that
// carries it, then the tool list and the tool result read out of it.
#include "base/json.h"
#include "chat/tools.h"
#include "fuzz_input.h"
#include "mcp/mcp.h"

namespace {

void read_result(const zelvo::Json& message) {
  if (!message.is_object()) return;
  const auto result = message.find("result");
  if (result == message.end() || !result->is_object()) return;
  (void)zelvo::mcp::mcp_content_texts(*result);
  if (const auto tools = result->find("tools"); tools != result->end() && tools->is_array())
    for (const auto& definition : *tools) (void)zelvo::chat::mcp_tool_entry(definition);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const bool event_stream = choices.byte() & 1;
  const std::string_view body = choices.rest();
  if (event_stream) {
    if (auto message = zelvo::mcp::reply_from_event_stream(body, zelvo::Json(1))) read_result(*message);
  } else if (auto message = zelvo::parse_json_strict(body, {.reject_duplicate_keys = false})) {
    read_result(*message);
  }
  return 0;
}
