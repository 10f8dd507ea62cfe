#include "documents/page_images.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <sodium.h>
#include <tiffio.h>

#include "base/fs.h"
#include "base/text.h"
#include "documents/cache.h"
#include "documents/png_codec.h"
#include "documents/text.h"

namespace zelvo::documents {

namespace {

namespace fs = std::filesystem;

// The largest tile a page smaller than it may have: 2048 × 2048 pixels of
// four bytes.
constexpr std::uint64_t kMaxTileBytes = 16u << 20;

std::string sentence(std::string_view pattern, std::string_view value) {
  return fmt::format(fmt::runtime(pattern), value);
}

// ---- TIFF over a buffer in memory -------------------------------------------

struct MemoryFile {
  const char* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  std::string error;  // the last error libtiff reported for this file
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (n <= 0 || f->pos >= f->size) return 0;
  const std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->size - f->pos);
  std::memcpy(buf, f->data + f->pos, take);
  f->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  else if (whence == SEEK_END) base = f->size;
  const std::uint64_t target = base + off;
  if (target < base) return static_cast<toff_t>(-1);
  f->pos = target;
  return target;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

int on_tiff_error(TIFF*, void* user, const char* module, const char* format, va_list ap) {
  auto* f = static_cast<MemoryFile*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  f->error = module && *module ? fmt::format("{}: {}", module, text) : std::string(text);
  f->error = lossy_utf8(f->error);
  return 1;
}

int on_tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

std::string open_error(const MemoryFile& file, std::string_view fallback) {
  return sentence(msg::kScanOpen, file.error.empty() ? fallback : std::string_view(file.error));
}

// The color model's name for the unsupported-format sentence.
std::string model_name(std::uint16_t photometric, std::uint16_t samples, std::uint16_t bits) {
  const char* name = nullptr;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: name = samples == 1 ? "Gray" : samples == 2 ? "GrayA" : nullptr; break;
    case PHOTOMETRIC_RGB: name = samples == 3 ? "RGB" : samples == 4 ? "RGBA" : nullptr; break;
    case PHOTOMETRIC_PALETTE: name = samples == 1 ? "Palette" : nullptr; break;
    case PHOTOMETRIC_SEPARATED: name = samples == 4 ? "CMYK" : samples == 5 ? "CMYKA" : nullptr; break;
    case PHOTOMETRIC_YCBCR: name = samples == 3 ? "YCbCr" : nullptr; break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: name = samples == 3 ? "Lab" : nullptr; break;
    default: break;
  }
  if (!name) return fmt::format("Multiband {{ bit_depth: {}, num_samples: {} }}", bits, samples);
  return fmt::format("{}({})", name, bits);
}

// Decodes the samples of the current directory into `out`: rows of
// `row_bytes` bytes, pixels interleaved. Separate planes are read plane by
// plane and interleaved (only 8-bit samples come here with several planes).
Result<void> read_samples(TIFF* tif, MemoryFile& file, std::uint32_t width, std::uint32_t height,
                          std::uint16_t samples, std::uint16_t bits, bool separate, std::size_t row_bytes,
                          std::vector<std::uint8_t>& out) {
  const std::uint16_t planes = separate ? samples : 1;
  const std::size_t plane_row_bytes = separate ? (static_cast<std::size_t>(width) * bits + 7) / 8 : row_bytes;
  std::vector<std::uint8_t> plane_buf;
  std::vector<std::uint8_t>& target = planes == 1 ? out : plane_buf;
  if (planes > 1) plane_buf.assign(plane_row_bytes * height, 0);
  const bool tiled = TIFFIsTiled(tif);
  const tmsize_t chunk_size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  if (chunk_size <= 0) return fail(open_error(file, "sayfa boyutu okunamadı"));
  // The buffer of one strip or tile is sized by the file: a strip is never
  // more than the page, and a tile may pass a small page by at most
  // kMaxTileBytes. A tile over a billion pixels wide is four bytes of a file.
  const std::uint64_t page_bytes = static_cast<std::uint64_t>(plane_row_bytes) * height;
  if (static_cast<std::uint64_t>(chunk_size) > std::max<std::uint64_t>(page_bytes, kMaxTileBytes)) {
    return fail(sentence(msg::kScanOpen, tiled ? "döşeme boyutu geçersiz" : "şerit boyutu geçersiz"));
  }
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(chunk_size));
  for (std::uint16_t plane = 0; plane < planes; ++plane) {
    if (tiled) {
      std::uint32_t tw = 0, th = 0;
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
      if (tw == 0 || th == 0) return fail(open_error(file, "döşeme boyutu geçersiz"));
      const std::size_t tile_row_bytes = static_cast<std::size_t>(TIFFTileRowSize(tif));
      const std::size_t pixel_bits = static_cast<std::size_t>(bits) * (separate ? 1 : samples);
      for (std::uint32_t y = 0; y < height; y += th) {
        for (std::uint32_t x = 0; x < width; x += tw) {
          if (TIFFReadTile(tif, chunk.data(), x, y, 0, plane) < 0) return fail(open_error(file, "döşeme okunamadı"));
          const std::size_t x_byte = static_cast<std::size_t>(x) * pixel_bits / 8;
          const std::size_t copy = std::min(tile_row_bytes, plane_row_bytes - x_byte);
          for (std::uint32_t r = 0; r < th && y + r < height; ++r) {
            std::memcpy(target.data() + (y + r) * plane_row_bytes + x_byte, chunk.data() + r * tile_row_bytes, copy);
          }
        }
      }
    } else {
      std::uint32_t rows_per_strip = 0;
      if (!TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip) || rows_per_strip == 0 ||
          rows_per_strip > height) {
        rows_per_strip = height;
      }
      const std::uint32_t strips = (height + rows_per_strip - 1) / rows_per_strip;
      for (std::uint32_t s = 0; s < strips; ++s) {
        const std::uint32_t first_row = s * rows_per_strip;
        const std::uint32_t rows = std::min(rows_per_strip, height - first_row);
        const tstrip_t index = TIFFComputeStrip(tif, first_row, plane);
        const tmsize_t want = static_cast<tmsize_t>(rows * plane_row_bytes);
        const tmsize_t got = TIFFReadEncodedStrip(tif, index, chunk.data(), std::min(want, chunk_size));
        if (got < want) return fail(open_error(file, "şerit okunamadı"));
        std::memcpy(target.data() + first_row * plane_row_bytes, chunk.data(), static_cast<std::size_t>(want));
      }
    }
    if (planes > 1) {
      for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* src = plane_buf.data() + y * plane_row_bytes;
        std::uint8_t* dst = out.data() + y * row_bytes + plane;
        for (std::uint32_t x = 0; x < width; ++x) dst[static_cast<std::size_t>(x) * samples] = src[x];
      }
    }
  }
  return {};
}

Result<std::string> decode_page(TIFF* tif, MemoryFile& file) {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, format = SAMPLEFORMAT_UINT,
                planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
      width == 0 || height == 0) {
    return fail(open_error(file, "sayfa boyutu okunamadı"));
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    return fail(open_error(file, "renk yorumu (PhotometricInterpretation) yok"));
  }
  if (samples == 0 || bits == 0) return fail(open_error(file, "örnek biçimi geçersiz"));
  const std::uint64_t row_bits = static_cast<std::uint64_t>(width) * samples * bits;
  const std::uint64_t row_bytes = (row_bits + 7) / 8;
  if (row_bytes > kMaxDecodedBytes || row_bytes * height > kMaxDecodedBytes) {
    return fail(sentence(msg::kScanOpen, msg::kPageTooLarge));
  }
  if (format != SAMPLEFORMAT_UINT || bits > 8) return fail(std::string(msg::kScanSampleFormat));

  const bool gray = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
  png::Color color;
  int depth = 8;
  if (gray && samples == 1 && bits == 1) {
    color = png::Color::gray;
    depth = 1;
  } else if (gray && samples == 1 && bits == 8) {
    color = png::Color::gray;
  } else if (photometric == PHOTOMETRIC_RGB && samples == 3 && bits == 8) {
    color = png::Color::rgb;
  } else if (photometric == PHOTOMETRIC_RGB && samples == 4 && bits == 8) {
    color = png::Color::rgba;
  } else {
    return fail(sentence(msg::kScanColorModel, model_name(photometric, samples, bits)));
  }

  std::vector<std::uint8_t> pixels;
  try {
    pixels.assign(static_cast<std::size_t>(row_bytes * height), 0);
  } catch (...) {
    return fail(sentence(msg::kScanOpen, "bellek yetmedi"));
  }
  if (auto r = read_samples(tif, file, width, height, samples, bits, planar == PLANARCONFIG_SEPARATE && samples > 1,
                            static_cast<std::size_t>(row_bytes), pixels);
      !r) {
    return fail(r.error());
  }
  if (photometric == PHOTOMETRIC_MINISWHITE) {
    for (auto& b : pixels) b = static_cast<std::uint8_t>(~b);
    if (depth == 1 && width % 8 != 0) {
      // The padding bits at the end of each row went from 0 to 1; PNG ignores them,
      // but clear them so the page's rows stay as libtiff gave them.
      const std::uint8_t keep = static_cast<std::uint8_t>(0xFF << (8 - width % 8));
      for (std::uint32_t y = 0; y < height; ++y) pixels[(y + 1) * row_bytes - 1] &= keep;
    }
  }
  auto encoded = png::encode(width, height, color, depth, pixels.data(), static_cast<std::size_t>(row_bytes));
  if (!encoded) return fail(sentence(msg::kScanOpen, encoded.error()));
  return std::move(*encoded);
}

// ---- shrinking for the model -------------------------------------------------

Result<std::string> shrink(const png::Image& image, std::uint32_t f) {
  const std::uint32_t W = image.width, H = image.height;
  const std::uint32_t w = std::max<std::uint32_t>(W / f, 1), h = std::max<std::uint32_t>(H / f, 1);
  const int ch = png::channels_of(image.color);
  const std::size_t src_stride = static_cast<std::size_t>(W) * ch;
  const std::size_t dst_stride = static_cast<std::size_t>(w) * ch;
  std::vector<std::uint8_t> out(dst_stride * h);
  std::vector<std::uint64_t> sums(dst_stride);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t y0 = y * f, y1 = std::min(y0 + f, H);
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t sy = y0; sy < y1; ++sy) {
      const std::uint8_t* row = image.pixels.data() + sy * src_stride;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t x0 = x * f, x1 = std::min(x0 + f, W);
        for (std::uint32_t sx = x0; sx < x1; ++sx) {
          for (int c = 0; c < ch; ++c) sums[x * ch + c] += row[static_cast<std::size_t>(sx) * ch + c];
        }
      }
    }
    std::uint8_t* dst = out.data() + y * dst_stride;
    const std::uint64_t rows = y1 - y0;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t x0 = x * f, x1 = std::min(x0 + f, W);
      const std::uint64_t count = rows * (x1 - x0);
      for (int c = 0; c < ch; ++c) dst[x * ch + c] = static_cast<std::uint8_t>(sums[x * ch + c] / count);
    }
  }
  auto png = png::encode(w, h, image.color, 8, out.data(), dst_stride);
  if (!png) return fail(sentence(msg::kImageOpen, png.error()));
  return std::move(*png);
}

std::string lower_ascii_extension(const fs::path& path) {
  std::string ext = path.has_extension() ? path.extension().string().substr(1) : std::string();
  if (path.filename().string().starts_with('.') && path.stem().string().empty()) ext.clear();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace

Result<std::vector<std::string>> decode_scanned_pages(std::string_view tiff_bytes) {
  MemoryFile file;
  file.data = tiff_bytes.data();
  file.size = tiff_bytes.size();
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return fail(sentence(msg::kScanOpen, "bellek yetmedi"));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_tiff_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_tiff_warning, &file);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecodedBytes));
  // "m": no memory mapping (the buffer is already in memory).
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("evrak", "rm", &file, mem_read, mem_write, mem_seek,
                                                          mem_close, mem_size, mem_map, mem_unmap, options.get()));
  if (!tif) return fail(open_error(file, "TIFF başlığı okunamadı"));
  std::vector<std::string> pages;
  for (;;) {
    auto page = decode_page(tif.get(), file);
    if (!page) return fail(page.error());
    pages.push_back(std::move(*page));
    if (TIFFLastDirectory(tif.get())) break;
    file.error.clear();
    if (!TIFFReadDirectory(tif.get())) return fail(open_error(file, "sonraki sayfa okunamadı"));
  }
  return pages;
}

fs::path page_image_file(const fs::path& folder, std::size_t page) {
  return folder / fmt::format("page_{:03}.png", page);
}

Result<void> store_page_images(const fs::path& document, const std::vector<std::string>& pages) {
  const auto folder = page_image_dir(document);
  if (!folder) return fail(std::string(msg::kPagesNotStored));
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return fail(system_text(ec));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // write_file puts the bytes under a temporary dot name first, never counted as a page.
    if (auto w = write_file(page_image_file(*folder, i + 1), pages[i]); !w) {
      return fail(sentence(msg::kPageNotStored, w.error()));
    }
  }
  return {};
}

std::optional<std::string> tiff_page_png(const fs::path& document, std::size_t page) {
  const auto folder = page_image_dir(document);
  if (!folder) return std::nullopt;
  const fs::path file = page_image_file(*folder, page);
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) {
    auto bytes = read_file(file);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  auto tiff = read_file(document);
  if (!tiff) return std::nullopt;
  auto pages = decode_scanned_pages(*tiff);
  if (!pages) return std::nullopt;
  tiff->clear();
  tiff->shrink_to_fit();
  if (!store_page_images(document, *pages)) return std::nullopt;
  auto bytes = read_file(file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<std::string> fit_png_for_ai(std::string_view bytes) {
  auto header = png::read_header(bytes);
  if (!header) return fail(sentence(msg::kImageOpen, header.error()));
  const std::uint32_t longest = std::max(header->width, header->height);
  std::uint32_t f = std::max<std::uint32_t>((longest + kAiMaxSide - 1) / kAiMaxSide,
                                            bytes.size() > kAiMaxImageBytes ? 2 : 1);
  if (f == 1) return std::string(bytes);
  // Refused before decoding: the header alone says how much memory the pixels would take.
  const std::uint64_t decoded = static_cast<std::uint64_t>(header->width) * header->height *
                                static_cast<std::uint64_t>(header->channels);
  if (decoded > kMaxDecodedBytes) return fail(std::string(msg::kImageTooLarge));
  auto image = png::decode(bytes, kMaxDecodedBytes);
  if (!image) {
    if (image.error().too_large) return fail(std::string(msg::kImageTooLarge));
    return fail(sentence(msg::kImageOpen, image.error().text));
  }
  for (;;) {
    auto out = shrink(*image, f);
    if (!out) return out;
    if (out->size() <= kAiMaxImageBytes || f > kMaxShrinkFactor) return out;
    f *= 2;
  }
}

Result<PageImage> view_document_page_image(const fs::path& document, std::size_t page) {
  if (is_scanned_image(document)) {
    auto png = tiff_page_png(document, page);
    if (!png) return fail(fmt::format(fmt::runtime(msg::kNoSuchPage), page));
    auto fitted = fit_png_for_ai(*png);
    if (!fitted) return fail(fitted.error());
    return PageImage{std::move(*fitted), "image/png"};
  }
  if (page != 1) return fail(std::string(msg::kSinglePage));
  auto bytes = read_file(document);
  if (!bytes) return fail(sentence(msg::kFileUnreadable, bytes.error()));
  const std::string ext = lower_ascii_extension(document);
  if (ext == "jpg" || ext == "jpeg") {
    if (bytes->size() > kAiMaxImageBytes) return fail(std::string(msg::kJpegTooLarge));
    return PageImage{std::move(*bytes), "image/jpeg"};
  }
  if (ext == "png") {
    auto fitted = fit_png_for_ai(*bytes);
    if (!fitted) return fail(fitted.error());
    return PageImage{std::move(*fitted), "image/png"};
  }
  return fail(std::string(msg::kNotViewable));
}

std::string base64_encode(std::string_view bytes) {
  const std::size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the terminating NUL
  return out;
}

}  // namespace zelvo::documents
