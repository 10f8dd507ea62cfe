// Web pages as the web tools read them: the page's text and a search page's hits.
#include "fuzz_input.h"
#include "web/web.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page = zelvo::fuzz::as_text(data, size);
  (void)zelvo::web::html_to_text(page);
  (void)zelvo::web::search_hits_text(page);
  (void)zelvo::web::decode_html_entities(page);
  return 0;
}
