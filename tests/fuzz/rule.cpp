// A rule file's front matter and body.
#include "fuzz_input.h"
#include "rules/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto rule = zelvo::rules::parse_rule_front_matter("kural", zelvo::fuzz::as_text(data, size));
  (void)zelvo::rules::rule_file_text(rule);
  return 0;
}
