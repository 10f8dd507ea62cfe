#include "base/task.h"

#include <pthread.h>

#include <thread>

namespace zelvo {

void run_task(std::function<void()> work, std::string name) {
  std::thread([work = std::move(work), name = std::move(name)]() mutable {
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      work();
    } catch (...) {
    }
  }).detach();
}

}  // namespace zelvo
