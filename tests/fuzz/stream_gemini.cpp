// The Gemini streamed content.
#include "stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvo::fuzz::feed_stream(
      data, size, [](const zelvo::chat::ChatEventSink& events) { return zelvo::chat::GeminiStream{events}; },
      [](zelvo::chat::GeminiStream& stream) {
    zelvo::Json message = zelvo::chat::gemini_model_message(std::move(stream.parts));
    (void)zelvo::chat::gemini_function_calls(message["parts"]);
    (void)zelvo::dump_json(message);
  });
  return 0;
}
