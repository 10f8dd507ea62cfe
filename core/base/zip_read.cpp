/*
 * Reads entries out of a ZIP archive held in memory or in a file. Both ways of opening give a
 * ZipReader that owns the libzip archive; names are turned into indexes by locate, and the reading
 * methods inflate an entry in pieces through read_at. A limit counts the bytes that really come
 * out, so the size an entry states is never relied on alone. Failures carry the step that failed
 * and a Turkish description, which is copied out before the libzip error behind it is released.
 */
#include "base/zip_read.h"

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <zip.h>

#include "base/fs.h"
#include "base/text.h"

namespace zelvo {

namespace {

std::string describe(zip_error_t* error) {
  return zip_error_description(zip_error_code_zip(error), zip_error_strerror(error));
}

// For calls that leave only a number: a temporary error object is built around it so that describe
// can be used. The text is copied before zip_error_fini, which would invalidate libzip's own
// string.
std::string describe_code(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = describe(&error);
  zip_error_fini(&error);
  return text;
}

std::unexpected<ZipReadError> failure(ZipReadError::Step step, std::string text) {
  return std::unexpected(ZipReadError{step, std::move(text)});
}

}  // namespace

std::string zip_error_description(int code, std::string_view libzip_text) {
  switch (code) {
    case ZIP_ER_NOZIP: return "ZIP arşivi değil";
    case ZIP_ER_INCONS: return "arşivin yapısı tutarsız";
    case ZIP_ER_CRC: return "denetim toplamı (CRC) tutmuyor";
    case ZIP_ER_NOENT: return "arşivde böyle bir girdi yok";
    case ZIP_ER_ZLIB: return "sıkıştırılmış veri bozuk";
    case ZIP_ER_COMPNOTSUPP: return "sıkıştırma yöntemi desteklenmiyor";
    // Encryption not supported, password missing and password wrong share one text, as the reader
    // offers no way to give a password.
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "girdi şifreli";
    case ZIP_ER_EOF: return "arşiv beklenenden önce bitiyor";
    case ZIP_ER_MEMORY: return "bellek yetmedi";
    case ZIP_ER_MULTIDISK: return "çok parçalı arşivler desteklenmiyor";
    case ZIP_ER_OPEN: return "dosya açılamadı";
    case ZIP_ER_READ: return "dosya okunamadı";
    default: return fmt::format("ZIP hatası ({})", libzip_text);
  }
}

// zip_discard frees the archive without writing anything back, which suits archives opened with
// ZIP_RDONLY.
void ZipReader::Closer::operator()(zip* archive) const noexcept { zip_discard(archive); }

ZipReader::~ZipReader() = default;

ZipResult<ZipReader> ZipReader::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  static const char empty = 0;  // libzip wants a pointer even for no bytes
  // The 0 tells libzip not to free the bytes. It does not copy them either, so the caller's buffer
  // must outlive the reader.
  zip_source_t* source = zip_source_buffer_create(bytes.empty() ? &empty : bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // A failed open leaves the source with the caller; after a successful one the archive owns it
    // and it must not be freed here.
    if (source) zip_source_free(source);
    std::string text = describe(&error);
    zip_error_fini(&error);
    return failure(ZipReadError::Step::open, std::move(text));
  }
  zip_error_fini(&error);
  return ZipReader(archive);
}

ZipResult<ZipReader> ZipReader::open_file(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive) {
    // libzip's "can't open file" says nothing of why; the system's text does.
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_NOENT) {
      // Opening the path a second time yields an errno to describe. If this attempt succeeds, the
      // system has no reason to give and libzip's code is described instead.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return failure(ZipReadError::Step::open, errno_text(errno));
      ::close(fd);
    }
    return failure(ZipReadError::Step::open, describe_code(code));
  }
  return ZipReader(archive);
}

std::vector<std::string> ZipReader::names() const {
  std::vector<std::string> out;
  const zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    // A name that cannot be read becomes an empty string rather than being skipped, so that
    // position i in the list stays the entry's index. A negative count gives an empty list.
    out.emplace_back(name ? name : "");
  }
  return out;
}

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

ZipResult<std::uint64_t> ZipReader::locate(std::string_view name) const {
  // libzip wants a terminated string, which a string_view does not promise to be.
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(archive_.get(), key.c_str(), 0);
  if (index < 0) return failure(ZipReadError::Step::entry, describe(zip_get_error(archive_.get())));
  return static_cast<std::uint64_t>(index);
}

bool ZipReader::contains(std::string_view name) const {
  const std::string key(name);
  return zip_name_locate(archive_.get(), key.c_str(), 0) >= 0;
}

ZipResult<ZipEntryInfo> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_.get(), index, 0, &st) != 0)
    return failure(ZipReadError::Step::entry, describe(zip_get_error(archive_.get())));
  ZipEntryInfo info;
  // libzip marks the fields it could fill; one without its bit is not copied, and `info` keeps its
  // initial value there.
  if (st.valid & ZIP_STAT_NAME && st.name) info.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) info.stated_size = st.size;
  return info;
}

// Inflates one entry until its end or a limit. On an error `status` keeps its initial value and
// `description` is set; `opened` tells an entry that could not be opened from one whose stream
// broke. Partly read bytes are not returned.
ZipRead ZipReader::read_at(std::uint64_t index, std::uint64_t max_bytes, InflateBudget* budget) const {
  ZipRead result;
  if (budget && budget->exhausted()) {
    result.status = ZipReadStatus::budget_exhausted;
    return result;
  }
  zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
  if (!file) {
    result.description = describe(zip_get_error(archive_.get()));
    return result;
  }
  result.opened = true;
  // Reads start at the size the entry states (plus the byte that shows it
  // lied) and double up to a megabyte: a small entry costs no more than its
  // size, a false stated size no more than a few extra rounds.
  constexpr std::uint64_t kChunk = 1 << 20;
  zip_stat_t st;
  zip_stat_init(&st);
  std::uint64_t chunk = 4096;
  // A stated size of 10,000 starts with 10,001 bytes, one of 100 stays at 4096, and one of five
  // million is held to 1,048,576. Without a stated size the first piece is 4096.
  if (zip_stat_index(archive_.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
    chunk = std::clamp<std::uint64_t>(st.size + 1, chunk, kChunk);
  std::string& out = result.bytes;
  std::optional<ZipReadStatus> stopped;
  for (;;) {
    // Ask for one byte past each limit so that passing it is seen.
    const std::uint64_t entry_room = max_bytes + 1 - out.size();
    const std::uint64_t budget_room = budget ? budget->limit + 1 - budget->used : entry_room;
    // With `max_bytes` 100 the first request is for 101 bytes. If 101 arrive, the entry is too
    // large; if 100 arrive, the next request is for 1 byte and gets 0 at the end. The budget must
    // count as exhausted once limit + 1 is used, since a request for no bytes would look like the
    // end.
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
    // Charged as the bytes arrive, so output that is thrown away afterwards counts against the
    // budget too.
    if (budget) budget->used += static_cast<std::uint64_t>(n);
    if (n == 0) break;
    // Tested before the budget, so an entry that passes both limits at once is reported as too
    // large.
    if (out.size() > max_bytes) {
      stopped = ZipReadStatus::too_large;
      break;
    }
    if (budget && budget->exhausted()) {
      stopped = ZipReadStatus::budget_exhausted;
      break;
    }
  }
  zip_fclose(file);
  if (stopped) {
    result.status = *stopped;
    // Swapping with an empty string gives the memory back, where clear() would usually keep the
    // capacity.
    std::string().swap(out);
    return result;
  }
  result.status = ZipReadStatus::ok;
  return result;
}

ZipResult<std::string> ZipReader::read(std::string_view name, std::uint64_t limit) const {
  auto index = locate(name);
  if (!index) return std::unexpected(std::move(index.error()));
  const std::string too_large = fmt::format("{} açıldığında {} baytı aşıyor", name, limit);
  auto info = entry(*index);
  if (!info) return std::unexpected(std::move(info.error()));
  // Refuses an oversized entry before anything is inflated. The stated size may be too small or
  // absent, so read_at applies the same limit again to the real output.
  if (info->stated_size > limit) return failure(ZipReadError::Step::read, too_large);
  ZipRead got = read_at(*index, limit);
  switch (got.status) {
    case ZipReadStatus::ok: return std::move(got.bytes);
    case ZipReadStatus::too_large:
    case ZipReadStatus::budget_exhausted: return failure(ZipReadError::Step::read, too_large);
    case ZipReadStatus::failed: break;
  }
  // The entry cannot be opened (a step of its own) or its stream is broken.
  return failure(got.opened ? ZipReadError::Step::read : ZipReadError::Step::entry, std::move(got.description));
}

ZipResult<std::string> ZipReader::read_text(std::string_view name, std::uint64_t limit) const {
  auto bytes = read(name, limit);
  if (!bytes) return bytes;
  // Invalid text is refused, not repaired, so what is returned is the entry's bytes unchanged.
  if (!is_valid_utf8(*bytes)) return failure(ZipReadError::Step::text, fmt::format("{} geçerli bir UTF-8 metni değil.", name));
  return bytes;
}

ZipResult<std::string> read_zip_entry(std::string_view archive, std::string_view name, std::uint64_t limit) {
  auto reader = ZipReader::open(archive);
  if (!reader) return std::unexpected(std::move(reader.error()));
  // The result owns its bytes, so it outlives both this temporary reader and `archive`.
  return reader->read(name, limit);
}

ZipResult<std::string> read_zip_entry_file(const std::filesystem::path& archive, std::string_view name,
                                           std::uint64_t limit) {
  // Opens the archive anew on each call; for several entries one ZipReader spares the repeated
  // opening.
  auto reader = ZipReader::open_file(archive);
  if (!reader) return std::unexpected(std::move(reader.error()));
  return reader->read(name, limit);
}

}  // namespace zelvo
