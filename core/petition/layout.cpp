#include "petition/layout.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "base/text.h"

namespace zelvo::petition {

namespace {

std::u32string to_chars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(decode_utf8(text, i));
  return out;
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_end(std::string_view text) {
  // Walk the characters once and remember where the last non-space one ends.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decode_utf8(text, i);
    if (!is_white_space(c)) end = i;
  }
  return text.substr(0, end);
}

enum class Kind { bold, italic, underline };

struct Mark {
  std::size_t start;
  std::size_t length;
  Kind kind;
};

}  // namespace

std::optional<std::string_view> right_aligned_text(std::string_view text) {
  std::size_t width = 0;
  std::size_t i = 0;
  for (; i < text.size() && (text[i] == ' ' || text[i] == '\t'); ++i) width += text[i] == '\t' ? 8 : 1;
  const std::string_view rest = text.substr(i);
  if (rest.empty() || width < 24 || rest.find('\t') != std::string_view::npos) return std::nullopt;
  return rest;
}

std::optional<std::string_view> udf_tab_set(std::string_view text, Alignment align) {
  if (text.find('\t') == std::string_view::npos) return std::nullopt;
  if (text.front() == '\t' && align == Alignment::justify) return kOneCmTabSet;
  return kThreeToTenCmTabSet;
}

std::vector<Run> parse_inline_emphasis(std::string_view text, bool bold) {
  const std::u32string s = to_chars(text);
  const std::size_t n = s.size();
  std::vector<Mark> markers;
  std::vector<Mark> candidates;
  for (std::size_t i = 0; i < n;) {
    if (s[i] == U'*') {
      if (i + 1 < n && s[i + 1] == U'*') {
        markers.push_back({i, 2, Kind::bold});
        i += 2;
      } else {
        candidates.push_back({i, 1, Kind::italic});
        i += 1;
      }
    } else if (s[i] == U'_' && i + 1 < n && s[i + 1] == U'_') {
      std::size_t j = i;
      while (j < n && s[j] == U'_') ++j;
      if (j - i == 2) candidates.push_back({i, 2, Kind::underline});
      i = j;
    } else {
      ++i;
    }
  }

  for (Kind kind : {Kind::italic, Kind::underline}) {
    std::optional<Mark> pending;
    for (const Mark& c : candidates) {
      if (c.kind != kind) continue;
      std::optional<char32_t> before;
      for (std::size_t k = c.start; k > 0; --k)
        if (s[k - 1] != U'*') {
          before = s[k - 1];
          break;
        }
      std::optional<char32_t> after;
      for (std::size_t k = c.start + c.length; k < n; ++k)
        if (s[k] != U'*') {
          after = s[k];
          break;
        }
      if (!pending) {
        const bool opens = after &&
                           (is_alphanumeric(*after) || *after == U'"' || *after == U'(' || *after == U'\u00AB' ||
                            *after == U'\u201C') &&
                           (!before || !is_alphanumeric(*before));
        if (opens) pending = c;
      } else {
        const bool closes = before && !is_white_space(*before) && *before != U'_' && (!after || !is_alphanumeric(*after));
        if (closes) {
          markers.push_back(*pending);
          markers.push_back(c);
          pending.reset();
        }
      }
    }
  }
  std::stable_sort(markers.begin(), markers.end(), [](const Mark& a, const Mark& b) { return a.start < b.start; });

  std::vector<Run> runs;
  Run style{{}, bold, false, false};
  bool toggle = false;
  std::size_t pos = 0;
  auto emit = [&](std::size_t end) {
    if (end > pos) {
      Run run = style;
      run.text = to_utf8(std::u32string_view(s).substr(pos, end - pos));
      runs.push_back(std::move(run));
    }
  };
  for (const Mark& m : markers) {
    emit(m.start);
    switch (m.kind) {
      case Kind::bold:
        toggle = !toggle;
        style.bold = bold || toggle;
        break;
      case Kind::italic: style.italic = !style.italic; break;
      case Kind::underline: style.underline = !style.underline; break;
    }
    pos = m.start + m.length;
  }
  emit(n);
  return runs;
}

std::vector<LayoutParagraph> layout_paragraphs(const std::vector<Paragraph>& paragraphs, bool keep_headers) {
  std::vector<LayoutParagraph> out;
  out.reserve(paragraphs.size());
  for (const Paragraph& p : paragraphs) {
    if (p.header && !keep_headers) continue;
    std::string_view text = p.text;
    Alignment align = p.align;
    if (auto rest = right_aligned_text(text)) {
      text = *rest;
      align = Alignment::right;
    }
    LayoutParagraph lp;
    lp.runs = parse_inline_emphasis(trim_end(text), p.bold);
    lp.has_tab = align == Alignment::left && text.find('\t') != std::string_view::npos;
    lp.one_cm_tabs = udf_tab_set(text, align) == kOneCmTabSet;
    lp.align = align;
    out.push_back(std::move(lp));
  }
  return out;
}

std::string xml_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t from = i;
    const char32_t c = decode_utf8(text, i);
    bool keep;
    if (c < 0x20) keep = c == U'\t' || c == U'\n' || c == U'\r';
    else if (c < 0x7F) keep = true;
    else if (c < 0xA0) keep = false;
    else keep = c != 0xFFFE && c != 0xFFFF;
    // An invalid byte decodes to U+FFFD; write the replacement, not the byte.
    if (!keep) continue;
    if (c == 0xFFFD) append_utf8(out, c);
    else out.append(text.substr(from, i - from));
  }
  return out;
}

std::string xml_escape(std::string_view text) {
  const std::string safe = xml_safe_text(text);
  std::string out;
  out.reserve(safe.size() + safe.size() / 8);
  for (char c : safe) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace zelvo::petition
