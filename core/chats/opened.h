// A saved chat read for opening it into a tab. The file is read as a stream,
// never held whole, and the interface's chat log is kept as the compact JSON
// text the interface receives, never built: opening a long chat costs about
// its file once over, not the several times a tree of every entry takes.
// Everything else is read as read_saved_chat reads it, and the file is
// refused exactly when read_saved_chat refuses it, with the same sentence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::chats {

struct OpenedChat {
  std::string id;
  std::string title;
  std::string provider;
  std::optional<std::string> model;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  // `messages` as compact JSON text (the text dump_json writes for it), in
  // pieces of at most about 1 MiB that are read joined.
  std::vector<std::string> messages_json;
  std::vector<Json> history;
  std::optional<std::string> agent_session;
  std::vector<std::uint64_t> turn_starts;
  std::vector<std::string> folders;
};

// "Geçersiz sohbet.", "Sohbet bulunamadı." or "Sohbet okunamadı: {}", as read_saved_chat.
Result<OpenedChat> open_saved_chat(const std::filesystem::path& folder, std::string_view id);

}  // namespace zelvo::chats
