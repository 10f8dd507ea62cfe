// The rules folder's sync state file, read from disk as the application reads it.
#include "fuzz_input.h"
#include "rules/sync.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& folder = zelvo::fuzz::scratch_folder();
  zelvo::fuzz::put_file(folder / std::string(zelvo::rules::sync_state_name), zelvo::fuzz::as_text(data, size));
  (void)zelvo::rules::sync_state_text(zelvo::rules::read_sync_state(folder));
  return 0;
}
