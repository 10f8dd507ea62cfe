#include "answer/export.h"

#include <fmt/format.h>

#include "answer/answer.h"
#include "petition/docx.h"
#include "petition/pdf.h"
#include "petition/plain_text.h"

namespace zelvo::answer {

petition::Petition answer_document(std::string_view answer) {
  return petition::markdown_to_paragraphs(drop_code_marks(strip_analysis_blocks(answer)));
}

bool is_export_format(std::string_view format) {
  return format == "pdf" || format == "print" || format == "txt" || format == "docx" || format == "xlsx";
}

Result<ExportFile> export_content(std::string_view answer, const petition::Petition& document,
                                  std::string_view format) {
  Result<std::string> bytes;
  std::string extension(format);
  if (format == "pdf" || format == "print") {
    extension = "pdf";
    bytes = petition::write_petition_pdf(document);
  } else if (format == "txt") {
    bytes = petition::paragraphs_plain_text(document.paragraphs);
  } else if (format == "docx") {
    bytes = petition::write_petition_docx(document);
  } else if (format == "xlsx") {
    auto book = export_answer_xlsx(answer);
    if (!book) return fail(std::move(book.error()));
    bytes = std::string(book->begin(), book->end());
  } else {
    return fail(fmt::format(fmt::runtime(kUnknownFormat), format));
  }
  if (!bytes) return fail(std::move(bytes.error()));
  return ExportFile{std::move(extension), std::move(*bytes)};
}

}  // namespace zelvo::answer
