// Slugs and the Turkish-aware word stems with which triggers are matched.
#include <unicode/uchar.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "rules/rules.h"

namespace zelvo::rules {

namespace {

// "İ" → "i" and "I" → "ı", then language-neutral lower-casing. The Turkish
// locale itself is not used: it would also change the dotted forms elsewhere.
std::string turkish_lower(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string replaced;
  replaced.reserve(valid.size() + 8);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (c == 'I') {
      replaced += "\xC4\xB1";  // ı
    } else if (c == '\xC4' && i + 1 < valid.size() && valid[i + 1] == '\xB0') {
      replaced += 'i';  // İ
      ++i;
    } else {
      replaced += c;
    }
  }
  return to_lower(replaced);
}

bool is_alphanumeric(char32_t c) noexcept {
  const auto cp = static_cast<UChar32>(c);
  // The number mask covers letter-like and other numerals as well as decimal digits, so ² and ½
  // count as part of a word.
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

bool ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// An empty slug passes, because all_of holds for an empty range.
bool is_plain_slug(std::string_view slug) noexcept {
  return std::all_of(slug.begin(), slug.end(), [](char c) { return ascii_alnum(c) || c == '-'; });
}

// Looser than is_plain_slug: letters of other scripts and spaces pass. Refused are the empty name,
// the two directory names, a slash and control characters. Validity is tested first because the
// loop below decodes the bytes.
bool is_acceptable_outside_slug(std::string_view slug) noexcept {
  if (slug.empty() || slug == "." || slug == ".." || !is_valid_utf8(slug)) return false;
  std::size_t i = 0;
  while (i < slug.size()) {
    const char32_t c = decode_utf8(slug, i);
    if (c == U'/' || u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR) return false;
  }
  return true;
}

// Lower-cases, maps each character to an ASCII letter, digit or dash, then joins the non-empty
// pieces. "İcra Takibi (2024)" becomes "icra-takibi--2024-" and then "icra-takibi-2024".
std::string slug_base(std::string_view topic) {
  const std::string lower = turkish_lower(topic);
  std::string mapped;
  mapped.reserve(lower.size());
  std::size_t i = 0;
  while (i < lower.size()) {
    const char32_t c = decode_utf8(lower, i);
    switch (c) {
      case U'ç': mapped += 'c'; break;
      case U'ğ': mapped += 'g'; break;
      case U'ı':
      case U'î': mapped += 'i'; break;
      case U'ö': mapped += 'o'; break;
      case U'ş': mapped += 's'; break;
      case U'ü':
      case U'û': mapped += 'u'; break;
      case U'â': mapped += 'a'; break;
      default:
        // The range test comes before the cast, which would otherwise cut a large code point down
        // to some unrelated char.
        mapped += c < 0x80 && ascii_alnum(static_cast<char>(c)) ? static_cast<char>(c) : '-';
    }
  }
  std::string joined;
  std::size_t start = 0;
  while (start < mapped.size()) {
    std::size_t dash = mapped.find('-', start);
    if (dash == std::string::npos) dash = mapped.size();
    // An empty piece is dropped, which removes leading, trailing and repeated dashes.
    if (dash > start) {
      if (!joined.empty()) joined += '-';
      joined.append(mapped, start, dash - start);
    }
    start = dash + 1;
  }
  // The cut can fall right behind a dash, so trailing dashes are stripped after it.
  if (joined.size() > 80) joined.resize(80);  // ASCII only by now: bytes are characters
  while (!joined.empty() && joined.back() == '-') joined.pop_back();
  return joined.empty() ? std::string("kural") : joined;
}

// A requested slug counts only if that rule exists; otherwise the name comes from the topic. With
// "kira" and "kira-2" taken, the answer is "kira-3". The suffix is added after the 80-character
// cut, so it can exceed that length.
std::string new_rule_slug(const RuleMap& rules, const std::optional<std::string>& requested, std::string_view topic) {
  if (requested && rules.contains(*requested)) return *requested;
  const std::string base = slug_base(topic);
  if (!rules.contains(base)) return base;
  for (unsigned n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", base, n);
    if (!rules.contains(candidate)) return candidate;
  }
}

// Yields words of at least four characters, cut to their first five, in text order and with
// duplicates. "Kiracılar dava açtı" gives "kirac", "dava" and "açtı".
std::vector<std::string> turkish_words(std::string_view text) {
  const std::string lower = turkish_lower(text);
  std::vector<std::string> words;
  std::size_t word_start = 0;  // byte offset of the current word
  std::size_t chars = 0;        // its length in characters
  std::size_t cut = 0;          // byte offset after its fifth character
  std::size_t i = 0;
  auto finish = [&](std::size_t end) {
    // Clearing chars is enough: word_start is set again at the next word's first character and cut
    // at its fifth, before either is read.
    if (chars >= 4) words.emplace_back(lower, word_start, (chars >= 5 ? cut : end) - word_start);
    chars = 0;
  };
  while (i < lower.size()) {
    const std::size_t at = i;
    const unsigned char b = static_cast<unsigned char>(lower[i]);
    char32_t c;
    if (b < 0x80) {
      c = b;
      ++i;
    } else {
      c = decode_utf8(lower, i);
    }
    const bool alnum = b < 0x80 ? ascii_alnum(static_cast<char>(b)) : is_alphanumeric(c);
    if (!alnum) {
      finish(at);
      continue;
    }
    if (chars == 0) word_start = at;
    ++chars;
    if (chars == 5) cut = i;
  }
  // The last word has no separator behind it to end it.
  finish(lower.size());
  return words;
}

// Compares whole strings, so both sides must already be cut by turkish_words.
bool matches_any_trigger(const std::vector<std::string>& stems, const std::vector<std::string>& words) {
  for (const std::string& stem : stems) {
    if (std::find(words.begin(), words.end(), stem) != words.end()) return true;
  }
  return false;
}

bool matches_any_trigger(const std::vector<std::string>& stems, const WordSet& words) {
  for (const std::string& stem : stems) {
    if (words.contains(stem)) return true;
  }
  return false;
}

// One shared stem is enough: the trigger "kira sözleşmesi" matches on either "kira" or "sözle". A
// trigger made of words under four characters yields no stems and matches nothing.
bool rule_applies(const Rule& rule, const WordSet& words) {
  if (rule.always) return true;
  for (const std::string& trigger : rule.applies_to) {
    if (matches_any_trigger(turkish_words(trigger), words)) return true;
  }
  return false;
}

}  // namespace zelvo::rules
