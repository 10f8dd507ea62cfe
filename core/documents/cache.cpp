/*
 * Turns a document's path and current metadata into a key, and from that key derives the places of
 * its recognised text, failure reason, page images and Markdown copy. The key is worked out anew
 * for each lookup, so nothing is remembered between calls. Lookups that lead to a per-key folder
 * wait for the start-up pruning first. Storing goes through save_ocr_text and markdown_copy, which
 * create the folder and then hand the bytes to write_file.
 */
#include "documents/cache.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <sodium.h>

#include "base/folders.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "documents/text.h"

namespace zelvo::documents {

namespace {

// Takes an optional path so that the result of text_cache_file can be passed straight in; no path,
// a failed read and invalid UTF-8 all come out as nothing.
std::optional<std::string> read_utf8_file(const std::optional<std::filesystem::path>& file) {
  if (!file) return std::nullopt;
  auto bytes = read_file(*file);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::string lossy_name(const std::filesystem::path& path) {
  return path.has_filename() ? lossy_utf8(path.filename().string()) : std::string();
}

}  // namespace

std::optional<std::string> text_cache_key(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // A negative time would become a huge number in the unsigned cast below.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  // Whole nanoseconds since 1970 written in decimal without overflow: the seconds,
  // then the nine digits of the nanosecond part.
  const auto sec = static_cast<unsigned long long>(st.st_mtim.tv_sec);
  const auto nsec = static_cast<unsigned long long>(st.st_mtim.tv_nsec);
  // The padding keeps the digits in place: 12 s and 5 ns give "12000000005", not "125". With zero
  // seconds the plain number is written, so 5 ns gives "5".
  const std::string nanos = sec == 0 ? std::to_string(nsec) : fmt::format("{}{:09}", sec, nsec);
  // The separator keeps neighbouring fields apart: path "a1" with size 2 and path "a" with size 12
  // would otherwise both begin "a12".
  const std::string material =
      fmt::format("{}\x1f{}\x1f{}", path_text(path), static_cast<unsigned long long>(st.st_size), nanos);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(material.data()), material.size());
  std::string hex;
  hex.reserve(sizeof digest * 2);
  static constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char b : digest) {
    // High half first: the byte 0xa7 becomes "a7".
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// The recognised text and failure files lie directly in the OCR folder, which
// the start-up pruning never touches: no wait for it here.
std::optional<std::filesystem::path> text_cache_file(const std::filesystem::path& path) {
  const auto dir = ocr_dir();
  if (!dir) return std::nullopt;
  const auto key = text_cache_key(path);
  if (!key) return std::nullopt;
  return *dir / (*key + ".txt");
}

std::optional<std::string> cached_ocr_text(const std::filesystem::path& path) {
  return read_utf8_file(text_cache_file(path));
}

std::optional<std::string> cached_failure_reason(const std::filesystem::path& path) {
  auto file = text_cache_file(path);
  if (!file) return std::nullopt;
  // The hex key holds no dot, so only ".txt" is replaced.
  file->replace_extension("failed");
  return read_utf8_file(file);
}

Result<void> save_ocr_text(const std::filesystem::path& path, std::string_view text) {
  const auto file = text_cache_file(path);
  if (!file) return fail(std::string(msg::kOcrSaveFailed));
  std::error_code ec;
  // write_file creates no folders. An existing folder is no error, which is why ec is tested and
  // not the return value.
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) return fail(system_text(ec));
  if (auto w = write_file(*file, text); !w) {
    return fail(fmt::format(fmt::runtime(msg::kOcrSaveFailedBecause), w.error()));
  }
  return {};
}

// Page images lie in a folder of their own, not directly in the OCR folder, so pruning has to be
// over before the path is handed out. The folder itself need not exist.
std::optional<std::filesystem::path> page_image_dir(const std::filesystem::path& path) {
  wait_for_cache_pruning();
  const auto dir = ocr_dir();
  if (!dir) return std::nullopt;
  const auto key = text_cache_key(path);
  if (!key) return std::nullopt;
  return *dir / *key;
}

std::size_t page_image_count(const std::filesystem::path& path) {
  const auto dir = page_image_dir(path);
  if (!dir) return 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec);
  if (ec) return 0;
  std::size_t count = 0;
  // A failure partway ends the loop and keeps the count reached so far.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = lossy_utf8(it->path().filename().string());
    if (name.size() >= 5 && name.starts_with("page_")) ++count;
  }
  return count;
}

std::optional<std::filesystem::path> text_copy_path(const std::filesystem::path& path) {
  wait_for_cache_pruning();
  const auto dir = metin_dir();
  if (!dir || !path.has_filename()) return std::nullopt;
  const auto key = text_cache_key(path);
  if (!key) return std::nullopt;
  // The key folder keeps documents of the same name apart while the copy retains the full name, as
  // in key/karar.pdf.md.
  return *dir / *key / (path.filename().string() + ".md");
}

// For "karar.pdf" the heading is "karar"; the text follows the rule unchanged, with one line feed
// added.
std::string text_copy_content(const std::filesystem::path& path, std::string_view text) {
  const std::string stem = path.has_filename() ? lossy_utf8(path.stem().string()) : std::string();
  return fmt::format("# {}\n\n- Orijinal dosya: {}\n\n---\n\n{}\n", stem, path_text(path), text);
}

std::optional<std::filesystem::path> markdown_copy(const std::filesystem::path& path) {
  auto copy = text_copy_path(path);
  if (!copy) return std::nullopt;
  std::error_code ec;
  // An existing copy needs no check for age, because a changed document has another key and so
  // another path.
  if (std::filesystem::exists(*copy, ec)) return copy;
  auto text = read_document_text(path);
  if (!text) return std::nullopt;
  // The folder is made only after the text has been read, so an unreadable document leaves no
  // empty folder behind.
  std::filesystem::create_directories(copy->parent_path(), ec);
  if (ec) return std::nullopt;
  if (!write_file(*copy, text_copy_content(path, *text))) return std::nullopt;
  return copy;
}

std::string pdf_failure_note(const std::filesystem::path& path, std::string_view reason) {
  // The arguments must follow the order of the placeholders in the message; a runtime format
  // string is not checked at compile time.
  return fmt::format(fmt::runtime(msg::kPdfFailureNote), reason, path_text(path), lossy_name(path));
}

std::string display_relative(const std::filesystem::path& path, const std::optional<std::filesystem::path>& root) {
  if (root) {
    auto p = path.begin();
    bool under = true;
    for (const auto& part : *root) {
      if (part.empty()) continue;  // a trailing separator of the root
      if (p == path.end() || *p != part) {
        under = false;
        break;
      }
      ++p;
    }
    if (under) {
      std::filesystem::path rest;
      for (; p != path.end(); ++p) rest /= *p;
      return path_text(rest);
    }
  }
  return path_text(path);
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomic(path, bytes, WriteOptions{});
}

}  // namespace zelvo::documents
