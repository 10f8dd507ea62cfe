// File helpers: whole-file atomic writes and plain reads with the system's error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace zelvo {

namespace fs = std::filesystem;

// Writes every byte of `data` to `fd`, going on after a short write and an
// interrupted one. The error is the system's own text.
Result<void> write_all(int fd, std::string_view data);

struct WriteOptions {
  // Permission bits of a newly created file (the umask still applies).
  fs::perms mode = static_cast<fs::perms>(0644);
  // Create missing parent folders first (with 0755 or `dir_mode`).
  bool create_parents = false;
  fs::perms dir_mode = static_cast<fs::perms>(0755);
};

// Writes the whole file through a temporary file in the same folder: write,
// fsync, rename over the target, fsync the folder. A reader sees the old or the
// new content, never a part. The error is the system's own text.
Result<void> write_file_atomic(const fs::path& path, std::string_view data, WriteOptions options = {});

// The temporary file of a whole-file write is "<prefix><pid>-<12 hex>" in the
// target's folder: a process killed between creating and renaming it leaves it.
inline constexpr std::string_view write_temp_prefix = ".zelvo.tmp-";
// The writer's process id when the name is one of those temporaries.
std::optional<long> write_temp_owner(std::string_view name) noexcept;
// Removes the temporaries directly in `folder` whose writer is gone: its
// process no longer exists, or the file is older than `max_age` (the id may
// have been reused). Another live writer's temporary stays. Answers how many.
std::size_t remove_dead_write_temps(const fs::path& folder,
                                    std::chrono::seconds max_age = std::chrono::hours(1)) noexcept;

// Writes a new file whole under the first name of name_of(1), name_of(2), ...
// that is free: the temporary file is written and flushed first, then renamed
// to the name without ever replacing an entry, so the name shows the whole
// content or does not exist. Answers the path taken; the error is the
// system's own text.
Result<fs::path> write_new_file_atomic(const fs::path& folder, const std::function<std::string(std::uint64_t n)>& name_of,
                                       std::string_view data, WriteOptions options = {});

// Sets a file's modification time to whole Unix seconds (0 for earlier times),
// leaving its access time; failures are ignored.
void set_modified_time(const fs::path& path, long long unix_seconds) noexcept;

// Reads a whole file; the error is the system's own text.
Result<std::string> read_file(const fs::path& path);

// The system's text for an error code ("No such file or directory").
std::string system_text(const std::error_code& ec);
std::string errno_text(int err);

}  // namespace zelvo
