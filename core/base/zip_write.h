// Writing ZIP archives in memory (libzip). Every entry written here is deflated
// at the default level, dated 1980-01-01 00:00:00, marked as a regular Unix file
// with mode 644 and carries no ZIP64 extension, so the same content always gives
// the same bytes.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zelvo {

struct ZipEntryData {
  std::string_view name;
  std::string_view data;
};

// A new archive holding the entries in the order given; the error is the
// writer's description.
Result<std::string> write_zip(const std::vector<ZipEntryData>& entries);

// A copy of the archive in which the entry of that name is written anew from
// `data` (with the entry options above) and every other entry is copied as it
// is, compressed data and all, in archive order. An archive without such an
// entry comes back unchanged. The error is the reader's or writer's description.
Result<std::string> replace_zip_entry(std::string_view archive, std::string_view name, std::string_view data);

}  // namespace zelvo
