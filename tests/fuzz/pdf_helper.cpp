// The PDF text helper's reading, in process, and the application's reading of
// the helper's answer.
#include <string>

#include "documents/pdf.h"
#include "fuzz_input.h"
#include "read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string answer;
  (void)zelvo::pdf_helper::answer_pdf_text(zelvo::fuzz::as_text(data, size), [&](std::string_view piece) {
    answer.append(piece);
    return true;
  });
  (void)zelvo::documents::parse_pdf_helper_output(answer);
  return 0;
}
