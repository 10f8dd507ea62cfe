// File helpers: whole-file atomic writes and plain reads with the system's error text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"

namespace zelvo {

namespace fs = std::filesystem;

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

// Sets a file's modification time to whole Unix seconds (0 for earlier times),
// leaving its access time; failures are ignored.
void set_modified_time(const fs::path& path, long long unix_seconds) noexcept;

// Reads a whole file; the error is the system's own text.
Result<std::string> read_file(const fs::path& path);

// The system's text for an error code ("No such file or directory").
std::string system_text(const std::error_code& ec);
std::string errno_text(int err);

}  // namespace zelvo
