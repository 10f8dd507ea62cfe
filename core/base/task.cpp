/*
 * Hands the work and its name over to a detached thread, and reports only whether that thread
 * started.
 */
#include "base/task.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace zelvo {

bool run_task(std::function<void()> work, std::string name) {
  try {
    std::thread([work = std::move(work), name = std::move(name)]() mutable {
      // Linux takes at most 15 bytes plus the terminator and refuses a longer name whole.
      if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      try {
        work();
      } catch (...) {
      }
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace zelvo
