#include "petition/rules.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"

namespace zelvo::petition {

namespace {

constexpr std::string_view kNegations[] = {"yazma", "ekleme", "eklenmez", "kullanma", "yazılmaz", "kullanılmaz"};
constexpr std::string_view kIstemRules[] = {"başlığı **istem** olur", "başlığı istem olur", "başlığı `istem` olur",
                                            "başlığı «istem» olur"};
constexpr std::string_view kIstem = "İSTEM";

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

bool is_negation(std::string_view word) {
  for (auto n : kNegations)
    if (word == n) return true;
  return false;
}

// Whether a word of the text (maximal runs of letters and digits) is a negation word.
bool has_negation_word(std::string_view text) {
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const bool alnum = is_alphanumeric(decode_utf8(text, i));
    if (alnum && word_start == std::string_view::npos) word_start = at;
    if (!alnum && word_start != std::string_view::npos) {
      if (is_negation(text.substr(word_start, at - word_start))) return true;
      word_start = std::string_view::npos;
    }
  }
  return word_start != std::string_view::npos && is_negation(text.substr(word_start));
}

bool sentence_forbids(std::string_view sentence, std::string_view phrase) {
  const std::size_t at = sentence.find(phrase);
  if (at == std::string_view::npos) return false;
  std::size_t end = at + phrase.size();
  if (end < sentence.size()) {
    std::size_t next = end;
    const char32_t c = decode_utf8(sentence, next);
    if (is_alphanumeric(c) || is_apostrophe(c)) return false;
  }
  return has_negation_word(sentence.substr(end));
}

void check_text(std::string& text, const RuleFlags& flags, std::vector<std::string>& notes) {
  if (flags.istem_rule) {
    for (auto variant : kHeadingVariants) {
      if (text.find(variant) == std::string::npos) continue;
      replace_all(text, variant, kIstem);
      notes.push_back(fmt::format(fmt::runtime(kIstemNote), variant));
    }
  }
  if (!flags.closing_forbidden && !flags.arz_forbidden) return;
  const std::string lowered = lowercase_tr(text);
  if (flags.closing_forbidden && lowered.find("saygılarımla") != std::string::npos)
    notes.emplace_back(kClosingWarning);
  if (flags.arz_forbidden && lowered.find("arz ve talep") != std::string::npos) notes.emplace_back(kArzWarning);
}

}  // namespace

std::string lowercase_tr(std::string_view text) {
  std::string dotted;
  dotted.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = decode_utf8(text, i);
    if (c == U'\u0130') {
      dotted += 'i';
    } else if (c == U'I') {
      dotted += "ı";
    } else {
      dotted.append(text.substr(at, i - at));
    }
  }
  return to_lower(dotted);
}

bool is_closing_phrase(std::string_view line) {
  const std::string lowered = lowercase_tr(line);
  std::string_view t = trim(lowered);
  while (!t.empty() && (t.back() == '.' || t.back() == ',')) t.remove_suffix(1);
  while (!t.empty() && t.front() == '*') t.remove_prefix(1);
  while (!t.empty() && t.back() == '*') t.remove_suffix(1);
  for (auto phrase : kClosingPhrases)
    if (t == phrase) return true;
  return false;
}

bool rules_forbid(std::string_view text, std::string_view phrase) {
  if (phrase.empty()) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of("\n.;", start);
    const std::string_view sentence = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (sentence_forbids(sentence, phrase)) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

std::string rules_text(const rules::RuleMap& rules) {
  std::string out;
  bool first = true;
  for (const auto& [slug, rule] : rules) {
    if (!first) out += '\n';
    out += rule.body;
    first = false;
  }
  return out;
}

std::string load_rules_text() {
  const auto documents = rules::documents_dir();
  if (!documents) return {};
  return rules_text(rules::load_rules(rules::rules_dir(*documents)));
}

RuleFlags rule_flags(std::string_view rules_text) {
  const std::string lowered = lowercase_tr(rules_text);
  RuleFlags flags;
  flags.closing_forbidden = rules_forbid(lowered, "saygılarımla");
  flags.arz_forbidden = rules_forbid(lowered, "arz ve talep");
  for (auto rule : kIstemRules)
    if (lowered.find(rule) != std::string::npos) flags.istem_rule = true;
  return flags;
}

std::vector<std::string> apply_petition_rules(Petition& petition, const RuleFlags& flags) {
  std::vector<std::string> notes;
  if (!trim(petition.markdown).empty()) return notes;
  const auto closing = [](const Paragraph& p) { return is_closing_phrase(p.text); };
  if (flags.closing_forbidden) {
    std::erase_if(petition.paragraphs, closing);
    for (Insert& insert : petition.insert) std::erase_if(insert.paragraphs, closing);
  }
  for (Paragraph& p : petition.paragraphs) check_text(p.text, flags, notes);
  for (Change& c : petition.changes) check_text(c.text, flags, notes);
  for (Insert& insert : petition.insert)
    for (Paragraph& p : insert.paragraphs) check_text(p.text, flags, notes);
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  return notes;
}

}  // namespace zelvo::petition
