// Markdown reports as petition paragraphs: headings, tables, bullets, rules
// and code blocks become plain paragraphs; inline emphasis stays in the text
// for the layout to interpret.
#include <string>
#include <string_view>

#include "base/text.h"
#include "petition/petition.h"

namespace zelvo::petition {

namespace {

constexpr std::string_view kEmDashJoin = " — ";
constexpr std::string_view kBullet = "• ";

// The text with Unicode white space removed at its end only.
std::string_view trim_end(std::string_view text) {
  std::string_view whole = trim(text);
  if (whole.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(whole.data() - text.data()) + whole.size());
}

// Bytes of white space at the start of the line.
std::size_t leading_space_bytes(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t next = at;
    if (!is_white_space(decode_utf8(line, next))) break;
    at = next;
  }
  return at;
}

bool is_table_separator(std::string_view t) {
  for (char c : t) {
    if (c != ' ' && c != '-' && c != ':' && c != '|') return false;
  }
  return true;
}

std::string table_row(std::string_view t) {
  while (!t.empty() && t.front() == '|') t.remove_prefix(1);
  while (!t.empty() && t.back() == '|') t.remove_suffix(1);
  std::string out;
  bool first = true;
  for (;;) {
    const auto bar = t.find('|');
    if (!first) out += kEmDashJoin;
    first = false;
    out += trim(t.substr(0, bar));
    if (bar == std::string_view::npos) break;
    t.remove_prefix(bar + 1);
  }
  return out;
}

// Links become their labels: "[Karar](https://…)" → "Karar".
std::string reduce_links(std::string_view text) {
  std::string out;
  for (;;) {
    const auto open = text.find('[');
    const auto mid = open == std::string_view::npos ? open : text.find("](", open + 1);
    const auto close = mid == std::string_view::npos ? mid : text.find(')', mid + 2);
    if (close == std::string_view::npos) break;
    out += text.substr(0, open);
    out += text.substr(open + 1, mid - open - 1);
    text.remove_prefix(close + 1);
  }
  out += text;
  return out;
}

struct LineResult {
  bool yields = false;
  std::string text;
  Alignment align = Alignment::left;
  bool bold = false;
};

}  // namespace

Petition markdown_to_paragraphs(std::string_view markdown) {
  Petition result;
  bool in_code = false;
  std::string title;

  std::string_view rest = markdown;
  for (bool more = true; more;) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf == std::string_view::npos) {
      more = false;
    } else {
      rest.remove_prefix(lf + 1);
    }
    const std::string_view t = trim(line);

    LineResult r;
    if (t.starts_with("```")) {
      in_code = !in_code;
    } else if (in_code) {
      r = {true, std::string(trim_end(line)), Alignment::left, false};
    } else if (t.starts_with('|')) {
      if (!is_table_separator(t)) r = {true, table_row(t), Alignment::left, false};
    } else if (t.starts_with('#') && t.find_first_not_of('#') != std::string_view::npos &&
               t[t.find_first_not_of('#')] == ' ') {
      const auto hashes = t.find_first_not_of('#');
      std::string_view h = trim(t.substr(hashes));
      while (!h.empty() && h.front() == '*') h.remove_prefix(1);
      while (!h.empty() && h.back() == '*') h.remove_suffix(1);
      h = trim(h);
      r = {true, std::string(h), hashes == 1 ? Alignment::center : Alignment::left, true};
      if (title.empty()) title = std::string(h);
    } else if (t.empty() || t == "---" || t == "***" || t == "___") {
      r = {true, std::string(), Alignment::left, false};
    } else if (t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ ")) {
      const std::size_t depth = leading_space_bytes(line) / 2;
      std::string text(depth * 4, ' ');
      text += kBullet;
      text += t.substr(2);
      r = {true, std::move(text), Alignment::left, false};
    } else {
      r = {true, std::string(t), Alignment::justify, false};
    }

    if (!r.yields) continue;
    const bool last_has_text = !result.paragraphs.empty() && !result.paragraphs.back().text.empty();
    if (r.text.empty() && !last_has_text) continue;
    result.paragraphs.push_back(Paragraph{reduce_links(r.text), r.align, r.bold, false});
  }

  while (!result.paragraphs.empty() && result.paragraphs.back().text.empty()) result.paragraphs.pop_back();
  result.title = title.empty() ? std::string(kDefaultReportTitle) : std::move(title);
  return result;
}

}  // namespace zelvo::petition
