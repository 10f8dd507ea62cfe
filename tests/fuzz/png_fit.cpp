// A page image shrunk for the AI.
#include "documents/page_images.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zelvo::documents::fit_png_for_ai(zelvo::fuzz::as_text(data, size));
  return 0;
}
