// The petition record that the AI writes as JSON, its reader and writer, the
// markdown conversion and the page-format check.
//
// Everything here is a pure function over values: no files, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::petition {

// Paragraph alignment; the number is what the UDF writer stores.
enum class Alignment : std::uint8_t { left = 0, center = 1, right = 2, justify = 3 };

// The one word written for an alignment: "left", "center", "right", "justify".
std::string_view alignment_word(Alignment align) noexcept;

// Reads one of the accepted words, compared byte for byte ("sola", "ortalı",
// "sağa", "iki yana", ...); nullopt for any other text.
std::optional<Alignment> alignment_from_word(std::string_view word) noexcept;

struct Paragraph {
  std::string text;  // a TAB separates a label from its value; "**", "__", "*" mark emphasis
  Alignment align = Alignment::left;
  bool bold = false;
  bool header = false;  // part of the letterhead (antet)

  bool operator==(const Paragraph&) const = default;
};

// Replaces one template paragraph; an absent align/bold keeps the template's.
struct Change {
  std::size_t paragraph = 0;  // counted from 1
  std::string text;
  std::optional<Alignment> align;
  std::optional<bool> bold;

  bool operator==(const Change&) const = default;
};

// New paragraphs after a template paragraph; `after` 0 puts them before the first.
struct Insert {
  std::size_t after = 0;
  std::vector<Paragraph> paragraphs;

  bool operator==(const Insert&) const = default;
};

struct Format {
  std::string font = "Times New Roman";
  float size = 12.0f;         // points, 8 to 20
  float margin_cm = 2.5f;     // all four margins, 1 to 5
  float line_spacing = 1.5f;  // multiple of single spacing, 1 to 3

  bool operator==(const Format&) const = default;
};

struct Petition {
  std::string title;
  std::string template_name;  // JSON key "template"
  std::vector<Paragraph> paragraphs;
  std::vector<Change> changes;
  std::vector<Insert> insert;
  std::vector<std::size_t> remove;  // template paragraph numbers, counted from 1
  std::vector<std::string> citations;
  Format format;
  std::vector<std::string> formats;
  std::string markdown;

  bool operator==(const Petition&) const = default;
};

// A generated PDF and the petition exactly as it was handed to the PDF writer.
struct PdfSource {
  std::string path;
  Petition petition;

  bool operator==(const PdfSource&) const = default;
};

// The fixed sentences of petition reading.
inline constexpr std::string_view kNoPetition = "Yanıtta dilekçe bulunamadı.";
inline constexpr std::string_view kUnreadable = "Dilekçe okunamadı ({}).";
inline constexpr std::string_view kEmptyPetition = "Dilekçenin metni boş.";
inline constexpr std::string_view kBadFormat =
    "Dilekçenin biçim değerleri geçersiz (punto 8–20, kenar 1–5 cm, satır aralığı 1–3).";
inline constexpr std::string_view kDefaultReportTitle = "Değerlendirme Raporu";

// Reads the petition object found between the first "{" and the last "}" of
// the text, converts its markdown when it has no paragraphs and no changes,
// and checks that it has content and a valid format.
Result<Petition> parse_petition(std::string_view text);

// parse_petition on the compact text of each value, in order; the first
// failure decides and no petition is returned.
Result<std::vector<Petition>> parse_petitions(const std::vector<Json>& values);

// Title (first heading, else "Değerlendirme Raporu") and paragraphs of a
// markdown text, in a default petition. Never fails.
Petition markdown_to_paragraphs(std::string_view markdown);

// Size 8–20, margins 1–5 cm, line spacing 1–3, bounds included; never clamps.
Result<void> check_petition_format(const Petition& petition);

// Appends a copy of each paragraph with every "→" turned into a TAB.
void append_with_tabs(std::vector<Paragraph>& out, const std::vector<Paragraph>& paragraphs);

// Reads one record from a JSON value in either accepted form (an object, or an
// array in table order). Only the record rules apply: no markdown conversion,
// no emptiness or format check. The error is the reader's description with the
// place of the fault ("missing field `text` at changes[0]").
Result<Petition> read_petition(const Json& value);
Result<PdfSource> read_pdf_source(const Json& value);
Result<std::vector<PdfSource>> read_pdf_sources(const Json& value);

// The written form: compact JSON, every key in table order, alignments as their
// written word, an absent align/bold as null, the format numbers in the
// shortest form that reads back to the same float, always with a point.
std::string write_petition(const Petition& petition);
std::string write_pdf_source(const PdfSource& source);
std::string write_pdf_sources(const std::vector<PdfSource>& sources);

// (There is deliberately no Json form of these: nlohmann prints 2.54f widened
// to double as 2.5399999618530273 and is not always shortest even for exact
// decimals, so an answer that carries them splices this text in.)

// A format number as written: "12.0", "2.54", "1.1"; "null" when not finite.
std::string format_number(float value);

}  // namespace zelvo::petition
