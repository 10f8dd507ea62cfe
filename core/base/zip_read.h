// Reading entries of ZIP archives (libzip), in memory or on disk, with a bound
// on what one entry may inflate to: an entry is refused when its stated size
// passes the limit, and reading stops as soon as the real inflated output
// passes it, whatever the archive claims. A reader of nested archives may also
// draw every entry on one budget of inflated bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct zip;

namespace zelvo {

// The default bound on one entry's inflated size (50 MiB).
inline constexpr std::uint64_t kZipEntryLimit = 52'428'800;

// Where reading an entry failed, so that callers can put each step in a sentence
// of their own: opening the archive, finding and opening the entry, inflating it
// (a broken stream, a wrong CRC, the size limit), checking it is UTF-8. `text` is
// a fragment ("ZIP arşivi değil") for the first three steps and a whole sentence
// for the text step, which has no sentence around it.
struct ZipReadError {
  enum class Step { open, entry, read, text };
  Step step = Step::open;
  std::string text;
};

template <class T>
using ZipResult = std::expected<T, ZipReadError>;

// The inflated bytes one document may still produce, nested archives included.
struct InflateBudget {
  std::uint64_t limit;
  std::uint64_t used = 0;
  bool exhausted() const { return used > limit; }
};

struct ZipEntryInfo {
  std::string name;
  std::uint64_t stated_size = 0;
};

enum class ZipReadStatus { ok, too_large, budget_exhausted, failed };

// One entry read by its index.
struct ZipRead {
  ZipReadStatus status = ZipReadStatus::failed;
  std::string bytes;        // the entry when ok
  std::string description;  // the reader's fragment when failed
  bool opened = false;      // the entry's stream was opened (a failure after it is the stream's)
};

// A read-only archive. One opened from memory keeps a view of the bytes, which
// must outlive it.
class ZipReader {
 public:
  static ZipResult<ZipReader> open(std::string_view bytes);
  static ZipResult<ZipReader> open_file(const std::filesystem::path& path);

  ZipReader(ZipReader&&) noexcept = default;
  ZipReader& operator=(ZipReader&&) noexcept = default;
  ~ZipReader();

  // The entry names in archive order (a name that cannot be read is empty).
  std::vector<std::string> names() const;

  std::uint64_t entry_count() const;
  // The index of the entry with exactly this name (step entry when none).
  ZipResult<std::uint64_t> locate(std::string_view name) const;
  bool contains(std::string_view name) const;
  ZipResult<ZipEntryInfo> entry(std::uint64_t index) const;
  // The entry inflated whole and checked, stopping once the output passes
  // `max_bytes` and, with a budget, once the budget runs out.
  ZipRead read_at(std::uint64_t index, std::uint64_t max_bytes, InflateBudget* budget = nullptr) const;

  // The named entry inflated whole (step entry or read on failure).
  ZipResult<std::string> read(std::string_view name, std::uint64_t limit = kZipEntryLimit) const;
  // read, then checked to be UTF-8 (step text on failure).
  ZipResult<std::string> read_text(std::string_view name, std::uint64_t limit = kZipEntryLimit) const;

 private:
  struct Closer {
    void operator()(zip* archive) const noexcept;
  };
  explicit ZipReader(zip* archive) : archive_(archive) {}
  std::unique_ptr<zip, Closer> archive_;
};

// One named entry of an archive in memory or on disk, inflated whole.
ZipResult<std::string> read_zip_entry(std::string_view archive, std::string_view name,
                                      std::uint64_t limit = kZipEntryLimit);
ZipResult<std::string> read_zip_entry_file(const std::filesystem::path& archive, std::string_view name,
                                           std::uint64_t limit = kZipEntryLimit);

// A Turkish description of a libzip error code; libzip's own text for the rare ones.
std::string zip_error_description(int code, std::string_view libzip_text);

}  // namespace zelvo
