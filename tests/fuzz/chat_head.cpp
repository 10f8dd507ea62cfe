// The chat list's head reader of a saved chat's bytes.
#include "chats/saved.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto head = zelvo::chats::parse_chat_head(zelvo::fuzz::as_text(data, size)))
    (void)zelvo::dump_json(zelvo::chats::head_json(*head));
  return 0;
}
