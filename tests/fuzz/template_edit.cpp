// A template edited: one paragraph changed, one inserted, one removed, in a
// UDF or a Word template the user chose.
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "template_edit/edit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace p = zelvo::petition;
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const std::uint8_t choice = choices.byte();
  const std::size_t paragraph = (choice >> 1) % 8 + 1;
  const std::vector<p::Change> changes{{paragraph, "Değişen **metin**\tdeğer", p::Alignment::center, true}};
  const std::vector<p::Insert> inserts{{paragraph, {p::Paragraph{"Eklenen paragraf", p::Alignment::right, false, false}}}};
  const std::vector<std::size_t> removes{paragraph + 1};
  if (choice & 1)
    (void)zelvo::template_edit::edit_docx_template(choices.rest(), changes, inserts, removes);
  else
    (void)zelvo::template_edit::edit_udf_template(choices.rest(), changes, inserts, removes);
  return 0;
}
