#include "base/zip_write.h"

#include <zip.h>

#include "base/zip_read.h"

namespace zelvo {

namespace {

constexpr zip_uint16_t kDosTime = 0;         // 00:00:00
constexpr zip_uint16_t kDosDate = 0x0021;    // 1980-01-01
constexpr zip_uint32_t kRegularFile644 = 0100644u << 16;

std::string describe(zip_error_t* error) {
  return zip_error_description(zip_error_code_zip(error), zip_error_strerror(error));
}

// An archive over an in-memory buffer that the archive writes back into.
class BufferArchive {
 public:
  static Result<BufferArchive> open(std::string_view bytes, int flags) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(bytes.empty() ? nullptr : bytes.data(), bytes.size(), 0, &error);
    if (!source) {
      std::string text = describe(&error);
      zip_error_fini(&error);
      return fail(std::move(text));
    }
    zip_source_keep(source);  // we read the result out of it after zip_close
    zip_t* archive = zip_open_from_source(source, flags, &error);
    if (!archive) {
      zip_source_free(source);  // drops the open's reference...
      zip_source_free(source);  // ...and ours
      std::string text = describe(&error);
      zip_error_fini(&error);
      return fail(std::move(text));
    }
    zip_error_fini(&error);
    return BufferArchive(source, archive);
  }

  BufferArchive(BufferArchive&& other) noexcept : source_(other.source_), archive_(other.archive_) {
    other.source_ = nullptr;
    other.archive_ = nullptr;
  }
  BufferArchive& operator=(BufferArchive&&) = delete;
  ~BufferArchive() {
    if (archive_) zip_discard(archive_);
    if (source_) zip_source_free(source_);
  }

  zip_t* get() const { return archive_; }
  std::string error() const { return describe(zip_get_error(archive_)); }

  // Gives the entry the fixed options of every entry written anew.
  Result<void> set_entry_options(zip_uint64_t index) {
    if (zip_set_file_compression(archive_, index, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive_, index, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive_, index, 0, ZIP_OPSYS_UNIX, kRegularFile644) != 0)
      return fail(error());
    return {};
  }

  // Writes the archive and returns its bytes.
  Result<std::string> finish() {
    if (zip_close(archive_) != 0) return fail(error());
    archive_ = nullptr;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_open(source_) != 0) return fail(describe(zip_source_error(source_)));
    std::string out;
    if (zip_source_stat(source_, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) out.reserve(static_cast<std::size_t>(st.size));
    char chunk[1 << 16];
    for (;;) {
      const zip_int64_t got = zip_source_read(source_, chunk, sizeof chunk);
      if (got < 0) {
        std::string text = describe(zip_source_error(source_));
        zip_source_close(source_);
        return fail(std::move(text));
      }
      if (got == 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    zip_source_close(source_);
    return out;
  }

 private:
  BufferArchive(zip_source_t* source, zip_t* archive) : source_(source), archive_(archive) {}
  zip_source_t* source_;
  zip_t* archive_;
};

// A source over bytes that the caller keeps alive until the archive is finished.
zip_source_t* data_source(zip_t* archive, std::string_view data) {
  static const char empty = 0;
  return zip_source_buffer(archive, data.empty() ? &empty : data.data(), data.size(), 0);
}

}  // namespace

Result<std::string> write_zip(const std::vector<ZipEntryData>& entries) {
  if (entries.empty()) {
    // libzip writes nothing at all for an archive without entries; the format's
    // empty archive is its end record alone.
    std::string out("PK\x05\x06", 4);
    out.append(18, '\0');
    return out;
  }
  auto archive = BufferArchive::open({}, ZIP_CREATE | ZIP_TRUNCATE);
  if (!archive) return fail(std::move(archive.error()));
  for (const ZipEntryData& entry : entries) {
    zip_source_t* source = data_source(archive->get(), entry.data);
    if (!source) return fail(archive->error());
    const std::string name(entry.name);
    const zip_int64_t index = zip_file_add(archive->get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail(archive->error());
    }
    if (auto set = archive->set_entry_options(static_cast<zip_uint64_t>(index)); !set) return fail(std::move(set.error()));
  }
  return archive->finish();
}

Result<std::string> replace_zip_entry(std::string_view bytes, std::string_view name, std::string_view data) {
  auto archive = BufferArchive::open(bytes, 0);
  if (!archive) return fail(std::move(archive.error()));
  const std::string key(name);
  const zip_int64_t found = zip_name_locate(archive->get(), key.c_str(), 0);
  if (found < 0) return std::string(bytes);
  const auto index = static_cast<zip_uint64_t>(found);
  zip_source_t* source = data_source(archive->get(), data);
  if (!source) return fail(archive->error());
  if (zip_file_replace(archive->get(), index, source, 0) != 0) {
    zip_source_free(source);
    return fail(archive->error());
  }
  // The options first: libzip forgets a compression method equal to the old
  // entry's once the entry's directory record has been touched.
  if (auto set = archive->set_entry_options(index); !set) return fail(std::move(set.error()));
  // The old entry's extra fields (extended timestamps and the like) would
  // outweigh the fixed date in most readers; the new entry carries none.
  if (zip_file_extra_field_delete(archive->get(), index, ZIP_EXTRA_FIELD_ALL, ZIP_FL_CENTRAL | ZIP_FL_LOCAL) != 0)
    return fail(archive->error());
  return archive->finish();
}

}  // namespace zelvo
