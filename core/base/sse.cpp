#include "base/sse.h"

#include <cstring>

#include "base/text.h"

namespace zelvo {

namespace {

bool is_ascii(std::string_view s) noexcept {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Appends the value as UTF-8, invalid sequences replaced.
void append_text(std::string& out, std::string_view value) {
  if (is_ascii(value) || is_valid_utf8(value)) {
    out.append(value);
  } else {
    out.append(lossy_utf8(value));
  }
}

// Appends the bytes without their carriage returns.
void append_without_cr(std::string& out, std::string_view s) {
  while (!s.empty()) {
    const void* cr = std::memchr(s.data(), '\r', s.size());
    if (!cr) {
      out.append(s);
      return;
    }
    const auto n = static_cast<std::size_t>(static_cast<const char*>(cr) - s.data());
    out.append(s.data(), n);
    s.remove_prefix(n + 1);
  }
}

class Reader {
 public:
  Reader(SseBuffer& buffer, std::vector<SseEvent>& out) : b_(buffer), out_(out) {}

  // One line without its line feed; true when it was blank (the block ended).
  bool line(std::string_view raw) {
    // Carriage returns: almost always one at the end, rarely anywhere else.
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (std::memchr(raw.data(), '\r', raw.size()) != nullptr) {
      scratch_.clear();
      append_without_cr(scratch_, raw);
      raw = scratch_;
    }
    if (raw.empty()) {
      if (b_.has_data) out_.push_back(SseEvent{std::move(b_.data), std::move(b_.event)});
      b_.data.clear();
      b_.event.reset();
      b_.has_data = false;
      return true;
    }
    if (raw.starts_with("event:")) {
      std::string name;
      append_text(name, raw.substr(6));
      b_.event = std::string(trim(name));
    } else if (raw.starts_with("data:")) {
      std::string_view value = raw.substr(5);
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (b_.has_data) b_.data += '\n';
      append_text(b_.data, value);
      b_.has_data = true;
    }
    return false;
  }

 private:
  SseBuffer& b_;
  std::vector<SseEvent>& out_;
  std::string scratch_;
};

}  // namespace

std::vector<SseEvent> parse_sse(SseBuffer& buffer, std::string_view chunk) {
  std::vector<SseEvent> events;
  Reader reader(buffer, events);
  std::string& kept = buffer.bytes;
  const char* const base = chunk.data();
  const std::size_t size = chunk.size();
  std::size_t pos = 0;

  // A line cut by the last chunk's end is finished from this chunk's front.
  if (buffer.line_start < kept.size()) {
    const void* nl = size ? std::memchr(base, '\n', size) : nullptr;
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : size;
    append_without_cr(kept, chunk.substr(0, end));
    if (!nl) return events;
    pos = end + 1;
    if (reader.line(std::string_view(kept).substr(buffer.line_start))) {
      kept.clear();
    } else {
      kept += '\n';
    }
    buffer.line_start = kept.size();
  }

  // Whole lines are read where they lie in the chunk.
  std::size_t block = pos;  // where the unfinished block's text in this chunk begins
  while (pos < size) {
    const void* nl = std::memchr(base + pos, '\n', size - pos);
    if (!nl) break;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
    if (reader.line(chunk.substr(pos, end - pos))) {
      kept.clear();
      block = end + 1;
    }
    pos = end + 1;
  }
  // The unfinished block is kept: its finished lines for `rest`, its last line to be finished.
  append_without_cr(kept, chunk.substr(block, pos - block));
  buffer.line_start = kept.size();
  append_without_cr(kept, chunk.substr(pos));
  return events;
}

}  // namespace zelvo
