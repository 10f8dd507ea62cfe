// A per-user installation of this build in a temporary home, made as
// scripts/install makes it (cmake --install with the prefix ~/.local) and
// removed by scripts/install --uninstall; and what the X server says of the
// windows a program shows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::testing {

// The build's settings the installation is named after.
std::string bundle_id();
std::string build_version();

// A program run to its end: its status and both outputs.
struct Ran {
  int code = -1;
  std::string out;
  std::string err;
  bool ok() const { return code == 0; }
  std::string shown() const;  // for a failed expectation
};
Ran run_program(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(120));
// Starts a program that leaves something running (gio launch) and waits for
// it; the outputs go nowhere, so that what it leaves running holds no pipe of ours.
int run_detached(const std::vector<std::string>& argv);

// A home folder of its own with the XDG variables the case gives (unset:
// their defaults below HOME), set in this process's environment for its
// children and restored when dropped. XDG_RUNTIME_DIR and DISPLAY stay.
class TempUserHome {
 public:
  // `home_name` names the home folder inside a fresh temporary folder;
  // `data_home`, when given, is XDG_DATA_HOME relative to that folder.
  explicit TempUserHome(const std::string& home_name, std::optional<std::string> data_home = std::nullopt);
  ~TempUserHome();
  TempUserHome(const TempUserHome&) = delete;
  TempUserHome& operator=(const TempUserHome&) = delete;

  const std::filesystem::path& top() const { return top_; }  // holds the home and an outside data home
  const std::filesystem::path& home() const { return home_; }
  // Where the entry, icons and metainfo go: $XDG_DATA_HOME, else ~/.local/share.
  std::filesystem::path data() const;
  std::filesystem::path prefix() const { return home_ / ".local"; }
  std::filesystem::path root() const { return prefix() / "lib/vadri-zelvo"; }
  std::filesystem::path version_folder(const std::string& version) const { return root() / "versions" / version; }
  std::filesystem::path launcher() const { return prefix() / "bin/vadri-zelvo"; }
  std::filesystem::path entry() const;
  // The application's own data, cache and state folders (XDG defaults or the variables).
  std::vector<std::filesystem::path> application_folders() const;

 private:
  std::filesystem::path top_, home_;
  std::optional<std::filesystem::path> data_home_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// cmake --install of this build into the home's ~/.local; the test fails with
// the installer's output when it does not succeed.
void install_build(const TempUserHome& home);
// scripts/install --uninstall (for the home in HOME).
void uninstall();

// Copies `program` over the installed program of `version` (the test build of
// the application in the place of the program, for the test-only commands).
void put_program(const TempUserHome& home, const std::string& version, const std::filesystem::path& program);

// Every path below `root` with its kind and contents (links: their text).
std::map<std::string, std::string> tree_of(const std::filesystem::path& root);

// A desktop entry's keys of its [Desktop Entry] group, as written.
std::map<std::string, std::string> entry_keys(const std::filesystem::path& entry);

// The windows the window manager manages (_NET_CLIENT_LIST of the root window),
// for the display of DISPLAY.
std::vector<std::string> client_windows();
// A property of a window as xprop prints its value ("" when it is not set).
std::string window_property(const std::string& window, const std::string& property);
// WM_CLASS: instance and class.
std::pair<std::string, std::string> window_class(const std::string& window);
std::optional<pid_t> window_pid(const std::string& window);
// _NET_WM_ICON as numbers: width, height, then ARGB pixels, for each size.
std::vector<std::uint32_t> window_icon(const std::string& window);
// A PNG file decoded by python3 as _NET_WM_ICON holds one image: width,
// height, then every pixel as ARGB.
std::vector<std::uint32_t> png_as_icon(const std::filesystem::path& png);

// The managed window whose process is `pid` (or any when unset), waited for.
std::optional<std::string> wait_for_window(std::optional<pid_t> pid, std::chrono::seconds limit);

// True while the process exists and is not a zombie.
bool process_running(pid_t pid);
// The program a process runs (/proc/<pid>/exe), or empty.
std::filesystem::path process_program(pid_t pid);
// Ends a process this test started, however indirectly: SIGTERM, then SIGKILL.
void end_process(pid_t pid);

}  // namespace zelvo::testing
