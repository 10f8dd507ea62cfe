// Start-up: folder values from the environment, cache pruning and the start-up hook.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/folders.h"
#include "base/fs.h"
#include "fakes/test_env.h"
#include "harness/harness.h"
#include "startup.h"

namespace zelvo::app {

using commands::AppHandle;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private home folder, and the process-wide folder values forgotten.
class Env : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    root_ = root();
    for (FolderValue* f : {&log_dir_value(), &tools_dir_value(), &ocr_dir_value(), &metin_dir_value()})
      f->reset_for_testing();
  }
  fs::path root_;
};

using Folders = Env;

TEST_F(Folders, XdgVariablesCountOnlyWhenAbsolute) {
  const std::string id(bundle_id());
  EXPECT_EQ(app_support_dir(), root_ / "home/.local/share" / id);
  EXPECT_EQ(app_log_dir(), root_ / "home/.local/state" / id);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(app_support_dir(), root_ / "data" / id);
  EXPECT_EQ(config_dir(), root_ / "data" / id);
  EXPECT_EQ(app_log_dir(), root_ / "home/.local/state" / id);
}

TEST_F(Folders, RelativeHomeFallsBackToThePasswdEntry) {
  ::setenv("HOME", "not/absolute", 1);
  auto home = home_dir();
  ASSERT_TRUE(home);  // the test user has a passwd entry
  EXPECT_TRUE(home->is_absolute());
  ::unsetenv("HOME");
  EXPECT_EQ(home_dir(), home);
}

TEST_F(Folders, UserDirsFileWithHomeExpandedElseTheDefaults) {
  const fs::path home = root_ / "home";
  EXPECT_EQ(user_documents_dir(), home / "Documents");
  EXPECT_EQ(user_download_dir(), home / "Downloads");
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config/user-dirs.dirs") << "# comment\n"
                                                   "XDG_DOCUMENTS_DIR=\"$HOME/Belgeler\"\n"
                                                   "XDG_DOWNLOAD_DIR=\"/srv/İndirilenler\"\n"
                                                   "XDG_MUSIC_DIR=\"$HOME\"\n";
  EXPECT_EQ(user_documents_dir(), home / "Belgeler");
  EXPECT_EQ(user_download_dir(), fs::path("/srv/İndirilenler"));
  EXPECT_EQ(xdg_user_dir("MUSIC"), home);
  // Read on every call: a changed file is seen at once.
  std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=relative\n";
  EXPECT_EQ(user_documents_dir(), home / "Documents");
}

TEST_F(Folders, ValuesAreSetOnce) {
  EXPECT_TRUE(metin_dir_value().set("/a"));
  EXPECT_FALSE(metin_dir_value().set("/b"));
  EXPECT_EQ(metin_dir(), fs::path("/a"));
  EXPECT_EQ(ocr_dir(), std::nullopt);
}

void touch(const fs::path& p, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

using Pruning = Env;

TEST_F(Pruning, RemovesOldFoldersAndLinksButNoPlainFiles) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  const auto cutoff = now - cache_max_age;
  const fs::path metin = root_ / "metin";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere / "kept");
  std::ofstream(elsewhere / "kept/f.txt") << "x";

  struct Entry {
    std::string name;
    enum { folder, file, link } kind;
    std::chrono::system_clock::duration age;
    bool stays;
  };
  const std::vector<Entry> entries = {
      {"31-days", Entry::folder, 31 * 24h, false},
      {"29-days", Entry::folder, 29 * 24h, true},
      {"exactly-cutoff", Entry::folder, cache_max_age, true},
      {"just-past-cutoff", Entry::folder, cache_max_age + 1ns, false},
      {"old-file.txt", Entry::file, 400 * 24h, true},
      {"old-link", Entry::link, 40 * 24h, false},
      // Half removed by a prune that an exit cut short: fresh, yet it goes.
      {".zelvo.prune-half", Entry::folder, 1h, false},
  };
  fs::create_directories(metin);
  for (const Entry& e : entries) {
    const fs::path p = metin / e.name;
    if (e.kind == Entry::folder) {
      fs::create_directories(p / "inner");
      std::ofstream(p / "inner/page.txt") << "metin";
    } else if (e.kind == Entry::file) {
      std::ofstream(p) << "x";
    } else {
      fs::create_directory_symlink(elsewhere, p);
    }
    touch(p, now - e.age);
  }
  prune_cache_folder(metin, PruneKind::metin, now);
  for (const Entry& e : entries) {
    EXPECT_EQ(fs::exists(fs::symlink_status(metin / e.name)), e.stays) << e.name;
  }
  // An expired folder leaves nothing behind, not even under its removal name.
  EXPECT_FALSE(fs::exists(metin / ".zelvo.prune-31-days"));
  // The target of a removed link is untouched.
  EXPECT_TRUE(fs::exists(elsewhere / "kept/f.txt"));
  (void)cutoff;
}

TEST_F(Pruning, OcrKeepsCachedTextFilesBesidePageFolders) {
  const auto now = std::chrono::system_clock::now();
  const fs::path ocr = root_ / "ocr";
  fs::create_directories(ocr / "abc-pages");
  std::ofstream(ocr / "abc.txt") << "ocr text";
  touch(ocr / "abc-pages", now - 40 * 24h);
  touch(ocr / "abc.txt", now - 40 * 24h);
  prune_cache_folder(ocr, PruneKind::ocr, now);
  EXPECT_FALSE(fs::exists(ocr / "abc-pages"));
  EXPECT_TRUE(fs::exists(ocr / "abc.txt"));
}

TEST_F(Pruning, MissingFolderIsNotCreated) {
  prune_cache_folder(root_ / "nope", PruneKind::metin, std::chrono::system_clock::now());
  EXPECT_FALSE(fs::exists(root_ / "nope"));
}

using SetupHook = Env;

TEST_F(SetupHook, FixesFoldersPrunesAndMaximizesOnlyOnFirstLaunch) {
  testing::Harness h;
  int panic_hooks = 0;
  int cleanups = 0;
  StartupHooks hooks{[&] { ++panic_hooks; }, [&](std::shared_ptr<AppHandle>) { ++cleanups; }};
  const fs::path support = root_ / "home/.local/share" / std::string(bundle_id());
  fs::create_directories(support / "metin/old");
  touch(support / "metin/old", std::chrono::system_clock::now() - 31 * 24h);

  auto main = std::dynamic_pointer_cast<testing::FakeWindow>(h.app().window("main"));
  setup_hook(h.app_ref(), hooks);
  // The pruning runs on a thread of its own; users of the caches wait for it.
  wait_for_cache_pruning();
  EXPECT_EQ(log_dir(), root_ / "home/.local/state" / std::string(bundle_id()));
  EXPECT_EQ(tools_dir(), support / "tools");
  EXPECT_EQ(ocr_dir(), support / "ocr");
  EXPECT_EQ(metin_dir(), support / "metin");
  EXPECT_FALSE(fs::exists(support / "metin/old"));
  EXPECT_FALSE(fs::exists(support / "ocr"));  // nothing is created
  EXPECT_FALSE(fs::exists(*log_dir()));
  EXPECT_EQ(panic_hooks, 1);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(main->maximized, 1);

  // A later launch: the saved window state is restored instead; the log hook is not installed twice.
  std::ofstream(support / ".window-state.json") << "{}";
  setup_hook(h.app_ref(), hooks);
  EXPECT_EQ(main->maximized, 1);
  EXPECT_EQ(panic_hooks, 1);
}

// The sweep of the start-up hook: a chat's temporary is gone when it returns
// (the page may save a chat right after); a dead writer's temporary goes off
// the main thread, while this process's own one stays.
TEST_F(SetupHook, SweepTakesChatTempsAtOnceAndOnlyDeadWritersTempsLater) {
  const fs::path support = root_ / "home/.local/share" / std::string(bundle_id());
  fs::create_directories(support / "chats");
  std::ofstream(support / "chats/abc.json.tmp") << "{";
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const auto temp = [&](long pid) { return support / fmt::format("{}{}-0123456789ab", write_temp_prefix, pid); };
  std::ofstream(temp(child)) << "x";
  std::ofstream(temp(::getpid())) << "y";

  start_startup_sweep(support, root_ / "home", std::nullopt);
  EXPECT_FALSE(fs::exists(support / "chats/abc.json.tmp"));
  EXPECT_TRUE(testing::eventually([&] { return !fs::exists(temp(child)); }));
  EXPECT_TRUE(fs::exists(temp(::getpid())));
}

// The sweep's thread is detached: an application that quits while it runs
// destroys its statics under it. What the sweep signals outlives them, so the
// process ends cleanly however the two meet.
TEST_F(SetupHook, AQuitDuringTheSweepEndsTheProcessCleanly) {
  const fs::path support = root_ / "home/.local/share" / std::string(bundle_id());
  fs::create_directories(support / "metin");
  for (int i = 0; i < 300; ++i) std::ofstream(support / "metin" / fmt::format("eski-{}", i)) << "x";
  for (int i = 0; i < 300; ++i) fs::create_directories(support / "ocr" / fmt::format("eski-{}", i));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = ::fork();
    if (child == 0) {
      ocr_dir_value().reset_for_testing();
      metin_dir_value().reset_for_testing();
      metin_dir_value().set(support / "metin");
      ocr_dir_value().set(support / "ocr");
      start_startup_sweep(support, root_ / "home", std::nullopt);
      // Quit at once (static destructors run), a little later on odd rounds.
      if (round % 2) wait_for_cache_pruning();
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST_F(SetupHook, MissingWindowAndAnUnreadableCacheDoNotStopTheOtherSteps) {
  const fs::path support = root_ / "home/.local/share" / std::string(bundle_id());
  fs::create_directories(support);
  std::ofstream(support / "metin") << "a file where the cache folder should be";
  auto app = std::make_shared<testing::FakeApp>();
  app->remove_window("main");
  int cleanups = 0;
  StartupHooks hooks{nullptr, [&](std::shared_ptr<AppHandle>) { ++cleanups; }};
  setup_hook(app, hooks);
  EXPECT_EQ(cleanups, 1);
  EXPECT_TRUE(fs::is_regular_file(support / "metin"));
  EXPECT_EQ(metin_dir(), support / "metin");
}

TEST(ProcessEntry, ClosedStandardStreamsAreReopenedAndBrokenPipesIgnored) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child's one thread is its main thread: its name is the process's name.
    const auto name = [] { return read_file("/proc/self/comm").value_or("?"); };
    const std::string before = name();
    ::close(0);
    ::close(2);
    prepare_process();
    if (name() != before || name() == "main\n") ::_exit(2);
    struct stat st {};
    struct stat null_st {};
    ::stat("/dev/null", &null_st);
    bool ok = ::fstat(0, &st) == 0 && st.st_rdev == null_st.st_rdev && ::fstat(2, &st) == 0 && st.st_rdev == null_st.st_rdev;
    struct sigaction sa {};
    ::sigaction(SIGPIPE, nullptr, &sa);
    ok = ok && sa.sa_handler == SIG_IGN;
    // A write to a closed pipe now fails with EPIPE instead of ending the process.
    int fds[2];
    ok = ok && ::pipe(fds) == 0;
    ::close(fds[0]);
    ok = ok && ::write(fds[1], "x", 1) == -1 && errno == EPIPE;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (2: the process was renamed)";
}

}  // namespace
}  // namespace zelvo::app
