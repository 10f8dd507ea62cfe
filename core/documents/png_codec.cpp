/*
 * Encodes pixel rows to PNG and decodes PNG bytes to 8-bit pixels, in memory, through libpng. The
 * public functions own the strings, vectors and records, and pass pointers to run_encode or
 * run_decode, which hold the libpng structs and the jump point. Callbacks reach the same record
 * through libpng's error and I/O pointers and leave the message and flags there. After a false
 * return the public function turns that record into its error. Calls share no state.
 */
#include "documents/png_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <png.h>

namespace zelvo::documents::png {

namespace {

// libpng reports errors by longjmp. The functions that set the jump point keep
// every object with a destructor outside their own frame (in the records below,
// owned by the caller), so a jump skips nothing that needs cleaning up.
struct ErrorText {
  // A fixed array, so that storing a message needs no allocation; longer messages are cut to 511
  // bytes.
  char text[512] = {};
};

// libpng requires that this does not return. The message is copied out first, because the jump
// leads to the destruction of the png struct.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* err = static_cast<ErrorText*>(png_get_error_ptr(png));
  if (err) std::snprintf(err->text, sizeof err->text, "%s", message ? message : "bilinmeyen hata");
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints warnings to stderr.
void on_warning(png_structp, png_const_charp) {}

struct Encoder {
  ErrorText err;
  std::string* out = nullptr;
  bool out_of_memory = false;
};

// A C++ exception must not travel through libpng's C frames, so a failed append is caught and
// becomes a libpng error. That is raised after the handler has ended, since a longjmp out of a
// catch block would skip the end of the exception.
void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* enc = static_cast<Encoder*>(png_get_io_ptr(png));
  try {
    enc->out->append(reinterpret_cast<const char*>(data), length);
    return;
  } catch (...) {
    enc->out_of_memory = true;
  }
  png_error(png, "bellek yetmedi");
}

// Nothing to flush in a string, but a null pointer would make libpng use its own flush, which
// takes the I/O pointer for a FILE.
void flush_bytes(png_structp) {}

int png_color_type(Color c) {
  switch (c) {
    case Color::gray: return PNG_COLOR_TYPE_GRAY;
    case Color::gray_alpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case Color::rgb: return PNG_COLOR_TYPE_RGB;
    case Color::rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  return PNG_COLOR_TYPE_GRAY;
}

// Row y starts at y * stride, so with a stride of 100 row 3 starts at byte 300, and padding after
// a row is ignored. No swap or packing is set: 16-bit samples must come high byte first, and
// samples under 8 bits already packed.
bool run_encode(Encoder* enc, std::uint32_t width, std::uint32_t height, int color_type, int bit_depth,
                const std::uint8_t* rows, std::size_t stride) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &enc->err, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Must precede the first call that can raise an error. `png` and `info` are not changed between
  // here and a jump, so their values still hold when control comes back.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, enc, write_bytes, flush_bytes);
  png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rows + static_cast<std::size_t>(y) * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

struct Decoder {
  ErrorText err;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  bool header_only = false;
  std::uint64_t max_bytes = 0;
  bool too_large = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t>* pixels = nullptr;
  std::vector<png_bytep>* row_pointers = nullptr;
};

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* dec = static_cast<Decoder*>(png_get_io_ptr(png));
  // `pos` never passes `size`, so the subtraction cannot wrap, whereas adding `length` to `pos`
  // could. With 10 bytes left, a request for 12 ends the decoding.
  if (length > dec->size - dec->pos) png_error(png, "dosya eksik (beklenenden kısa)");
  std::memcpy(out, dec->data + dec->pos, length);
  dec->pos += length;
}

// noexcept, with allocation failure turned into false, since the caller runs under a jump point.
// The pixels are allocated before the row pointers are set; resizing them later would leave those
// pointers dangling.
bool prepare_buffers(Decoder* dec, std::size_t row_bytes) noexcept {
  try {
    dec->pixels->assign(row_bytes * dec->height, 0);
    dec->row_pointers->resize(dec->height);
    for (std::uint32_t y = 0; y < dec->height; ++y) (*dec->row_pointers)[y] = dec->pixels->data() + y * row_bytes;
    return true;
  } catch (...) {
    return false;
  }
}

bool run_decode(Decoder* dec) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &dec->err, on_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, dec, read_bytes);
  png_read_info(png, info);
  dec->width = png_get_image_width(png, info);
  dec->height = png_get_image_height(png, info);
  // Palette images become RGB, gray under 8 bits becomes 8 bits, and a transparency chunk becomes
  // an alpha channel. With 16-bit samples scaled down next, each sample takes one byte.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_interlace_handling(png);
  // Channels and row size reflect the conversions only after this call: a palette image with
  // transparency counts 4 channels from here on.
  png_read_update_info(png, info);
  dec->channels = png_get_channels(png, info);
  // Leaves before any pixel is read or allocated, so a file whose pixel data is cut short can
  // still give a header.
  if (dec->header_only) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  // Computed in 64 bits before anything is allocated: 4000 x 3000 in RGB is 36,000,000 bytes. A
  // refusal by this limit, by the row size check or by a failed allocation sets the same flag.
  const std::uint64_t decoded =
      static_cast<std::uint64_t>(dec->width) * dec->height * static_cast<std::uint64_t>(dec->channels);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  if (decoded > dec->max_bytes || row_bytes != static_cast<std::size_t>(dec->width) * dec->channels ||
      !prepare_buffers(dec, row_bytes)) {
    dec->too_large = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_read_image(png, dec->row_pointers->data());
  // Reads on to the end of the file, so a missing or damaged tail fails the decoding although the
  // pixels are already there.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::string error_text(const ErrorText& err) {
  // The text stays empty when libpng returned a null struct without calling on_error.
  return err.text[0] ? std::string(err.text) : std::string("PNG kitaplığı başlatılamadı");
}

}  // namespace

int channels_of(Color color) {
  switch (color) {
    case Color::gray: return 1;
    case Color::gray_alpha: return 2;
    case Color::rgb: return 3;
    case Color::rgba: return 4;
  }
  return 1;
}

Result<std::string> encode(std::uint32_t width, std::uint32_t height, Color color, int bit_depth,
                           const std::uint8_t* rows, std::size_t stride) {
  // Lives here and not in run_encode, so a jump cannot skip its destructor; a partly written PNG
  // is dropped on failure.
  std::string out;
  Encoder enc;
  enc.out = &out;
  if (!run_encode(&enc, width, height, png_color_type(color), bit_depth, rows, stride)) {
    return fail(enc.out_of_memory ? std::string("bellek yetmedi") : error_text(enc.err));
  }
  return out;
}

Result<Header> read_header(std::string_view bytes) {
  Decoder dec;
  dec.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  dec.size = bytes.size();
  dec.header_only = true;
  if (!run_decode(&dec)) return fail(error_text(dec.err));
  // These are the channels after conversion, the same number decode would find for these bytes.
  return Header{dec.width, dec.height, dec.channels};
}

std::expected<Image, DecodeError> decode(std::string_view bytes, std::uint64_t max_bytes) {
  Image image;
  std::vector<png_bytep> row_pointers;
  Decoder dec;
  dec.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  dec.size = bytes.size();
  dec.max_bytes = max_bytes;
  dec.pixels = &image.pixels;
  dec.row_pointers = &row_pointers;
  if (!run_decode(&dec)) {
    if (dec.too_large) return std::unexpected(DecodeError{true, {}});
    return std::unexpected(DecodeError{false, error_text(dec.err)});
  }
  image.width = dec.width;
  image.height = dec.height;
  // The reverse of channels_of. Rows lie in `pixels` without padding, each width * channels bytes
  // long.
  switch (dec.channels) {
    case 1: image.color = Color::gray; break;
    case 2: image.color = Color::gray_alpha; break;
    case 3: image.color = Color::rgb; break;
    default: image.color = Color::rgba; break;
  }
  return image;
}

}  // namespace zelvo::documents::png
