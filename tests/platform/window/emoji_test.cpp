// The page's emoji in the real window: the privacy note of the chat screen
// begins with a lock, which the colour emoji font draws in colour. A glyph
// that no font has is drawn as an empty box in the text's own grey, with no
// coloured pixel in it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include "base/process.h"
#include "desktop.h"
#include "fakes/fake_vendor.h"
#include "fakes/test_env.h"

namespace zelvo::testing {
namespace {

using namespace std::chrono_literals;

// The box of the privacy note's first character in the viewport, scrolled into
// the middle of the view, with the character itself.
const char* lock_box_js = R"JS(
  const note = document.querySelector(".chat-composer ~ .chat-privacy");
  if (!note || document.fonts.status !== "loaded") return null;
  note.scrollIntoView({ block: "center" });
  const range = document.createRange();
  range.setStart(note.firstChild, 0);
  range.setEnd(note.firstChild, 2);
  const r = range.getBoundingClientRect();
  return { glyph: note.firstChild.data.slice(0, 2), x: Math.floor(r.left), y: Math.floor(r.top),
           w: Math.ceil(r.width), h: Math.ceil(r.height), dpr: window.devicePixelRatio };
)JS";

struct Pixels {
  int total = 0;
  int coloured = 0;  // one channel well apart from another, as no grey is
};

// The pixels of the picture's area, read back by ImageMagick as text.
std::optional<Pixels> count_pixels(const std::filesystem::path& png, int x, int y, int w, int h, std::string& why) {
  ProcessOptions options;
  options.argv = {"convert", png.string(), "-crop", fmt::format("{}x{}+{}+{}", w, h, x, y), "+repage", "-depth", "8", "txt:-"};
  auto out = run_and_capture(options, {}, 30s);
  if (!out || !out->status.success()) {
    why = out ? out->err : out.error();
    return std::nullopt;
  }
  Pixels p;
  std::istringstream lines(out->out);
  for (std::string line; std::getline(lines, line);) {
    int px = 0, py = 0, r = 0, g = 0, b = 0;
    // "12,3: (255,193,7)  #FFC107  srgb(255,193,7)"; the header line starts with "#".
    if (std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &px, &py, &r, &g, &b) != 5) continue;
    ++p.total;
    if (std::max({r, g, b}) - std::min({r, g, b}) > 80) ++p.coloured;
  }
  return p;
}

TEST(EmojiWindow, TheLockOfThePrivacyNoteIsDrawnInColour) {
  std::string why;
  auto desktop = Desktop::start(why);
  if (!desktop) GTEST_SKIP() << "no X display for the window tests: " << why;
  if (!find_program("import") || !find_program("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  FakeVendorService vendor;
  ::setenv("ZELVO_BASE_URL", vendor.base_url().c_str(), 1);
  write_ready_settings(*desktop);
  {
    WebDriver driver(test_app());
    driver.wait_ready();
    seed_ready_keychain(driver, vendor.desktop_key);
    Json box;
    ASSERT_TRUE(eventually([&] {
      driver.run_sync(R"JS(
        const b = document.querySelector('[data-nav="chat"]');
        if (b && !b.classList.contains("nav-current")) b.click();
      )JS");
      box = driver.run_sync(lock_box_js);
      return box.is_object();
    }, 15s, 50ms)) << "the chat screen never showed";
    ASSERT_EQ(box["glyph"], "🔒") << dump_json(box);
    ASSERT_EQ(box["dpr"], 1) << dump_json(box);

    // The window's content is the page's viewport, pixel for pixel.
    const auto png = output_dir() / "emoji-lock.png";
    ASSERT_TRUE(desktop->screenshot(png, "Vadri Zelvo")) << "no picture of the window";
    auto pixels = count_pixels(png, box["x"], box["y"], box["w"], box["h"], why);
    ASSERT_TRUE(pixels) << why;
    EXPECT_GE(pixels->total, 50) << dump_json(box);
    // Noto Color Emoji's lock is golden over much of its box.
    EXPECT_GE(pixels->coloured, pixels->total / 10) << pixels->coloured << " of " << pixels->total << " in " << dump_json(box);
    EXPECT_NO_THROW(driver.end());
  }
  ::unsetenv("ZELVO_BASE_URL");
}

}  // namespace
}  // namespace zelvo::testing
