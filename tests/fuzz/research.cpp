// The research tool's text answer (hits) and the reader's document reply.
#include "archive/archive.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  if (choices.byte() & 1) {
    (void)zelvo::archive::research_hits_json(zelvo::archive::parse_research_hits(choices.rest()));
  } else if (auto body = zelvo::parse_json(choices.rest())) {
    if (auto reader = zelvo::archive::reader_from_json(*body)) (void)zelvo::archive::reader_json(*reader);
  }
  return 0;
}
