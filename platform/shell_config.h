// The shell configuration built into the program: identity, the window, the
// content security policy, the page permissions and the updater settings.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::platform {

struct WindowSpec {
  std::string label;
  std::string url;  // page path of the own origin ("index.html")
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool fullscreen = false;
  bool maximized = false;
  bool file_drop = true;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> remote;
  bool commands = false;
  std::vector<std::string> permissions;
  std::vector<std::string> opener_schemes;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string windows_install_mode;
  bool allow_downgrades = false;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::vector<WindowSpec> windows;
  std::string csp;
  std::vector<Capability> capabilities;
  UpdaterConfig updater;

  const WindowSpec* window(std::string_view label) const;
  // The capability that covers a window, or nullptr.
  const Capability* capability_for(std::string_view window_label) const;
};

// Reads a configuration from its JSON text.
Result<ShellConfig> parse_shell_config(std::string_view text);

// The configuration embedded at build time. Run once at start-up on a thread
// with an 8 MiB stack; a failure is fatal for the caller.
Result<ShellConfig> generated_context();

}  // namespace zelvo::platform
