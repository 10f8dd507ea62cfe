// The window-state file: saved per label, denied labels never kept, bad files ignored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/fs.h"
#include "base/json.h"
#include "platform/window_state.h"

namespace zelvo::platform {
namespace {

// Window states are written to a JSON file in a fresh temporary directory and read back, both
// through the store and as raw JSON. The raw view matters because load alone cannot tell a denied
// label that was left out of the file from one that is merely hidden. Each test builds its own
// store on the fixture's path, with the denied labels as second argument. This helper sets only
// the size and leaves the rest at its defaults.
WindowState sized(int w, int h) {
  WindowState s;
  s.width = w;
  s.height = h;
  return s;
}

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/zelvo-ws-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // SetUp does not create "sub", so the first save also shows that the store makes missing
    // directories.
    file_ = dir_ / "sub" / ".window-state.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  Json read_back() const {
    std::ifstream in(file_);
    return Json::parse(in);
  }
  std::filesystem::path dir_, file_;
};

TEST_F(WindowStateTest, SavesAndRestoresEveryKindOfState) {
  WindowStateStore store(file_, {"edevlet"});
  EXPECT_FALSE(store.load("main"));
  WindowState main{.width = 900, .height = 650, .x = 40, .y = 30, .maximized = true, .fullscreen = false, .visible = true, .decorated = false};
  WindowState wayland;
  wayland.width = 800;
  wayland.height = 600;
  ASSERT_TRUE(store.save({{"main", main}, {"other", wayland}, {"edevlet", main}}));
  EXPECT_EQ(store.load("main"), main);
  EXPECT_EQ(store.load("other"), wayland);
  // A state saved without a position must come back without one, not as 0.
  EXPECT_FALSE(store.load("other")->x);
  const Json j = read_back();
  EXPECT_TRUE(j.contains("main"));
  EXPECT_FALSE(j.contains("edevlet"));
  EXPECT_EQ(j["main"]["decorated"], false);
}

TEST_F(WindowStateTest, DeniedLabelIsNeitherRestoredNorKept) {
  // The denied entry is put into the file directly, as the store itself would not write it. Saving
  // main must then also remove it, not just avoid adding it.
  ASSERT_TRUE(write_file_atomic(file_, R"({"edevlet":{"width":500,"height":400},"main":{"width":1000,"height":700}})",
                                WriteOptions{.create_parents = true}));
  WindowStateStore store(file_, {"edevlet"});
  EXPECT_FALSE(store.load("edevlet"));
  ASSERT_TRUE(store.save({{"main", sized(1100, 800)}}));
  const Json j = read_back();
  EXPECT_FALSE(j.contains("edevlet"));
  EXPECT_EQ(j["main"]["width"], 1100);
}

TEST_F(WindowStateTest, UnreadableEntriesCountAsNoState) {
  WindowStateStore store(file_, {});
  // In order: no JSON, an array instead of an object, a width given as text, a width of zero, and
  // a width far too large. None may yield a partly filled state.
  for (const char* text : {"not json", "[]", R"({"main":{"width":"900","height":600}})", R"({"main":{"width":0,"height":600}})",
                           R"({"main":{"width":99999999,"height":600}})"}) {
    ASSERT_TRUE(write_file_atomic(file_, text, WriteOptions{.create_parents = true}));
    EXPECT_FALSE(store.load("main")) << text;
  }
  // A broken file is replaced by a good one on the next save.
  ASSERT_TRUE(store.save({{"main", sized(900, 600)}}));
  EXPECT_EQ(store.load("main")->width, 900);
}

}  // namespace
}  // namespace zelvo::platform
