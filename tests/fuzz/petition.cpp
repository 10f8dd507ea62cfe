// A petition as the model writes it (the object inside its answer text).
#include "fuzz_input.h"
#include "petition/petition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zelvo::petition::parse_petition(zelvo::fuzz::as_text(data, size));
  return 0;
}
