// A scanned document (TIFF) decoded page by page into PNG files.
#include "documents/page_images.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zelvo::documents::decode_scanned_pages(zelvo::fuzz::as_text(data, size));
  return 0;
}
