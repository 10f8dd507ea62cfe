// The index of the chats' heads, kept in the chats folder beside the chat
// files as "heads.index", so that the history list need not read every chat.
//
// The index is a cache and never an authority: each entry carries the size,
// modification and change times and inode the file had when its head was
// read, and the list trusts an entry only while one `stat` of the file still
// gives all four. An entry whose file changed is read again with the head
// reader and the index mended; an index that is missing, of another version
// or damaged (its checksum fails) is rebuilt from the files. So the list
// answers exactly what reading every head would.
//
// An entry recorded within `kRacyMargin` of the index's own time could hide
// a change made in the same tick of the file system's clock; such an entry
// is read again until an index written later than that vouches for it.
//
// The list reads the changed chats on a few threads, and writes the mended
// index after it has answered, on a thread of its own under the chat-file lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chats/saved.h"

namespace zelvo::chats {

inline constexpr std::string_view kHeadIndexName = "heads.index";
inline constexpr std::chrono::nanoseconds kRacyMargin = std::chrono::seconds(2);

// What one stat of a file says about its content.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileStamp&) const = default;
};

struct IndexEntry {
  FileStamp stamp;
  // The head reader's answer for the file; nothing when it refused it.
  std::optional<Head> head;
};

struct HeadIndex {
  // Realtime nanoseconds no later than the stat behind any entry.
  std::int64_t written_ns = 0;
  // By file name ("{id}.json" or any other name the listing holds).
  std::unordered_map<std::string, IndexEntry> entries;
};

// The index's bytes: a magic and version, its entries, a checksum.
std::string head_index_bytes(const HeadIndex& index);

// The checksum that follows the bytes it covers (little-endian, 8 bytes):
// any one changed byte changes it.
std::uint64_t head_index_checksum(std::string_view bytes);

// Nothing for bytes that are not a whole, undamaged index of this version.
std::optional<HeadIndex> parse_head_index(std::string_view bytes);

// The folder's index file read and checked; nothing when missing or damaged.
std::optional<HeadIndex> load_head_index(const std::filesystem::path& folder);

// Every head of the folder, newest `updated_at` first with equal times in the
// order of the listing: the answer of `chat_list_scan`, through the index.
// When any entry was read, mended, dropped or added, the index is written
// again after the answer, off the caller's thread, under the chat-file lock.
// Never fails. `racy_margin` and `after_stat` are for tests: `after_stat`
// runs with each chat file's name between its stat and any read of it.
std::vector<Head> chat_list_indexed(const std::filesystem::path& folder,
                                    std::chrono::nanoseconds racy_margin = kRacyMargin,
                                    const std::function<void(std::string_view)>& after_stat = {});

// The most threads a list reads changed heads on: its caller and a few helpers.
unsigned head_reading_threads();
// The most threads a list takes the stat of every chat file on, the same way.
unsigned head_stat_threads();

// Returns once every index write a list started has landed (or given up).
// Never call it while holding the chat-file lock: those writes take it.
void wait_for_head_index_writes();

// After a chat file was removed, under the chat-file lock: the index's entry
// for it is dropped. A file just written needs nothing: its stat is newer than
// the index, so the next list reads it again and records it. A missing or
// damaged index is left for the next list to rebuild.
void forget_head_index_entry(const std::filesystem::path& folder, std::string_view id);

// The head `parse_chat_head` gives for the file `saved_chat_text(chat)` writes.
Head head_of(const SavedChat& chat);

}  // namespace zelvo::chats
