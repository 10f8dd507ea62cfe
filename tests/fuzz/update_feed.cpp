// The release feed, read as the updater reads it.
#include "base/json.h"
#include "fuzz_input.h"
#include "updater/semver.h"
#include "updater/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto running = zelvo::updater::parse_semver("1.2.3");
  auto feed = zelvo::parse_json_strict(zelvo::fuzz::as_text(data, size));
  if (!feed) return 0;
  (void)zelvo::updater::evaluate_feed(*feed, *running, "linux-x86_64");
  (void)zelvo::updater::evaluate_feed(*feed, *running, zelvo::updater::default_target());
  return 0;
}
