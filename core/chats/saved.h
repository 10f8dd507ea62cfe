// Saved chats: one JSON file "{id}.json" per conversation in the folder
// `chats` of the application-support folder.
//
// A file is written whole into "{id}.json.tmp" beside it, fsynced and renamed
// over the chat file, so a reader sees the old or the new file, never a part.
// Read-modify-write of a chat file (saving over an existing chat, renaming,
// removing) goes through one process-wide chat-file lock, held from the read
// to the rename and never across any other wait, so that a rename racing a
// save keeps its title and a save that read a file before it was removed
// cannot write it back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::chats {

namespace msg {
inline constexpr std::string_view kInvalidChat = "Geçersiz sohbet.";
inline constexpr std::string_view kChatNotFound = "Sohbet bulunamadı.";
inline constexpr std::string_view kChatUnreadable = "Sohbet okunamadı: {}";
inline constexpr std::string_view kChatsFolderOpen = "Sohbet klasörü açılamadı: {}";
inline constexpr std::string_view kChatWrite = "Sohbet kaydedilemedi: {}";
inline constexpr std::string_view kEmptyChat = "Boş sohbet kaydedilmez.";
inline constexpr std::string_view kEmptyTitle = "Sohbet adı boş olamaz.";
inline constexpr std::string_view kChatDelete = "Sohbet silinemedi: {}";
inline constexpr std::string_view kNoSupportFolder = "Uygulama veri klasörü bulunamadı.";
inline constexpr std::string_view kListFailed = "Sohbet listesi okunamadı: {}";
}  // namespace msg

// The title of a chat whose log has no usable first user text.
inline constexpr std::string_view kNewChatTitle = "Yeni sohbet";
// A title made from the first user text keeps this many characters ("…" follows when cut).
inline constexpr std::size_t kTitleChars = 60;
// A title given by renaming keeps this many characters (no ellipsis).
inline constexpr std::size_t kRenamedTitleChars = 120;
inline constexpr std::size_t kMaxChatIdChars = 40;

// One saved chat file; written with its keys in this order.
struct SavedChat {
  std::string id;
  std::string title;
  // The settings' provider id at the last save.
  std::string provider;
  std::optional<std::string> model;
  // Unix milliseconds of the first save and of the last save by chat_save.
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  // The interface's chat-log entries, each kept whole.
  std::vector<Json> messages;
  // The provider conversation of the tab's session.
  std::vector<Json> history;
  // The command-line agent's session id.
  std::optional<std::string> agent_session;
  std::vector<std::uint64_t> turn_starts;
  // Attached files and folders as path texts.
  std::vector<std::string> folders;
};

// What the history list shows of a chat, read without building its messages.
struct Head {
  std::string id;
  std::string title;
  std::string provider;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::size_t message_count = 0;
};

// The process-wide lock of every read-modify-write of a chat file and of the
// heads' index beside them; held never across any other wait.
std::mutex& chat_file_lock();

// application-support / chats; creates nothing.
Result<std::filesystem::path> chats_folder();

// 1 to 40 characters, each 0-9, a-f, A-F or "-".
bool is_valid_chat_id(std::string_view id);

// folder / "{id}.json", or "Geçersiz sohbet." for a refused id.
Result<std::filesystem::path> chat_file_path(const std::filesystem::path& folder, std::string_view id);

// folder / "{id}.json.tmp": where a write goes before its rename.
std::filesystem::path chat_temp_path(const std::filesystem::path& folder, std::string_view id);
// Removes the temporaries a killed writer left in the chats folder (at
// start-up, before any chat is written). Answers how many.
std::size_t remove_chat_temps(const std::filesystem::path& folder) noexcept;

// Unix milliseconds by the process clock; 0 before 1970.
std::uint64_t now_millis();

// "{millis}-{six lowercase hex digits of the low 24 bits}".
std::string format_chat_id(std::uint64_t millis, std::uint32_t random_bits);
// A new id from the clock and 24 random bits.
std::string new_chat_id();

// The strict reader of one chat file's text. Keys it does not know are
// ignored; a repeated key, trailing text, a missing required key or a value
// of the wrong kind is an error naming the fault. Also accepts the values as
// one array in key order (never written).
Result<SavedChat> parse_saved_chat(std::string_view text);

// The compact JSON text of the record, keys in order.
std::string saved_chat_text(const SavedChat& chat);

// "Geçersiz sohbet.", "Sohbet bulunamadı." (unreadable, or not UTF-8) or
// "Sohbet okunamadı: {}" (not a valid chat).
Result<SavedChat> read_saved_chat(const std::filesystem::path& folder, std::string_view id);

// Writes the file named by the record's id through its temporary file.
// "Geçersiz sohbet.", "Sohbet klasörü açılamadı: {}" or "Sohbet kaydedilemedi: {}";
// an older file stays whole when the write fails.
Result<void> write_saved_chat(const std::filesystem::path& folder, const SavedChat& chat);

// The head of a chat file's bytes: the six fields required and of their
// kinds, the messages counted and never built, everything else skipped.
std::optional<Head> parse_chat_head(std::string_view bytes);

// The head of one directory entry: nothing for an entry whose extension is
// not exactly "json", that cannot be read, or that is no valid head.
std::optional<Head> read_chat_head(const std::filesystem::directory_entry& entry);

// The heads of the folder's chat files one by one, in the order of the
// directory listing; unreadable entries are passed over. A folder that cannot
// be listed yields nothing.
class SavedChatList {
 public:
  explicit SavedChatList(const std::filesystem::path& folder);
  std::optional<Head> next();

 private:
  std::filesystem::directory_iterator it_;
};

SavedChatList list_saved_chats(const std::filesystem::path& folder);

// Every head of the folder, newest `updated_at` first; equal times keep the
// order of the listing. Never fails.
std::vector<Head> chat_list_scan(const std::filesystem::path& folder);

// {id, title, provider, created_at, updated_at, message_count}
Json head_json(const Head& head);

// The title of a new chat: the first entry with role "user" decides; its text
// with white-space runs folded into single spaces, cut to 60 characters plus
// "…". "Yeni sohbet" without such an entry or when its text is no string.
std::string chat_title(const std::vector<Json>& messages);

// Saves a tab's chat. `draft` carries everything but the identity and times.
// Under the chat-file lock: when `saved_id` names a readable chat, its id,
// title and creation time are kept; otherwise the chat is new (a new id, the
// title from the messages, created now). `updated_at` becomes `now`. Answers
// the id written.
Result<std::string> save_chat(const std::filesystem::path& folder, const std::optional<std::string>& saved_id,
                              SavedChat draft, std::uint64_t now);

// Gives the chat a new title (trimmed, at most 120 characters); everything
// else of the file stays. "Sohbet adı boş olamaz." for a blank title.
Result<void> rename_saved_chat(const std::filesystem::path& folder, std::string_view id, std::string_view title);

// Removes the chat file under the chat-file lock; a file already gone counts
// as removed. "Geçersiz sohbet." or "Sohbet silinemedi: {}".
Result<void> remove_saved_chat(const std::filesystem::path& folder, std::string_view id);

}  // namespace zelvo::chats
