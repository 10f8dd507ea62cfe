/*
 * Appends time-stamped lines to a log file and reads back its tail. write_log_line creates the
 * folder, rotates and appends under one lock shared by the process's threads, and a failure drops
 * the line without telling the caller. read_log_tail joins the rotated file and the current one
 * without taking that lock.
 */
#include "diag/log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/folders.h"
#include "base/fs.h"
#include "base/text.h"

namespace zelvo::diag {

namespace {

namespace fs = std::filesystem;

std::mutex& log_lock() {
  static std::mutex m;
  return m;
}

// One flag per thread, so log_lock_held_here can tell whether logging from here would lock the
// same non-recursive mutex twice.
thread_local bool holding_log_lock = false;

// Marks the calling thread as the holder for as long as it holds the lock.
class LogGuard {
 public:
  LogGuard() : lock_(log_lock()) { holding_log_lock = true; }
  ~LogGuard() { holding_log_lock = false; }
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

// Creates the folder and every missing parent, each private to the user: the
// log can carry case names.
bool make_private_dirs(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes from a plain file of that name, so the result is checked to be a folder.
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Days since 1970-01-01 to a proleptic Gregorian date (integer arithmetic only).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  // Moves the origin to 1 March of year 0, so that a leap day falls at the end of a counted year.
  // z = 0 gives era 4, yoe 369, doy 306 and mp 10, hence 1970-01-01.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

std::string read_utf8_or_empty(const fs::path& path) {
  auto text = read_file(path);
  if (!text || !is_valid_utf8(*text)) return {};
  return std::move(*text);
}

}  // namespace

bool log_lock_held_here() noexcept { return holding_log_lock; }

std::string log_time_stamp(long long unix_seconds) {
  // 10,800 seconds is the fixed +03 offset: second 0 prints as "1970-01-01 03:00:00 +03". Negative
  // times count as 0.
  const long long local = (unix_seconds < 0 ? 0 : unix_seconds) + 10'800;
  const long long days = local / 86'400;
  const long long rest = local % 86'400;
  long long year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +03", year, month, day, rest / 3600, rest / 60 % 60,
                     rest % 60);
}

std::string prepare_message(std::string_view message) {
  const std::string_view trimmed = trim(message);
  if (trimmed.size() <= max_message_bytes) return std::string(trimmed);
  std::string out(cut_bytes(trimmed, max_message_bytes));
  out += "\u2026";
  return out;
}

void write_log_line(std::string_view tag, std::string_view message) noexcept {
  try {
    const auto dir = log_dir();
    if (!dir) return;
    LogGuard guard;
    const long long now = unix_seconds();
    if (!make_private_dirs(*dir)) return;
    const fs::path current = *dir / log_file_name;
    struct stat st {};
    // Checked before the append, so the file can pass the limit by its last line. The rename
    // replaces the older rotated file, so at most two are kept.
    if (::stat(current.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > rotate_above_bytes) {
      const fs::path rotated = *dir / rotated_file_name;
      if (::rename(current.c_str(), rotated.c_str()) != 0) return;
    }
    const std::string prepared = prepare_message(message);
    const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string entry = fmt::format("{} [{}] {}\n", log_time_stamp(now), tag, prepared);
    (void)write_all(fd, entry);
    ::close(fd);
  } catch (...) {
    // Logging never disturbs the work being logged.
  }
}

std::string_view tail_on_char_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // With 10 bytes of text and max_bytes 4, the search for a boundary starts at byte 6.
  return text.substr(next_char_boundary(text, text.size() - max_bytes));
}

std::string read_log_tail() {
  const auto dir = log_dir();
  if (!dir) return {};
  std::string joined = read_utf8_or_empty(*dir / rotated_file_name);
  // The rotated file is older, so it goes first; a file that is unreadable or not valid UTF-8 adds
  // nothing.
  joined += read_utf8_or_empty(*dir / log_file_name);
  if (joined.size() <= tail_bytes) return joined;
  return std::string(tail_on_char_boundary(joined, tail_bytes));
}

}  // namespace zelvo::diag
