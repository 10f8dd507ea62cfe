// Server-sent events read out of a streamed response body. Shared by the model
// providers, the research server and the vendor service, so it lives in base.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

struct SseEvent {
  std::string data;                  // the event's data lines joined by "\n"
  std::optional<std::string> event;  // the value of its last "event:" line

  bool operator==(const SseEvent&) const = default;
};

// The bytes of one response body that do not make a whole event yet. Owned by
// the reader of that body; start empty.
struct SseBuffer {
  std::string bytes;         // carriage returns already dropped
  std::size_t start = 0;     // first byte not yet handed out
  std::size_t scanned = 0;   // bytes before this offset hold no blank line

  // What is left over (the unfinished event).
  std::string_view rest() const { return std::string_view(bytes).substr(start); }
};

// Appends the chunk (without its carriage returns) and takes every finished
// event (a block ending with a blank line) off the front of the buffer, in
// order. Each block is decoded as UTF-8 with invalid sequences replaced;
// "event:" sets the name (trimmed, the last one counts), "data:" adds a data line
// (one leading space removed), other lines are ignored; a block without data
// yields nothing. Linear in the input however it is chunked. Never fails.
std::vector<SseEvent> parse_sse(SseBuffer& buffer, std::string_view chunk);

}  // namespace zelvo
