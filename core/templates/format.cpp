#include "templates/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "templates/paragraphs.h"
#include "templates/xml_text.h"

namespace zelvo::templates {

namespace {

// A decimal number: an optional sign, digits, an optional point and digits.
std::optional<double> decimal_value(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  bool any = false, point = false;
  for (const char c : digits) {
    if (c >= '0' && c <= '9') any = true;
    else if (c == '.' && !point) point = true;
    else return std::nullopt;
  }
  if (!any) return std::nullopt;
  if (text.starts_with('+')) text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string centimetres(double value) { return fmt::format("{:.1f} cm", value); }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::vector<std::string> top(const std::vector<std::pair<std::string, std::size_t>>& counts, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < counts.size() && i < n; ++i) out.push_back(counts[i].first);
  return out;
}

// Counts values in first-seen order, then orders them by count (stable, so
// that of equal counts the value seen first leads).
class Counter {
 public:
  void add(std::string value) {
    const auto [it, fresh] = index_.try_emplace(value, counts_.size());
    if (fresh) counts_.emplace_back(std::move(value), 1);
    else ++counts_[it->second].second;
  }
  std::vector<std::pair<std::string, std::size_t>> ordered() && {
    std::stable_sort(counts_.begin(), counts_.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return std::move(counts_);
  }

 private:
  std::vector<std::pair<std::string, std::size_t>> counts_;
  std::unordered_map<std::string, std::size_t> index_;  // value → its place in counts_
};

// The values after every occurrence of `opener` (which ends in a double quote), up to the next quote.
std::vector<std::string> values_after(std::string_view text, std::string_view opener) {
  std::vector<std::string> out;
  for (std::size_t at = text.find(opener); at != std::string_view::npos; at = text.find(opener, at + 1)) {
    const std::size_t from = at + opener.size();
    const std::size_t close = text.find('"', from);
    if (close == std::string_view::npos) break;
    out.emplace_back(text.substr(from, close - from));
  }
  return out;
}

std::string alignment_words(const std::vector<std::pair<std::string, std::size_t>>& counts) {
  std::vector<std::string> words;
  for (const std::string& v : top(counts, 2)) words.push_back(alignment_label_word(v));
  return join(words, ", ");
}

std::string with_parts(std::string_view kind, const std::vector<std::string>& parts) {
  if (parts.empty()) return std::string(kind);
  return fmt::format("{}; {}", kind, join(parts, "; "));
}

// A half-point size as points: 24 → "12", 23 → "11.5"; empty when not a number.
std::string half_points(std::string_view value) {
  const auto v = decimal_value(value);
  if (!v) return {};
  return fmt::format("{}", *v / 2);
}

// Java's logical font names: UYAP's editor puts one in its default style, and
// the text is set in the fonts that its runs name.
bool java_logical_font(std::string_view family) {
  constexpr std::string_view kNames[] = {"Dialog", "DialogInput", "SansSerif", "Serif", "Monospaced"};
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::any_of(kNames, [&](std::string_view n) {
    return std::ranges::equal(n, family, [&](char a, char b) { return lower(a) == lower(b); });
  });
}

}  // namespace

std::vector<std::pair<std::string, std::size_t>> count_attribute_values(std::string_view text, std::string_view name) {
  Counter counter;
  for (std::string& v : values_after(text, std::string(name) + "=\"")) counter.add(std::move(v));
  return std::move(counter).ordered();
}

std::optional<std::string> dominant_attribute_value(std::string_view text, std::string_view name) {
  auto counts = count_attribute_values(text, name);
  if (counts.empty()) return std::nullopt;
  if (const auto v = decimal_value(counts.front().first)) return centimetres(*v / 28.35);
  return std::move(counts.front().first);
}

std::string alignment_label_word(std::string_view v) {
  if (v == "0" || v == "left" || v == "start") return "sola";
  if (v == "1" || v == "center") return "ortalı";
  if (v == "2" || v == "right" || v == "end") return "sağa";
  if (v == "3" || v == "both" || v == "justify") return "iki yana";
  return std::string(v);
}

std::string udf_format_label(const std::optional<std::string>& content_xml) {
  if (!content_xml) return std::string(label::kUdfUnreadable);
  const std::string_view xml = *content_xml;
  std::vector<std::string> parts;
  auto families = count_attribute_values(xml, "family");
  std::erase_if(families, [](const auto& f) { return java_logical_font(f.first); });
  if (auto fonts = top(families, 2); !fonts.empty()) parts.push_back("yazı tipi " + join(fonts, ", "));
  if (auto sizes = top(count_attribute_values(xml, "size"), 3); !sizes.empty())
    parts.push_back("punto " + join(sizes, ", "));
  if (auto aligns = count_attribute_values(xml, "Alignment"); !aligns.empty())
    parts.push_back("hizalama " + alignment_words(aligns));
  std::vector<std::string> margins;
  for (const char* side : {"leftMargin", "rightMargin", "topMargin", "bottomMargin"})
    if (auto v = dominant_attribute_value(xml, side)) margins.push_back(std::move(*v));
  if (margins.size() == 4) parts.push_back("kenar boşlukları (sol, sağ, üst, alt) " + join(margins, ", "));
  return with_parts(label::kUdf, parts);
}

std::string docx_format_label(std::string_view styles_xml, std::string_view document_xml) {
  const std::string both = std::string(styles_xml) + std::string(document_xml);
  std::vector<std::string> parts;
  if (auto fonts = top(count_attribute_values(both, "w:ascii"), 2); !fonts.empty())
    parts.push_back("yazı tipi " + join(fonts, ", "));
  Counter sizes;
  for (const std::string& v : values_after(both, "<w:sz w:val=\"")) sizes.add(half_points(v));
  if (auto list = top(std::move(sizes).ordered(), 3); !list.empty()) parts.push_back("punto " + join(list, ", "));
  Counter aligns;
  for (std::string& v : values_after(document_xml, "<w:jc w:val=\"")) aligns.add(std::move(v));
  if (auto list = std::move(aligns).ordered(); !list.empty()) parts.push_back("hizalama " + alignment_words(list));
  if (const std::size_t mar = document_xml.find("<w:pgMar "); mar != std::string_view::npos) {
    const std::size_t end = std::min(document_xml.find("/>", mar), document_xml.size());
    const std::string_view tag = document_xml.substr(mar, end - mar);
    std::vector<std::string> margins;
    for (const char* side : {"w:left", "w:right", "w:top", "w:bottom"})
      if (const auto v = attribute_value(tag, side))
        if (const auto n = decimal_value(*v)) margins.push_back(centimetres(*n / 567));
    if (margins.size() == 4) parts.push_back("kenar boşlukları (sol, sağ, üst, alt) " + join(margins, ", "));
  }
  return with_parts(label::kWord, parts);
}

std::string template_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : to_lower(lossy_utf8(std::string_view(name).substr(dot + 1)));
}

std::string template_format_label(const std::filesystem::path& path) {
  const std::string ext = template_extension(path);
  if (ext == "udf") return udf_format_label(read_zip_entry_text(path, "content.xml"));
  if (ext == "docx")
    return docx_format_label(read_zip_entry_text(path, "word/styles.xml").value_or(""),
                             read_zip_entry_text(path, "word/document.xml").value_or(""));
  if (ext == "pdf") return std::string(label::kPdf);
  if (ext == "doc") return std::string(label::kOldWord);
  return std::string(label::kPlain);
}

}  // namespace zelvo::templates
