// Work handed to the GTK main loop from any thread.
#pragma once

#include <functional>

namespace zelvo::platform {

// Queues `work` on the default main context, after everything queued before it;
// it runs on the thread that runs the main loop. Always queued, never run in place
// (g_main_context_invoke would run it on the calling thread whenever the context
// happens to be free).
void post_main(std::function<void()> work);

}  // namespace zelvo::platform
