#include "documents/store.h"

#include <algorithm>
#include <array>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "base/folders.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/zip_read.h"
#include "documents/cache.h"
#include "documents/text.h"

namespace zelvo::documents {

namespace fs = std::filesystem;

namespace {

// ---- reading the label ----

Result<std::string> required_text(const Json& label, const char* key) {
  auto it = label.find(key);
  if (it == label.end()) return fail(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return fail(wrong_type(*it, "a string", ContainerWords::sequence_and_map));
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& label, const char* key, bool null_allowed) {
  auto it = label.find(key);
  if (it == label.end() || (null_allowed && it->is_null())) return std::optional<std::string>();
  if (!it->is_string()) {
    return fail(wrong_type(*it, null_allowed ? "a string or null" : "a string", ContainerWords::sequence_and_map));
  }
  return std::optional<std::string>(it->get<std::string>());
}

// ---- the sanitiser ----

bool replaced_by_dash(char32_t c) {
  switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
      return true;
    default:
      return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
  }
}

// The bidirectional embedding, override and isolate controls: a name holding
// one can show as another ("belge<U+202E>fdp.exe" reads as "belgeexe.pdf").
bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// ---- the store ----

// Stores are kept apart from the choice of the free name to the appended row.
std::mutex& store_lock() {
  static std::mutex m;
  return m;
}

constexpr std::size_t kChunkBytes = 1u << 20;
constexpr std::size_t kCopyChunkBytes = 64u << 20;

// Whether the file at `candidate` is a regular file of `size` bytes whose
// contents equal what `ours` reads, chunk by chunk: ours(offset, buffer) gives
// the number of bytes it put there (zero or nothing when it cannot). The open
// never waits: a pipe, socket or device where a document's name is (another
// program's, or one put there on purpose) is simply not the same file.
bool same_file_bytes(const fs::path& candidate, std::uint64_t size,
                     const std::function<std::optional<std::size_t>(std::uint64_t, std::span<char>)>& ours) {
  const int fd = ::open(candidate.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
  std::vector<char> mine(same ? static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, size)) : 0);
  std::vector<char> theirs(mine.size());
  for (std::uint64_t offset = 0; same && offset < size;) {
    auto n = ours(offset, mine);
    if (!n || *n == 0) {
      same = false;
      break;
    }
    std::size_t got = 0;
    while (got < *n) {
      const ssize_t r = ::pread(fd, theirs.data() + got, *n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    same = got == *n && std::equal(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(*n), theirs.begin());
    offset += *n;
  }
  ::close(fd);
  return same;
}

bool same_bytes(const fs::path& candidate, std::string_view bytes) {
  return same_file_bytes(candidate, bytes.size(),
                         [bytes](std::uint64_t offset, std::span<char> out) -> std::optional<std::size_t> {
                           const std::string_view piece = bytes.substr(static_cast<std::size_t>(offset), out.size());
                           std::copy(piece.begin(), piece.end(), out.begin());
                           return piece.size();
                         });
}

// Whether the regular file holds exactly the spool's bytes.
bool same_as_spool(const fs::path& candidate, const DownloadSpool& body) {
  return same_file_bytes(candidate, body.size(),
                         [&body](std::uint64_t offset, std::span<char> out) -> std::optional<std::size_t> {
                           auto n = body.read_at(offset, out);
                           if (!n) return std::nullopt;
                           return *n;
                         });
}

// The document's bytes as the filing steps see them: a comparison with a file
// already there and the write of a newly claimed (empty) file.
struct Content {
  std::function<bool(const fs::path&)> same_as;
  std::function<Result<void>(const fs::path&)> write_to;
};

// Copies the spool into the claimed file in chunks and syncs it.
Result<void> copy_spool(const DownloadSpool& body, const fs::path& target) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  auto failed = [fd](int err) {
    ::close(fd);
    return fail(errno_text(err));
  };
  // The kernel copies chunk by chunk where it can (no trip through our memory).
  std::uint64_t offset = 0;
  while (offset < body.size()) {
    loff_t from = static_cast<loff_t>(offset);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunkBytes, body.size() - offset));
    const ssize_t n = ::copy_file_range(body.native_handle(), &from, fd, nullptr, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return failed(errno);
      break;
    }
    offset += static_cast<std::uint64_t>(n);
  }
  std::vector<char> buffer(offset < body.size() ? kChunkBytes : 0);
  while (offset < body.size()) {
    auto n = body.read_at(offset, buffer);
    if (!n) {
      ::close(fd);
      return fail(n.error());
    }
    if (*n == 0) return failed(EIO);
    if (auto written = write_all(fd, std::string_view(buffer.data(), *n)); !written) {
      ::close(fd);
      return written;
    }
    offset += *n;
  }
  if (::fsync(fd) != 0) return failed(errno);
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

std::string table_opening(std::string_view source, std::string_view case_name) {
  return fmt::format("# {} — {}\n\n{}\n\n{}\n{}\n", table_cell(source), table_cell(case_name), kTableIntro, kTableHead,
                     kTableSeparator);
}

std::string table_row(const DocumentLabel& label, const fs::path& stored) {
  const std::string name = stored.has_filename() ? lossy_utf8(stored.filename().string()) : std::string();
  return fmt::format("| {} | {} | {} | {} | {} |\n", table_cell(label.date), table_cell(label.kind),
                     table_cell(label.description), table_cell(name), table_cell(path_text(stored)));
}

// Appends the buffer in append mode with as few writes as the system allows (one for a regular file).
Result<void> append_to(const fs::path& file, std::string_view buffer) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_text(errno));
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

std::string error_of(std::string_view templ, std::string_view cause) { return fmt::format(fmt::runtime(templ), cause); }

// Steps from the choice of the name to the appended row, under the store lock:
// the identical file already there, or the newly written one with its row.
Result<fs::path> file_document(const fs::path& case_folder, const std::string& base, const std::string& ext,
                               std::string_view source, const DocumentLabel& label, const Content& content) {
  std::lock_guard guard(store_lock());
  fs::path stored;
  for (std::size_t n = 1;; ++n) {
    fs::path candidate =
        case_folder / (n == 1 ? fmt::format("{}.{}", base, ext) : fmt::format("{} ({}).{}", base, n, ext));
    // The case table and summary names are the store's own, never a document's.
    const std::string name = candidate.filename().string();
    if (name == kTableFile || name == kInfoFile) continue;
    // The name is claimed, not just found free: another program saving into the
    // same folder cannot take it between our look and our write.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      stored = std::move(candidate);
      break;
    }
    if (errno != EEXIST) return fail(error_of(msg::kDocumentWrite, errno_text(errno)));
    if (content.same_as(candidate)) return candidate;
  }

  if (auto written = content.write_to(stored); !written) {
    ::unlink(stored.c_str());
    return fail(error_of(msg::kDocumentWrite, written.error()));
  }

  const fs::path folder = stored.parent_path();
  if (folder.empty()) return fail(std::string(msg::kNoDocumentFolder));
  migrate_case_info(folder);
  const fs::path store_folder = folder / std::string(kStoreFolder);
  std::error_code ec;
  fs::create_directories(store_folder, ec);
  if (ec) return fail(error_of(msg::kStoreFolderOpen, system_text(ec)));

  const fs::path table = store_folder / std::string(kTableFile);
  struct stat st {};
  const bool existed = ::lstat(table.c_str(), &st) == 0;
  std::string buffer = existed ? std::string() : table_opening(source, label.case_name);
  buffer += table_row(label, stored);
  if (auto appended = append_to(table, buffer); !appended) return fail(error_of(msg::kTableWrite, appended.error()));
  return stored;
}


}  // namespace

Result<DocumentLabel> parse_document_label(const Json& value) {
  if (!value.is_object()) return fail(wrong_type(value, "struct DocumentLabel", ContainerWords::sequence_and_map));
  DocumentLabel label;
  auto c = required_text(value, "case");
  if (!c) return fail(c.error());
  auto d = required_text(value, "date");
  if (!d) return fail(d.error());
  auto k = required_text(value, "kind");
  if (!k) return fail(k.error());
  auto desc = optional_text(value, "description", false);
  if (!desc) return fail(desc.error());
  auto ext = optional_text(value, "extension", true);
  if (!ext) return fail(ext.error());
  auto owner = optional_text(value, "owner", true);
  if (!owner) return fail(owner.error());
  auto info = optional_text(value, "info", true);
  if (!info) return fail(info.error());
  label.case_name = std::move(*c);
  label.date = std::move(*d);
  label.kind = std::move(*k);
  label.description = desc->value_or(std::string());
  label.extension = std::move(*ext);
  label.owner = std::move(*owner);
  label.info = std::move(*info);
  return label;
}

Result<fs::path> downloads_folder(const std::optional<std::string>& download_dir) {
  if (download_dir && !trim(*download_dir).empty()) return fs::path(*download_dir);
  if (auto dir = user_download_dir()) return *dir;
  return fail(error_of(msg::kNoDownloadsFolder, msg::kNoHome));
}

std::string sanitize_file_name(std::string_view text, std::string_view fallback) {
  // 1 and 2: forbidden and control characters become "-", bidirectional
  // controls are dropped, white-space runs one space.
  std::string joined;
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = decode_utf8(text, pos);
    if (is_bidi_control(c)) continue;
    if (replaced_by_dash(c)) c = U'-';
    if (is_white_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    append_utf8(joined, c);
  }
  // 3: no leading or trailing dots and spaces.
  std::string_view name = joined;
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  // 4: the first 120 characters, and never more bytes than one name may hold.
  name = cut_bytes(cut_chars(name, kMaxNameChars), kMaxNameBytes);
  if (name.empty()) return std::string(fallback);
  return std::string(name);
}

std::string_view group_folder(std::string_view source) {
  if (source == "UYAP") return "AVUKAT PORTAL";
  if (source == "Bilirkişi") return "BİLİRKİŞİ PORTAL";
  if (source == "Arabulucu") return "ARABULUCU PORTAL";
  if (source == "Vatandaş") return "VATANDAŞ PORTAL";
  if (source == "UETS") return "UETS";
  return "DİĞER";
}

fs::path case_folder_path(const fs::path& root, std::string_view source, const DocumentLabel& label) {
  std::string_view owner = label.owner ? trim(*label.owner) : std::string_view();
  if (owner.empty()) owner = "AVUKAT";
  return root / sanitize_file_name(owner, "AVUKAT") / std::string(group_folder(source)) /
         sanitize_file_name(label.case_name, "Dosya");
}

std::string table_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '|') out += '/';
    else if (c == '\r' || c == '\n') out += ' ';
    else out += c;
  }
  return std::string(trim(out));
}

fs::path case_info_file(const fs::path& case_folder, std::string_view name) {
  return case_folder / std::string(kStoreFolder) / std::string(name);
}

void migrate_case_info(const fs::path& case_folder) noexcept {
  try {
    std::error_code ec;
    const fs::path store = case_folder / std::string(kStoreFolder);
    const fs::path legacy = case_folder / std::string(kLegacyStoreFolder);
    if (fs::is_directory(legacy, ec) && !fs::exists(fs::symlink_status(store, ec))) {
      fs::rename(legacy, store, ec);
    }
    for (const std::string_view name : {kInfoFile, kTableFile}) {
      const fs::path loose = case_folder / std::string(name);
      if (!fs::is_regular_file(fs::symlink_status(loose, ec))) continue;
      const fs::path target = store / std::string(name);
      if (fs::exists(fs::symlink_status(target, ec))) continue;
      ec.clear();
      fs::create_directories(store, ec);
      if (ec) continue;
      fs::rename(loose, target, ec);
    }
  } catch (...) {
    // Paths that cannot even be built are left as they are.
  }
}

Result<void> folder_create_error(const std::error_code& ec) {
  if (!ec) return {};
  return fail(error_of(msg::kFolderCreate, system_text(ec)));
}

Result<void> info_write_error(const Result<void>& written) {
  if (written) return {};
  return fail(error_of(msg::kInfoWrite, written.error()));
}

Result<void> write_case_summary(const fs::path& case_folder, const std::optional<std::string>& info) {
  if (!info || trim(*info).empty()) return {};
  migrate_case_info(case_folder);
  std::error_code ec;
  fs::create_directories(case_folder / std::string(kStoreFolder), ec);
  if (auto made = folder_create_error(ec); !made) return made;
  return info_write_error(write_file(case_info_file(case_folder, kInfoFile), *info));
}

namespace {

// The extension from the label when it is usable, else from the first four
// bytes (and, for a ZIP, whether it holds a UDF's content.xml), else from the
// content type.
std::string extension_of(const DocumentLabel& label, std::string_view head, std::string_view type,
                         const std::function<bool()>& holds_udf_content) {
  if (label.extension) {
    const std::string& ext = *label.extension;
    bool alnum = !ext.empty() && ext.size() <= 5;
    std::string lower;
    for (const char c : ext) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const bool digit = c >= '0' && c <= '9';
      if (!letter && !digit) alnum = false;
      lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // Only document kinds: the label comes from outside, and `library_open` hands the
    // file to the desktop, which would run a .jar, .sh or .desktop file.
    static constexpr std::string_view document_kinds[] = {"pdf", "udf", "tif", "tiff", "jpg", "jpeg", "png", "gif",
                                                          "doc", "docx", "xls", "xlsx", "odt", "ods", "rtf", "txt",
                                                          "xml", "zip", "eyp", "csv", "md"};
    const bool document = std::find(std::begin(document_kinds), std::end(document_kinds), lower) != std::end(document_kinds);
    if (alnum && document) return ext;
  }
  if (head.size() >= 4) {
    head = head.substr(0, 4);
    if (head == "%PDF") return "pdf";
    if (head == std::string_view("II\x2A\x00", 4) || head == std::string_view("MM\x00\x2A", 4)) return "tif";
    if (head == std::string_view("PK\x03\x04", 4)) return holds_udf_content() ? "udf" : "zip";
  }
  if (type.find("pdf") != std::string_view::npos) return "pdf";
  if (type.find("tif") != std::string_view::npos) return "tif";
  if (type.find("udf") != std::string_view::npos) return "udf";
  if (type.find("zip") != std::string_view::npos) return "udf";
  return "bin";
}

// The case folder made (with its summary) and the document's base name.
Result<std::pair<fs::path, std::string>> prepare_case_folder(const std::optional<std::string>& download_dir,
                                                             std::string_view source, const DocumentLabel& label) {
  auto root = downloads_folder(download_dir);
  if (!root) return fail(root.error());

  const fs::path case_folder = case_folder_path(*root, source, label);
  std::error_code ec;
  fs::create_directories(case_folder, ec);
  if (auto made = folder_create_error(ec); !made) return fail(made.error());
  if (auto summary = write_case_summary(case_folder, label.info); !summary) return fail(summary.error());

  std::string dashed = label.date;
  for (char& c : dashed) {
    if (c == '.' || c == '/') c = '-';
  }
  return std::pair{case_folder, sanitize_file_name(dashed + " " + label.kind, "Evrak")};
}

Result<std::string> file_and_queue(const std::optional<std::string>& download_dir, std::string_view source,
                                   const DocumentLabel& label, const std::string& ext, const Content& content,
                                   const QueueReading& queue_reading) {
  auto folder = prepare_case_folder(download_dir, source, label);
  if (!folder) return fail(folder.error());
  auto stored = file_document(folder->first, folder->second, ext, source, label, content);
  if (!stored) return fail(stored.error());
  const std::string result = path_text(*stored);
  if (queue_reading) queue_reading(*stored);
  return result;
}

}  // namespace

std::string download_extension(const DocumentLabel& label, const DownloadedFile& file) {
  const std::string_view bytes = file.bytes;
  return extension_of(label, bytes, file.content_type,
                      [bytes] { return read_archive_entry(bytes, "content.xml").has_value(); });
}

std::string download_extension(const DocumentLabel& label, const DownloadSpool& body, std::string_view content_type) {
  std::array<char, 4> head{};
  std::size_t got = 0;
  if (auto n = body.read_at(0, head)) got = *n;
  return extension_of(label, std::string_view(head.data(), got), content_type, [&body] {
    auto archive = ZipReader::open_file(body.proc_path());
    if (!archive) return false;
    return archive->read_text("content.xml", kMaxEntryBytes).has_value();
  });
}

Result<std::string> store_downloaded_document(const std::optional<std::string>& download_dir, std::string_view source,
                                              const DocumentLabel& label, const DownloadedFile& file,
                                              const QueueReading& queue_reading) {
  const std::string ext = download_extension(label, file);
  const std::string_view bytes = file.bytes;
  const Content content{
      [bytes](const fs::path& candidate) { return same_bytes(candidate, bytes); },
      [bytes](const fs::path& target) { return write_file(target, bytes); },
  };
  return file_and_queue(download_dir, source, label, ext, content, queue_reading);
}

Result<std::string> store_downloaded_file(const std::optional<std::string>& download_dir, std::string_view source,
                                          const DocumentLabel& label, const DownloadSpool& body,
                                          std::string_view content_type, const QueueReading& queue_reading) {
  const std::string ext = download_extension(label, body, content_type);
  const Content content{
      [&body](const fs::path& candidate) { return same_as_spool(candidate, body); },
      [&body](const fs::path& target) { return copy_spool(body, target); },
  };
  return file_and_queue(download_dir, source, label, ext, content, queue_reading);
}

// ---- the spool ----

Result<DownloadSpool> DownloadSpool::create(const fs::path& folder) {
  std::error_code ec;
  const fs::path dir = folder.empty() ? fs::temp_directory_path(ec) : folder;
  if (ec) return fail(system_text(ec));
  int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, removed at once.
    std::string name = (dir / "vadrizelvo-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return fail(errno_text(errno));
  return DownloadSpool(fd);
}

Result<DownloadSpool> store_spool(const std::optional<std::string>& download_dir) {
  if (auto root = downloads_folder(download_dir)) {
    std::error_code ec;
    fs::create_directories(*root, ec);
    if (!ec)
      if (auto spool = DownloadSpool::create(*root)) return spool;
  }
  return DownloadSpool::create();
}

DownloadSpool& DownloadSpool::operator=(DownloadSpool&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

DownloadSpool::~DownloadSpool() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> DownloadSpool::append(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += done;
  return {};
}

Result<std::size_t> DownloadSpool::read_at(std::uint64_t offset, std::span<char> out) const {
  if (offset >= size_) return std::size_t{0};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd_, out.data() + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

fs::path DownloadSpool::proc_path() const { return fs::path(fmt::format("/proc/self/fd/{}", fd_)); }

}  // namespace zelvo::documents
