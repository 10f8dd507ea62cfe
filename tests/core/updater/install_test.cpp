// Installing a release archive into a versions/current layout, and refusing
// archives that would reach outside their folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include "core/updater/kit.h"
#include "updater/install.h"
#include "updater/updater.h"

namespace zelvo::updater {
namespace {

namespace fs = std::filesystem;
using testing::slurp;

class Install : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    prefix_ = root() / "opt/vadri-zelvo";
    program_ = testing::make_installation(prefix_, "1.0.0");
    testing::put(root() / "outside/secret", "keep");
  }
  InstallLayout layout() {
    auto l = find_install_layout(program_);
    EXPECT_TRUE(l) << (l ? "" : l.error());
    return l ? *l : InstallLayout{};
  }
  std::string archive(const Json& entries) {
    const fs::path file = root() / "release.tar.gz";
    testing::make_tarball(file, entries);
    return slurp(file);
  }
  fs::path prefix_, program_;
};

TEST_F(Install, LayoutIsFoundFromTheProgramOrThroughCurrent) {
  for (const fs::path& start : {program_, prefix_ / "current/bin/vadri-zelvo"}) {
    auto l = find_install_layout(start);
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(l->prefix, fs::canonical(prefix_));
    EXPECT_EQ(l->running_folder, fs::canonical(prefix_ / "versions/1.0.0"));
    EXPECT_EQ(l->program, fs::path("bin/vadri-zelvo"));
  }
}

TEST_F(Install, ProgramsOutsideTheLayoutAreNotInstalled) {
  // A build tree, a versions folder without `current`, and `current` as a real folder.
  testing::put(root() / "build/app/vadri-zelvo", "x");
  testing::put(root() / "b/versions/1.0.0/vadri-zelvo", "x");
  testing::put(root() / "c/versions/1.0.0/vadri-zelvo", "x");
  fs::create_directories(root() / "c/current");
  for (const fs::path& p : {root() / "build/app/vadri-zelvo", root() / "b/versions/1.0.0/vadri-zelvo",
                            root() / "c/versions/1.0.0/vadri-zelvo", root() / "missing"}) {
    auto l = find_install_layout(p);
    ASSERT_FALSE(l) << p;
  }
  EXPECT_NE(find_install_layout(root() / "build/app/vadri-zelvo").error().find("is not installed in a versions/current layout"),
            std::string::npos);
}

TEST_F(Install, ReleaseBecomesCurrentBesideTheRunningVersion) {
  auto installed = install_archive(layout(), "1.1.0", archive(testing::good_release_entries("1.1.0")));
  ASSERT_TRUE(installed) << installed.error();
  const fs::path folder = fs::canonical(prefix_) / "versions/1.1.0";
  EXPECT_EQ(installed->folder, folder);
  EXPECT_EQ(installed->program, folder / "bin/vadri-zelvo");
  EXPECT_EQ(fs::read_symlink(prefix_ / "current"), fs::path("versions/1.1.0"));
  EXPECT_EQ(slurp(prefix_ / "current/share/zelvo/latest"), "1.1.0");
  EXPECT_EQ(installed->previous_link, "versions/1.0.0");
  // The running version stays; no staging folder or temporary link is left.
  EXPECT_EQ(slurp(prefix_ / "versions/1.0.0/share/zelvo/VERSION"), "1.0.0");
  EXPECT_EQ(testing::names_in(prefix_ / "versions"), (std::vector<std::string>{"1.0.0", "1.1.0"}));
  EXPECT_EQ(testing::names_in(prefix_), (std::vector<std::string>{"current", "versions"}));
  // The new program is the archive's and runs.
  EXPECT_EQ(testing::run_ok({(prefix_ / "current/bin/vadri-zelvo").string()}), "1.1.0\n");

  // Undoing (the new program could not start) restores the earlier state.
  undo_install(*installed);
  EXPECT_EQ(fs::read_symlink(prefix_ / "current"), fs::path("versions/1.0.0"));
  EXPECT_EQ(testing::names_in(prefix_ / "versions"), (std::vector<std::string>{"1.0.0"}));
}

TEST_F(Install, LeftoverFolderOfTheSameVersionIsReplaced) {
  testing::put(prefix_ / "versions/1.1.0/stale", "old");
  auto installed = install_archive(layout(), "1.1.0", archive(testing::good_release_entries("1.1.0")));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(fs::exists(prefix_ / "versions/1.1.0/stale"));
  EXPECT_TRUE(fs::exists(prefix_ / "versions/1.1.0/bin/vadri-zelvo"));
}

TEST_F(Install, UnsafeOrIncompleteArchivesChangeNothing) {
  Json program = {{"name", "bin/vadri-zelvo"}, {"data", "#!/bin/sh\n"}, {"mode", 0755}};
  struct Case {
    const char* what;
    Json entries;
    std::string version = "1.1.0";
    const char* reason;
  };
  const std::string outside = (root() / "outside").string();
  const Case cases[] = {
      {"dot-dot name", Json::array({program, {{"name", "../x"}, {"data", "evil"}}}), "1.1.0", "leaves its folder: ../x"},
      {"inner dot-dot", Json::array({program, {{"name", "bin/../../x"}, {"data", "evil"}}}), "1.1.0", "leaves its folder"},
      {"absolute name", Json::array({program, {{"name", outside + "/planted"}, {"data", "evil"}}}), "1.1.0",
       "an absolute name"},
      {"absolute link", Json::array({program, {{"name", "lib"}, {"type", "symlink"}, {"target", outside}}}), "1.1.0",
       "a link that leaves its folder: lib"},
      {"relative link out", Json::array({program, {{"name", "bin/up"}, {"type", "symlink"}, {"target", "../../../.."}}}),
       "1.1.0", "a link that leaves its folder: bin/up"},
      {"dangling link out", Json::array({program, {{"name", "d"}, {"type", "symlink"}, {"target", "../../../../../../tmp/yok"}}}),
       "1.1.0", "a link that leaves its folder: d"},
      {"link out and back in through the staging name",
       Json::array({program, {{"name", "back"}, {"type", "symlink"}, {"target", "../tree/bin/vadri-zelvo"}}}), "1.1.0",
       "a link that leaves its folder: back"},
      {"dangling link inside", Json::array({program, {{"name", "none"}, {"type", "symlink"}, {"target", "bin/yok"}}}),
       "1.1.0", "a link to nothing: none"},
      {"link then write through it",
       Json::array({program,
                    {{"name", "lib"}, {"type", "symlink"}, {"target", outside}},
                    {{"name", "lib/secret"}, {"data", "overwritten"}}}),
       "1.1.0", "cannot be unpacked"},
      {"hard link out", Json::array({program, {{"name", "h"}, {"type", "hardlink"}, {"target", outside + "/secret"}}}),
       "1.1.0", "cannot be unpacked"},
      {"fifo", Json::array({program, {{"name", "pipe"}, {"type", "fifo"}}}), "1.1.0", "a special file: pipe"},
      {"no program", Json::array({{{"name", "share/readme"}, {"data", "x"}}}), "1.1.0", "holds no program bin/vadri-zelvo"},
      {"program not executable", Json::array({{{"name", "bin/vadri-zelvo"}, {"data", "x"}}}), "1.1.0", "holds no program"},
      {"version as a path", Json::array({program}), "../1.1.0", "cannot name a folder"},
      {"running version", Json::array({program}), "1.0.0", "is the running version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = archive(c.entries);
    const auto with_archive = testing::snapshot(root());
    auto r = install_archive(layout(), c.version, bytes);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
    EXPECT_EQ(testing::snapshot(root()), with_archive);
    EXPECT_EQ(slurp(root() / "outside/secret"), "keep");
  }
  EXPECT_EQ(testing::names_in(prefix_ / "versions"), (std::vector<std::string>{"1.0.0"}));
  EXPECT_EQ(fs::read_symlink(prefix_ / "current"), fs::path("versions/1.0.0"));
}

TEST_F(Install, NotAnArchiveIsRefused) {
  auto r = install_archive(layout(), "1.1.0", "this is not gzip");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("the update archive cannot be read: ")) << r.error();
  EXPECT_EQ(testing::names_in(prefix_ / "versions"), (std::vector<std::string>{"1.0.0"}));
}

// The restart replaces the process with the new program and hands it our arguments.
TEST(Restart, ExecHandsTheArgumentsToTheNewProgram) {
  std::string expected;
  {
    const std::string cmdline = slurp("/proc/self/cmdline");
    std::size_t start = cmdline.find('\0') + 1;
    while (start < cmdline.size()) {
      const std::size_t end = cmdline.find('\0', start);
      expected += (expected.empty() ? "" : " ") + cmdline.substr(start, end - start);
      start = end + 1;
    }
    expected += "\n";
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    (void)exec_program("/bin/echo");
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out, expected);
  // A program that cannot be started is reported, and this process goes on.
  auto r = exec_program("/nonexistent/vadri-zelvo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

}  // namespace
}  // namespace zelvo::updater
