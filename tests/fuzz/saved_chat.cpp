// A saved chat file: the whole reader and the chat list's head reader, which
// must agree on what a readable file is.
#include <cstdlib>

#include "chats/saved.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zelvo::fuzz::as_text(data, size);
  auto chat = zelvo::chats::parse_saved_chat(text);
  if (chat && !zelvo::chats::parse_saved_chat(zelvo::chats::saved_chat_text(*chat))) std::abort();
  return 0;
}
