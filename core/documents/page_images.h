// Page images: the pages of scanned TIFF documents as PNG files, their cache
// folder (`ocr`/key/page_NNN.png), and single pages or image files made small
// enough to send to a model. Nothing here takes a lock or keeps anything in
// memory between calls; two writers of the same pages write the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvo::documents {

// Limits of the page images.
inline constexpr std::uint32_t kAiMaxSide = 2400;                // longest side of a PNG sent to a model
inline constexpr std::size_t kAiMaxImageBytes = 3'500'000;       // PNG target and JPEG limit
inline constexpr std::uint64_t kMaxDecodedBytes = 268'435'456;   // one TIFF page, or one PNG to shrink (256 MiB)
inline constexpr std::uint32_t kMaxShrinkFactor = 15;            // factors above this end the doubling

namespace msg {
inline constexpr std::string_view kScanOpen = "Taranmış evrak açılamadı: {}";
inline constexpr std::string_view kScanSampleFormat = "Taranmış evrakın renk biçimi desteklenmiyor.";
inline constexpr std::string_view kScanColorModel = "Taranmış evrakın renk biçimi desteklenmiyor ({}).";
inline constexpr std::string_view kPagesNotStored = "Sayfa görselleri saklanamadı.";
inline constexpr std::string_view kPageNotStored = "Sayfa görseli saklanamadı: {}";
inline constexpr std::string_view kNoSuchPage = "Bu evrakta {}. sayfa yok ya da sayfa açılamadı.";
inline constexpr std::string_view kSinglePage = "Görüntü dosyaları tek sayfadır; page=1 verin.";
inline constexpr std::string_view kJpegTooLarge =
    "Bu görüntü gönderilemeyecek kadar büyük; daha küçük bir kopyasını ekleyin.";
inline constexpr std::string_view kImageOpen = "Görüntü açılamadı: {}";
inline constexpr std::string_view kImageTooLarge = "Görüntü çok büyük.";
inline constexpr std::string_view kNotViewable =
    "Yalnızca taranmış evrak (.tif) ve görüntü (.png, .jpg) sayfaları görüntülenebilir; diğer evrakları "
    "read_local_document ile okuyun.";
// The decoder's reason for a page whose samples would pass kMaxDecodedBytes.
inline constexpr std::string_view kPageTooLarge = "sayfa 256 MiB sınırını aşıyor";
}  // namespace msg

// The pages of a TIFF file (every image directory, in order) as PNG files.
// Pure computation: touches no file.
Result<std::vector<std::string>> decode_scanned_pages(std::string_view tiff_bytes);

// `folder`/page_NNN.png for page n (from 1): three digits at least.
std::filesystem::path page_image_file(const std::filesystem::path& folder, std::size_t page);

// Writes the pages into the document's page-image folder, page 1 first. Each
// file is written whole under a temporary name (never starting with "page_")
// and renamed into place. The first failed page stops the writing.
Result<void> store_page_images(const std::filesystem::path& document, const std::vector<std::string>& pages);

// The PNG of page n of a TIFF document: its stored file, else the whole
// document decoded and stored anew, then the file. Nothing on any failure.
std::optional<std::string> tiff_page_png(const std::filesystem::path& document, std::size_t page);

// The PNG shrunk by whole factors to at most kAiMaxSide pixels a side and, as
// far as factors up to 16 reach, to at most kAiMaxImageBytes; unchanged bytes
// when it fits already.
Result<std::string> fit_png_for_ai(std::string_view png);

struct PageImage {
  std::string bytes;
  std::string media_type;  // "image/png" or "image/jpeg"
};

// One page of a document for the model: a TIFF page, or a PNG or JPEG file (page 1 only).
Result<PageImage> view_document_page_image(const std::filesystem::path& document, std::size_t page);

// Standard Base64 (RFC 4648, "+" and "/", padded with "=").
std::string base64_encode(std::string_view bytes);

}  // namespace zelvo::documents
