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

// What one response body has given of an event not finished yet. Owned by the
// reader of that body; start empty.
struct SseBuffer {
  std::string bytes;          // the unfinished event's text, carriage returns dropped
  std::size_t line_start = 0; // where its unfinished last line begins in `bytes`
  // What its finished lines said so far.
  std::string data;
  std::optional<std::string> event;
  bool has_data = false;

  // What is left over (the unfinished event).
  std::string_view rest() const { return bytes; }
};

// Takes every finished event (a block ending with a blank line) of the stream
// so far, in order; carriage returns anywhere are dropped first. Each block is
// decoded as UTF-8 with invalid sequences replaced; "event:" sets the name
// (trimmed, the last one counts), "data:" adds a data line (one leading space
// removed), other lines are ignored; a block without data yields nothing.
// The bytes are read once, line by line where they lie; only an event cut by
// the chunk's end is kept. Never fails.
std::vector<SseEvent> parse_sse(SseBuffer& buffer, std::string_view chunk);

}  // namespace zelvo
