// The application's reading of the PDF helper's answer (the helper is a child
// process whose output is outside input too).
#include "documents/pdf.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zelvo::documents::parse_pdf_helper_output(zelvo::fuzz::as_text(data, size));
  return 0;
}
