// Unicode text helpers on ICU. Text is UTF-8 in std::string everywhere.
// Never use tolower/toupper on user text: Turkish casing needs İ/ı rules.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zelvo {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// Invalid sequences replaced by U+FFFD; valid text is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

// Number of Unicode code points (characters); invalid bytes count one each.
std::size_t char_count(std::string_view text) noexcept;

// The first `max_chars` characters of the text.
std::string_view cut_chars(std::string_view text, std::size_t max_chars) noexcept;

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) noexcept;

// Byte offset of the first character boundary at or after `offset`.
std::size_t next_char_boundary(std::string_view text, std::size_t offset) noexcept;

// True for every character with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;
// True for every character with the Unicode Alphabetic property.
bool is_letter(char32_t c) noexcept;

// Removes leading and trailing Unicode White_Space.
std::string_view trim(std::string_view text) noexcept;

// Full case mapping. The Turkish forms map I→ı, İ→i (lower) and i→İ, ı→I (upper).
std::string to_lower_turkish(std::string_view text);
std::string to_upper_turkish(std::string_view text);
std::string to_lower(std::string_view text);  // language-neutral full lower-casing
std::string to_upper(std::string_view text);

// Decodes one code point at `offset` (advancing it); U+FFFD for an invalid byte.
char32_t decode_utf8(std::string_view text, std::size_t& offset) noexcept;
void append_utf8(std::string& out, char32_t c);

// Every occurrence of `from` replaced by `to`, left to right, each match
// starting after the previous one (the replacement is not searched again).
// An empty `from` changes nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// A named character reference and the text it stands for ("&lt;" and "<").
struct Entity {
  std::string_view reference;
  std::string_view text;
};
// Each reference of the caller's table replaced by its text in one pass from
// left to right: a decoded "&" never starts another reference ("&amp;lt;"
// becomes "&lt;"). What the table does not hold is left as it is.
std::string decode_entities(std::string_view text, std::span<const Entity> table);

}  // namespace zelvo
