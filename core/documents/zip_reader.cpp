#include "documents/zip_reader.h"

#include "base/zip_read.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <zip.h>

namespace zelvo::documents {

namespace {

std::string describe(zip_error_t* error) {
  return zip_error_description(zip_error_code_zip(error), zip_error_strerror(error));
}

}  // namespace


void ZipArchive::Closer::operator()(zip* archive) const noexcept { zip_discard(archive); }

Result<ZipArchive> ZipArchive::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip refuses a zero-length buffer pointer only when it is null.
  static const char empty = 0;
  zip_source_t* source =
      zip_source_buffer_create(bytes.empty() ? &empty : bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = describe(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    std::string text = describe(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<std::uint64_t> ZipArchive::locate(std::string_view name) const {
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(archive_.get(), key.c_str(), 0);
  if (index < 0) return fail(describe(zip_get_error(archive_.get())));
  return static_cast<std::uint64_t>(index);
}

bool ZipArchive::contains(std::string_view name) const {
  const std::string key(name);
  return zip_name_locate(archive_.get(), key.c_str(), 0) >= 0;
}

Result<ZipEntryInfo> ZipArchive::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_.get(), index, 0, &st) != 0) return fail(describe(zip_get_error(archive_.get())));
  ZipEntryInfo info;
  if (st.valid & ZIP_STAT_NAME && st.name) info.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) info.stated_size = st.size;
  return info;
}

ZipRead ZipArchive::read(std::uint64_t index, std::uint64_t max_bytes, InflateBudget& budget) const {
  ZipRead result;
  if (budget.exhausted()) {
    result.status = ZipReadStatus::budget_exhausted;
    return result;
  }
  zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
  if (!file) {
    result.description = describe(zip_get_error(archive_.get()));
    return result;
  }
  // Reads start at the size the entry states (plus the byte that shows it
  // lied) and double up to a megabyte: a small entry costs no more than its
  // size, a false stated size no more than a few extra rounds.
  constexpr std::uint64_t kChunk = 1 << 20;
  zip_stat_t st;
  zip_stat_init(&st);
  std::uint64_t chunk = 4096;
  if (zip_stat_index(archive_.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
    chunk = std::clamp<std::uint64_t>(st.size + 1, chunk, kChunk);
  std::string& out = result.bytes;
  std::optional<ZipReadStatus> stopped;
  for (;;) {
    // Ask for one byte past each limit so that passing it is seen.
    const std::uint64_t entry_room = max_bytes + 1 - out.size();
    const std::uint64_t budget_room = budget.limit + 1 - budget.used;
    const std::uint64_t want = std::min({chunk, entry_room, budget_room});
    chunk = std::min(chunk * 2, kChunk);
    const std::size_t old = out.size();
    out.resize(old + want);
    const zip_int64_t n = zip_fread(file, out.data() + old, want);
    if (n < 0) {
      result.description = describe(zip_file_get_error(file));
      out.clear();
      zip_fclose(file);
      return result;
    }
    out.resize(old + static_cast<std::size_t>(n));
    budget.used += static_cast<std::uint64_t>(n);
    if (n == 0) break;
    if (out.size() > max_bytes) {
      stopped = ZipReadStatus::too_large;
      break;
    }
    if (budget.exhausted()) {
      stopped = ZipReadStatus::budget_exhausted;
      break;
    }
  }
  zip_fclose(file);
  if (stopped) {
    result.status = *stopped;
    std::string().swap(out);
    return result;
  }
  result.status = ZipReadStatus::ok;
  return result;
}

}  // namespace zelvo::documents
