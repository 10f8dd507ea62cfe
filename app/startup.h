// Process entry preparation, the start-up hook and the pruning of the text caches.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "commands/command.h"

namespace zelvo::app {

// Cache folders older than this are removed at start-up (30 days).
inline constexpr std::chrono::seconds cache_max_age{2'592'000};

// Standard streams reopened on /dev/null when closed, SIGPIPE ignored. The
// main thread's name (the process's name) stays as it is.
void prepare_process();

// The steps that other parts of the application contribute to start-up.
struct StartupHooks {
  // Installs the fatal-error hook; called once, right after log_dir is set.
  std::function<void()> install_panic_hook;
  // Starts the one-time legacy clean-up (it runs on a detached thread of its own).
  std::function<void(std::shared_ptr<commands::AppHandle>)> start_legacy_cleanup;
};

// The hooks of this build.
StartupHooks default_startup_hooks();

// Runs once on the main thread after the window `main` exists, before it shows. Never fails.
void setup_hook(const std::shared_ptr<commands::AppHandle>& app, const StartupHooks& hooks);

enum class PruneKind {
  metin,  // every entry is considered
  ocr,    // only entries that are folders (links followed); cached text files stay
};

// Removes the entries of `dir` modified strictly before now − cache_max_age:
// folders with everything in them, symbolic links themselves; plain files stay.
// Every failure is ignored.
void prune_cache_folder(const std::filesystem::path& dir, PruneKind kind, std::chrono::system_clock::time_point now);

// Removes the temporaries of whole-file writes whose writer died (see
// remove_dead_write_temps) from every folder the application writes whole
// files into: its data folders and caches, the chats, settings, firm profile
// and rules folders, the AI-client and agent configuration folders under
// `home` and the downloads folder (the default output folder). Never fails.
void remove_write_leftovers(const std::optional<std::filesystem::path>& support,
                            const std::optional<std::filesystem::path>& home,
                            const std::optional<std::filesystem::path>& documents);

// The start-up hook's sweep: the chats' temporaries at once, then on a thread
// of its own the pruning of the text caches (metin_dir, ocr_dir, as set; see
// wait_for_cache_pruning) and the dead writers' temporaries of
// remove_write_leftovers. Never fails.
void start_startup_sweep(const std::optional<std::filesystem::path>& support,
                         const std::optional<std::filesystem::path>& home,
                         const std::optional<std::filesystem::path>& documents);

}  // namespace zelvo::app
