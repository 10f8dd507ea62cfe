// The member names of an update archive, as tar lists them, and version texts.
#include "fuzz_input.h"
#include "updater/install.h"
#include "updater/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zelvo::fuzz::as_text(data, size);
  (void)zelvo::updater::check_member_names(text);
  if (auto version = zelvo::updater::parse_semver(text)) (void)zelvo::updater::semver_text(*version);
  return 0;
}
