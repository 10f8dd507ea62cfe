// The textual readers of markup documents (XML, HTML) and plain text.
#include <array>
#include <string_view>

#include "documents/text.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 4> names{"belge.xml", "belge.html", "belge.htm", "belge.txt"};
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const std::string_view name = names[choices.byte() % names.size()];
  if (auto text = zelvo::documents::text_from_bytes(name, choices.rest(), 0))
    (void)zelvo::documents::normalize_text(*text);
  return 0;
}
