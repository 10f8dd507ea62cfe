// Where the application keeps its files on Linux (XDG base directories).
//
// Application-support folder: $XDG_DATA_HOME/<bundle id> (default ~/.local/share);
// it is also the shell's configuration folder (.window-state.json).
// Log folder: $XDG_STATE_HOME/<bundle id> (default ~/.local/state).
// An XDG variable counts only when it holds an absolute path; the home folder is
// $HOME when absolute, else the passwd entry's home. Everything is read from the
// environment on every call, so tests stay hermetic.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zelvo {

// The application identifier (a build setting).
std::string_view bundle_id();
std::string_view app_name();

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> app_support_dir();
std::optional<std::filesystem::path> app_log_dir();
// The shell's configuration folder (the same as the application-support folder).
std::optional<std::filesystem::path> config_dir();

// A user folder from $XDG_CONFIG_HOME/user-dirs.dirs (key "DOCUMENTS", "DOWNLOAD", ...)
// with $HOME expanded; nullopt when the file has no usable entry for it.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key);
// The user's Documents folder: the XDG entry, else ~/Documents.
std::optional<std::filesystem::path> user_documents_dir();
// The user's download folder: the XDG entry, else ~/Downloads.
std::optional<std::filesystem::path> user_download_dir();

// Process-wide folder values, each set at most once by the start-up hook (a later
// set keeps the first value) and read afterwards from any thread without a lock.
// Unset means "not available".
class FolderValue {
 public:
  // True when this call stored the value.
  bool set(std::filesystem::path value);
  std::optional<std::filesystem::path> get() const;
  // Tests only: forget the value so that one process can run the start-up hook again.
  void reset_for_testing();

 private:
  std::atomic<int> state_{0};  // 0 unset, 1 being set, 2 set
  std::filesystem::path value_;
};

FolderValue& log_dir_value();
FolderValue& tools_dir_value();
FolderValue& ocr_dir_value();
FolderValue& metin_dir_value();

inline std::optional<std::filesystem::path> log_dir() { return log_dir_value().get(); }
inline std::optional<std::filesystem::path> tools_dir() { return tools_dir_value().get(); }
inline std::optional<std::filesystem::path> ocr_dir() { return ocr_dir_value().get(); }
inline std::optional<std::filesystem::path> metin_dir() { return metin_dir_value().get(); }

// The start-up pruning of the text caches runs off the main thread. Code that
// hands out an entry of those caches first waits until no pruning runs, so an
// entry is never used while the pruning may still remove it. Prunings may
// overlap; the wait ends when the last one has ended.
void begin_cache_pruning();
void end_cache_pruning();
void wait_for_cache_pruning();
// The same wait, given up at the stop: false then.
bool wait_for_cache_pruning(std::stop_token stop);
// How many stoppable waits are waiting now (lets a test know one arrived).
std::size_t cache_pruning_waiters();

}  // namespace zelvo
