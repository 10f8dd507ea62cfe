// The settings file's reader.
#include <cstdlib>

#include "app/settings.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto settings = zelvo::app::parse_settings_text(zelvo::fuzz::as_text(data, size));
  // What the store writes back must read again.
  if (settings && !zelvo::app::parse_settings_text(zelvo::app::settings_file_text(*settings))) std::abort();
  return 0;
}
