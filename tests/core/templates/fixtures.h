// Small UDF and Word templates built in code: the document text and the run
// offsets of a UDF are computed from the paragraphs, so a fixture can never
// disagree with itself. Used by the template tests and benchmarks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/zip_write.h"

namespace zelvo::fixtures {

// A run element: "content", or one of the elements UYAP's editor writes for
// part of a paragraph's text ("field", "space", "tab").
struct UdfRun {
  UdfRun(std::string t = {}, bool b = false, std::string a = "family=\"Times New Roman\" size=\"12\"",
         std::string e = "content")
      : text(std::move(t)), bold(b), attributes(std::move(a)), element(std::move(e)) {}
  std::string text;
  bool bold = false;
  std::string attributes;
  std::string element;
};

struct UdfParagraph {
  UdfParagraph(int a = 0, std::vector<UdfRun> r = {}, bool cell = false, std::string x = {})
      : align(a), runs(std::move(r)), in_cell(cell), extra(std::move(x)) {}
  int align = 0;
  std::vector<UdfRun> runs;
  bool in_cell = false;  // the paragraph is the only one of a table cell
  std::string extra;     // more attributes of the start tag
};

inline std::size_t utf16_size(std::string_view text) {
  std::size_t n = 0;
  for (const unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
    if ((c & 0xF8) == 0xF0) ++n;  // a four-byte character is a surrogate pair
  }
  return n;
}

// content.xml of a UDF whose text is exactly its paragraphs' runs, each
// paragraph closed by a line feed on its last run. Consecutive cell paragraphs
// share one table, one row, a cell each.
inline std::string udf_content(const std::vector<UdfParagraph>& paragraphs, std::string_view margin = "56.7") {
  std::string text, elements;
  bool in_table = false;
  for (const UdfParagraph& p : paragraphs) {
    if (p.in_cell && !in_table) elements += "<table tableName=\"Tablo\" columnCount=\"1\" border=\"borderCell\"><row rowName=\"r1\" rowType=\"dataRow\">";
    if (!p.in_cell && in_table) elements += "</row></table>";
    in_table = p.in_cell;
    if (p.in_cell) elements += "<cell width=\"200\">";
    elements += "<paragraph Alignment=\"" + std::to_string(p.align) + "\"" + (p.extra.empty() ? "" : " " + p.extra) + ">";
    std::vector<UdfRun> runs = p.runs;
    if (runs.empty()) runs.push_back({});
    runs.back().text += "\n";
    for (const UdfRun& r : runs) {
      elements += "<" + r.element + " " + r.attributes + (r.bold ? " bold=\"true\"" : "") + " startOffset=\"" +
                  std::to_string(utf16_size(text)) + "\" length=\"" + std::to_string(utf16_size(r.text)) + "\" />";
      text += r.text;
    }
    elements += "</paragraph>";
    if (p.in_cell) elements += "</cell>";
  }
  if (in_table) elements += "</row></table>";
  const std::string m(margin);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<template format_id=\"1.8\">\n<content><![CDATA[" + text +
         "]]></content>\n<properties><pageFormat mediaSizeName=\"1\" leftMargin=\"" + m + "\" rightMargin=\"" + m +
         "\" topMargin=\"" + m + "\" bottomMargin=\"" + m +
         "\" paperOrientation=\"1\" headerFOffset=\"20.0\" footerFOffset=\"20.0\" /></properties>\n"
         "<elements resolver=\"hvl-default\">" + elements + "</elements>\n"
         "<styles><style name=\"default\" description=\"Geçerli\" family=\"Dialog\" bold=\"false\" italic=\"false\" /></styles>\n"
         "</template>\n";
}

inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::vector<ZipEntryData> entries;
  for (const auto& [name, data] : parts) entries.push_back({name, data});
  auto bytes = write_zip(entries);
  return bytes ? *bytes : std::string();
}

inline std::string udf_file(const std::vector<UdfParagraph>& paragraphs) { return zip_of({{"content.xml", udf_content(paragraphs)}}); }

inline constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

inline std::string word_document(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document xmlns:w=\"" + std::string(kWordNamespace) +
         "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>" + std::string(body) +
         "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId2\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
         "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"500\" w:footer=\"500\" "
         "w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
}

inline std::string word_header(std::string_view paragraphs) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:hdr xmlns:w=\"" + std::string(kWordNamespace) +
         "\">" + std::string(paragraphs) + "</w:hdr>";
}

inline std::string word_styles(std::string_view inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:styles xmlns:w=\"" + std::string(kWordNamespace) +
         "\">" + std::string(inner) + "</w:styles>";
}

// A Word package: content types, relationships, the document, its styles and
// (when given) a header part that the section references.
inline std::string docx_file(std::string_view document_xml, std::string_view header_xml = {},
                             std::string_view styles_xml = {}) {
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
       "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
       "<Override PartName=\"/word/header1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
       "</Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
       "</Relationships>"},
      {"word/document.xml", std::string(document_xml)},
      {"word/_rels/document.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" Target=\"header1.xml\"/>"
       "</Relationships>"},
      {"word/styles.xml", styles_xml.empty() ? word_styles("") : std::string(styles_xml)},
      {"word/header1.xml", header_xml.empty() ? word_header("<w:p/>") : std::string(header_xml)},
  };
  return zip_of(parts);
}

// A Word paragraph of one plain run.
inline std::string word_paragraph(std::string_view text, std::string_view jc = {}) {
  std::string p = "<w:p>";
  if (!jc.empty()) p += "<w:pPr><w:jc w:val=\"" + std::string(jc) + "\"/></w:pPr>";
  return p + "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

// The description fixtures. UDF: a bold centred heading, a bold word between
// plain ones, a blank paragraph, a justified one with a TAB, two adjacent bold
// runs, a right-aligned table cell, one run of size 14.
inline std::vector<UdfParagraph> udf_golden_paragraphs() {
  return {
      {1, {{"T.C.", true}}},
      {0, {{"Davacı "}, {" Sayın ", true}, {"Hakim"}}},
      {0, {}},
      {3, {{"Konu\t: Alacak", false, "family=\"Times New Roman\" size=\"14\""}}},
      {0, {{"Ad", true}, {"Soyad", true}, {": Ayşe"}}},
      {2, {{"Hücre"}}, true},
      {0, {{"Son söz 😀 burada"}}},
  };
}

// A court paper's shape as UYAP's editor writes it (synthetic text): the
// court and the case number in <field> elements, blanks and tabs as <space>
// and <tab> elements, a paragraph that is one field, and words that a <space>
// alone keeps apart.
inline std::vector<UdfParagraph> udf_uyap_paragraphs() {
  const std::string font = "family=\"Times New Roman\" size=\"12\"";
  const std::string field = "fieldName=\"mahkeme\" " + font;
  return {
      {1,
       {{"T.C. ", true, font},
        {"ANKARA 5. İŞ MAHKEMESİ", true, field, "field"},
        {"\t", false, font, "tab"},
        {"Esas No:", true, font},
        {" ", false, font, "space"},
        {"2025/136", true, "fieldName=\"esasNo\" " + font, "field"}}},
      {0, {{"Örnek Lojistik A.Ş.", false, "fieldName=\"davali\" " + font, "field"}}},
      {3, {{"Sayın", false, font}, {" ", false, font, "space"}, {"Hakim", false, font}, {",", false, font}}},
  };
}

// Word: a letterhead of two non-blank paragraphs and a blank one in
// word/header1.xml; a body with a bold centred heading, a self-closing
// paragraph, entities, a line break and a TAB, a bold word, a text box nested
// in a paragraph, a table cell and an empty paragraph.
inline std::string docx_golden_header() {
  return word_header(
      "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>AV. AYŞE YILMAZ HUKUK BÜROSU</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Adres</w:t></w:r><w:r><w:tab/><w:t>Tel</w:t></w:r></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\">  </w:t></w:r></w:p>");
}

inline std::string docx_golden_body() {
  return "<w:p w14:paraId=\"1A\"><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:b/></w:rPr></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"Arial\"/><w:b/><w:sz w:val=\"28\"/></w:rPr><w:t>DİLEKÇE</w:t></w:r></w:p>"
         "<w:p/>"
         "<w:p><w:r><w:t>Davacı &amp; Vekili &lt;x&gt; &amp;lt;</w:t></w:r></w:p>"
         "<w:p><w:r><w:t>Birinci</w:t><w:br/><w:t>İkinci</w:t><w:tab/><w:t>Üç</w:t></w:r></w:p>"
         "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Konu: </w:t></w:r><w:r><w:rPr><w:b w:val=\"true\"/><w:sz w:val=\"22\"/></w:rPr><w:t>Alacak</w:t></w:r><w:r><w:t xml:space=\"preserve\"> davası</w:t></w:r></w:p>"
         "<w:p><w:r><w:t>Dış</w:t></w:r><w:r><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>Kutu</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>"
         "<w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w=\"2000\"/></w:tcPr><w:p><w:pPr><w:jc w:val=\"end\"/></w:pPr><w:r><w:t>Hücre</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
         "<w:p></w:p>"
         "<w:p><w:r><w:t>Saygılarımla.</w:t></w:r></w:p>";
}

inline std::string docx_golden_styles() {
  return word_styles(
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\"/><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:style>");
}

inline std::string docx_golden_document() {
  std::string doc = word_document(docx_golden_body());
  // The text box needs its namespaces.
  const std::string ns = " xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"";
  doc.insert(doc.find("<w:document ") + 11, ns);
  return doc;
}

inline std::string docx_golden() { return docx_file(docx_golden_document(), docx_golden_header(), docx_golden_styles()); }

}  // namespace zelvo::fixtures
