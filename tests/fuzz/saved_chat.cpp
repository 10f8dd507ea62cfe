// A saved chat file: the whole reader and the chat list's head reader, which
// must agree on what a readable file is, and the quick reader of a chat being
// opened, which may take a file only as the whole reader reads it.
#include <cstdlib>

#include "chats/opened_plain.h"
#include "chats/saved.h"
#include "fuzz_input.h"

namespace {

void check_quick_reader(std::string_view text, const zelvo::Result<zelvo::chats::SavedChat>& full) {
  // Reads of a few bytes each, so that every token and character comes cut somewhere.
  zelvo::chats::TextSource source(text, 1 + text.size() % 61);
  zelvo::chats::OpenedChat opened;
  if (!zelvo::chats::read_plain_chat(source, opened)) return;
  if (!full) std::abort();
  zelvo::Json messages = zelvo::Json::array();
  for (const auto& m : full->messages) messages.push_back(m);
  std::string log;
  for (const auto& piece : opened.messages_json) log += piece;
  if (opened.id != full->id || opened.title != full->title || opened.provider != full->provider ||
      opened.model != full->model || opened.created_at != full->created_at || opened.updated_at != full->updated_at ||
      log != zelvo::dump_json(messages) || opened.history != full->history || opened.agent_session != full->agent_session ||
      opened.turn_starts != full->turn_starts || opened.folders != full->folders) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zelvo::fuzz::as_text(data, size);
  auto chat = zelvo::chats::parse_saved_chat(text);
  if (chat && !zelvo::chats::parse_saved_chat(zelvo::chats::saved_chat_text(*chat))) std::abort();
  check_quick_reader(text, chat);
  return 0;
}
