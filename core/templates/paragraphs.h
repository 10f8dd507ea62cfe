// A template as the AI sees it: its numbered paragraphs. The numbering here is
// the one every later edit and merge uses.
//
// UDF: the paragraph elements of the element list, in document order (table
// cells included). DOCX: first the non-blank paragraphs of the header parts
// (the letterhead, "antet"), then the paragraph elements of the document body
// as element_spans finds them: table cells included, a self-closing one as a
// blank paragraph, one nested in another paragraph (a text box) as part of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "templates/xml_text.h"

namespace zelvo::templates {

struct TemplateParagraph {
  std::string text;            // bold stretches between "**"; TAB and LF unchanged
  std::string align = "left";  // "left", "center", "right" or "justify"
  bool bold = false;           // every visible character is bold (then no "**" marks)
  bool header = false;         // from a Word header part (the letterhead)
  bool operator==(const TemplateParagraph&) const = default;
};

// The template's paragraphs; nothing for other file kinds and when the
// document part cannot be read; an empty list for a UDF without text.
std::optional<std::vector<TemplateParagraph>> read_template_paragraphs(const std::filesystem::path& path);

// The same for a template held in memory, by its lower-cased extension ("udf" or "docx").
std::optional<std::vector<TemplateParagraph>> read_template_bytes(std::string_view bytes, std::string_view extension);

// The paragraphs of one WordprocessingML part: those of its body when it has
// one ("<w:body" to the last "</w:body>"), else of the whole part.
std::vector<TemplateParagraph> read_docx_paragraphs(std::string_view xml, bool header);

// The paragraph spans the numbering counts in a Word part (see above).
std::vector<Span> docx_paragraph_spans(std::string_view xml);

// The paragraphs of a UDF content.xml: an empty list without text or element list.
std::vector<TemplateParagraph> read_udf_paragraphs(std::string_view content_xml);

// The element list of a UDF content.xml: [start of "<elements", start of
// "</elements>" or the end); nothing when the text or the list is missing.
std::optional<Span> udf_element_list(std::string_view content_xml);

// A named part of a ZIP archive on disk as UTF-8 text (bounded inflation);
// nothing when the file, the archive, the part or its UTF-8 fails.
std::optional<std::string> read_zip_entry_text(const std::filesystem::path& file, std::string_view part);

// "1"/"center" → "center", "2"/"right"/"end" → "right", "3"/"both"/"justify"/
// "distribute" → "justify", anything else → "left".
std::string_view normalize_alignment(std::string_view value) noexcept;

// The names of the Word header parts of an archive, byte-wise sorted.
std::vector<std::string> header_part_names(const std::vector<std::string>& entry_names);

}  // namespace zelvo::templates
