// Test helpers for page images: PNG files made from raw pixels (with an
// optional padding chunk to reach an exact size), their header fields, and
// their pixels read back by ImageMagick.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"

namespace zelvo::testing::images {

inline void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void chunk(std::string& png, const char* kind, const std::string& data) {
  put_u32(png, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(kind, 4) + data;
  png += body;
  put_u32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// An 8-bit PNG (color type 0 gray, 2 RGB, 4 gray+alpha, 6 RGBA) of the pixels;
// with `pad_to`, an ancillary private chunk makes the file exactly that long.
inline std::string make_png(std::uint32_t w, std::uint32_t h, int color_type, const std::vector<std::uint8_t>& pixels,
                            std::size_t pad_to = 0) {
  const int ch = color_type == 0 ? 1 : color_type == 2 ? 3 : color_type == 4 ? 2 : 4;
  const std::size_t stride = static_cast<std::size_t>(w) * ch;
  std::string raw;
  raw.reserve((stride + 1) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(pixels.data()) + y * stride, stride);
  }
  uLongf zlen = compressBound(raw.size());
  std::string z(zlen, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1);
  z.resize(zlen);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_u32(ihdr, w);
  put_u32(ihdr, h);
  ihdr += static_cast<char>(8);
  ihdr += static_cast<char>(color_type);
  ihdr += std::string(3, '\0');
  chunk(png, "IHDR", ihdr);
  if (pad_to) {
    const std::size_t rest = png.size() + 12 + z.size() + 12 + 12;
    if (pad_to > rest) chunk(png, "zlPd", std::string(pad_to - rest, 'x'));
  }
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

// A PNG whose header names a size but whose data is a token: for header-only paths.
inline std::string header_only_png(std::uint32_t w, std::uint32_t h, int color_type) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_u32(ihdr, w);
  put_u32(ihdr, h);
  ihdr += static_cast<char>(8);
  ihdr += static_cast<char>(color_type);
  ihdr += std::string(3, '\0');
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", std::string("\x78\x01", 2));
  chunk(png, "IEND", "");
  return png;
}

struct PngInfo {
  std::uint32_t width = 0, height = 0;
  int depth = 0, color_type = -1;
};

inline std::uint32_t get_u32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

inline PngInfo png_info(const std::string& png) {
  if (png.size() < 29 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {};
  return {get_u32(png, 16), get_u32(png, 20), static_cast<unsigned char>(png[24]), static_cast<unsigned char>(png[25])};
}

// The pixels as ImageMagick decodes them, 8 bits a sample; `map` is "gray", "rgb" or "rgba".
inline std::string magick_pixels(const std::string& png, const std::string& map) {
  ProcessOptions o;
  o.argv = {"/usr/bin/convert", "png:-", "-depth", "8", map + ":-"};
  auto r = run_and_capture(o, {}, std::chrono::seconds(60), png);
  if (!r || !r->status.success()) return {};
  return r->out;
}

}  // namespace zelvo::testing::images
