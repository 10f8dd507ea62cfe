// The PDF text helper's reading, in process, and the application's reading of
// the helper's answer.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <poppler/cpp/poppler-document.h>

#include "documents/pdf.h"
#include "fuzz_input.h"
#include "read.h"

namespace {

// The library builds its global tables (fonts, glyph names) when the first
// document opens and drops them when the last one closes; one document kept
// open for the whole run keeps them from being rebuilt for every input.
void keep_library_tables() {
  static constexpr std::string_view pdf =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
  static const std::unique_ptr<poppler::document> kept(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!kept) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keep_library_tables();
  std::string answer;
  (void)zelvo::pdf_helper::answer_pdf_text(zelvo::fuzz::as_text(data, size), [&](std::string_view piece) {
    answer.append(piece);
    return true;
  });
  (void)zelvo::documents::parse_pdf_helper_output(answer);
  return 0;
}
