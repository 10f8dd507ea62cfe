// One provider's streamed answer: the body cut into chunks where the input
// says, each chunk fed as a round feeds it, then the assistant message built
// from what the reader gathered.
#pragma once

#include "chat/streams.h"
#include "fuzz_input.h"

namespace zelvo::fuzz {

template <class Make, class Finish>
void feed_stream(const std::uint8_t* data, std::size_t size, Make make, Finish finish) {
  Choices choices(as_text(data, size));
  const std::size_t width = choices.byte() + 1u;
  const std::string_view body = choices.rest();
  const chat::ChatEventSink events = [](chat::ChatEvent event) { (void)chat::chat_event_object(event); };
  auto stream = make(events);
  SseBuffer buffer;
  for (std::size_t at = 0; at < body.size(); at += width) {
    auto fed = chat::feed_stream_chunk(buffer, body.substr(at, width),
                                       [&](const Json& event) { return stream.on_event(event); });
    if (!fed) return;
  }
  finish(stream);
}

}  // namespace zelvo::fuzz
