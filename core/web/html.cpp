#include <array>
#include <cstring>

#include "base/text.h"
#include "web/web.h"

namespace zelvo::web {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `lower` (lower-case ASCII) at `at`, ASCII case ignored.
bool matches_at(std::string_view text, std::size_t at, std::string_view lower) {
  if (at > text.size() || text.size() - at < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (ascii_lower(text[at + i]) != lower[i]) return false;
  return true;
}

// The first "<" at or after `from` that is followed by `lower`.
std::size_t find_tag(std::string_view text, std::string_view lower, std::size_t from) {
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, '<', text.size() - from);
    if (!hit) return std::string_view::npos;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (matches_at(text, at + 1, lower)) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

// One pass: every block of the tag, from its opening up to and including the
// first closing tag after it, or to the end when none follows.
std::string remove_tag_blocks(std::string_view text, std::string_view tag) {
  const std::string closing = "/" + std::string(tag) + ">";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const auto open = find_tag(text, tag, pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const auto close = find_tag(text, closing, open + 1 + tag.size());
    if (close == std::string_view::npos) break;
    pos = close + 1 + closing.size();
  }
  return out;
}

constexpr std::array<std::string_view, 11> inline_tags = {"a",    "b",    "i",    "u",     "em",    "sub",
                                                          "sup",  "span", "mark", "small", "strong"};

bool is_inline(std::string_view name) {
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lower;
  if (ascii) {
    lower.reserve(name.size());
    for (char c : name) lower += ascii_lower(c);
  } else {
    lower = to_lower(name);
  }
  for (auto tag : inline_tags)
    if (tag == lower) return true;
  return false;
}

// The tag's name: after any leading "/", up to the first white space or "/".
std::string_view tag_name(std::string_view tag) {
  while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
  std::size_t i = 0;
  while (i < tag.size()) {
    std::size_t next = i;
    const char32_t c = decode_utf8(tag, next);
    if (c == U'/' || is_white_space(c)) break;
    i = next;
  }
  return tag.substr(0, i);
}

// The non-empty pieces between runs of white space, joined by single spaces.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto byte = static_cast<unsigned char>(text[i]);
    bool space;
    if (byte < 0x80) {
      space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);  // the ASCII White_Space characters
      ++i;
    } else {
      space = is_white_space(decode_utf8(text, i));
    }
    if (space) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::string remove_blocks(std::string_view html) {
  std::string text = remove_tag_blocks(html, "script");
  text = remove_tag_blocks(text, "style");
  return remove_tag_blocks(text, "noscript");
}

std::string html_to_text(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  while (pos < html.size()) {
    const auto lt = html.find('<', pos);
    if (lt == std::string_view::npos) {
      out.append(html.substr(pos));
      break;
    }
    out.append(html.substr(pos, lt - pos));
    const auto gt = html.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    if (!is_inline(tag_name(html.substr(lt + 1, gt - lt - 1)))) out += ' ';
    pos = gt + 1;
  }
  return collapse_white_space(decode_html_entities(out));
}

std::string decode_html_entities(std::string_view text) {
  // The references a results page writes; others stay as they are.
  static constexpr Entity table[] = {
      {"&nbsp;", " "}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"},
  };
  return decode_entities(text, table);
}

}  // namespace zelvo::web
