// The text of a document for the AI: one reader per file type, chosen by the
// file's extension (and by its first bytes where the extension says nothing),
// and the normalised result. Every failure is one Turkish sentence returned in
// place of the text; nothing here throws, caches or writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvo::documents {

// Limits of the readers.
inline constexpr std::size_t kMaxTextChars = 1'200'000;
// The first window of a plain-text or markup file that is read: four bytes per
// character of the cut (the longest UTF-8 sequence) and a few over. While the
// file goes on, its text stays under the cut and a larger window adds text, the
// window grows, up to kMaxPlainTextWindow; a window's last incomplete sequence
// is dropped.
inline constexpr std::size_t kMaxPlainTextBytes = 4 * kMaxTextChars + 4;
inline constexpr std::size_t kMaxPlainTextWindow = 32u << 20;
inline constexpr std::size_t kMaxArchiveEntries = 60;
inline constexpr std::uint64_t kMaxEntryBytes = 52'428'800;            // one archive entry, stated or inflated
inline constexpr std::uint64_t kMaxDocumentInflatedBytes = 256ull << 20;  // all entries of one document, nested ones included
inline constexpr int kMaxArchiveDepth = 3;
inline constexpr std::size_t kMinTextCharsPerPage = 20;  // letters and numerals that make a PDF page a text page

// The note of an image-only PDF page; the folder listings look for exactly these bytes.
inline constexpr std::string_view kImageOnlyNote = "yalnızca görüntü; metni henüz okunmadı";

// The sentences returned in place of the text.
namespace msg {
inline constexpr std::string_view kScanNotRead =
    "Bu evrak taranmış bir görüntü ve henüz okunmadı (arka planda okunuyor); sayfalarını view_document_page aracıyla gör.";
// A TIFF whose pages the background reader could not decode; the placeholder is its recorded reason.
inline constexpr std::string_view kScanFailed = "Bu evrak taranmış bir görüntü ve çözülemedi ({}).";
inline constexpr std::string_view kFileUnreadable = "Dosya okunamadı: {}";
inline constexpr std::string_view kNoText = "Evrakta okunabilir metin yok (taranmış olabilir).";
inline constexpr std::string_view kImageFile = "Bu evrak taranmış bir görüntü; metni okunamıyor.";
inline constexpr std::string_view kOldWord = "Eski Word (.doc) biçiminin metni okunamıyor; orijinal dosyayı açın.";
inline constexpr std::string_view kUnsupported = "{} uzantılı dosyanın metni okunamıyor.";
inline constexpr std::string_view kPdfAbnormal = "PDF'in metni okunamadı (dosya yapısı desteklenmiyor).";
inline constexpr std::string_view kPdfError = "PDF okunamadı: {}";
inline constexpr std::string_view kPdfNoText = "Evrakta okunabilir metin yok (taranmış PDF); sayfalar görüntüden ibaret.";
inline constexpr std::string_view kUdfNoContent = "UDF içeriği bulunamadı: {}";
inline constexpr std::string_view kArchiveOpen = "Arşiv açılamadı: {}";
inline constexpr std::string_view kEntryMissing = "{} bulunamadı: {}";
inline constexpr std::string_view kArchiveTooDeep = "İç içe arşiv çok derin.";
inline constexpr std::string_view kArchiveEmpty = "Arşivde okunabilir belge yok.";
// The description of an entry whose inflated bytes pass kMaxEntryBytes.
inline constexpr std::string_view kEntryTooLarge = "arşiv girdisi 50 MiB sınırını aşıyor";
// The description of an entry met after the document's inflated bytes passed kMaxDocumentInflatedBytes.
inline constexpr std::string_view kDocumentTooLarge = "arşivin açılmış içeriği 256 MiB sınırını aşıyor";
inline constexpr std::string_view kEntryNotUtf8 = "içerik geçerli UTF-8 değil";
}  // namespace msg

// The text of one document for the AI: the normalised text, or one sentence saying why there is none.
Result<std::string> read_document_text(const std::filesystem::path& path);

// The type dispatcher over a document's bytes; `name` decides the type, `depth` is
// the archive nesting level (0 for a file on disk). The text is not normalised yet.
// A PDF is read only as far as the text that normalising keeps: its pages are
// read in order until the pages with text hold kMaxTextChars characters once
// normalised, and the rest are left unread. Whether the text is marked by
// pages is then decided by the pages read.
Result<std::string> text_from_bytes(std::string_view name, std::string_view bytes, int depth);

// The extension the dispatcher uses: everything after the last "." of the name,
// lower-cased by full Unicode lower-casing; empty without a ".".
std::string dispatcher_extension(std::string_view name);

// The marked form of a PDF whose pages are partly images, one block per page.
// `page_count` is the document's number of pages when `pages` holds only its
// first pages (0: pages.size()).
std::vector<std::string> page_marked_text(const std::vector<std::string>& pages, std::size_t page_count = 0);

// True when the page text holds at least kMinTextCharsPerPage letters and numerals.
bool page_has_text(std::string_view page_text) noexcept;

Result<std::string> udf_text(std::string_view bytes);

// One named entry of a ZIP archive held in memory, as UTF-8 text.
Result<std::string> read_archive_entry(std::string_view bytes, std::string_view entry_name);

// The text of a ZIP or EYP archive, one "## name" section per readable entry.
Result<std::string> archive_text(std::string_view bytes, int depth);

// Markup removed: "<" opens a tag, ">" becomes one space; references are not decoded.
std::string strip_tags(std::string_view text);

// Whitespace folded line by line, runs of empty lines kept as one blank line,
// then cut to kMaxTextChars characters.
std::string normalize_text(std::string_view text);

// The path's extension (after the last "." of the final component, a leading "."
// starting none) is "pdf" / "tif" or "tiff", ignoring ASCII case.
bool is_pdf(const std::filesystem::path& path);
bool is_scanned_image(const std::filesystem::path& path);

}  // namespace zelvo::documents
