// Minisign public keys and signatures. A signature is checked against a key
// of this test's own, so that its text reaches the signature check.
#include <cstdlib>

#include "fuzz_input.h"
#include "updater/minisign.h"

namespace {

// The base64 of a .pub file made once with `minisign -G` for the fuzzer.
constexpr std::string_view test_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDZEQkNGNEIyRjExOEU4QgpSV1NMamhFdlM4L2JSaDVOQ0VMbzFMVmUvaW"
    "o2SXR1RUIzT1Bjay9CN002dVl6dWtYYVJ6U2NRTQo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto key = zelvo::updater::parse_public_key(test_key);
  if (!key) std::abort();
  zelvo::fuzz::Choices choices(zelvo::fuzz::as_text(data, size));
  if (choices.byte() & 1) {
    (void)zelvo::updater::parse_public_key(choices.rest());
  } else {
    // The signed data, a line "----", then the signature text.
    const std::string_view signed_data = choices.until("\n----\n");
    (void)zelvo::updater::verify_signature(signed_data, choices.rest(), *key);
  }
  return 0;
}
