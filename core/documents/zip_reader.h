// A read-only ZIP archive over bytes in memory (libzip), with inflation limits:
// an entry stops inflating once its real output passes the entry limit, and every
// entry read for one document draws on one budget of inflated bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

struct zip;

namespace zelvo::documents {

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

struct ZipRead {
  ZipReadStatus status = ZipReadStatus::failed;
  std::string bytes;        // the entry when ok
  std::string description;  // the reader's description when failed
};

class ZipArchive {
 public:
  // The bytes must outlive the archive. The error is a Turkish description.
  static Result<ZipArchive> open(std::string_view bytes);

  std::uint64_t entry_count() const;
  // The index of the entry with exactly this name, or the description of why there is none.
  Result<std::uint64_t> locate(std::string_view name) const;
  bool contains(std::string_view name) const;
  Result<ZipEntryInfo> entry(std::uint64_t index) const;
  // Reads the entry whole, decompressed and checked, stopping at `max_bytes` of
  // output and when the budget runs out.
  ZipRead read(std::uint64_t index, std::uint64_t max_bytes, InflateBudget& budget) const;

 private:
  struct Closer {
    void operator()(zip* archive) const noexcept;
  };
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  std::unique_ptr<zip, Closer> archive_;
};

// Error texts come from zelvo::zip_error_description (base/zip_read.h).

}  // namespace zelvo::documents
