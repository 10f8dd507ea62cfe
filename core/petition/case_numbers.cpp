#include "petition/case_numbers.h"

#include <vector>

#include "base/text.h"

namespace zelvo::petition {

namespace {

bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out.push_back(decode_utf8(text, i));
  return out;
}

std::string encode(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

bool ends_with(const std::u32string& s, std::u32string_view end) {
  return s.size() >= end.size() && std::u32string_view(s).substr(s.size() - end.size()) == end;
}

// True when the lower-cased context labels the number with `word` or `abbrev` ("e.", "k.").
bool labelled(std::u32string before, std::u32string after, std::u32string_view word, std::u32string_view abbrev) {
  if (before.find(word) != std::u32string::npos) return true;
  while (!before.empty() && is_white_space(before.back())) before.pop_back();
  while (!before.empty() && (before.back() == U':' || before.back() == U' ')) before.pop_back();
  if (ends_with(before, abbrev)) return true;
  std::size_t lead = 0;
  while (lead < after.size() && is_white_space(after[lead])) ++lead;
  return std::u32string_view(after).substr(lead, abbrev.size()) == abbrev;
}

}  // namespace

CaseNumbers case_numbers(std::string_view text) {
  const std::u32string s = decode(text);
  CaseNumbers out;
  std::vector<std::string> spare;
  std::size_t t = 0;
  while (t < s.size()) {
    std::size_t run = 0;
    while (t + run < s.size() && ascii_digit(s[t + run])) ++run;
    const bool starts = run == 4 && (t == 0 || !ascii_digit(s[t - 1])) && t + 4 < s.size() && s[t + 4] == U'/';
    if (!starts) {
      t += run ? run : 1;
      continue;
    }
    std::size_t d = t + 5;
    while (d < s.size() && ascii_digit(s[d])) ++d;
    if (d == t + 5) {
      t += 5;
      continue;
    }
    std::u32string number = s.substr(t + 5, d - (t + 5));
    const std::size_t nonzero = number.find_first_not_of(U'0');
    // "2021/000" keeps one zero rather than becoming the malformed "2021/".
    number = nonzero == std::u32string::npos ? std::u32string(U"0") : number.substr(nonzero);
    const std::string value = encode(s.substr(t, 4)) + "/" + encode(number);

    const std::size_t from = t >= 10 ? t - 10 : 0;
    const std::u32string before = decode(to_lower(encode(s.substr(from, t - from))));
    const std::u32string after = decode(to_lower(encode(s.substr(d, 4))));
    if (!out.esas && labelled(before, after, U"esas", U"e.")) {
      out.esas = value;
    } else if (!out.karar && labelled(before, after, U"karar", U"k.")) {
      out.karar = value;
    } else {
      spare.push_back(value);
    }
    t = d;
  }
  std::size_t next = 0;
  if (!out.esas && next < spare.size()) out.esas = spare[next++];
  if (!out.karar && next < spare.size()) out.karar = spare[next++];
  return out;
}

}  // namespace zelvo::petition
