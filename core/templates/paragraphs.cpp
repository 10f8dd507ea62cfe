#include "templates/paragraphs.h"

#include <algorithm>

#include "base/text.h"
#include "base/zip_read.h"
#include "petition/udf.h"
#include "templates/format.h"

namespace zelvo::templates {

namespace {

constexpr std::string_view kCdataClose = "]]>";

std::string_view trim_ws(std::string_view text) { return trim(text); }

// Characters left after trimming white space.
std::size_t visible_chars(std::string_view text) { return char_count(trim_ws(text)); }

struct RawRun {
  std::string text;
  bool bold = false;
};

// Joins the runs of one paragraph: all bold, or bold stretches between "**".
void join_runs(const std::vector<RawRun>& runs, TemplateParagraph& out) {
  std::size_t total = 0, bold = 0;
  for (const RawRun& r : runs) {
    const std::size_t n = visible_chars(r.text);
    total += n;
    if (r.bold) bold += n;
  }
  if (total > 0 && total == bold) {
    for (const RawRun& r : runs) out.text += r.text;
    out.bold = true;
    return;
  }
  std::string text;
  for (const RawRun& r : runs) {
    const std::string_view inner = trim_ws(r.text);
    if (!r.bold || inner.empty()) {
      text += r.text;
      continue;
    }
    const std::size_t lead = static_cast<std::size_t>(inner.data() - r.text.data());
    text.append(r.text, 0, lead);
    text += "**";
    text += inner;
    text += "**";
    text.append(r.text, lead + inner.size());
  }
  replace_all(text, "****", "");
  out.text = std::move(text);
  out.bold = false;
}

// Splits at every occurrence of either pattern and drops the first piece.
std::vector<std::string_view> pieces_after(std::string_view text, std::string_view a, std::string_view b) {
  std::vector<std::size_t> cuts;
  for (std::string_view p : {a, b})
    for (std::size_t at = text.find(p); at != std::string_view::npos; at = text.find(p, at + p.size())) cuts.push_back(at);
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::size_t end = i + 1 < cuts.size() ? cuts[i + 1] : text.size();
    out.push_back(text.substr(cuts[i], end - cuts[i]));
  }
  return out;
}

// The five references XML predefines.
constexpr Entity kXmlEntities[] = {
    {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"},
};

bool docx_run_bold(std::string_view run) {
  if (run.find("<w:b/>") != std::string_view::npos) return true;
  for (std::size_t at = run.find("<w:b w:val=\""); at != std::string_view::npos; at = run.find("<w:b w:val=\"", at + 1)) {
    const std::string_view rest = run.substr(at + 12);
    if (rest.starts_with("1\"") || rest.starts_with("true\"")) return true;
  }
  return false;
}

std::string docx_run_text(std::string_view run) {
  std::string text;
  for (std::size_t at = run.find('<'); at != std::string_view::npos; at = run.find('<', at + 1)) {
    const std::string_view rest = run.substr(at);
    if (rest.starts_with("<w:t>") || rest.starts_with("<w:t ")) {
      const std::size_t gt = run.find('>', at);
      if (gt == std::string_view::npos) break;
      if (run[gt - 1] == '/') continue;  // "<w:t xml:space="preserve"/>" holds no text
      const std::size_t close = std::min(run.find("</w:t>", gt), run.size());
      text += decode_entities(run.substr(gt + 1, close - gt - 1), kXmlEntities);
      at = close == run.size() ? close - 1 : close;
    } else if (rest.starts_with("<w:tab/>")) {
      text += '\t';
    } else if (rest.starts_with("<w:br/>")) {
      text += '\n';
    }
  }
  return text;
}

TemplateParagraph docx_paragraph(std::string_view p, bool header) {
  // A tracked property change keeps the old properties: they are not the paragraph's.
  std::string current;
  if (p.find("<w:pPrChange") != std::string_view::npos || p.find("<w:rPrChange") != std::string_view::npos) {
    current = without_element_spans(without_element_spans(p, "w:pPrChange"), "w:rPrChange");
    p = current;
  }
  TemplateParagraph out;
  out.header = header;
  if (const std::size_t jc = p.find("<w:jc w:val=\""); jc != std::string_view::npos) {
    const std::size_t from = jc + 13;
    const std::size_t close = p.find('"', from);
    if (close != std::string_view::npos) out.align = normalize_alignment(p.substr(from, close - from));
  }
  std::vector<RawRun> runs;
  for (std::string_view run : pieces_after(p, "<w:r>", "<w:r ")) runs.push_back({docx_run_text(run), docx_run_bold(run)});
  join_runs(runs, out);
  return out;
}

std::optional<std::vector<TemplateParagraph>> docx_from_archive(const ZipReader& zip) {
  std::vector<TemplateParagraph> out;
  for (const std::string& name : header_part_names(zip.names())) {
    auto text = zip.read_text(name);
    if (!text) continue;
    for (auto& p : read_docx_paragraphs(*text, true))
      if (!trim_ws(p.text).empty()) out.push_back(std::move(p));
  }
  auto document = zip.read_text("word/document.xml");
  if (!document) return std::nullopt;
  auto body = read_docx_paragraphs(*document, false);
  out.insert(out.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
  return out;
}

}  // namespace

std::string_view normalize_alignment(std::string_view v) noexcept {
  if (v.size() == 1) {
    switch (v[0]) {
      case '1': return "center";
      case '2': return "right";
      case '3': return "justify";
      default: return "left";
    }
  }
  if (v == "end" || v == "right") return "right";
  if (v == "center") return "center";
  if (v == "both" || v == "justify" || v == "distribute") return "justify";
  return "left";
}

std::vector<std::string> header_part_names(const std::vector<std::string>& entry_names) {
  std::vector<std::string> out;
  for (const std::string& n : entry_names)
    if (n.size() > 10 && n.starts_with("word/header") && n.ends_with(".xml")) out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Span> docx_paragraph_spans(std::string_view xml) {
  std::size_t from = 0, to = xml.size();
  if (const std::size_t body = xml.find("<w:body"); body != std::string_view::npos) {
    from = body;
    if (const std::size_t end = xml.rfind("</w:body>"); end != std::string_view::npos && end > body) to = end;
  }
  return element_spans(xml, "w:p", from, to);
}

std::vector<TemplateParagraph> read_docx_paragraphs(std::string_view xml, bool header) {
  std::vector<TemplateParagraph> out;
  for (const Span& s : docx_paragraph_spans(xml)) {
    if (is_self_closing(xml, s)) {
      TemplateParagraph blank;
      blank.header = header;
      out.push_back(std::move(blank));
      continue;
    }
    out.push_back(docx_paragraph(xml.substr(s.start, s.end - s.start), header));
  }
  return out;
}

std::optional<Span> udf_element_list(std::string_view xml) {
  const auto document = petition::udf_document_text(xml);
  if (!document) return std::nullopt;
  const std::size_t list = xml.find("<elements", document->end + kCdataClose.size());
  if (list == std::string_view::npos) return std::nullopt;
  return Span{list, std::min(xml.find("</elements>", list), xml.size())};
}

std::vector<TemplateParagraph> read_udf_paragraphs(std::string_view xml) {
  std::vector<TemplateParagraph> out;
  // The text may run over several directly following CDATA sections.
  const auto document = petition::udf_document_text(xml);
  if (!document || document->text.empty()) return out;
  const auto list = udf_element_list(xml);
  if (!list) return out;
  const std::u16string text = petition::to_utf16(document->text);
  const std::uint64_t n = text.size();
  for (const Span& s : element_spans(xml, "paragraph", list->start, list->end)) {
    const std::string_view p = xml.substr(s.start, s.end - s.start);
    TemplateParagraph para;
    const std::string_view start_tag = p.substr(0, p.find('>'));
    para.align = normalize_alignment(attribute_value(start_tag, "Alignment").value_or("0"));
    std::vector<RawRun> runs;
    // UYAP's editor writes part of a paragraph's text as <field>, <space> and
    // <tab> elements beside <content> (court names and case numbers mostly sit
    // in fields): every element after the start tag that points into the text
    // is a run, in document order.
    for (std::size_t at = p.find('<', start_tag.size()); at != std::string_view::npos; at = p.find('<', at + 1)) {
      const std::string_view rest = p.substr(at);
      if (rest.starts_with("</") || rest.starts_with("<!") || rest.starts_with("<?")) continue;
      const std::string_view tag = rest.substr(0, rest.find('>'));
      const auto offset = petition::parse_unsigned(attribute_value(tag, "startOffset").value_or(""));
      const auto length = petition::parse_unsigned(attribute_value(tag, "length").value_or(""));
      if (!offset || !length) continue;
      const std::uint64_t lo = std::min(*offset, n);
      const std::uint64_t sum = *length > UINT64_MAX - *offset ? UINT64_MAX : *offset + *length;
      const std::uint64_t hi = std::min(sum, n);
      runs.push_back({petition::from_utf16(std::u16string_view(text).substr(lo, hi - lo)),
                      attribute_value(tag, "bold") == "true"});
    }
    join_runs(runs, para);
    while (!para.text.empty() && (para.text.back() == '\n' || para.text.back() == '\r')) para.text.pop_back();
    out.push_back(std::move(para));
  }
  return out;
}

std::optional<std::string> read_zip_entry_text(const std::filesystem::path& file, std::string_view part) {
  auto bytes = read_zip_entry_file(file, part);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::vector<TemplateParagraph>> read_template_paragraphs(const std::filesystem::path& path) {
  const std::string ext = template_extension(path);
  if (ext == "udf") {
    auto xml = read_zip_entry_text(path, "content.xml");
    if (!xml) return std::nullopt;
    return read_udf_paragraphs(*xml);
  }
  if (ext == "docx") {
    auto zip = ZipReader::open_file(path);
    if (!zip) return std::nullopt;
    return docx_from_archive(*zip);
  }
  return std::nullopt;
}

std::optional<std::vector<TemplateParagraph>> read_template_bytes(std::string_view bytes, std::string_view extension) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return std::nullopt;
  if (extension == "udf") {
    auto xml = zip->read_text("content.xml");
    if (!xml) return std::nullopt;
    return read_udf_paragraphs(*xml);
  }
  if (extension == "docx") return docx_from_archive(*zip);
  return std::nullopt;
}

}  // namespace zelvo::templates
