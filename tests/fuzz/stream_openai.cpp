// The OpenAI-compatible chat completions stream (also the local server's).
#include "stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvo::fuzz::feed_stream(
      data, size, [](const zelvo::chat::ChatEventSink& events) { return zelvo::chat::OpenAiStream{events}; },
      [](zelvo::chat::OpenAiStream& stream) {
    (void)zelvo::dump_json(zelvo::chat::openai_assistant_message(stream.text, stream.slots));
    (void)zelvo::chat::parse_tool_input(stream.slots);
  });
  return 0;
}
