// The diagnostic log: "zelvo.log" (and its one predecessor "zelvo.log.1") in
// the application's log folder. One entry per call:
//   "<YYYY-MM-DD hh:mm:ss> +03 [<tag>] <message>\n"
// always in UTC+3 (Turkey's time, no daylight saving). The log stays off until
// the start-up hook has set log_dir().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo::diag {

inline constexpr std::string_view log_file_name = "zelvo.log";
inline constexpr std::string_view rotated_file_name = "zelvo.log.1";
// The current log is renamed once it is larger than this (a file of exactly this size stays).
inline constexpr std::uint64_t rotate_above_bytes = 1'048'576;
// Messages longer than this are cut on a character boundary and marked with "…".
inline constexpr std::size_t max_message_bytes = 4000;
// diag_text answers at most this many bytes of the joined logs.
inline constexpr std::size_t tail_bytes = 200'000;

// Appends one entry. Never fails and never throws: any failure drops the entry.
// Every write (its rotation included) is serialised by one process-wide lock,
// which is not re-entrant.
void write_log_line(std::string_view tag, std::string_view message) noexcept;

// True when the calling thread holds the log lock right now (the fatal-error
// hook must then not log, or it would wait for itself).
bool log_lock_held_here() noexcept;

// "YYYY-MM-DD hh:mm:ss +03" for whole seconds since 1970 (negative counts as 0).
std::string log_time_stamp(long long unix_seconds);

// The message as written: white space trimmed, cut at max_message_bytes on a
// character boundary with "…" appended when longer.
std::string prepare_message(std::string_view message);

// The last `max_bytes` bytes of `text`, starting on a character boundary.
std::string_view tail_on_char_boundary(std::string_view text, std::size_t max_bytes) noexcept;

// The rotated log followed by the current one (a missing, unreadable or
// non-UTF-8 file contributes nothing), cut to its last tail_bytes bytes.
// Empty while log_dir() is unset. Reads without the log lock.
std::string read_log_tail();

}  // namespace zelvo::diag
