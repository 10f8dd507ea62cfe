#include "base/sse.h"

#include <algorithm>

#include "base/text.h"

namespace zelvo {

namespace {

void read_block(std::string_view raw, std::vector<SseEvent>& out) {
  const std::string text = lossy_utf8(raw);
  std::string_view rest = text;
  std::optional<std::string> name;
  std::string data;
  bool has_data = false;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.starts_with("event:")) {
      name = std::string(trim(line.substr(6)));
    } else if (line.starts_with("data:")) {
      std::string_view value = line.substr(5);
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (has_data) data += '\n';
      data += value;
      has_data = true;
    }
  }
  if (has_data) out.push_back(SseEvent{std::move(data), std::move(name)});
}

}  // namespace

std::vector<SseEvent> parse_sse(SseBuffer& buffer, std::string_view chunk) {
  std::string& bytes = buffer.bytes;
  bytes.reserve(bytes.size() + chunk.size());
  for (std::size_t i = 0; i < chunk.size();) {
    const auto cr = chunk.find('\r', i);
    const auto end = cr == std::string_view::npos ? chunk.size() : cr;
    bytes.append(chunk.substr(i, end - i));
    i = end + (cr == std::string_view::npos ? 0 : 1);
  }

  std::vector<SseEvent> events;
  for (;;) {
    // A blank line may straddle the last scanned byte.
    const std::size_t from = std::max(buffer.start, buffer.scanned > 0 ? buffer.scanned - 1 : 0);
    const auto pair = bytes.find("\n\n", from);
    if (pair == std::string::npos) {
      buffer.scanned = bytes.size();
      break;
    }
    read_block(std::string_view(bytes).substr(buffer.start, pair + 2 - buffer.start), events);
    buffer.start = pair + 2;
    buffer.scanned = buffer.start;
  }
  // Drop the consumed front once it outweighs the rest (amortised linear).
  if (buffer.start > 0 && buffer.start * 2 >= bytes.size()) {
    bytes.erase(0, buffer.start);
    buffer.scanned -= buffer.start;
    buffer.start = 0;
  }
  return events;
}

}  // namespace zelvo
