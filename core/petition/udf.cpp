#include "petition/udf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/ustring.h>

#include "base/text.h"
#include "base/zip_read.h"

namespace zelvo::petition {

namespace {

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

std::uint32_t round_u32(float value) {
  if (!(value > 0.0f)) return 0;  // negative and NaN
  const double rounded = std::round(static_cast<double>(value));
  if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

std::string properties_element(const Format& format) {
  const float margin = format.margin_cm * 72.0f / 2.54f;
  const std::string m = fmt::format("{:.3f}", margin);
  return fmt::format(
      "<properties><pageFormat mediaSizeName=\"1\" leftMargin=\"{0}\" rightMargin=\"{0}\" topMargin=\"{0}\" "
      "bottomMargin=\"{0}\" paperOrientation=\"1\" headerFOffset=\"20.0\" footerFOffset=\"20.0\" /></properties>",
      m);
}

std::string styles_element(std::string_view family, std::uint32_t size) {
  return fmt::format(
      "<styles><style name=\"default\" description=\"Geçerli\" family=\"Dialog\" size=\"12\" bold=\"false\" "
      "italic=\"false\" foreground=\"-13421773\" "
      "FONT_ATTRIBUTE_KEY=\"javax.swing.plaf.FontUIResource[family=Dialog,name=Dialog,style=plain,size=12]\" />"
      "<style name=\"hvl-default\" family=\"{}\" size=\"{}\" description=\"Gövde\" /></styles>",
      family, size);
}

std::string invalid(std::string_view reason) { return fmt::format(fmt::runtime(kInvalidUdf), reason); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The markup check of the validator: comments, declarations and CDATA are
// skipped, tags must nest. Returns the reason of the first fault.
std::optional<std::string> markup_fault(std::string_view xml) {
  std::vector<std::string_view> open;
  std::size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    const std::string_view here = xml.substr(pos);
    struct Skip {
      std::string_view open, close;
    };
    bool skipped = false;
    for (const Skip& s : {Skip{"<![CDATA[", "]]>"}, Skip{"<!--", "-->"}, Skip{"<?", "?>"}, Skip{"<!", ">"}}) {
      if (!here.starts_with(s.open)) continue;
      const std::size_t end = xml.find(s.close, pos);
      if (end == std::string_view::npos) return fmt::format("{} kapanmamış", s.open);
      pos = end + s.close.size();
      skipped = true;
      break;
    }
    if (skipped) continue;

    std::size_t close = std::string_view::npos;
    char quote = 0;
    for (std::size_t i = pos + 1; i < xml.size(); ++i) {
      const char c = xml[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        close = i;
        break;
      }
    }
    if (close == std::string_view::npos) return std::string("etiket kapanmamış");
    const std::string_view inner = xml.substr(pos + 1, close - pos - 1);
    std::string_view name = inner;
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    std::size_t name_end = 0;
    while (name_end < name.size() && !is_space(name[name_end]) && name[name_end] != '/') ++name_end;
    name = name.substr(0, name_end);
    if (name.empty()) return std::string("adsız etiket");
    if (inner.starts_with('/')) {
      if (open.empty() || open.back() != name) return fmt::format("</{}> eşleşmiyor", name);
      open.pop_back();
    } else if (!inner.ends_with('/')) {
      open.push_back(name);
    }
    pos = close + 1;
  }
  if (!open.empty()) return fmt::format("<{}> kapanmamış", fmt::join(open, ">, <"));
  return std::nullopt;
}

}  // namespace

std::size_t utf16_length(std::string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) n += decode_utf8(text, i) >= 0x10000 ? 2 : 1;
  return n;
}

std::u16string to_utf16(std::string_view text) {
  if (text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    // UTF-16 never needs more units than UTF-8 has bytes.
    std::u16string out(text.size(), u'\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                         static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_SUCCESS(status)) {
      out.resize(static_cast<std::size_t>(length));
      return out;
    }
  }
  // The same conversion a character at a time (ICU counts in 32 bits).
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = decode_utf8(text, i);
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string from_utf16(std::u16string_view text) {
  if (text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 3)) {
    // At most three bytes a unit: a surrogate pair (two units) is four.
    std::string out(text.size() * 3, '\0');
    std::int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, text.data(),
                       static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_SUCCESS(status)) {
      out.resize(static_cast<std::size_t>(length));
      return out;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view value) noexcept {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<RunAttributes> find_run_attributes(std::string_view tag) noexcept {
  auto value_of = [&](std::string_view head, std::size_t& at, std::size_t& size) -> std::optional<std::uint64_t> {
    const std::size_t hit = tag.find(head);
    if (hit == std::string_view::npos) return std::nullopt;
    at = hit + head.size();
    const std::size_t end = tag.find('"', at);
    if (end == std::string_view::npos) return std::nullopt;
    size = end - at;
    return parse_unsigned(tag.substr(at, size));
  };
  RunAttributes a;
  const auto offset = value_of(" startOffset=\"", a.offset_at, a.offset_size);
  if (!offset) return std::nullopt;
  const auto length = value_of(" length=\"", a.length_at, a.length_size);
  if (!length) return std::nullopt;
  a.offset = *offset;
  a.length = *length;
  return a;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Result<std::string> write_zip_entries(const std::vector<ZipEntryData>& entries) { return write_zip(entries); }

std::string udf_written_text(std::string_view text, bool last) {
  std::string out = xml_safe_text(text);
  replace_all(out, "\r\n", "\n");
  std::replace(out.begin(), out.end(), '\r', '\n');
  replace_all(out, "]]>", "] ]>");
  if (last) out += '\n';
  return out;
}

Result<std::string> write_new_udf(const std::vector<LayoutParagraph>& paragraphs, const Format& format,
                                  std::optional<std::string_view> template_text) {
  const std::string family = xml_escape(format.font);
  const std::uint32_t size = round_u32(format.size);
  const std::string spacing = fmt::format("{:.1f}", std::max(0.0f, format.line_spacing - 1.0f));

  std::string text;
  std::string elements;
  std::size_t offset = 0;
  static const std::vector<Run> kEmptyRun{Run{}};
  for (const LayoutParagraph& p : paragraphs) {
    std::string visible;
    for (const Run& r : p.runs) visible += r.text;
    const auto tabs = udf_tab_set(visible, p.align);
    elements += fmt::format(
        "<paragraph Alignment=\"{}\" LeftIndent=\"0.0\" RightIndent=\"0.0\" FirstLineIndent=\"0.0\" "
        "LineSpacing=\"{}\"{} >",
        static_cast<int>(p.align), spacing, tabs ? fmt::format(" TabSet=\"{}\"", *tabs) : std::string());
    const std::vector<Run>& runs = p.runs.empty() ? kEmptyRun : p.runs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const Run& r = runs[i];
      const std::string written = udf_written_text(r.text, i + 1 == runs.size());
      const std::size_t length = utf16_length(written);
      elements += fmt::format("<content family=\"{}\" size=\"{}\"{}{}{} startOffset=\"{}\" length=\"{}\" />", family,
                              size, r.bold ? " bold=\"true\"" : "", r.italic ? " italic=\"true\"" : "",
                              r.underline ? " underline=\"true\"" : "", offset, length);
      text += written;
      offset += length;
    }
    elements += "</paragraph>\n";
  }

  std::optional<std::string_view> properties, styles;
  if (template_text) {
    properties = find_element_xml(*template_text, "properties");
    styles = find_element_xml(*template_text, "styles");
  }
  std::string xml;
  xml.reserve(text.size() + elements.size() + 1024);
  xml += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n\n<template format_id=\"1.8\" >\n<content><![CDATA[";
  // A run's own "]]>" is already broken up; one formed where two runs meet is
  // split across two sections, so the text stays exactly as laid out.
  xml += cdata_body(text);
  xml += "]]></content>\n";
  xml += properties ? std::string(*properties) : properties_element(format);
  xml += "\n<elements resolver=\"hvl-default\" >\n";
  xml += elements;
  xml += "</elements>\n";
  xml += styles ? std::string(*styles) : styles_element(family, size);
  xml += "\n</template>\n";

  auto bytes = write_zip_entries({{"content.xml", xml}});
  if (!bytes) return bytes;
  if (auto valid = validate_udf(*bytes, true); !valid) return fail(std::move(valid.error()));
  return bytes;
}

std::optional<std::string_view> find_element_xml(std::string_view text, std::string_view tag) {
  const std::string open = fmt::format("<{}", tag);
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string close = fmt::format("</{}>", tag);
  if (const std::size_t end = text.find(close, start); end != std::string_view::npos)
    return text.substr(start, end + close.size() - start);
  if (const std::size_t end = text.find("/>", start); end != std::string_view::npos)
    return text.substr(start, end + 2 - start);
  return std::nullopt;
}

std::optional<UdfText> udf_document_text(std::string_view xml) {
  const std::size_t open = xml.find(kCdataOpen);
  std::size_t close = xml.find(kCdataClose);
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + kCdataOpen.size())
    return std::nullopt;
  UdfText out;
  out.begin = open + kCdataOpen.size();
  out.text.assign(xml.substr(out.begin, close - out.begin));
  for (;;) {
    const std::size_t next_open = close + kCdataClose.size();
    if (xml.substr(next_open, kCdataOpen.size()) != kCdataOpen) break;
    const std::size_t next_close = xml.find(kCdataClose, next_open + kCdataOpen.size());
    if (next_close == std::string_view::npos) break;
    out.text.append(xml.substr(next_open + kCdataOpen.size(), next_close - next_open - kCdataOpen.size()));
    close = next_close;
  }
  out.end = close;
  return out;
}

std::string cdata_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(kCdataClose, pos)) != std::string_view::npos; pos = hit + 2) {
    out.append(text.substr(pos, hit + 2 - pos));
    out.append("]]><![CDATA[");
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::string> udf_fault(std::string_view bytes, bool strict) {
  auto archive = ZipReader::open(bytes);
  if (!archive) return std::move(archive.error().text);
  for (const std::string& name : archive->names())
    if (name != "content.xml") return fmt::format("arşivde {} kalmış", name);
  auto content = archive->read_text("content.xml");
  if (!content) return std::move(content.error().text);
  const std::string_view xml = *content;

  if (auto fault = markup_fault(xml)) return fault;

  const auto text = udf_document_text(xml);
  if (!text) return std::string("metin bölümü yok");
  const std::uint64_t n = utf16_length(text->text);

  struct Span {
    std::uint64_t offset, length;
  };
  std::vector<Span> runs;
  const std::string_view rest = xml.substr(text->end);
  for (std::size_t pos = 0; pos <= rest.size();) {
    const std::size_t next = std::min(rest.find('<', pos), rest.size());
    if (auto a = find_run_attributes(rest.substr(pos, next - pos))) runs.push_back({a->offset, a->length});
    pos = next + 1;
  }
  if (strict)
    for (std::size_t i = 1; i < runs.size(); ++i)
      if (runs[i].offset < runs[i - 1].offset) return std::string("parçalar sırasız");
  std::stable_sort(runs.begin(), runs.end(), [](const Span& a, const Span& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
  });
  std::uint64_t end = 0;
  for (const Span& r : runs) {
    if (r.offset < end) return fmt::format("{}. karakterde parçalar çakışıyor", r.offset);
    if (strict && r.offset != end) return fmt::format("{}. karakterde parçalar arasında boşluk var", r.offset);
    end = saturating_add(r.offset, r.length);
  }
  if (strict ? end != n : end > n) return fmt::format("parçalar {} karakteri gösteriyor, metin {} karakter", end, n);
  return std::nullopt;
}

Result<void> validate_udf(std::string_view bytes, bool strict) {
  if (auto fault = udf_fault(bytes, strict)) return fail(invalid(*fault));
  return {};
}

Result<std::optional<std::string>> read_udf_template(const std::filesystem::path& path) {
  // A file that cannot even be opened leaves the document without a template.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::optional<std::string>();
  ::close(fd);
  auto archive = ZipReader::open_file(path);
  if (!archive) return fail(fmt::format(fmt::runtime(kUdfTemplateUnopenable), archive.error().text));
  auto content = archive->read_text("content.xml");
  if (!content) {
    if (content.error().step == ZipReadError::Step::text) return fail(std::move(content.error().text));
    return fail(fmt::format(fmt::runtime(kUdfTemplateUnreadable), content.error().text));
  }
  return std::optional<std::string>(std::move(*content));
}

}  // namespace zelvo::petition
