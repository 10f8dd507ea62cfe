// PNG encoding and decoding over libpng, for the page images. Errors are
// libpng's own text, without a sentence around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvo::documents::png {

enum class Color { gray, gray_alpha, rgb, rgba };

int channels_of(Color color);

// Encodes rows of `stride` bytes each; bit_depth 1 (gray only) or 8.
Result<std::string> encode(std::uint32_t width, std::uint32_t height, Color color, int bit_depth,
                           const std::uint8_t* rows, std::size_t stride);

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;  // after normalising to 8 bits: 1 to 4
};

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Color color = Color::gray;
  std::vector<std::uint8_t> pixels;  // width × channels bytes a row, no padding
};

struct DecodeError {
  bool too_large = false;  // the decoded size passes the limit or cannot be held
  std::string text;
};

// Reads the header (and the chunks before the image data).
Result<Header> read_header(std::string_view bytes);
// Decodes the whole image normalised to 8 bits a sample: palettes expanded,
// low-bit gray widened, 16-bit samples scaled, transparency turned into alpha,
// interlacing undone. Refuses images whose decoded size passes `max_bytes`.
std::expected<Image, DecodeError> decode(std::string_view bytes, std::uint64_t max_bytes);

}  // namespace zelvo::documents::png
