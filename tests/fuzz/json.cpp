// The strict JSON reader, with and without the repeated-key check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = zelvo::parse_json_strict(text)) (void)zelvo::dump_json(*value, 2);
  (void)zelvo::parse_json_strict(text, {.reject_duplicate_keys = false});
  (void)zelvo::parse_json(text);
  return 0;
}
