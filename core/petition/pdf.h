// Petitions as PDF files: the paragraphs are laid out here (words, line
// breaks, tab stops, alignment and justification, pages) and drawn line by line
// (one glyph run per face and slant) in Liberation Serif on A4 pages, shaped by
// HarfBuzz once per word and face, and measured with the same shaped advances.
// A character Liberation Serif lacks is drawn from DejaVu Sans (Latin, Greek
// and Cyrillic extensions, Armenian, Georgian, Hebrew and Arabic letters,
// arrows, mathematical operators and some mathematical letters, box drawing,
// geometric shapes, dingbats, Braille and monochrome emoticons); one that
// neither has (CJK, most emoji) is DejaVu Sans's missing-glyph box (Liberation
// Serif's is blank), counted alike in layout and drawing. The file is written here too: each face
// used is embedded once per call as a subset with its widths and a character
// map, and the page contents are Flate-compressed. A word is
// the text between spaces, TABs and line feeds whatever its styles, each styled
// part in its own face; a word wider than a line is cut between grapheme
// clusters over as many lines as it needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "petition/pdf_fonts.h"
#include "petition/petition.h"

namespace zelvo::petition {

inline constexpr std::string_view kPdfFontUnloadable = "Yazı tipi yüklenemedi.";
inline constexpr std::string_view kPdfFontUnreadable = "Yazı tipi okunamadı: {}";
inline constexpr std::string_view kPdfBadPageSize = "Sayfa boyutu geçersiz.";
inline constexpr std::string_view kPdfNotWritten = "PDF oluşturulamadı: {}";

// A4 in points.
inline constexpr float kPdfPageWidth = 595.28f;
inline constexpr float kPdfPageHeight = 841.89f;

// The bytes of the petition as a PDF file. Only the paragraphs (letterhead
// included) and the size, margin and line spacing of the format are used.
Result<std::string> write_petition_pdf(const Petition& petition);

// The width the text takes on the page in the face, in font units (2048 per
// em): its shaped advances (kerning included), each character the face lacks
// taken from the fallback face, and one that no face has as the fallback's
// missing-glyph box. Layout measures words so and drawing places them so.
Result<std::uint64_t> text_width(std::string_view text, PdfFont font);

}  // namespace zelvo::petition
