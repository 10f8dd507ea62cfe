#include "base/sse.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace zelvo {

namespace {

// The length of the text's leading run of ASCII bytes, eight at a time.
std::size_t ascii_prefix(std::string_view s) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

bool valid_utf8(std::string_view s) noexcept {
  const std::size_t ascii = ascii_prefix(s);
  return ascii == s.size() || is_valid_utf8(s.substr(ascii));
}

// Appends the value as UTF-8, invalid sequences replaced.
void append_text(std::string& out, std::string_view value) {
  if (valid_utf8(value)) {
    out.append(value);
  } else {
    out.append(lossy_utf8(value));
  }
}

// The offset of the first byte `c` at or after `from`, or `size`. Lines are
// mostly short, so eight bytes are tested at a time inline before the
// library's search takes over for long ones.
std::size_t find_byte(const char* base, std::size_t size, std::size_t from, char c) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t pattern = ones * static_cast<unsigned char>(c);
  const std::size_t inline_end = std::min(size, from + 64);
  std::size_t i = from;
  for (; i + 8 <= inline_end; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, base + i, 8);
    const std::uint64_t x = word ^ pattern;
    const std::uint64_t found = (x - ones) & ~x & highs;
    if (found) return i + static_cast<std::size_t>(__builtin_ctzll(found) / 8);
  }
  if (i + 8 > inline_end && inline_end == size) {
    for (; i < size; ++i)
      if (base[i] == c) return i;
    return size;
  }
  const void* at = std::memchr(base + i, c, size - i);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - base) : size;
}

bool is_ascii_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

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

  // One line without its line feed, which may hold carriage returns
  // (`has_cr`); true when it was blank (the block ended).
  bool line(std::string_view raw, bool has_cr) {
    if (has_cr) {
      // Almost always one at the end, rarely anywhere else.
      while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      if (std::memchr(raw.data(), '\r', raw.size()) != nullptr) {
        scratch_.clear();
        append_without_cr(scratch_, raw);
        raw = scratch_;
      }
    }
    if (raw.empty()) {
      if (b_.has_data) out_.push_back(SseEvent{std::move(b_.data), std::move(b_.event)});
      b_.data.clear();
      b_.event.reset();
      b_.has_data = false;
      return true;
    }
    if (raw.starts_with("event:")) {
      std::string_view value = raw.substr(6);
      while (!value.empty() && is_ascii_space(value.front())) value.remove_prefix(1);
      while (!value.empty() && is_ascii_space(value.back())) value.remove_suffix(1);
      if (value.empty() || (static_cast<unsigned char>(value.front()) < 0x80 &&
                            static_cast<unsigned char>(value.back()) < 0x80 && valid_utf8(value))) {
        b_.event.emplace(value);  // nothing more to trim
      } else {
        std::string name;
        append_text(name, value);
        b_.event = std::string(trim(name));
      }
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
  // Small chunks (a few bytes of a slow stream) mostly finish no event: they
  // allocate nothing.
  if (chunk.size() >= 256) events.reserve(std::min<std::size_t>(chunk.size() / 32, 64));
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
    if (reader.line(std::string_view(kept).substr(buffer.line_start), false)) {
      kept.clear();
    } else {
      kept += '\n';
    }
    buffer.line_start = kept.size();
  }

  // Whole lines are read where they lie in the chunk; the next carriage
  // return is looked for once, not on every line.
  std::size_t block = pos;  // where the unfinished block's text in this chunk begins
  const auto find = [&](char c, std::size_t from) { return find_byte(base, size, from, c); };
  std::size_t cr = find('\r', pos);
  while (pos < size) {
    const std::size_t end = find('\n', pos);
    if (end == size) break;
    const bool has_cr = cr < end;
    if (reader.line(chunk.substr(pos, end - pos), has_cr)) {
      kept.clear();
      block = end + 1;
    }
    pos = end + 1;
    if (has_cr) cr = find('\r', pos);
  }
  // The unfinished block is kept: its finished lines for `rest`, its last line to be finished.
  append_without_cr(kept, chunk.substr(block, pos - block));
  buffer.line_start = kept.size();
  append_without_cr(kept, chunk.substr(pos));
  return events;
}

}  // namespace zelvo
