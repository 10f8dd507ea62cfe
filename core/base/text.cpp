/*
 * Checks, cuts, trims, re-cases and substitutes in UTF-8 text. The character loops walk the bytes
 * through decode_utf8, which moves the caller's offset past one character or invalid sequence. The
 * cutting and trimming functions return views into the caller's buffer, which must outlive them,
 * while the case and entity functions build new strings. Case mapping first repairs its input with
 * lossy_utf8, so that ICU gets well-formed text.
 */
#include "base/text.h"

#include <memory>
#include <string>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

namespace zelvo {

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(bytes.size());
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// `offset` must be below text.size(), since U8_NEXT reads a byte before it looks at the length. A
// UTF-8 character has at most four bytes, so the short window cannot cut one.
char32_t decode_utf8(std::string_view text, std::size_t& offset) noexcept {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // Work on a window so that huge strings do not overflow ICU's int32 indices.
  const std::size_t avail = text.size() - offset;
  const auto n = static_cast<int32_t>(avail < 8 ? avail : 8);
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s + offset, i, n, c);
  offset += static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  int32_t len = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(c), err);
  // Surrogates and values above U+10FFFF have no UTF-8 form, so U+FFFD is appended for them.
  if (err) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(buf, static_cast<std::size_t>(len));
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // The runs between invalid sequences are copied whole; ASCII needs no decoding.
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = decode_utf8(bytes, i);
    // A genuine U+FFFD decodes to the same value but takes exactly the bytes EF BF BD, so it stays
    // in the run. With the single bad byte FF between "a" and "b", "a" and a replacement are
    // written, `run` becomes 2, and "b" follows after the loop.
    if (c == U'\uFFFD' && !(i - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
      out.append(bytes.substr(run, start - run));
      out += "\xEF\xBF\xBD";
      run = i;
    }
  }
  out.append(bytes.substr(run));
  return out;
}

std::size_t char_count(std::string_view text) noexcept {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    decode_utf8(text, i);
    ++count;
  }
  return count;
}

std::string_view cut_chars(std::string_view text, std::size_t max_chars) noexcept {
  std::size_t i = 0;
  for (std::size_t k = 0; k < max_chars && i < text.size(); ++k) decode_utf8(text, i);
  return text.substr(0, i);
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // With a two-byte character at bytes 1 and 2 and a limit of 2, `end` goes from 2 to 1 and the
  // character is left out whole.
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that straddles the cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::size_t next_char_boundary(std::string_view text, std::size_t offset) noexcept {
  while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
  return offset < text.size() ? offset : text.size();
}

bool is_white_space(char32_t c) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_letter(char32_t c) noexcept { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

std::string_view trim(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_utf8(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Finds the last character from behind: for "a" and a no-break space (C2 A0), `start` steps
    // from 2 to 1, the space is decoded there and `end` becomes 1.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_white_space(decode_utf8(text, probe))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

struct CaseMapDeleter {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

std::string map_case(std::string_view text, const char* locale, bool lower) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapDeleter> map(ucasemap_open(locale, 0, &status));
  if (U_FAILURE(status)) return std::string(text);
  const std::string valid = lossy_utf8(text);
  std::string out(valid.size() + 16, '\0');
  auto run = [&](std::string& dst) {
    status = U_ZERO_ERROR;
    auto fn = lower ? ucasemap_utf8ToLower : ucasemap_utf8ToUpper;
    return fn(map.get(), dst.data(), static_cast<int32_t>(dst.size()), valid.data(),
              static_cast<int32_t>(valid.size()), &status);
  };
  int32_t len = run(out);
  // Full mapping can lengthen text, and ICU then returns the length it needs. Nine U+0390 (18
  // bytes) get a buffer of 34 but need 54 in upper case, so the second run gets exactly 54. The
  // missing room for a terminator is only a warning to ICU, not a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(len), '\0');
    len = run(out);
  }
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::string to_lower_turkish(std::string_view text) { return map_case(text, "tr", true); }
std::string to_upper_turkish(std::string_view text) { return map_case(text, "tr", false); }
std::string to_lower(std::string_view text) { return map_case(text, "", true); }
std::string to_upper(std::string_view text) { return map_case(text, "", false); }

std::string decode_entities(std::string_view text, std::span<const Entity> table) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::string_view rest = text.substr(at);
    for (const Entity& entity : table) {
      // The first entry that fits wins, so a reference that is a prefix of another must stand
      // after it in the table.
      if (!rest.starts_with(entity.reference)) continue;
      out.append(text, pos, at - pos);
      out.append(entity.text);
      pos = at + entity.reference.size();
      // The loop searches on from `at` + 1, the first byte after the reference. In "&amp;lt;" the
      // match at 0 sets `pos` to 5, and the "lt;" left over holds no '&'.
      at = pos - 1;
      break;
    }
  }
  out.append(text, pos);
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  // Building apart keeps `text` unchanged until the final move, so `from` and `to` may point into
  // it. Replacing "aa" by "b" in "aaa" gives "ba", as the search goes on at 2.
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (; at != std::string::npos; at = text.find(from, pos)) {
    out.append(text, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  out.append(text, pos);
  text = std::move(out);
}

}  // namespace zelvo
