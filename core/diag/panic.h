// The fatal-error hook: a fatal error is logged with the tag "panic" before the
// previously installed handling (the standard report and the abort) runs.
#pragma once

#include <source_location>
#include <string_view>

namespace zelvo::diag {

// Installs the hook in front of the process's current terminate handler,
// which runs after it. The start-up hook calls it once, after log_dir is set.
void install_panic_hook();

// Ends the process with a fatal error at the caller's source location:
// logged as "panicked at <file>:<line>:<column>:\n<message>", then the
// previous handling runs.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

}  // namespace zelvo::diag
