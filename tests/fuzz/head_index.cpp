// The chat history's index file. Input: a choice byte, then the file's bytes;
// with the choice's low bit set the target appends the checksum, so that the
// reader's work past the checksum is reached.
#include <cstdlib>
#include <string>

#include "chats/head_index.h"
#include "fuzz_input.h"

namespace {

// The index's checksum, little-endian after the bytes it covers.
std::string with_checksum(std::string_view bytes) {
  const std::uint64_t h = zelvo::chats::head_index_checksum(bytes);
  std::string out(bytes);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((h >> (8 * i)) & 0xFF));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const std::uint8_t choice = choices.byte();
  const std::string bytes = choice & 1 ? with_checksum(choices.rest()) : std::string(choices.rest());
  const auto index = zelvo::chats::parse_head_index(bytes);
  if (!index) return 0;
  // What the list writes back reads again, whole.
  const auto again = zelvo::chats::parse_head_index(zelvo::chats::head_index_bytes(*index));
  if (!again || again->written_ns != index->written_ns || again->entries.size() != index->entries.size()) std::abort();
  for (const auto& [name, entry] : index->entries) {
    const auto it = again->entries.find(name);
    if (it == again->entries.end() || !(it->second.stamp == entry.stamp) ||
        it->second.head.has_value() != entry.head.has_value())
      std::abort();
  }
  return 0;
}
