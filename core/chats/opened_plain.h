// The quick reader of a saved chat: the files this program writes (an object
// of the known fields, the log an array of entries, nothing unusual) read in
// one pass over the bytes, the log's text passed on as it stands, with no
// token or value made for it. Anything it is not sure of (the array form, a
// type fault, a number it does not write, a syntax fault, nesting past a few
// dozen levels, a read error) it declines, and the careful reader of
// opened.cpp reads the file instead: what the quick reader accepts, that
// reader accepts too, with the same fields and the same log text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "chats/opened.h"

namespace zelvo::chats {

// Where the reader takes its bytes from: `read` fills up to `most` bytes and
// tells how many, 0 at the end, a negative number on an error.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual std::ptrdiff_t read(char* into, std::size_t most) = 0;
};

// A text in memory, handed over at most `chunk` bytes a read (the tests and
// the fuzz target cut it anywhere).
class TextSource final : public ChunkSource {
 public:
  TextSource(std::string_view text, std::size_t chunk) : rest_(text), chunk_(chunk) {}
  std::ptrdiff_t read(char* into, std::size_t most) override;

 private:
  std::string_view rest_;
  std::size_t chunk_;
};

// Written in pieces that never move once written: a piece is never grown past
// its first capacity, so the text costs its length and no copies.
class PieceWriter final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit PieceWriter(std::vector<std::string>& pieces) : pieces_(pieces) {}
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override;

 private:
  static constexpr std::size_t kFirst = 4096;
  static constexpr std::size_t kLargest = 1 << 20;
  std::vector<std::string>& pieces_;
  std::size_t next_ = kFirst;
};

// The chat into `out` (which starts empty), or false when the careful reader
// is to read it; `out` is then to be thrown away.
bool read_plain_chat(ChunkSource& source, OpenedChat& out);

}  // namespace zelvo::chats
