// A template file described for the catalogue: its paragraphs (UDF, Word) or
// its text, read from disk as the catalogue reads it.
#include <array>
#include <string_view>

#include "fuzz_input.h"
#include "templates/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 4> names{"sablon.udf", "sablon.docx", "sablon.txt", "sablon.md"};
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const auto path = zelvo::fuzz::scratch_folder() / std::string(names[choices.byte() % names.size()]);
  zelvo::fuzz::put_file(path, choices.rest());
  (void)zelvo::templates::template_description(path, "UDF");
  return 0;
}
