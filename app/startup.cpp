#include "startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "agents/environment.h"
#include "base/clock.h"
#include "base/detail_log.h"
#include "base/folders.h"
#include "base/fs.h"
#include "base/json.h"
#include "chats/saved.h"
#include "clients/clients.h"
#include "diag/log.h"
#include "rules/firm.h"
#include "rules/rules.h"

namespace zelvo::app {

using commands::AppHandle;

namespace fs = std::filesystem;

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  // The main thread keeps its name: on Linux it is the process's own name,
  // which ps, top and the system monitors show.
}

namespace {

// An expired entry is first renamed out of the readers' way, then removed: an
// exit in the middle of the removal must not leave a half-emptied entry that
// its fresh modification time would keep for another month.
constexpr std::string_view kPrunePrefix = ".zelvo.prune-";

bool is_prune_leftover(const fs::path& entry) { return entry.filename().string().starts_with(kPrunePrefix); }

void remove_expired_folder(const fs::path& entry) {
  const fs::path doomed = entry.parent_path() / (std::string(kPrunePrefix) + entry.filename().string());
  std::error_code ec;
  fs::rename(entry, doomed, ec);
  fs::remove_all(ec ? entry : doomed, ec);
}

}  // namespace

void prune_cache_folder(const fs::path& dir, PruneKind kind, std::chrono::system_clock::time_point now) {
  const auto cutoff = now - cache_max_age;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path entry = it->path();
    if (is_prune_leftover(entry)) {
      // A folder an earlier prune was removing when the application ended.
      std::error_code rm_ec;
      fs::remove_all(entry, rm_ec);
      continue;
    }
    if (kind == PruneKind::ocr) {
      std::error_code type_ec;
      if (!fs::is_directory(entry, type_ec)) continue;  // follows links
    }
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) continue;
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (!(mtime < cutoff)) {
      // A kept entry: the temporaries a killed writer left in it go.
      if (S_ISDIR(st.st_mode)) remove_dead_write_temps(entry);
      continue;
    }
    std::error_code rm_ec;
    if (S_ISDIR(st.st_mode)) {
      remove_expired_folder(entry);
    } else if (S_ISLNK(st.st_mode)) {
      fs::remove(entry, rm_ec);  // the link itself, never its target
    }
    // A plain file directly in the folder is not a cache entry of this kind: it stays.
  }
}

namespace {

// The folders the application writes whole files into.
std::vector<fs::path> whole_file_folders(const std::optional<fs::path>& support, const std::optional<fs::path>& home,
                                         const std::optional<fs::path>& documents) {
  std::vector<fs::path> folders;
  if (support) {
    folders.push_back(*support);
    folders.push_back(*support / "metin");
    folders.push_back(*support / "ocr");
    folders.push_back(*support / "agent-workspace" / ".cursor");
    folders.push_back(*support / "agent-workspace" / ".claude");
    if (auto chats = chats::chats_folder()) folders.push_back(*chats);
  }
  if (auto config = config_dir()) folders.push_back(*config);
  if (documents) {
    const fs::path office = rules::office_profile_path(*documents).parent_path();
    folders.push_back(office);
    folders.push_back(office / ".yedek");
    const fs::path rules_folder = rules::rules_dir(*documents);
    folders.push_back(rules_folder);
    folders.push_back(rules_folder / ".yedek");
  }
  if (home) {
    for (const clients::ClientKind kind : clients::client_list)
      if (auto path = clients::client_config_path(kind, *home)) folders.push_back(path->parent_path());
    folders.push_back(agents::cursor_permissions_path(*home).parent_path());
    folders.push_back(agents::antigravity_permissions_path(*home).parent_path());
  }
  if (auto downloads = user_download_dir()) folders.push_back(*downloads);
  return folders;
}

void remove_chat_temps_now(const std::optional<fs::path>& support) {
  if (!support) return;
  if (auto chats = chats::chats_folder()) chats::remove_chat_temps(*chats);
}

}  // namespace

void remove_write_leftovers(const std::optional<fs::path>& support, const std::optional<fs::path>& home,
                            const std::optional<fs::path>& documents) {
  remove_chat_temps_now(support);
  for (const fs::path& folder : whole_file_folders(support, home, documents)) remove_dead_write_temps(folder);
}

void start_startup_sweep(const std::optional<fs::path>& support, const std::optional<fs::path>& home,
                         const std::optional<fs::path>& documents) {
  // A chat's temporary is "<id>.json.tmp" whoever writes it: it goes before
  // the page can save a chat.
  remove_chat_temps_now(support);
  auto folders = whole_file_folders(support, home, documents);
  auto metin = metin_dir();
  auto ocr = ocr_dir();
  const auto now = clock().now();
  auto sweep = std::make_shared<std::function<void()>>([folders = std::move(folders), metin = std::move(metin),
                                                         ocr = std::move(ocr), now] {
    if (metin) prune_cache_folder(*metin, PruneKind::metin, now);
    if (ocr) prune_cache_folder(*ocr, PruneKind::ocr, now);
    end_cache_pruning();
    // Only the temporaries of writers that are gone: this process's own stay.
    for (const fs::path& folder : folders) remove_dead_write_temps(folder);
  });
  begin_cache_pruning();
  try {
    std::thread([sweep] {
      pthread_setname_np(pthread_self(), "startup_sweep");
      (*sweep)();
    }).detach();
  } catch (const std::system_error&) {
    (*sweep)();  // no thread: the sweep runs here
  }
}

void setup_hook(const std::shared_ptr<AppHandle>& app, const StartupHooks& hooks) {
  // 1. The log folder, then the fatal-error hook in front of the default handling.
  if (auto logs = app_log_dir()) {
    if (log_dir_value().set(*logs) && hooks.install_panic_hook) hooks.install_panic_hook();
    // The JSON library's own English detail of a refused text, kept out of the
    // sentences a user reads, goes to the log.
    set_json_detail_log([](std::string_view detail) { diag::write_log_line("json", detail); });
    // So do libcurl's and GLib's descriptions of a failed transfer or desktop request.
    set_detail_log([](std::string_view tag, std::string_view detail) { diag::write_log_line(tag, detail); });
  }
  // 2. The data folders.
  if (auto support = app_support_dir()) {
    tools_dir_value().set(*support / "tools");
    ocr_dir_value().set(*support / "ocr");
    metin_dir_value().set(*support / "metin");
  }
  // 2b. The pruning of the two text caches and the temporary files of
  // whole-file writes that a killed process left, off the main thread.
  start_startup_sweep(app_support_dir(), home_dir(), user_documents_dir());
  // 3. The one-time legacy clean-up, on a thread of its own.
  if (hooks.start_legacy_cleanup) hooks.start_legacy_cleanup(app);
  // 4. First launch: no saved window state yet, so open the main window maximized.
  bool saved_state = false;
  if (auto config = config_dir()) {
    struct stat st {};
    saved_state = ::stat((*config / ".window-state.json").c_str(), &st) == 0;
  }
  if (!saved_state) {
    if (auto main = app->window("main")) (void)main->maximize();
  }
}

}  // namespace zelvo::app
