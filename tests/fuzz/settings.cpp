// The settings file's reader.
#include <cstdlib>

#include "fuzz_input.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace settings = zelvo::settings;
  auto record = settings::parse_settings_text(zelvo::fuzz::as_text(data, size));
  // What the store writes back must read again.
  if (record && !settings::parse_settings_text(settings::settings_file_text(*record))) std::abort();
  return 0;
}
