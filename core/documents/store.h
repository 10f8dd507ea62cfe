// The document store: every downloaded case document is filed under the
// downloads folder in D / owner / group of the source / case, and each case
// folder keeps, in its sub-folder `VadriZelvo`, the table of its documents
// (`Evraklar.md`, only ever appended to) and the case summary
// (`Dosya Bilgileri.md`, replaced whole).
//
// The store keeps nothing in memory and never deletes anything. Stores running
// at the same time (also into one case folder) are kept apart by one
// process-wide lock held from the choice of the free name to the appended row.
#pragma once

#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::documents {

namespace msg {
inline constexpr std::string_view kNoDownloadsFolder = "İndirilenler klasörü bulunamadı: {}";
inline constexpr std::string_view kFolderCreate = "Klasör oluşturulamadı: {}";
inline constexpr std::string_view kInfoWrite = "Dosya Bilgileri.md yazılamadı: {}";
inline constexpr std::string_view kDocumentWrite = "Evrak kaydedilemedi: {}";
inline constexpr std::string_view kNoDocumentFolder = "Evrak klasörü bulunamadı.";
inline constexpr std::string_view kStoreFolderOpen = "VadriZelvo klasörü açılamadı: {}";
inline constexpr std::string_view kTableWrite = "Evraklar.md yazılamadı: {}";
// The platform's reason when it cannot name the Downloads folder.
inline constexpr std::string_view kNoHome = "ev klasörü belirlenemedi";
}  // namespace msg

// File and folder names of a case folder.
inline constexpr std::string_view kStoreFolder = "VadriZelvo";
inline constexpr std::string_view kLegacyStoreFolder = ".VadriZelvo";
inline constexpr std::string_view kTableFile = "Evraklar.md";
inline constexpr std::string_view kInfoFile = "Dosya Bilgileri.md";

inline constexpr std::string_view kTableIntro =
    "Bu dosyadaki evraklar Vadri Zelvo masaüstü uygulamasıyla indirildi; orijinal evraklar bir üst klasördedir.";
inline constexpr std::string_view kTableHead = "| Tarih | Evrak | Açıklama | Dosya adı | Tam yol |";
inline constexpr std::string_view kTableSeparator = "|---|---|---|---|---|";

// Names are cut to this many characters by the sanitiser.
inline constexpr std::size_t kMaxNameChars = 120;
// ... and to this many bytes, so that a document name with its " (n).ext" tail
// stays within the file system's 255-byte limit for any script.
inline constexpr std::size_t kMaxNameBytes = 240;

// The label of a downloaded or attached case document, built by the interface.
struct DocumentLabel {
  std::string case_name{};  // `case`
  std::string date{};
  std::string kind{};
  std::string description{};
  std::optional<std::string> extension{};
  std::optional<std::string> owner{};
  std::optional<std::string> info{};
};

class DownloadSpool;

// What a download hands to the store.
struct DownloadedFile {
  std::string bytes;
  std::string content_type;
};

// Reads the `label` argument of a command. A missing required field or a value
// of the wrong type is the reason, in the command layer's wording; keys not
// listed are ignored.
Result<DocumentLabel> parse_document_label(const Json& value);

// The root D of the store: `download_dir` of the settings when it is not blank
// after trimming (used untrimmed; neither tested nor created), else the user's
// download folder (XDG user-dirs entry, else ~/Downloads). Read anew on every call.
Result<std::filesystem::path> downloads_folder(const std::optional<std::string>& download_dir);

// A name safe as one file or folder name; the fallback when nothing is left.
// Bidirectional embedding, override and isolate controls (U+202A to U+202E,
// U+2066 to U+2069) are dropped, so a name shows as what it is.
std::string sanitize_file_name(std::string_view text, std::string_view fallback);

// The group folder of a source ("UYAP" → "AVUKAT PORTAL", ..., others "DİĞER").
std::string_view group_folder(std::string_view source);

// root / owner / group / case; creates nothing.
std::filesystem::path case_folder_path(const std::filesystem::path& root, std::string_view source,
                                       const DocumentLabel& label);

// A text cleaned for one cell of `Evraklar.md`.
std::string table_cell(std::string_view text);

// case folder / VadriZelvo / name
std::filesystem::path case_info_file(const std::filesystem::path& case_folder, std::string_view name);

// Moves a legacy `.VadriZelvo` and loose summary and table files into
// `VadriZelvo`; every failure is ignored.
void migrate_case_info(const std::filesystem::path& case_folder) noexcept;

// A failed folder creation or summary write as its sentence.
Result<void> folder_create_error(const std::error_code& ec);
Result<void> info_write_error(const Result<void>& written);

// Writes `info` to the case folder's summary when it holds anything but white
// space (the folder's `VadriZelvo` created first); otherwise does nothing.
Result<void> write_case_summary(const std::filesystem::path& case_folder, const std::optional<std::string>& info);

// The extension of a download: the label's when it is usable, else the magic
// bytes, else the content type.
std::string download_extension(const DocumentLabel& label, const DownloadedFile& file);
// The same for a spooled body: the magic bytes and the UDF test are read from the file.
std::string download_extension(const DocumentLabel& label, const DownloadSpool& body, std::string_view content_type);

// Called with the stored path after every successful store, to queue the
// document for background reading.
using QueueReading = std::function<void(const std::filesystem::path&)>;

// A download's body on its way to the store, held in an unnamed temporary file
// (the system removes it when the spool is closed, also when the process
// ends), so that a body of any size never sits in memory whole.
class DownloadSpool {
 public:
  // A spool in `folder` (the system's temporary folder when empty); the error
  // is the system's own text.
  static Result<DownloadSpool> create(const std::filesystem::path& folder = {});

  DownloadSpool(DownloadSpool&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
  DownloadSpool& operator=(DownloadSpool&& other) noexcept;
  DownloadSpool(const DownloadSpool&) = delete;
  DownloadSpool& operator=(const DownloadSpool&) = delete;
  ~DownloadSpool();

  // Appends bytes at the end; the error is the system's own text.
  Result<void> append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  // Reads up to `out.size()` bytes at `offset`; the count read, or the system's text.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const;
  // A path that opens this file while the spool is open (for readers that want one).
  std::filesystem::path proc_path() const;
  // The open file itself (owned by the spool).
  int native_handle() const { return fd_; }

 private:
  explicit DownloadSpool(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// A spool for a download on its way into the store: in the store's root (made
// when missing), so that it sits on the destination's file system and never in
// a temporary folder held in memory; in the system's temporary folder when the
// root cannot hold one. The error is the system's own text.
Result<DownloadSpool> store_spool(const std::optional<std::string>& download_dir);

// Files the download in its case folder, or finds the identical file already
// there, and answers the stored file's full path as text. A newly stored file
// gets a row in `Evraklar.md` (with the opening block when the table is new).
Result<std::string> store_downloaded_document(const std::optional<std::string>& download_dir, std::string_view source,
                                              const DocumentLabel& label, const DownloadedFile& file,
                                              const QueueReading& queue_reading = {});

// store_downloaded_document for a spooled body: the same folder, name, row,
// extension and identical-file rules; the comparison with a file already there
// and the copy into the case folder go in chunks.
Result<std::string> store_downloaded_file(const std::optional<std::string>& download_dir, std::string_view source,
                                          const DocumentLabel& label, const DownloadSpool& body,
                                          std::string_view content_type, const QueueReading& queue_reading = {});

}  // namespace zelvo::documents
