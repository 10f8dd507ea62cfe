// The per-user installation of this build: its layout, its desktop entry and
// metainfo as desktop-file-validate and appstreamcli judge them, the icons,
// the entry started by gio under Xvfb, and the uninstall, which leaves the
// home as it was but for the application's own data.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include "fakes/test_env.h"
#include "installation.h"
#include "platform/window/desktop.h"
#include "platform/window/fake_secret_service.h"

namespace zelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool is_program(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

TEST(UserInstallation, LaysOutTheUpdatersLayoutAndTheUninstallTakesAllOfIt) {
  struct Case {
    const char* what;
    const char* home;
    std::optional<std::string> data_home;  // XDG_DATA_HOME beside the home, or unset
  };
  const Case cases[] = {
      {"a home whose name needs quoting in Exec, XDG_DATA_HOME unset", "Ayşe Yılmaz", std::nullopt},
      {"XDG_DATA_HOME outside the home", "ayse", "veri"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempUserHome h(c.home, c.data_home);
    const auto before = tree_of(h.top());
    ASSERT_NO_FATAL_FAILURE(install_build(h));

    // The version folder holds the program and its PDF helper side by side;
    // `current` and the launcher lead to it.
    const fs::path folder = h.version_folder(build_version());
    EXPECT_TRUE(is_program(folder / "bin/vadri-zelvo"));
    EXPECT_TRUE(is_program(folder / "bin/zelvo-pdf-text"));
    EXPECT_EQ(fs::read_symlink(h.root() / "current"), fs::path("versions") / build_version());
    EXPECT_EQ(fs::canonical(h.launcher()), fs::canonical(folder / "bin/vadri-zelvo"));

    // The entry, named by the bundle identifier, starts the program through `current`.
    ASSERT_TRUE(fs::exists(h.entry())) << h.entry();
    const auto keys = entry_keys(h.entry());
    const std::string program = (h.root() / "current/bin/vadri-zelvo").string();
    const bool quoted = program.find(' ') != std::string::npos;
    EXPECT_EQ(keys.at("Exec"), quoted ? "\"" + program + "\"" : program);
    EXPECT_EQ(keys.at("Name"), "Vadri Zelvo");
    EXPECT_EQ(keys.at("Categories"), "Office;X-Law;");
    EXPECT_EQ(keys.at("Icon"), bundle_id());
    EXPECT_FALSE(keys.at("Comment").empty());
    const Ran entry_check = run_program({"desktop-file-validate", h.entry().string()});
    EXPECT_TRUE(entry_check.ok() && entry_check.out.empty() && entry_check.err.empty()) << entry_check.shown();
    const fs::path metainfo = h.data() / "metainfo" / (bundle_id() + ".metainfo.xml");
    const Ran metainfo_check = run_program({"appstreamcli", "validate", "--no-net", metainfo.string()});
    EXPECT_TRUE(metainfo_check.ok()) << metainfo_check.shown();

    // The icons at their sizes in the hicolor theme.
    const struct {
      const char* folder;
      std::uint32_t size;
    } icons[] = {{"32x32", 32}, {"128x128", 128}, {"128x128@2", 256}};
    for (const auto& icon : icons) {
      const auto pixels = png_as_icon(h.data() / "icons/hicolor" / icon.folder / "apps" / (bundle_id() + ".png"));
      ASSERT_GE(pixels.size(), 2u) << icon.folder;
      EXPECT_EQ(pixels[0], icon.size) << icon.folder;
      EXPECT_EQ(pixels[1], icon.size) << icon.folder;
    }
    EXPECT_TRUE(fs::exists(h.data() / "icons/hicolor/scalable/apps" / (bundle_id() + ".svg")));

    // The updater adds a version and switches to it; installing the build
    // again makes its version current once more.
    const fs::path added = h.version_folder("99.0.0") / "bin/vadri-zelvo";
    put(added, "#!/bin/sh\n");
    fs::permissions(added, fs::perms::owner_all);
    fs::remove(h.root() / "current");
    fs::create_directory_symlink("versions/99.0.0", h.root() / "current");
    ASSERT_NO_FATAL_FAILURE(install_build(h));
    EXPECT_EQ(fs::read_symlink(h.root() / "current"), fs::path("versions") / build_version());
    EXPECT_TRUE(fs::exists(added));

    // The uninstall takes every version, the launcher, the entry, the icons,
    // the metainfo and the folders the installation made.
    ASSERT_NO_FATAL_FAILURE(uninstall());
    EXPECT_EQ(tree_of(h.top()), before);
  }
}

TEST(UserInstallation, EntryStartsTheWindowWithTheEntrysClassAndTheIcon) {
  std::string why;
  auto desktop = Desktop::start(why);
  ASSERT_TRUE(desktop) << why;
  // A session bus of its own and settings in memory: nothing but the
  // application writes into the home.
  auto bus = PrivateBus::start(why);
  ASSERT_TRUE(bus) << why;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  TempUserHome h("Ayşe Yılmaz");
  const auto before = tree_of(h.top());
  ASSERT_NO_FATAL_FAILURE(install_build(h));

  ASSERT_EQ(run_detached({"gio", "launch", h.entry().string()}), 0);
  const auto window = wait_for_window(std::nullopt, 60s);
  ASSERT_TRUE(window) << "no window appeared";
  const auto pid = window_pid(*window);
  ASSERT_TRUE(pid);
  // The installed program through `current`, not the build's.
  EXPECT_EQ(process_program(*pid), fs::canonical(h.version_folder(build_version()) / "bin/vadri-zelvo"));
  // The window is the entry's, by the class the entry names.
  EXPECT_EQ(window_class(*window).second, entry_keys(h.entry()).at("StartupWMClass"));
  // Its icon is the 32 x 32 mark of the installed icons.
  const auto icon = window_icon(*window);
  const auto mark = png_as_icon(h.data() / "icons/hicolor/32x32/apps" / (bundle_id() + ".png"));
  ASSERT_EQ(mark.size(), 2u + 32u * 32u);
  EXPECT_EQ(icon, mark);
  end_process(*pid);
  EXPECT_FALSE(process_running(*pid));

  ASSERT_NO_FATAL_FAILURE(uninstall());
  // What is left beyond the home as it was: the application's data, cache and
  // state folders (and the folders that hold them), which the uninstall keeps.
  auto after = tree_of(h.top());
  const auto kept = h.application_folders();
  ASSERT_TRUE(fs::is_directory(kept.front())) << "the application wrote no data";
  std::erase_if(after, [&](const auto& item) {
    const fs::path path = h.top() / item.first;
    return std::any_of(kept.begin(), kept.end(), [&](const fs::path& folder) {
      const auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
      // Inside a kept folder, or a folder on the way to one that was not there before.
      return f == folder.end() || (p == path.end() && !before.contains(item.first));
    });
  });
  EXPECT_EQ(after, before);
  ::unsetenv("GSETTINGS_BACKEND");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace zelvo::testing
