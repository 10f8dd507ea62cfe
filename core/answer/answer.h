// Preparing an AI answer for export, and its Excel workbook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zelvo::answer {

struct Link {
  std::string label;
  std::string url;
  bool operator==(const Link&) const = default;
};

// Removes the ```analysis and ```json blocks (an unclosed block keeps its lines).
std::string strip_analysis_blocks(std::string_view text);

// The text with every inline code span outside fenced blocks written without
// its backquotes (`noter` becomes noter), as bold loses its stars: a span is
// a run between two backquotes on one line, not empty and holding none.
// Fenced blocks keep their lines as written.
std::string drop_code_marks(std::string_view text);

// Markdown links [label](http…) in order of appearance.
std::vector<Link> markdown_links(std::string_view text);

// Plain cell text: links reduced to their labels, **, __ and ` removed, trimmed.
std::string answer_plain_text(std::string_view text);

// The cells of one markdown table line.
std::vector<std::string> row_cells(std::string_view line);

using Table = std::vector<std::vector<std::string>>;

// The markdown tables of the (stripped) answer.
std::vector<Table> answer_tables(std::string_view stripped);

struct SourceRow {
  std::string tag;       // İ1, M1, K1 …
  std::string citation;  // the link label as plain text
  std::string url;
  std::string kind;      // "İçtihat", "Mevzuat", "Kurum kararı"
  bool operator==(const SourceRow&) const = default;
};

// The decision, legislation and institution documents the answer links to, once each.
std::vector<SourceRow> answer_sources(std::string_view stripped);

// The first "DD.MM.YYYY" piece of the text (digits taken as they stand), or "".
std::string first_date(std::string_view text);

// The answer as an XLSX workbook: sheet "Tablolar" with its tables, sheet
// "Kaynaklar" with its sources.
Result<std::vector<std::uint8_t>> export_answer_xlsx(std::string_view answer);

// Whether a data cell "=…" is written as a formula (rest is the trimmed text
// after "="): only when every function it calls is one that computes from its
// arguments (arithmetic, text, dates, logic, lookups), every sheet it names is
// one of this workbook's, and it has no link to another program ("|") or
// workbook ("[1]", a path). Anything else is written as text: answers can be
// steered by outside documents, and a spreadsheet evaluates formulas on opening.
bool safe_formula(std::string_view rest);

}  // namespace zelvo::answer
