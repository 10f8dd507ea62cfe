// Saved window state (`.window-state.json` in the configuration folder):
// one entry per window label, except the labels on the deny list, which are
// neither saved nor restored.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvo::platform {

inline constexpr std::string_view window_state_file = ".window-state.json";

struct WindowState {
  int width = 0;   // the unmaximized size, in logical pixels
  int height = 0;
  std::optional<int> x;  // the unmaximized position (absent where it cannot be known, as on Wayland)
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorated = true;

  bool operator==(const WindowState&) const = default;
};

class WindowStateStore {
 public:
  WindowStateStore(std::filesystem::path file, std::vector<std::string> deny);

  bool denied(std::string_view label) const;
  // The saved state of a window; nullopt when there is none, the label is
  // denied, or the file is unreadable.
  std::optional<WindowState> load(std::string_view label) const;
  // Saves the windows' states into the file, keeping other windows' entries
  // and dropping every denied label.
  Result<void> save(const std::map<std::string, WindowState>& states) const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::vector<std::string> deny_;
};

}  // namespace zelvo::platform
