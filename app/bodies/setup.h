// The setup wizard's commands: installing the chosen agent, starting its
// login, and the test of the whole chain from the research server to the AI.
#pragma once

#include <chrono>

#include "agents/installer.h"

namespace zelvo::app {

// How long each step may take, counted by the process's clock.
inline constexpr std::chrono::seconds install_limit{900};
inline constexpr std::chrono::seconds login_limit{300};
inline constexpr std::chrono::seconds setup_test_limit{180};

// What the setup commands reach outside the application.
struct SetupHooks {
  agents::InstallSources sources = agents::default_install_sources();
  // A terminal launcher that ends within this time has its exit status
  // looked at; one still running then is left to run on its own.
  std::chrono::milliseconds terminal_start_window{1500};
};
// Read by the commands at each call; tests point it at loopback peers.
SetupHooks& setup_hooks();

}  // namespace zelvo::app
