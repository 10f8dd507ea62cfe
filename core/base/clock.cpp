/*
 * Keeps one process-wide clock behind a mutex: clock() hands it out, set_clock() swaps it, and
 * unix_seconds() reads through clock(), so a replacement changes both. The real clock is built on
 * first use.
 */
#include "base/clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zelvo {

namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady() const override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate never holds, so a spurious wake-up resumes the wait. It ends at the time limit
    // or the stop, and stop_requested() decides which is reported.
    return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
  }
};

std::shared_ptr<const Clock>& installed() {
  static std::shared_ptr<const Clock> c = std::make_shared<RealClock>();
  return c;
}
std::mutex& installed_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  static std::shared_ptr<const Clock> real = std::make_shared<RealClock>();
  return real;
}

const Clock& clock() {
  std::lock_guard lock(installed_mutex());
  return *installed();
}

void set_clock(std::shared_ptr<const Clock> c) {
  std::lock_guard lock(installed_mutex());
  // system_clock() takes no lock, so calling it with the mutex held cannot deadlock.
  installed() = c ? std::move(c) : system_clock();
}

long long unix_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(clock().now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

}  // namespace zelvo
