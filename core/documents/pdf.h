// Text of each PDF page, read by the helper program zelvo-pdf-text in a process
// of its own: a document that crashes, hangs or confuses poppler ends only that
// process. The helper is fed the document over a pipe and answers the page texts
// in poppler's reading-order layout (the default mode of `pdftotext`), in page
// order as they are read, so that a reader that needs only the first pages can
// end it there.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <expected>
#include <optional>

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

// The first pages of a document, and how many it has.
struct PdfFirstPages {
  std::size_t page_count = 0;
  std::vector<std::string> pages;  // pages 1 to pages.size(), in order
};

// Reads the pages in order while `more` (asked with each page's text once it
// is read) answers true; at the first false the helper is ended and the pages
// so far are the answer. Every page when `more` never says false.
std::expected<PdfFirstPages, PdfFailure> read_pdf_pages_while(std::string_view pdf_bytes,
                                                              const std::function<bool(std::string_view)>& more,
                                                              const PdfReaderConfig& config);
std::expected<PdfFirstPages, PdfFailure> read_pdf_pages_while(std::string_view pdf_bytes,
                                                              const std::function<bool(std::string_view)>& more);

// Reads the helper's answer as it comes, a piece at a time.
class PdfAnswerReader {
 public:
  PdfAnswerReader();
  ~PdfAnswerReader();
  PdfAnswerReader(const PdfAnswerReader&) = delete;
  PdfAnswerReader& operator=(const PdfAnswerReader&) = delete;

  // Takes the next piece; `page` is called with each page that is whole. False
  // once the answer broke the protocol (later pieces are ignored).
  bool feed(std::string_view piece, const std::function<void(std::string&&)>& page);
  // The page count, once the answer's first line came (nothing before, or for an error).
  std::optional<std::size_t> page_count() const;
  // Once the answer ended: its error, or nothing for a whole answer of pages. An
  // answer that broke the protocol or ended early is abnormal.
  std::optional<PdfFailure> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Parses the helper's whole answer; an answer that breaks the protocol is abnormal.
PdfPages parse_pdf_helper_output(std::string_view out);

}  // namespace zelvo::documents
