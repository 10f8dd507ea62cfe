// Text of each PDF page, read by the helper program zelvo-pdf-text in a process
// of its own: a document that crashes, hangs or confuses poppler ends only that
// process. The helper is fed the document over a pipe and answers the page texts
// in poppler's reading-order layout (the default mode of `pdftotext`).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <expected>

namespace zelvo::documents {

struct PdfReaderConfig {
  // The helper program; empty means the default (next to the running program).
  std::filesystem::path helper;
  // The helper is killed with its process group once this passes.
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

// The configuration used by read_document_text; tests inject a helper or a shorter limit.
PdfReaderConfig pdf_reader_config();
void set_pdf_reader_config(PdfReaderConfig config);

// Where the helper is looked for when none is configured: zelvo-pdf-text next to
// the running program, then the one of this build tree.
std::filesystem::path default_pdf_helper();

struct PdfFailure {
  // The helper crashed, hung, was killed or answered something that is not its
  // protocol: the document cannot be read by this reader at all.
  bool abnormal = false;
  // For an ordinary failure, the reader's Turkish description.
  std::string description;
};

using PdfPages = std::expected<std::vector<std::string>, PdfFailure>;

// The text of each page, in page order.
PdfPages read_pdf_pages(std::string_view pdf_bytes, const PdfReaderConfig& config);
PdfPages read_pdf_pages(std::string_view pdf_bytes);

// Parses the helper's answer; an answer that breaks the protocol is abnormal.
PdfPages parse_pdf_helper_output(std::string_view out);

}  // namespace zelvo::documents
