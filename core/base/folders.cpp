/*
 * Works out folder paths from the environment, the passwd entry and the user-dirs file, and holds
 * two kinds of process-wide state. The path functions build on each other: home_dir() feeds
 * xdg_base(), which feeds the application folders and the lookup of user folders, and a missing
 * base comes back as nullopt. FolderValue publishes a path through an atomic state, while the
 * pruning functions share one counter under a mutex, where each begin needs its end or the waits
 * do not finish.
 */
#include "base/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

namespace zelvo {

namespace fs = std::filesystem;

std::string_view bundle_id() { return ZELVO_BUNDLE_ID; }
std::string_view app_name() { return ZELVO_APP_NAME; }

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> xdg_base(const char* var, const char* fallback) {
  if (auto p = absolute_env(var)) return p;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / fallback;
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (auto p = absolute_env("HOME")) return p;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit; 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, with result left null, so both are
  // checked. pw_dir points into buf; the path copies it before buf goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
    fs::path p(result->pw_dir);
    if (p.is_absolute()) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> app_support_dir() {
  auto base = xdg_base("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / std::string(bundle_id());
}

std::optional<fs::path> app_log_dir() {
  auto base = xdg_base("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / std::string(bundle_id());
}

std::optional<fs::path> config_dir() { return app_support_dir(); }

std::optional<fs::path> xdg_user_dir(std::string_view key) {
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  const std::string wanted = "XDG_" + std::string(key) + "_DIR";
  std::optional<fs::path> found;
  std::string line;
  while (std::getline(in, line)) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    // This matches only a prefix. The check for '=' below refuses longer names: for "DOWNLOAD", a
    // line starting XDG_DOWNLOAD_DIR_OLD= is skipped.
    if (line.compare(i, wanted.size(), wanted) != 0) continue;
    i += wanted.size();
    i = line.find_first_not_of(" \t", i);
    if (i == std::string::npos || line[i] != '=') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line[i] != '"') continue;
    // A double-quoted value: "$HOME/rest" or "/absolute"; backslash escapes the next byte.
    std::string value;
    bool closed = false;
    for (std::size_t j = i + 1; j < line.size(); ++j) {
      if (line[j] == '\\' && j + 1 < line.size()) {
        value += line[++j];
      } else if (line[j] == '"') {
        closed = true;
        break;
      } else {
        value += line[j];
      }
    }
    // A value without its closing quote is ignored, and an entry found earlier stays.
    if (!closed) continue;
    // $HOME must be the whole first component: "$HOME/x" is expanded, "$HOMEX/x" is not and, being
    // relative, is dropped.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      auto home = home_dir();
      if (!home) continue;
      // The leading slashes have to go, because joining an absolute path would replace the home
      // folder. With home /home/u, "$HOME/Docs" leaves "/Docs", then "Docs", and gives
      // /home/u/Docs.
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      found = rest.empty() ? *home : *home / rest;
    } else if (!value.empty() && value.front() == '/') {
      found = fs::path(value);
    }
    // Later lines win, as with the shell's own reading of the file.
  }
  return found;
}

std::optional<fs::path> user_documents_dir() {
  if (auto p = xdg_user_dir("DOCUMENTS")) return p;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Documents";
}

std::optional<fs::path> user_download_dir() {
  if (auto p = xdg_user_dir("DOWNLOAD")) return p;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / "Downloads";
}

bool FolderValue::set(fs::path value) {
  int expected = 0;
  // Of several threads calling at once, one moves the state from 0 to 1 and may write value_; the
  // others return false without touching it.
  if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return false;
  value_ = std::move(value);
  // Storing 2 after the write publishes the path: a reader whose acquire load sees 2 also sees the
  // finished value_. During state 1 get() answers nullopt.
  state_.store(2, std::memory_order_release);
  return true;
}

std::optional<fs::path> FolderValue::get() const {
  if (state_.load(std::memory_order_acquire) != 2) return std::nullopt;
  return value_;
}

// No other thread may be in get() or set() here, as value_ is cleared without a lock.
void FolderValue::reset_for_testing() {
  state_.store(0, std::memory_order_release);
  value_.clear();
}

namespace {

struct PruningState {
  std::mutex m;
  std::condition_variable_any idle;
  int running = 0;
  std::size_t waiters = 0;
};

PruningState& pruning() {
  // Never destroyed: the start-up sweep runs on a detached thread, which may
  // still end its pruning while the process exits and destroys its statics.
  static PruningState* s = new PruningState;
  return *s;
}

}  // namespace

void begin_cache_pruning() {
  std::lock_guard l(pruning().m);
  ++pruning().running;
}

void end_cache_pruning() {
  {
    std::lock_guard l(pruning().m);
    // An end without a begin leaves the count at 0; a negative count would never equal 0 and would
    // block the waits.
    if (pruning().running > 0) --pruning().running;
  }
  pruning().idle.notify_all();
}

void wait_for_cache_pruning() {
  std::unique_lock l(pruning().m);
  pruning().idle.wait(l, [] { return pruning().running == 0; });
}

bool wait_for_cache_pruning(std::stop_token stop) {
  std::unique_lock l(pruning().m);
  ++pruning().waiters;
  // The result is the predicate's value, so a wait whose prunings have already ended returns true
  // even if a stop was requested. The mutex is released only inside the wait, so whoever reads a
  // raised waiter count knows that the waiter has got there.
  const bool idle = pruning().idle.wait(l, stop, [] { return pruning().running == 0; });
  --pruning().waiters;
  return idle;
}

std::size_t cache_pruning_waiters() {
  std::lock_guard l(pruning().m);
  return pruning().waiters;
}

FolderValue& log_dir_value() {
  static FolderValue v;
  return v;
}
FolderValue& tools_dir_value() {
  static FolderValue v;
  return v;
}
FolderValue& ocr_dir_value() {
  static FolderValue v;
  return v;
}
FolderValue& metin_dir_value() {
  static FolderValue v;
  return v;
}

}  // namespace zelvo
