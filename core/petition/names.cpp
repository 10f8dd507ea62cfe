#include "petition/names.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"

namespace zelvo::petition {

namespace {

constexpr std::size_t kPrefixChars = 40;
constexpr std::size_t kTitleChars = 50;

bool is_forbidden(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|': return true;
    default: return false;
  }
}

// Control characters never reach a file name: a NUL would cut the path.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string_view skip_leading_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    if (!is_white_space(decode_utf8(text, next))) break;
    at = next;
  }
  return text.substr(at);
}

}  // namespace

std::string sanitize_prefix(std::optional<std::string_view> prefix) {
  const std::string_view source = prefix ? *prefix : kDefaultPrefix;
  std::string kept;
  std::size_t count = 0;
  for (std::size_t at = 0; at < source.size() && count < kPrefixChars;) {
    const char32_t c = decode_utf8(source, at);
    if (is_forbidden(c) || is_control(c)) continue;
    append_utf8(kept, c);
    ++count;
  }
  std::string_view rest = skip_leading_space(kept);
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  return std::string(rest);
}

std::string file_stem(std::string_view title, std::string_view date, std::string_view prefix) {
  // Drop what may not stand in a name and collapse white space to one space.
  std::string words;
  bool pending_space = false;
  for (std::size_t at = 0; at < title.size();) {
    const char32_t c = decode_utf8(title, at);
    // TAB, LF and CR separate words like any white space; other control
    // characters and the forbidden ones vanish.
    if (is_white_space(c)) {
      pending_space = !words.empty();
      continue;
    }
    if (is_forbidden(c) || is_control(c)) continue;
    if (pending_space) words += ' ';
    pending_space = false;
    append_utf8(words, c);
  }
  std::string_view cleaned = trim(cut_chars(words, kTitleChars));
  while (!cleaned.empty() && cleaned.back() == '.') cleaned.remove_suffix(1);
  std::string stem(prefix);
  stem += cleaned.empty() ? kDefaultTitle : cleaned;

  std::string date_part;
  for (char c : date) {
    if ((c >= '0' && c <= '9') || c == '.') date_part += c;
  }
  if (!date_part.empty()) {
    stem += " - ";
    stem += date_part;
  }
  return stem;
}

Result<std::filesystem::path> unique_path(const std::filesystem::path& folder, std::string_view stem,
                                          std::string_view extension) {
  for (std::uint64_t n = 1;; ++n) {
    const std::string name =
        n == 1 ? fmt::format("{}.{}", stem, extension) : fmt::format("{} ({}).{}", stem, n, extension);
    std::filesystem::path candidate = folder / name;
    // With O_EXCL any existing entry, a symlink included (dangling or not), is EEXIST.
    int fd = -1;
    do {
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    const int err = errno;
    if (err != EEXIST) return fail(errno_text(err));
  }
}

Result<std::filesystem::path> write_unique_file(const std::filesystem::path& folder, std::string_view stem,
                                                std::string_view extension, std::string_view bytes) {
  // The temporaries of an earlier write into this folder that was killed.
  remove_dead_write_temps(folder);
  return write_new_file_atomic(
      folder,
      [&](std::uint64_t n) {
        return n == 1 ? fmt::format("{}.{}", stem, extension) : fmt::format("{} ({}).{}", stem, n, extension);
      },
      bytes);
}

}  // namespace zelvo::petition
