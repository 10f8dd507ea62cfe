// The readers of the three streamed answer dialects. A round feeds each
// event's JSON data (the event stream's `data`, parsed) to its reader in
// arrival order; the reader hands every piece of answer text to the sink at
// once and gathers what the assistant message is built from. A failure is
// the sentence that ends the round.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/sse.h"
#include "chat/event.h"
#include "chat/format.h"

namespace zelvo::chat {

using StreamEventHandler = std::function<Result<void>(const Json& data)>;

// Takes the finished events of one chunk of the body off the buffer and hands
// the data of each to the handler; data that is not JSON (an end marker and
// the like) is passed over, "[DONE]" noted in `done_marker` when given. The
// handler's failure stops the chunk.
Result<void> feed_stream_chunk(SseBuffer& buffer, std::string_view chunk, const StreamEventHandler& handler,
                               bool* done_marker = nullptr);

// The sentences of a 2xx reply that is no whole answer.
inline constexpr std::string_view unexpected_reply_text = "Beklenmeyen yanıt: {}";
inline constexpr std::string_view empty_reply = "Beklenmeyen yanıt: sunucu boş bir yanıt gönderdi.";
// The reason of "Yanıt akışı kesildi: {}" when the body ends before the answer.
inline constexpr std::string_view stream_ended_early = "sunucu yanıtı bitirmeden bağlantıyı kapattı";

// Anthropic Messages: content blocks by index, the streamed tool inputs of
// each block, and the message's stop reason.
struct AnthropicStream {
  const ChatEventSink& events;
  std::vector<std::optional<Json>> blocks = {};
  std::vector<std::string> inputs = {};
  std::optional<std::string> stop_reason = {};
  bool ended = false;  // message_stop arrived

  Result<void> on_event(const Json& data);
};

// Gemini streamed content: the parts of the first candidate, thoughts left out.
struct GeminiStream {
  const ChatEventSink& events;
  std::vector<Json> parts = {};
  bool ended = false;  // a candidate's finishReason, or a blocked prompt

  Result<void> on_event(const Json& data);
};

// OpenAI chat completions (also `local`): the answer text and the call slots.
struct OpenAiStream {
  const ChatEventSink& events;
  std::string text = {};
  std::vector<ToolCallSlot> slots = {};
  bool ended = false;  // a choice's finish_reason (the "[DONE]" marker is the reader's)

  Result<void> on_event(const Json& data);
};

}  // namespace zelvo::chat
