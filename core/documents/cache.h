// The text cache (folder `ocr`) and the text copies (folder `metin`), both under
// the application-support folder and fixed once per run (base/folders.h). Every
// entry is named by the document key, the SHA-256 of the document's path, size and
// modification time, so a changed, replaced or moved document is read anew.
// The finders never fail: a missing key, folder or file gives nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelvo::documents {

namespace msg {
inline constexpr std::string_view kOcrSaveFailed = "Okunan metin saklanamadı.";
inline constexpr std::string_view kOcrSaveFailedBecause = "Okunan metin saklanamadı: {}";
inline constexpr std::string_view kPdfFailureNote =
    "Uygulama bu PDF'in metnini çıkaramadı ({}); evrak yapay zekâya devredildi. Dosyayı kendin açmayı dene: {}. "
    "Açamazsan kullanıcıya «{} dosyası çözülemedi» diye açıkça söyle; içeriğini tahmin etme.";
}  // namespace msg

// 64 lower-case hex digits, or nothing when the metadata cannot be read (links
// followed) or the modification time lies before 1970.
std::optional<std::string> text_cache_key(const std::filesystem::path& path);

// `ocr`/key.txt
std::optional<std::filesystem::path> text_cache_file(const std::filesystem::path& path);
// The content of `ocr`/key.txt / `ocr`/key.failed when it exists, is readable and valid UTF-8.
std::optional<std::string> cached_ocr_text(const std::filesystem::path& path);
std::optional<std::string> cached_failure_reason(const std::filesystem::path& path);
// Stores the text read for a document as `ocr`/key.txt, unchanged.
Result<void> save_ocr_text(const std::filesystem::path& path, std::string_view text);

// `ocr`/key, and the number of page_* entries in it (0 when there is none).
std::optional<std::filesystem::path> page_image_dir(const std::filesystem::path& path);
std::size_t page_image_count(const std::filesystem::path& path);

// `metin`/key/<file name>.md
std::optional<std::filesystem::path> text_copy_path(const std::filesystem::path& path);
// The path of the document's text copy, made first when missing; nothing when
// there is none and none can be made. An existing copy is served unchanged.
std::optional<std::filesystem::path> markdown_copy(const std::filesystem::path& path);
// The text copy's content for a document text.
std::string text_copy_content(const std::filesystem::path& path, std::string_view text);

// The note handed to the AI for a PDF whose reading failed for `reason`.
std::string pdf_failure_note(const std::filesystem::path& path, std::string_view reason);

// The path relative to `root` when it lies under it (component by component), else the whole path.
std::string display_relative(const std::filesystem::path& path, const std::optional<std::filesystem::path>& root);

// Writes a whole buffer to a file, creating or replacing it; creates no folders;
// the error is the file system's own text. The bytes go to a temporary file of
// this writer in the same folder first and are renamed into place, so a reader
// never sees part of a file.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zelvo::documents
