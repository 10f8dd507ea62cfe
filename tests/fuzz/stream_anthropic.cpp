// The Anthropic Messages stream.
#include "stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvo::fuzz::feed_stream(
      data, size, [](const zelvo::chat::ChatEventSink& events) { return zelvo::chat::AnthropicStream{events}; },
      [](zelvo::chat::AnthropicStream& stream) {
    zelvo::Json message = zelvo::chat::anthropic_assistant_message(std::move(stream.blocks));
    (void)zelvo::chat::anthropic_tool_uses(message["content"]);
    (void)zelvo::dump_json(message);
  });
  return 0;
}
