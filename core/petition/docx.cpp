#include "petition/docx.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "base/zip_read.h"
#include "base/zip_write.h"
#include "petition/udf.h"

namespace zelvo::petition {

namespace {

constexpr std::string_view kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";

constexpr std::string_view kRelationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";

std::uint32_t round_u32(float value) {
  if (!(value > 0.0f)) return 0;
  const double rounded = std::round(static_cast<double>(value));
  if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

std::string_view jc_value(Alignment align) {
  switch (align) {
    case Alignment::center: return "center";
    case Alignment::right: return "right";
    case Alignment::justify: return "both";
    case Alignment::left: break;
  }
  return "left";
}

void append_run(std::string& out, const Run& run, std::string_view font, std::uint32_t half_points) {
  std::string props = fmt::format("<w:rPr><w:rFonts w:ascii=\"{0}\" w:hAnsi=\"{0}\" w:cs=\"{0}\"/>", font);
  if (run.bold) props += "<w:b/>";
  if (run.italic) props += "<w:i/>";
  props += fmt::format("<w:sz w:val=\"{}\"/>", half_points);
  if (run.underline) props += "<w:u w:val=\"single\"/>";
  props += "</w:rPr>";

  // A CR LF or a lone CR ends a line as an LF does (so the UDF writer has it),
  // never a raw CR in the text.
  std::string folded = run.text;
  replace_all(folded, "\r\n", "\n");
  std::replace(folded.begin(), folded.end(), '\r', '\n');
  const std::string_view text = folded;
  std::size_t line_start = 0;
  for (bool first = true;; first = false) {
    const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
    const std::string_view line = text.substr(line_start, line_end - line_start);
    out += "<w:r>";
    out += props;
    if (!first) out += "<w:br/>";
    std::size_t seg_start = 0;
    for (bool first_seg = true;; first_seg = false) {
      const std::size_t seg_end = std::min(line.find('\t', seg_start), line.size());
      if (!first_seg) out += "<w:tab/>";
      out += "<w:t xml:space=\"preserve\">";
      out += xml_escape(line.substr(seg_start, seg_end - seg_start));
      out += "</w:t>";
      if (seg_end == line.size()) break;
      seg_start = seg_end + 1;
    }
    out += "</w:r>";
    if (line_end == text.size()) break;
    line_start = line_end + 1;
  }
}

std::string document_xml(std::string_view body, const Format& format) {
  const std::uint32_t m = round_u32(format.margin_cm * 567.0f);
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>{0}"
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"{1}\" w:right=\"{1}\" w:bottom=\"{1}\" "
      "w:left=\"{1}\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>",
      body, m);
}

Result<std::string> into_template(std::string_view template_bytes, std::string_view body) {
  auto unusable = [](std::string_view why) { return fail(fmt::format(fmt::runtime(kWordTemplateUnusable), why)); };
  auto archive = ZipReader::open(template_bytes);
  if (!archive) return unusable(archive.error().text);
  auto read = archive->read_text("word/document.xml");
  if (!read) {
    // The text step's sentence ends with a full stop; inside ours it is a cause.
    std::string why = std::move(read.error().text);
    if (why.ends_with('.')) why.pop_back();
    return unusable(why);
  }
  const std::string_view xml = *read;

  const std::size_t body_at = xml.find("<w:body");
  const std::size_t head_end = body_at == std::string_view::npos ? body_at : xml.find('>', body_at);
  const std::size_t tail_at = xml.rfind("</w:body>");
  if (head_end == std::string_view::npos || tail_at == std::string_view::npos || tail_at < head_end)
    return fail(std::string(kWordTemplateNoBody));
  const std::string_view old_body = xml.substr(head_end + 1, tail_at - head_end - 1);
  const std::size_t sect = old_body.rfind("<w:sectPr");
  const std::string_view section = sect == std::string_view::npos ? std::string_view() : old_body.substr(sect);

  std::string document;
  document.reserve(head_end + 1 + body.size() + section.size() + (xml.size() - tail_at));
  document.append(xml.substr(0, head_end + 1));
  document.append(body);
  document.append(section);
  document.append(xml.substr(tail_at));
  auto bytes = replace_zip_entry(template_bytes, "word/document.xml", document);
  if (!bytes) return unusable(bytes.error());
  return bytes;
}

}  // namespace

std::string docx_paragraph_xml(const std::vector<LayoutParagraph>& paragraphs, const Format& format) {
  const std::string font = xml_escape(format.font);
  const std::uint32_t half_points = round_u32(format.size * 2.0f);
  const std::uint32_t line = round_u32(format.line_spacing * 240.0f);
  std::string out;
  for (const LayoutParagraph& p : paragraphs) {
    out += "<w:p><w:pPr>";
    if (p.has_tab) out += "<w:tabs><w:tab w:val=\"left\" w:pos=\"2268\"/></w:tabs>";
    out += fmt::format("<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"{}\" w:lineRule=\"auto\"/>", line);
    if (p.has_tab) out += "<w:ind w:left=\"2468\" w:hanging=\"2468\"/>";
    out += fmt::format("<w:jc w:val=\"{}\"/></w:pPr>", jc_value(p.align));
    for (const Run& run : p.runs) append_run(out, run, font, half_points);
    out += "</w:p>";
  }
  return out;
}

Result<std::string> write_petition_docx(const Petition& petition, std::optional<std::string_view> template_bytes) {
  if (template_bytes) {
    const std::string body = docx_paragraph_xml(layout_paragraphs(petition.paragraphs, false), petition.format);
    return into_template(*template_bytes, body);
  }
  const std::string body = docx_paragraph_xml(layout_paragraphs(petition.paragraphs, true), petition.format);
  const std::string document = document_xml(body, petition.format);
  return write_zip_entries({{"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kRelationships},
                            {"word/document.xml", document}});
}

}  // namespace zelvo::petition
