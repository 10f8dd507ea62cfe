#include "templates/xml_text.h"

#include <string>

namespace zelvo::templates {

namespace {

// The position of the next "<" + tag (or "</" + tag when `closing`) in
// xml[from..to) that names exactly that element; npos when there is none.
std::size_t find_tag(std::string_view xml, std::string_view tag, std::size_t from, std::size_t to, bool closing) {
  const std::string_view opener = closing ? std::string_view("</") : std::string_view("<");
  for (std::size_t at = xml.find(opener, from); at != std::string_view::npos && at < to;
       at = xml.find(opener, at + 1)) {
    const std::size_t name_at = at + opener.size();
    if (xml.size() - name_at < tag.size() || xml.compare(name_at, tag.size(), tag) != 0) continue;
    const std::size_t after = name_at + tag.size();
    if (after > to) continue;
    if (after == to) return at;
    const char c = xml[after];
    if (closing ? (c == '>' || c == ' ') : (c == ' ' || c == '/' || c == '>' || c == '\t' || c == '\n' || c == '\r'))
      return at;
  }
  return std::string_view::npos;
}

// The end of the start tag at `at`: just past its ">", or `to`.
std::size_t start_tag_end(std::string_view xml, std::size_t at, std::size_t to) {
  const std::size_t gt = xml.find('>', at);
  return gt == std::string_view::npos || gt >= to ? to : gt + 1;
}

bool ends_self_closing(std::string_view xml, std::size_t tag_end) {
  return tag_end >= 2 && xml[tag_end - 1] == '>' && xml[tag_end - 2] == '/';
}

}  // namespace

std::vector<Span> element_spans(std::string_view xml, std::string_view tag, std::size_t from, std::size_t to) {
  std::vector<Span> spans;
  to = std::min(to, xml.size());
  std::size_t pos = from;
  while (pos < to) {
    const std::size_t start = find_tag(xml, tag, pos, to, false);
    if (start == std::string_view::npos) break;
    std::size_t end = start_tag_end(xml, start, to);
    if (end < to || ends_self_closing(xml, end)) {
      if (!ends_self_closing(xml, end)) {
        // Walk to the matching closing tag, counting nested elements of the same name.
        int depth = 1;
        std::size_t at = end;
        end = to;
        while (depth > 0) {
          const std::size_t open = find_tag(xml, tag, at, to, false);
          const std::size_t close = find_tag(xml, tag, at, to, true);
          if (close == std::string_view::npos) break;
          if (open != std::string_view::npos && open < close) {
            const std::size_t open_end = start_tag_end(xml, open, to);
            if (!ends_self_closing(xml, open_end)) ++depth;
            at = open_end;
            continue;
          }
          const std::size_t gt = xml.find('>', close);
          at = gt == std::string_view::npos || gt >= to ? to : gt + 1;
          if (--depth == 0) end = at;
        }
      }
    }
    spans.push_back({start, end});
    pos = end > start ? end : start + 1;
  }
  return spans;
}

std::string without_element_spans(std::string_view xml, std::string_view tag) {
  std::string out;
  std::size_t pos = 0;
  for (const Span& s : element_spans(xml, tag, 0, xml.size())) {
    out.append(xml.substr(pos, s.start - pos));
    pos = s.end;
  }
  out.append(xml.substr(pos));
  return out;
}

bool is_self_closing(std::string_view xml, Span span) noexcept {
  const std::size_t gt = xml.find('>', span.start);
  return gt != std::string_view::npos && gt + 1 == span.end && ends_self_closing(xml, span.end);
}

std::optional<std::string_view> attribute_value(std::string_view tag, std::string_view name) noexcept {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    const std::size_t eq = at + name.size();
    if (tag.size() - eq < 2 || tag[eq] != '=' || tag[eq + 1] != '"') continue;
    const std::size_t close = tag.find('"', eq + 2);
    if (close == std::string_view::npos) return std::nullopt;
    return tag.substr(eq + 2, close - eq - 2);
  }
  return std::nullopt;
}

std::size_t count_occurrences(std::string_view text, std::string_view pattern) noexcept {
  if (pattern.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + pattern.size())) ++n;
  return n;
}

}  // namespace zelvo::templates
