#include "diag/panic.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "diag/log.h"

namespace zelvo::diag {

namespace {

// The handler that ran before ours; it still runs after the entry is written.
std::atomic<std::terminate_handler> previous_handler{nullptr};
std::atomic<bool> installed{false};

// A fatal error raised through fatal() on this thread, waiting for the handler.
struct PendingFatal {
  bool set = false;
  std::source_location where;
  std::string message;
};
thread_local PendingFatal pending;

std::string location_text(const char* file, unsigned line, unsigned column) {
  return fmt::format("panicked at {}:{}:{}", file, line, column);
}

// The message of the failure: its location, then ":" LF and its text when it carries one.
std::string panic_message() {
  if (pending.set) {
    return location_text(pending.where.file_name(), static_cast<unsigned>(pending.where.line()),
                         static_cast<unsigned>(pending.where.column())) +
           ":\n" + pending.message;
  }
  // An exception that nothing caught carries no source location of its own.
  std::string out = location_text("<unknown>", 0, 0);
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      out += ":\n";
      out += e.what();
    } catch (const char* text) {
      out += ":\n";
      out += text;
    } catch (const std::string& text) {
      out += ":\n";
      out += text;
    } catch (...) {
    }
  }
  return out;
}

void write_stderr(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

[[noreturn]] void panic_handler() noexcept {
  try {
    const std::string message = panic_message();
    // The log lock is not re-entrant: a failure inside a log write must not wait for itself.
    if (!log_lock_held_here()) write_log_line("panic", message);
    if (pending.set) write_stderr(message + "\n");
  } catch (...) {
  }
  if (const std::terminate_handler previous = previous_handler.load()) previous();
  std::abort();
}

}  // namespace

void install_panic_hook() {
  if (installed.exchange(true)) return;
  previous_handler.store(std::set_terminate(panic_handler));
}

[[noreturn]] void fatal(std::string_view message, std::source_location where) noexcept {
  try {
    pending.where = where;
    pending.message.assign(message);
    pending.set = true;
  } catch (...) {
    pending.set = true;
  }
  if (!installed.load()) {
    // No hook yet: the report still reaches standard error.
    try {
      write_stderr(panic_message() + "\n");
    } catch (...) {
    }
  }
  std::terminate();
}

}  // namespace zelvo::diag
