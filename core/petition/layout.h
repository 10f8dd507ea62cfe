// The laid-out form of a petition's paragraphs that every document writer works
// from: final alignment, styled runs from the inline emphasis marks, the tab
// facts, and the text helpers shared by the XML writers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "petition/petition.h"

namespace zelvo::petition {

// One stretch of text with one style; never empty when made by the emphasis parser.
struct Run {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;

  bool operator==(const Run&) const = default;
};

struct LayoutParagraph {
  std::vector<Run> runs;      // concatenated, the paragraph's visible text
  bool has_tab = false;       // left-aligned and the text holds a TAB
  bool one_cm_tabs = false;   // the UDF tab set is the 1-cm set
  Alignment align = Alignment::left;

  bool operator==(const LayoutParagraph&) const = default;
};

// The UDF tab sets: stops at 1–5 cm, and at 3–10 cm.
inline constexpr std::string_view kOneCmTabSet =
    "28.346457:0:0,56.692913:0:0,85.03937:0:0,113.385826:0:0,141.73228:0:0";
inline constexpr std::string_view kThreeToTenCmTabSet =
    "85.03937:0:0,113.385826:0:0,141.73228:0:0,170.07874:0:0,198.4252:0:0,226.77165:0:0,255.1181:0:0,"
    "283.46457:0:0";

// Lays out every paragraph in order; letterhead paragraphs only with keep_headers.
std::vector<LayoutParagraph> layout_paragraphs(const std::vector<Paragraph>& paragraphs, bool keep_headers);

// Splits the text into runs at "**" (bold), "*" (italic) and "__" (underline);
// with `bold` every run is bold.
std::vector<Run> parse_inline_emphasis(std::string_view text, bool bold);

// The text without its leading spaces and TABs when that indentation is at least
// 24 wide (a TAB counts 8) and the rest is not empty and holds no TAB.
std::optional<std::string_view> right_aligned_text(std::string_view text);

// The UDF tab set for a paragraph: none without a TAB, the 1-cm set for a
// justified paragraph that starts with a TAB, else the 3-to-10-cm set.
std::optional<std::string_view> udf_tab_set(std::string_view text, Alignment align);

// The text without the characters XML 1.0 cannot carry.
std::string xml_safe_text(std::string_view text);

// xml_safe_text with "&", "<", ">" and the double quote escaped (not the apostrophe).
std::string xml_escape(std::string_view text);

}  // namespace zelvo::petition
