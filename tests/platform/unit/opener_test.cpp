// The GIO opener on a desktop that has no file manager and no program for a
// file type, as many Linux desktops are: the failures read in Turkish, and
// GLib's own words go to the detail log only.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/detail_log.h"
#include "platform/opener.h"

namespace zelvo::platform {
namespace {

namespace fs = std::filesystem;

std::mutex details_mutex;
std::vector<std::string> details;
void keep_detail(std::string_view tag, std::string_view detail) {
  std::lock_guard l(details_mutex);
  details.push_back(std::string(tag) + ": " + std::string(detail));
}

TEST(GioOpener, WithoutAFileManagerOrAProgramTheFailuresReadInTurkish) {
  // No desktop entries and no MIME handlers anywhere GIO looks, and a session
  // bus on which no file manager answers.
  const fs::path home = fs::temp_directory_path() / ("zelvo-opener-" + std::to_string(::getpid()));
  fs::create_directories(home / "data");
  fs::create_directories(home / "config");
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (home / "config").c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "none", 1);
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  set_detail_log(keep_detail);
  {
    const fs::path file = home / "Cevap.pdf";
    std::ofstream(file) << "%PDF-1.4\n";
    auto opener = make_gio_opener();
    struct Case {
      const char* what;
      Result<void> got;
      std::string text;
    };
    const Case cases[] = {
        {"reveal", opener->reveal(file),
         "Klasör açılamadı: bu bilgisayarda klasörleri gösteren bir dosya yöneticisi bulunamadı."},
        {"open", opener->open_path(file), "bu dosya türünü açacak bir program bulunamadı"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_FALSE(c.got);
      EXPECT_EQ(c.got.error(), c.text);
    }
    std::lock_guard l(details_mutex);
    std::string all;
    for (const auto& d : details) {
      EXPECT_TRUE(d.starts_with("opener: ")) << d;
      all += d + "\n";
    }
    // GLib's words: the file manager nobody provides, and the missing program
    // for the folder and for the file.
    ASSERT_EQ(details.size(), 3u) << all;
    EXPECT_NE(all.find("org.freedesktop.FileManager1"), std::string::npos) << all;
    EXPECT_EQ(std::count_if(details.begin(), details.end(),
                            [](const std::string& d) { return d.find("No application") != std::string::npos; }),
              2)
        << all;
  }
  set_detail_log(nullptr);
  g_test_dbus_down(bus);
  g_object_unref(bus);
  fs::remove_all(home);
}

}  // namespace
}  // namespace zelvo::platform
