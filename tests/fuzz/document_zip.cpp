// ZIP archives as the document reader meets them: an archive or an e-filing
// packet (EYP) read entry by entry, a UDF file and a Word file, and the ZIP
// reader itself entry by entry within one inflation budget.
#include <array>
#include <string_view>

#include "base/zip_read.h"
#include "documents/text.h"
#include "fuzz_input.h"

namespace {

void walk(std::string_view bytes) {
  auto archive = zelvo::ZipReader::open(bytes);
  if (!archive) return;
  zelvo::InflateBudget budget{zelvo::documents::kMaxDocumentInflatedBytes};
  const std::uint64_t count = archive->entry_count();
  for (std::uint64_t i = 0; i < count && i < zelvo::documents::kMaxArchiveEntries; ++i) {
    if (!archive->entry(i)) continue;
    (void)archive->read_at(i, zelvo::documents::kMaxEntryBytes, &budget);
    if (budget.exhausted()) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 4> names{"evrak.zip", "evrak.eyp", "dilekce.udf", "dilekce.docx"};
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  const std::uint8_t choice = choices.byte();
  const std::string_view bytes = choices.rest();
  if (choice >= 0x80) {
    walk(bytes);
    return 0;
  }
  if (auto text = zelvo::documents::text_from_bytes(names[choice % names.size()], bytes, 0))
    (void)zelvo::documents::normalize_text(*text);
  return 0;
}
