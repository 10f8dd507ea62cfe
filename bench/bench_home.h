// A private home for a benchmark program's whole run, for the benchmarks that
// drive the command layer: HOME is a fresh temporary folder with a Downloads
// folder (settings, chats, downloads and output land there), the XDG
// variables are unset, and the folder is removed when the program ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace zelvo::bench {

struct Home {
  Home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvo-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("HOME", (root / "home").c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::unsetenv(v);
    std::filesystem::create_directories(root / "home" / "Downloads");
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  std::filesystem::path root;
};

// The one home of the run, made at the first call.
inline Home& home() {
  static Home h;
  return h;
}

}  // namespace zelvo::bench
