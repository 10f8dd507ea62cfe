#include <algorithm>

#include "answer/answer.h"
#include "base/text.h"

namespace zelvo::answer {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Leading white space (Unicode) removed.
std::string_view trim_start(std::string_view s) {
  const std::string_view t = trim(s);
  return t.empty() ? std::string_view() : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

bool contains_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_white_space(decode_utf8(s, i))) return true;
  }
  return false;
}

bool table_line(std::string_view line) {
  const std::string_view t = trim(line);
  return t.size() >= 2 && t.front() == '|' && t.back() == '|';
}

bool separator_line(std::string_view line) {
  if (line.find('-') == std::string_view::npos) return false;
  return std::all_of(line.begin(), line.end(), [](char c) { return c == '|' || c == '-' || c == ':' || c == ' ' || c == '\t'; });
}

}  // namespace

std::string strip_analysis_blocks(std::string_view text) {
  std::vector<std::string_view> kept;
  std::vector<std::string_view> held;
  bool open = false;
  for (std::string_view line : split_lines(text)) {
    const std::string_view lead = trim_start(line);
    const bool fence = lead.substr(0, 3) == "```";
    if (!open) {
      if (fence) {
        const std::string_view info = trim(lead.substr(3));
        if (info == "analysis" || info == "json") {
          open = true;
          held.clear();
          continue;
        }
      }
      kept.push_back(line);
    } else if (fence) {
      open = false;
      held.clear();
    } else {
      held.push_back(line);
    }
  }
  if (open) kept.insert(kept.end(), held.begin(), held.end());
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined.append(kept[i]);
  }
  return std::string(trim(joined));
}

std::vector<Link> markdown_links(std::string_view text) {
  std::vector<Link> links;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find('[', pos);
    if (open == std::string_view::npos) break;
    const std::size_t mid = text.find("](", open + 1);
    if (mid == std::string_view::npos) break;
    const std::size_t close = text.find(')', mid + 2);
    if (close == std::string_view::npos) {
      pos = open + 1;
      continue;
    }
    const std::string_view label = text.substr(open + 1, mid - open - 1);
    const std::string_view url = text.substr(mid + 2, close - mid - 2);
    if (label.find('[') != std::string_view::npos || label.find('\n') != std::string_view::npos ||
        url.substr(0, 4) != "http" || contains_white_space(url)) {
      pos = open + 1;
      continue;
    }
    links.push_back({std::string(label), std::string(url)});
    pos = close + 1;
  }
  return links;
}

std::string drop_code_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool fenced = false;
  for (bool more = true; more;) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    more = lf != std::string_view::npos;
    text.remove_prefix(more ? lf + 1 : text.size());
    if (trim(line).starts_with("```")) {
      fenced = !fenced;
      out += line;
    } else if (fenced) {
      out += line;
    } else {
      for (std::size_t pos = 0; pos < line.size();) {
        const std::size_t open = line.find('`', pos);
        const std::size_t close = open == std::string_view::npos ? open : line.find('`', open + 1);
        if (close == std::string_view::npos) {
          out += line.substr(pos);
          break;
        }
        out += line.substr(pos, open - pos);
        if (close == open + 1) {
          // An empty pair is no span: its first backquote stays, the second may open one.
          out += '`';
          pos = open + 1;
          continue;
        }
        out += line.substr(open + 1, close - open - 1);
        pos = close + 1;
      }
    }
    if (more) out += '\n';
  }
  return out;
}

std::string answer_plain_text(std::string_view text) {
  std::string s(text);
  for (const Link& link : markdown_links(text)) replace_all(s, "[" + link.label + "](" + link.url + ")", link.label);
  replace_all(s, "**", "");
  replace_all(s, "__", "");
  replace_all(s, "`", "");
  return std::string(trim(s));
}

std::vector<std::string> row_cells(std::string_view line) {
  std::string_view t = trim(line);
  while (!t.empty() && t.front() == '|') t.remove_prefix(1);
  while (!t.empty() && t.back() == '|') t.remove_suffix(1);
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = t.find('|', start);
    cells.push_back(answer_plain_text(t.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

std::vector<Table> answer_tables(std::string_view stripped) {
  const auto lines = split_lines(stripped);
  std::vector<Table> tables;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (table_line(lines[i]) && i + 1 < lines.size() && table_line(lines[i + 1]) && separator_line(lines[i + 1])) {
      Table table;
      table.push_back(row_cells(lines[i]));
      std::size_t k = i + 2;
      while (k < lines.size() && !trim(lines[k]).empty() && table_line(lines[k])) table.push_back(row_cells(lines[k++]));
      tables.push_back(std::move(table));
      i = k;
    } else {
      ++i;
    }
  }
  return tables;
}

std::vector<SourceRow> answer_sources(std::string_view stripped) {
  struct Kind {
    std::string_view group, kind, letter;
  };
  static constexpr Kind kinds[] = {
      {"decisions", "İçtihat", "İ"}, {"legislation", "Mevzuat", "M"}, {"institutions", "Kurum kararı", "K"}};
  std::vector<SourceRow> rows;
  std::vector<std::string> seen;
  for (const Link& link : markdown_links(stripped)) {
    const std::size_t at = link.url.find("/documents/");
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(link.url).substr(at + 11);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view group = rest.substr(0, slash);
    const std::string_view id = rest.substr(slash + 1);
    const Kind* kind = nullptr;
    for (const Kind& k : kinds)
      if (k.group == group) kind = &k;
    if (!kind || id.empty()) continue;
    if (!std::all_of(id.begin(), id.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        }))
      continue;
    std::string key = std::string(group) + "/" + std::string(id);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    const auto same = std::count_if(rows.begin(), rows.end(), [&](const SourceRow& r) { return r.tag.rfind(kind->letter, 0) == 0; });
    rows.push_back({std::string(kind->letter) + std::to_string(same + 1), answer_plain_text(link.label), link.url,
                    std::string(kind->kind)});
  }
  return rows;
}

std::string first_date(std::string_view text) {
  std::u32string chars;
  std::vector<std::size_t> offsets;
  std::size_t i = 0;
  while (i < text.size()) {
    offsets.push_back(i);
    chars.push_back(decode_utf8(text, i));
  }
  offsets.push_back(text.size());
  auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  for (std::size_t k = 0; k + 10 <= chars.size(); ++k) {
    const char32_t* c = chars.data() + k;
    if (digit(c[0]) && digit(c[1]) && c[2] == U'.' && digit(c[3]) && digit(c[4]) && c[5] == U'.' && digit(c[6]) && digit(c[7]) &&
        digit(c[8]) && digit(c[9]))
      return std::string(text.substr(offsets[k], offsets[k + 10] - offsets[k]));
  }
  return "";
}

}  // namespace zelvo::answer
