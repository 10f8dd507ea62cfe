// Tasks: each task runs on a thread of its own. Tasks legitimately wait for
// minutes (a portal throttle, an agent run), so there is no fixed small pool.
#pragma once

#include <functional>
#include <string>

namespace zelvo {

// Starts `work` on a new detached thread. The work must not throw; an escaping
// exception is caught and dropped so it cannot end the process. False when no
// thread could be created (the work is then dropped unrun).
bool run_task(std::function<void()> work, std::string name = {});

}  // namespace zelvo
