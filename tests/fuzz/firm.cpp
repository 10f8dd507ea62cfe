// The firm profile file (Bürom.json), read from disk as the application reads it.
#include "fuzz_input.h"
#include "rules/firm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& documents = zelvo::fuzz::scratch_folder();
  static const bool made = [&] {
    std::filesystem::create_directories(zelvo::rules::office_profile_path(documents).parent_path());
    return true;
  }();
  (void)made;
  zelvo::fuzz::put_file(zelvo::rules::office_profile_path(documents), zelvo::fuzz::as_text(data, size));
  if (auto firm = zelvo::rules::read_office_profile(documents)) (void)zelvo::rules::office_profile_text(firm->first);
  return 0;
}
