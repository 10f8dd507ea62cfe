// Injectable clocks so that tests of time limits run in milliseconds.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace zelvo {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;     // wall clock
  virtual std::chrono::steady_clock::time_point steady() const = 0;  // monotonic
  // Sleeps until the duration passes or the token is stopped; false when stopped.
  virtual bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const = 0;
};

// The process's clock: the real one unless a test installed another.
const Clock& clock();
// Installs a clock for the whole process (tests only); nullptr restores the real one.
void set_clock(std::shared_ptr<const Clock> clock);

// The real system clock.
std::shared_ptr<const Clock> system_clock();

// Whole seconds since 1970 by the process's clock (0 before 1970).
long long unix_seconds();
// The same, under the name the HTTP callers use: whole seconds by the system
// clock, 0 when the clock reads a time before the epoch.
inline long long unix_now() { return unix_seconds(); }

}  // namespace zelvo
