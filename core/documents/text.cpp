#include "documents/text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "base/zip_read.h"
#include "documents/cache.h"
#include "documents/pdf.h"

namespace zelvo::documents {

namespace {

std::string sentence(std::string_view pattern, std::string_view value) {
  return fmt::format(fmt::runtime(pattern), value);
}

// ---- extension of a path (the cache's and the listings' test) ----

std::string path_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ---- the dispatcher's kinds ----

enum class Kind { plain, markup, docx, udf, pdf, image, old_word, archive, other };

Kind kind_of(std::string_view ext) {
  if (ext == "md" || ext == "txt" || ext == "csv") return Kind::plain;
  if (ext == "xml" || ext == "htm" || ext == "html") return Kind::markup;
  if (ext == "docx") return Kind::docx;
  if (ext == "udf") return Kind::udf;
  if (ext == "pdf") return Kind::pdf;
  if (ext == "tif" || ext == "tiff" || ext == "jpg" || ext == "jpeg" || ext == "png") return Kind::image;
  if (ext == "doc") return Kind::old_word;
  if (ext == "zip" || ext == "eyp") return Kind::archive;
  return Kind::other;
}

// Plain and markup bytes as text: each invalid sequence becomes U+FFFD, and a
// NUL byte, which is no text, counts as a space (a file of NULs holds no text).
std::string plain_text(std::string_view bytes) {
  std::string text = lossy_utf8(bytes);
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// The length of `bytes` without a UTF-8 sequence that the end cuts in pieces: a
// lead byte among the last three whose sequence runs past the end goes, with
// the continuation bytes after it. Anything else is left to the decoder.
std::size_t whole_sequences(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, n); ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;
    const std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return len > back ? n - back : n;
  }
  return n;
}

constexpr std::string_view kPdfMagic = "%PDF";
constexpr std::string_view kZipMagic = "PK\x03\x04";

// ---- readers sharing one inflation budget per document ----

InflateBudget fresh_budget() { return InflateBudget{kMaxDocumentInflatedBytes}; }

Result<std::string> dispatch(std::string_view name, std::string_view bytes, int depth, InflateBudget& budget);
Result<std::string> archive_text_in(std::string_view bytes, int depth, InflateBudget& budget);

Result<std::string> read_entry_in(std::string_view bytes, std::string_view entry_name, InflateBudget& budget) {
  auto archive = ZipReader::open(bytes);
  if (!archive) return fail(sentence(msg::kArchiveOpen, archive.error().text));
  auto index = archive->locate(entry_name);
  if (!index) return fail(fmt::format(fmt::runtime(msg::kEntryMissing), entry_name, index.error().text));
  ZipRead read = archive->read_at(*index, kMaxEntryBytes, &budget);
  switch (read.status) {
    case ZipReadStatus::ok: break;
    case ZipReadStatus::too_large: return fail(std::string(msg::kEntryTooLarge));
    case ZipReadStatus::budget_exhausted: return fail(std::string(msg::kDocumentTooLarge));
    case ZipReadStatus::failed: return fail(std::move(read.description));
  }
  if (!is_valid_utf8(read.bytes)) return fail(std::string(msg::kEntryNotUtf8));
  return std::move(read.bytes);
}

Result<std::string> udf_text_in(std::string_view bytes, InflateBudget& budget) {
  auto xml = read_entry_in(bytes, "content.xml", budget);
  if (!xml) return fail(sentence(msg::kUdfNoContent, xml.error()));
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  const std::size_t open = xml->find(kOpen);
  const std::size_t close = xml->rfind(kClose);
  if (open != std::string::npos && close != std::string::npos && open + kOpen.size() < close) {
    // A "]]>" of the text itself stands across two sections: join them.
    std::string text = xml->substr(open + kOpen.size(), close - open - kOpen.size());
    constexpr std::string_view kJoin = "]]><![CDATA[";
    std::string joined;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(kJoin, pos)) != std::string::npos; pos = hit + kJoin.size())
      joined.append(text, pos, hit - pos);
    if (pos == 0) return text;
    joined.append(text, pos);
    return joined;
  }
  return strip_tags(*xml);
}

Result<std::string> docx_text_in(std::string_view bytes, InflateBudget& budget) {
  auto xml = read_entry_in(bytes, "word/document.xml", budget);
  if (!xml) return xml;
  std::string joined;
  joined.reserve(xml->size());
  constexpr std::string_view kParagraphEnd = "</w:p>";
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = xml->find(kParagraphEnd, pos);
    if (hit == std::string::npos) break;
    joined.append(*xml, pos, hit - pos);
    joined += '\n';
    pos = hit + kParagraphEnd.size();
  }
  joined.append(*xml, pos);
  return strip_tags(joined);
}

// The pages are read as far as the text normalising keeps: once the pages with
// text hold kMaxTextChars characters when each is normalised on its own, the
// whole text, normalised, holds as many before any later page begins (a page
// starts a line, and the marked form only adds to the text), so the later
// pages could add nothing that is kept.
Result<std::string> pdf_text(std::string_view bytes) {
  std::size_t kept = 0;
  auto read = read_pdf_pages_while(bytes, [&kept](std::string_view page) {
    if (page_has_text(page)) kept += char_count(normalize_text(page));
    return kept < kMaxTextChars;
  });
  if (!read) {
    if (read.error().abnormal) return fail(std::string(msg::kPdfAbnormal));
    return fail(sentence(msg::kPdfError, read.error().description));
  }
  const std::vector<std::string>& pages = read->pages;
  std::size_t with_text = 0;
  for (const auto& page : pages) with_text += page_has_text(page) ? 1 : 0;
  if (with_text == 0) return fail(std::string(msg::kPdfNoText));
  std::string out;
  if (with_text == pages.size()) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (i) out += '\n';
      out += pages[i];
    }
    return out;
  }
  const auto blocks = page_marked_text(pages, read->page_count);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) out += "\n\n";
    out += blocks[i];
  }
  return out;
}

bool skipped_by_name(std::string_view name) {
  if (name.ends_with('/') || name.ends_with('\\')) return true;
  if (name.size() >= 5 && (name.starts_with("_rels") || name.ends_with(".rels"))) return true;
  if (name.find("[Content_Types]") != std::string_view::npos || name.find("Imza") != std::string_view::npos) return true;
  if (name.size() >= 4 && name.ends_with(".p7s")) return true;
  return false;
}

Result<std::string> archive_text_in(std::string_view bytes, int depth, InflateBudget& budget) {
  if (depth >= kMaxArchiveDepth) return fail(std::string(msg::kArchiveTooDeep));
  auto archive = ZipReader::open(bytes);
  if (!archive) return fail(sentence(msg::kArchiveOpen, archive.error().text));
  if (archive->contains("content.xml")) return udf_text_in(bytes, budget);
  if (archive->contains("word/document.xml")) return dispatch("x.docx", bytes, depth, budget);

  std::string out;
  const std::uint64_t count = std::min<std::uint64_t>(archive->entry_count(), kMaxArchiveEntries);
  for (std::uint64_t i = 0; i < count; ++i) {
    auto info = archive->entry(i);
    if (!info) return fail(std::move(info.error().text));
    if (skipped_by_name(info->name)) continue;
    if (info->stated_size > kMaxEntryBytes) continue;
    ZipRead read = archive->read_at(i, kMaxEntryBytes, &budget);
    if (read.status == ZipReadStatus::failed) return fail(std::move(read.description));
    // An entry whose real output passes the limit is skipped like one that says so.
    if (read.status == ZipReadStatus::too_large) continue;
    // The document has inflated all it may: this entry and the later ones add nothing.
    if (read.status == ZipReadStatus::budget_exhausted) break;
    auto text = dispatch(info->name, read.bytes, depth + 1, budget);
    // A scanned letter says so, or a packet reads as its metadata alone as if
    // that were all there was to read.
    if (!text && text.error() == msg::kPdfNoText) text = std::string(msg::kPdfNoText);
    if (!text) continue;
    const std::string_view body = trim(*text);
    if (body.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += "## ";
    out += info->name;
    out += "\n\n";
    out += body;
  }
  if (out.empty()) return fail(std::string(msg::kArchiveEmpty));
  return out;
}

Result<std::string> dispatch(std::string_view name, std::string_view bytes, int depth, InflateBudget& budget) {
  const std::string ext = dispatcher_extension(name);
  switch (kind_of(ext)) {
    case Kind::plain: return plain_text(bytes);
    case Kind::markup: return strip_tags(plain_text(bytes));
    case Kind::docx: return docx_text_in(bytes, budget);
    case Kind::udf: return udf_text_in(bytes, budget);
    case Kind::pdf: return pdf_text(bytes);
    case Kind::image: return fail(std::string(msg::kImageFile));
    case Kind::old_word: return fail(std::string(msg::kOldWord));
    case Kind::archive: return archive_text_in(bytes, depth, budget);
    case Kind::other: break;
  }
  if (bytes.size() >= 4 && bytes.starts_with(kPdfMagic)) return dispatch("x.pdf", bytes, depth, budget);
  if (bytes.size() >= 4 && bytes.starts_with(kZipMagic)) return archive_text_in(bytes, depth, budget);
  return fail(sentence(msg::kUnsupported, ext));
}

// ---- reading the file ----

class File {
 public:
  // Opened without blocking and kept only when it is a regular file: a FIFO or a
  // device named like a document would otherwise hold the reader for ever.
  explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      not_regular_ = true;
    }
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Result<void> opened() const {
    if (not_regular_) return fail("düzenli bir dosya değil");
    if (fd_ < 0) return fail(errno_text(error_));
    return {};
  }

  // Appends up to `limit` more bytes (all that is left when nullopt).
  Result<void> read_into(std::string& out, std::optional<std::size_t> limit) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const auto size = static_cast<std::size_t>(st.st_size);
      out.reserve(out.size() + std::min(size, limit.value_or(size)));
    }
    char buf[65536];
    std::size_t left = limit.value_or(SIZE_MAX);
    while (left > 0) {
      const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, left));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_text(errno));
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      left -= static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
  int error_ = 0;
  bool not_regular_ = false;
};

}  // namespace

// ---- public operations ----

std::string dispatcher_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return to_lower(name.substr(dot + 1));
}

Result<std::string> text_from_bytes(std::string_view name, std::string_view bytes, int depth) {
  InflateBudget budget = fresh_budget();
  return dispatch(name, bytes, depth, budget);
}

Result<std::string> udf_text(std::string_view bytes) {
  InflateBudget budget = fresh_budget();
  return udf_text_in(bytes, budget);
}

Result<std::string> read_archive_entry(std::string_view bytes, std::string_view entry_name) {
  InflateBudget budget = fresh_budget();
  return read_entry_in(bytes, entry_name, budget);
}

Result<std::string> archive_text(std::string_view bytes, int depth) {
  InflateBudget budget = fresh_budget();
  return archive_text_in(bytes, depth, budget);
}

bool page_has_text(std::string_view page_text) noexcept {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < page_text.size()) {
    const char32_t c = decode_utf8(page_text, pos);
    const auto cp = static_cast<UChar32>(c);
    const bool numeral = (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
    if (numeral || u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) {
      if (++count >= kMinTextCharsPerPage) return true;
    }
  }
  return false;
}

std::vector<std::string> page_marked_text(const std::vector<std::string>& pages, std::size_t page_count) {
  std::vector<std::string> blocks;
  blocks.reserve(pages.size());
  const std::size_t n = std::max(page_count, pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (page_has_text(pages[i])) {
      blocks.push_back(fmt::format("--- [Sayfa {}/{}] ---\n{}", i + 1, n, trim(pages[i])));
    } else {
      blocks.push_back(fmt::format("--- [Sayfa {}/{} \u2014 {}] ---", i + 1, n, kImageOnlyNote));
    }
  }
  return blocks;
}

std::string strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  // '<' and '>' are single bytes in UTF-8 and never part of another character.
  for (const char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
      out += ' ';
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxTextChars * 4));
  bool dropped_since_kept = false;
  bool kept_any = false;
  std::size_t line_start = 0;
  std::string line;
  while (line_start <= text.size()) {
    std::size_t eol = text.find('\n', line_start);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view raw = text.substr(line_start, eol - line_start);
    line.clear();
    std::size_t pos = 0;
    bool pending_space = false;
    while (pos < raw.size()) {
      const std::size_t at = pos;
      const char32_t c = decode_utf8(raw, pos);
      if (is_white_space(c)) {
        pending_space = !line.empty();
        continue;
      }
      if (pending_space) {
        line += ' ';
        pending_space = false;
      }
      line.append(raw.substr(at, pos - at));
    }
    if (line.empty()) {
      dropped_since_kept = true;
    } else {
      if (kept_any) out += dropped_since_kept ? "\n\n" : "\n";
      out += line;
      kept_any = true;
      dropped_since_kept = false;
    }
    line_start = eol + 1;
  }
  if (char_count(out) > kMaxTextChars) out.resize(cut_chars(out, kMaxTextChars).size());
  return out;
}

bool is_pdf(const std::filesystem::path& path) { return ascii_iequals(path_extension(path), "pdf"); }

bool is_scanned_image(const std::filesystem::path& path) {
  const std::string ext = path_extension(path);
  return ascii_iequals(ext, "tif") || ascii_iequals(ext, "tiff");
}

namespace {

// A plain-text or markup file is read as a stream, a window at a time: first as
// many bytes as the cut can keep as plain letters, then, while the file goes on
// and its text stays under the cut, a window four times larger, up to
// kMaxPlainTextWindow. Markup and runs of blanks make a file's bytes far more
// than its text, and the larger window keeps that text. Growing stops as soon
// as a larger window adds no text, so a file padded with NUL bytes or blanks
// costs one or two windows, never its whole size.
Result<std::string> read_plain_text(File& file, const std::string& name) {
  std::string bytes;
  std::size_t window = kMaxPlainTextBytes;
  std::size_t previous_chars = 0;
  bool first = true;
  for (;;) {
    // One byte over the window tells that the file goes on.
    if (bytes.size() <= window) {
      if (auto r = file.read_into(bytes, window + 1 - bytes.size()); !r) {
        return fail(sentence(msg::kFileUnreadable, r.error()));
      }
    }
    const bool more = bytes.size() > window;
    const std::string_view seen =
        more ? std::string_view(bytes).substr(0, whole_sequences(std::string_view(bytes).substr(0, window)))
             : std::string_view(bytes);
    auto text = text_from_bytes(name, seen, 0);
    if (!text) return text;
    std::string normal = normalize_text(*text);
    const std::size_t chars = char_count(normal);
    const bool grew = first || chars > previous_chars;
    if (!more || !grew || chars >= kMaxTextChars || window >= kMaxPlainTextWindow) {
      if (normal.empty()) return fail(std::string(msg::kNoText));
      return normal;
    }
    previous_chars = chars;
    first = false;
    window = std::min(window * 4, kMaxPlainTextWindow);
  }
}

}  // namespace

Result<std::string> read_document_text(const std::filesystem::path& path) {
  if (is_scanned_image(path)) {
    if (auto cached = cached_ocr_text(path)) {
      std::string text = normalize_text(*cached);
      if (!text.empty()) return text;
    }
    // A scan the background reader could not decode is not being read any more.
    if (auto reason = cached_failure_reason(path)) {
      std::string_view shown = trim(*reason);
      while (shown.ends_with('.')) shown.remove_suffix(1);
      return fail(sentence(msg::kScanFailed, shown));
    }
    return fail(std::string(msg::kScanNotRead));
  }
  if (is_pdf(path)) {
    if (auto cached = cached_ocr_text(path)) {
      std::string text = normalize_text(*cached);
      if (!text.empty()) return text;
    }
  }

  const std::string name = path.has_filename() ? lossy_utf8(path.filename().string()) : std::string();
  const Kind kind = kind_of(dispatcher_extension(name));
  File file(path);
  if (auto ok = file.opened(); !ok) return fail(sentence(msg::kFileUnreadable, ok.error()));
  std::string bytes;
  // Only the types that are read need their bytes; an unknown type needs only
  // the few bytes of its magic test, so a huge unsupported file is never read whole.
  if (kind == Kind::other) {
    if (auto r = file.read_into(bytes, 4); !r) return fail(sentence(msg::kFileUnreadable, r.error()));
    if (bytes.starts_with(kPdfMagic) || bytes.starts_with(kZipMagic)) {
      if (auto r = file.read_into(bytes, std::nullopt); !r) return fail(sentence(msg::kFileUnreadable, r.error()));
    }
  } else if (kind == Kind::plain || kind == Kind::markup) {
    return read_plain_text(file, name);
  } else if (kind != Kind::image && kind != Kind::old_word) {
    if (auto r = file.read_into(bytes, std::nullopt); !r) return fail(sentence(msg::kFileUnreadable, r.error()));
  }

  auto text = text_from_bytes(name, bytes, 0);
  if (!text) return text;
  std::string normal = normalize_text(*text);
  if (normal.empty()) return fail(std::string(msg::kNoText));
  return normal;
}

}  // namespace zelvo::documents
