// Page images: TIFF pages to PNG (read back by ImageMagick), the page-image
// cache, shrinking PNGs for the model and the single-page view.
#include <gtest/gtest.h>

#include <random>

#include "base/folders.h"
#include "documents/cache.h"
#include "documents/page_images.h"
#include "fakes/test_env.h"
#include "images.h"

namespace zelvo::documents {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::put;
using testing::slurp;
using namespace testing::images;

// The folder comes from a macro that the build has to define.
fs::path image_fixture(const std::string& name) { return fs::path(ZELVO_IMAGE_FIXTURES) / name; }

// Gives each test its own cache folder for page images below the temporary root, so pages stored
// by one test are not found by another.
class PageImages : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // The old value is dropped before the new one is set, so a folder left from earlier cannot
    // remain in force.
    ocr_dir_value().reset_for_testing();
    ocr_dir_value().set(root() / "ocr");
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the cache setting is dropped before the base class tears down the
    // home it points beside.
    ocr_dir_value().reset_for_testing();
    TempHome::TearDown();
  }
  // A copy of a fixture under the home, so its cache key is this test's own.
  fs::path copy_of(const std::string& name, const std::string& as = {}) {
    // An empty `as` keeps the fixture's name. Overwriting lets one test copy the same fixture
    // twice, as the storing test below does with g4_white.tif.
    const fs::path to = home() / (as.empty() ? name : as);
    fs::copy_file(image_fixture(name), to, fs::copy_options::overwrite_existing);
    return to;
  }
};

// Samples lie row by row, one byte each: in a page 200 wide, (50, 40) is byte 40 * 200 + 50 =
// 8050. at() throws beyond the end instead of reading stray memory.
std::uint8_t pixel(const std::string& gray, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint8_t>(gray.at(static_cast<std::size_t>(y) * width + x));
}

// ---- decoding ---------------------------------------------------------------

struct DecodeCase {
  const char* file;
  // Depth and color type are those expected in the PNG header that comes out, with 0 for gray, 2
  // for RGB and 6 for RGBA.
  int depth;
  int color_type;
};

// PageImages brings the temporary home and cache, the second base only the parameter. Both are
// needed because a TEST_P fixture must offer GetParam().
class DecodeSupported : public PageImages, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DecodeSupported, PageLooksAsOnPaper) {
  const auto c = GetParam();
  auto pages = decode_scanned_pages(slurp(image_fixture(c.file)));
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 1u);
  const auto info = png_info(pages->front());
  EXPECT_EQ(info.depth, c.depth);
  EXPECT_EQ(info.color_type, c.color_type);
  const auto gray = magick_pixels(pages->front(), "gray");
  // One byte a pixel. The check comes before the lookups below, which compute offsets from the
  // width.
  ASSERT_EQ(gray.size(), static_cast<std::size_t>(info.width) * info.height);
  // The positions below fit the layout of the pages 200 pixels wide. The gray8.tif and rgb.tif
  // pages are 40 × 30 and skip them.
  if (info.width == 200) {
    // Black text on white, whichever way the TIFF stored its zeros.
    EXPECT_EQ(pixel(gray, 200, 50, 40), 0);
    EXPECT_EQ(pixel(gray, 200, 20, 20), 0);
    EXPECT_EQ(pixel(gray, 200, 79, 59), 0);
    // Together with the black pixel at x = 79 this pins the right edge of the dark area, so a
    // shift of one column would fail the test.
    EXPECT_EQ(pixel(gray, 200, 80, 40), 255);
    EXPECT_EQ(pixel(gray, 200, 150, 80), 255);
    EXPECT_EQ(pixel(gray, 200, 0, 0), 255);
  }
}

// The first two cases expect depth 1, so a black-and-white page must not be widened to 8 bits on
// the way to PNG.
INSTANTIATE_TEST_SUITE_P(Models, DecodeSupported,
                         ::testing::Values(DecodeCase{"g4_white.tif", 1, 0}, DecodeCase{"g3_black.tif", 1, 0},
                                           DecodeCase{"gray8.tif", 8, 0}, DecodeCase{"rgb.tif", 8, 2},
                                           DecodeCase{"rgba.tif", 8, 6}));

TEST_F(PageImages, EightBitPagesKeepTheirSamples) {
  // The gray gradient and the RGB page decode to what ImageMagick reads from the TIFF itself.
  for (const auto& [file, map] : {std::pair{"gray8.tif", "gray"}, std::pair{"rgb.tif", "rgb"}}) {
    auto pages = decode_scanned_pages(slurp(image_fixture(file)));
    ASSERT_TRUE(pages) << file;
    testing::images::PngInfo info = png_info(pages->front());
    EXPECT_EQ(info.width, 40u);
    EXPECT_EQ(info.height, 30u);
    ProcessOptions o;
    o.argv = {"/usr/bin/convert", image_fixture(file).string(), "-depth", "8", std::string(map) + ":-"};
    auto direct = run_and_capture(o);
    ASSERT_TRUE(direct);
    // Both sides are bare samples without a header, so equal strings mean equal pixels: 40 * 30 =
    // 1200 bytes for gray and 3600 for RGB.
    EXPECT_EQ(magick_pixels(pages->front(), map), direct->out) << file;
  }
}

TEST_F(PageImages, UnsupportedColorFormatsAreNamed) {
  const std::pair<const char*, std::string> cases[] = {
      {"gray16.tif", "Taranmış evrakın renk biçimi desteklenmiyor."},
      {"gray4.tif", "Taranmış evrakın renk biçimi desteklenmiyor (Gray(4))."},
      {"palette8.tif", "Taranmış evrakın renk biçimi desteklenmiyor (Palette(8))."},
  };
  // The whole sentence is compared. Two of the formats are named in parentheses and gray16.tif is
  // not, so a change to the wording for one case must leave the others as they are.
  for (const auto& [file, sentence] : cases) {
    auto pages = decode_scanned_pages(slurp(image_fixture(file)));
    ASSERT_FALSE(pages) << file;
    EXPECT_EQ(pages.error(), sentence);
  }
}

TEST_F(PageImages, BrokenFilesAreRefused) {
  const std::string g4 = slurp(image_fixture("g4_white.tif"));
  std::string scrambled = g4;
  // Starts at byte 8 to leave the 8-byte TIFF header intact. The file still passes for a TIFF at
  // its start, and the damage is met only later.
  for (std::size_t i = 8; i < 40 && i < scrambled.size(); ++i) scrambled[i] = static_cast<char>(0xA5);
  const std::string cases[] = {"", "II*\0garbage", std::string("not a tiff at all"), g4.substr(0, g4.size() / 3),
                               scrambled};
  for (const auto& bytes : cases) {
    auto pages = decode_scanned_pages(bytes);
    ASSERT_FALSE(pages);
    EXPECT_TRUE(pages.error().starts_with("Taranmış evrak açılamadı: ")) << pages.error();
    // The prefix alone is not enough: some reason must follow it.
    EXPECT_GT(pages.error().size(), std::string("Taranmış evrak açılamadı: ").size());
  }
}

// A file of 412 bytes (found by fuzzing) declares a tile 1,275,068,467 pixels
// wide for a page of 200 × 100: the tile's buffer came to 2.4 GB. The page is
// refused before any buffer is made.
TEST_F(PageImages, ATileFarLargerThanItsPageIsRefused) {
  // The length is passed explicitly because the data holds zero bytes. Built from the literal
  // alone, the string would stop at the first of them.
  const std::string bytes(
      "\x49\x49\x2a\x00\x26\x00\x00\x00\xff\xff\xf2\x20\x0b\x3f\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
      "\xff\xff\xff\xff\x1f\xff\xff\xff\xff\xf0\x01\x00\x10\x00\x10\x00\xfe\x00\x04\x00\x01\x00\x00\x00"
      "\x02\x00\x00\x00\x00\x01\x03\x00\x01\x00\x00\x00\xc8\x00\x00\x00\x01\x01\x03\x00\x01\x00\x00\x00"
      "\x64\x00\x0a\x00\x00\x00\x20\x00\x26\xa1\x3f\xff\xff\xfc\x7f\xff\xff\xff\xff\xff\xff\xff\xff\x00"
      "\x10\x01\x10\x00\xfe\x00\x04\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x01\x03\x00\x01\x00\x00\x00"
      "\x58\x00\x00\x00\x01\x01\x03\x00\x01\x00\x00\x00\x2b\x00\x00\x00\x06\x01\x03\x00\x01\x00\x00\x00"
      "\x00\x00\x00\x00\x4a\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x11\x01\x04\x00\x01\x00\x00\x00"
      "\x2c\x01\x00\x00\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x15\x01\x03\x00\x01\x00\x00\x00"
      "\x01\x00\x00\x00\x16\x01\x03\x00\x01\x00\x00\x00\x10\x00\x00\x00\x17\x01\x04\x00\x01\x33\x00\x00"
      "\x00\x00\x00\x00\x42\x01\x09\x00\x01\x00\x00\x00\x33\x00\x00\x4c\xb2\x00\x00\x00\x02\x8f\xc2\xf5"
      "\xff\xfb\x00\x00\x10\x37\x1a\xa0\x00\x00\x00\x00\x02\x2b\x87\x0a\x00\x00\x00\xff\xfc\x7f\xff\xff"
      "\xff\xff\xff\xff\xff\xff\x00\x10\x01\x10\x00\xfe\x00\x04\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00"
      "\x01\x03\x00\x01\x00\x00\x00\x58\x00\x00\x00\x01\x01\x03\x00\x01\x00\x00\x00\x2b\x00\x00\x00\x00"
      "\x01\x01\x03\x00\x06\x00\x00\x00\x00\x00\x00\x4a\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00\x11"
      "\x01\x04\x00\x01\x00\x00\x00\x2c\x01\x00\x00\x12\x01\x03\x00\x01\x00\x00\x00\x2d\x01\x00\x00\x00"
      "\x01\x0a\x00\x3e\x01\x05\x00\x02\x00\x00\x00\x33\x02\x00\x00\x3f\x01\x05\x00\x06\x00\x00\x00\x04"
      "\x02\x00\x00\x37\x1a\xa0\x02\x8f\x00\x00\x00\x00\x00\x49\x49\x2a\x00\x00\x00\x80\x0a\x26\x00\x00"
      "\x00\xff\xff\x01",
      412);
  auto pages = decode_scanned_pages(bytes);
  ASSERT_FALSE(pages);
  // The exact reason is compared, so a refusal for some other fault in these bytes would not pass.
  EXPECT_EQ(pages.error(), "Taranmış evrak açılamadı: döşeme boyutu geçersiz");
}

TEST_F(PageImages, ThreePagesBecomeThreeFilesInOrder) {
  const fs::path doc = copy_of("three.tif");
  auto pages = decode_scanned_pages(slurp(doc));
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->size(), 3u);
  ASSERT_TRUE(store_page_images(doc, *pages));
  const auto folder = page_image_dir(doc);
  ASSERT_TRUE(folder);
  // No temporary file is left, and none would have counted as a page.
  EXPECT_EQ(names_in(*folder), (std::vector<std::string>{"page_001.png", "page_002.png", "page_003.png"}));
  EXPECT_EQ(page_image_count(doc), 3u);
  // The three pages differ in width, which lets the test tell them apart and prove their order.
  // File numbers start at 1, hence i + 1.
  const std::uint32_t widths[] = {200, 120, 90};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(png_info(slurp(page_image_file(*folder, i + 1))).width, widths[i]);
}

// Three digits are a minimum, not a limit: page 1000 gets four. Sorting by name therefore matches
// page order only up to 999, as page_1000.png sorts before page_999.png.
TEST(PageImageFile, NumbersHaveThreeDigitsAtLeast) {
  EXPECT_EQ(page_image_file("/c", 1), fs::path("/c/page_001.png"));
  EXPECT_EQ(page_image_file("/c", 999), fs::path("/c/page_999.png"));
  EXPECT_EQ(page_image_file("/c", 1000), fs::path("/c/page_1000.png"));
}

TEST_F(PageImages, StoringWithoutCacheFolderOrKeyFails) {
  // With the setting cleared there is no folder to store into, although the document itself
  // exists.
  ocr_dir_value().reset_for_testing();
  EXPECT_EQ(store_page_images(copy_of("g4_white.tif"), {"x"}).error(), "Sayfa görselleri saklanamadı.");
  ocr_dir_value().set(root() / "ocr");
  // The cache folder is back, so this time the missing document is what makes storing fail, with
  // the same sentence.
  EXPECT_EQ(store_page_images(home() / "missing.tif", {"x"}).error(), "Sayfa görselleri saklanamadı.");
  // A page that cannot be written: its file name is taken by a folder.
  const fs::path doc = copy_of("g4_white.tif");
  // Creating page 2's path as a folder also creates the document's cache folder above it, so page
  // 1 can still be written.
  fs::create_directories(page_image_file(*page_image_dir(doc), 2));
  auto stored = store_page_images(doc, {"one", "two", "three"});
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().starts_with("Sayfa görseli saklanamadı: ")) << stored.error();
  // Storing goes in page order and stops at the first failure: page 1 stays on disk and page 3 is
  // never written. A failed call can therefore leave part of a document behind.
  EXPECT_EQ(slurp(page_image_file(*page_image_dir(doc), 1)), "one");
  EXPECT_FALSE(fs::exists(page_image_file(*page_image_dir(doc), 3)));
}

TEST_F(PageImages, MissingPagesAreDecodedAndStoredAgain) {
  const fs::path doc = copy_of("three.tif");
  EXPECT_FALSE(tiff_page_png(doc, 4));  // beyond the document, after storing all of it
  EXPECT_EQ(page_image_count(doc), 3u);
  const auto folder = *page_image_dir(doc);
  // Empties the folder but keeps it, so the next request finds the cache folder without its pages.
  for (const auto& name : names_in(folder)) fs::remove(folder / name);
  auto second = tiff_page_png(doc, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(png_info(*second).width, 120u);
  // Asking for page 2 alone brought all three pages back, since a miss stores the whole document.
  EXPECT_EQ(page_image_count(doc), 3u);
  // A stored page is served from its file as it is.
  put(page_image_file(folder, 3), "stored bytes");
  // The bytes are no PNG, so getting them back shows that a cached file is neither decoded again
  // nor checked.
  EXPECT_EQ(tiff_page_png(doc, 3), "stored bytes");
}

// ---- view for the model ------------------------------------------------------

TEST_F(PageImages, ViewOfScannedPages) {
  const fs::path a4 = copy_of("a4.tif");
  auto view = view_document_page_image(a4, 1);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->media_type, "image/png");
  // The stored page is 2480 pixels wide, over the limit of 2400 that the FitPng cases below use,
  // so it is halved: 2480 / 2 = 1240.
  EXPECT_EQ(png_info(view->bytes).width, 1240u);
  EXPECT_EQ(png_info(view->bytes).height, 1754u);
  EXPECT_EQ(png_info(slurp(page_image_file(*page_image_dir(a4), 1))).width, 2480u);  // stored at full size

  // The upper-case extension must be taken for a TIFF as well.
  const fs::path upper = copy_of("three.tif", "UC.TIF");
  auto third = view_document_page_image(upper, 3);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(png_info(third->bytes).width, 90u);  // small pages go out as they are
  EXPECT_EQ(view_document_page_image(upper, 4).error(), "Bu evrakta 4. sayfa yok ya da sayfa açılamadı.");
  put(home() / "broken.tif", "II*\0broken");
  // A file that cannot be decoded gets the same sentence as a page number beyond the end, so
  // callers cannot tell the two apart by the message.
  EXPECT_EQ(view_document_page_image(home() / "broken.tif", 1).error(),
            "Bu evrakta 1. sayfa yok ya da sayfa açılamadı.");
}

TEST_F(PageImages, ViewOfImageFilesAndOthers) {
  // One byte over the limit. The content is plain letters, so the accepted copy below also shows
  // that a JPEG is passed on by its extension and size without being decoded.
  const std::string big_jpeg(3'500'001, 'j');
  put(home() / "at_limit.jpg", std::string_view(big_jpeg).substr(0, 3'500'000));
  put(home() / "over.JPEG", big_jpeg);
  auto at_limit = view_document_page_image(home() / "at_limit.jpg", 1);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->media_type, "image/jpeg");
  EXPECT_EQ(at_limit->bytes.size(), 3'500'000u);
  // Refused for its size and not its type, so .JPEG in capitals counts as an image. Unlike a PNG,
  // a JPEG over the limit is not shrunk.
  EXPECT_EQ(view_document_page_image(home() / "over.JPEG", 1).error(),
            "Bu görüntü gönderilemeyecek kadar büyük; daha küçük bir kopyasını ekleyin.");

  const std::string small = make_png(4, 3, 0, std::vector<std::uint8_t>(12, 7));
  put(home() / "CAPS.PNG", small);
  auto png = view_document_page_image(home() / "CAPS.PNG", 1);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->media_type, "image/png");
  // Within both limits the file goes out byte for byte, not encoded again.
  EXPECT_EQ(png->bytes, small);

  put(home() / "doc.pdf", "%PDF-1.4");
  EXPECT_EQ(view_document_page_image(home() / "doc.pdf", 1).error(),
            "Yalnızca taranmış evrak (.tif) ve görüntü (.png, .jpg) sayfaları görüntülenebilir; diğer evrakları "
            "read_local_document ile okuyun.");
  // The same file gets a different answer for page 2: the page number is checked before the file
  // type, so even a PDF is told that image files have one page.
  EXPECT_EQ(view_document_page_image(home() / "doc.pdf", 2).error(), "Görüntü dosyaları tek sayfadır; page=1 verin.");
  EXPECT_TRUE(view_document_page_image(home() / "nope.png", 1).error().starts_with("Dosya okunamadı: "));
}

// ---- shrinking ---------------------------------------------------------------

struct FitCase {
  std::uint32_t w, h;
  // Total file size to reach by padding; 0 means no padding.
  std::size_t pad_to;
  // When set, the output must be the very same bytes, not merely an image of the same size.
  bool unchanged;
  std::uint32_t out_w, out_h;
};

TEST(FitPng, SizesAndFactors) {
  // The limits are 2400 pixels a side and 3,500,000 bytes, both inclusive. The factor is the
  // longer side over 2400, rounded up, and sizes are divided by it and rounded down: 2401 gives 2
  // and 2401 / 2 = 1200. For 2 × 7000 the factor is 3, and 2 / 3 = 0 is raised to 1 so that no
  // side vanishes.
  const FitCase cases[] = {
      {2400, 1000, 3'000'000, true, 2400, 1000},  // within both limits
      {2401, 100, 0, false, 1200, 50},            // one pixel too wide: factor 2
      {1000, 1000, 4'000'000, false, 500, 500},   // too many bytes: factor 2
      {100, 100, 3'500'000, true, 100, 100},      // exactly at the byte limit
      {2, 7000, 0, false, 1, 2333},               // narrower than the factor
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.w) * c.h, 90);
    const std::string png = make_png(c.w, c.h, 0, pixels, c.pad_to);
    if (c.pad_to) {
      // make_png leaves the padding out when the file is already too long, so this makes sure that
      // a case really sits at the size it is meant to test.
      ASSERT_EQ(png.size(), c.pad_to);
    }
    auto out = fit_png_for_ai(png);
    ASSERT_TRUE(out) << out.error();
    if (c.unchanged) {
      EXPECT_EQ(*out, png) << c.w << "x" << c.h;
    }
    EXPECT_EQ(png_info(*out).width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(png_info(*out).height, c.out_h) << c.w << "x" << c.h;
  }
}

TEST(FitPng, RemaindersOfTheDivisionAreNotUsed) {
  // 5000 × 7000: factor 3, 1666 × 2333; the last two columns and the last row are white.
  const std::uint32_t W = 5000, H = 7000;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(W) * H, 0);
  // The factor is 7000 / 2400 rounded up, 3. It covers 1666 * 3 = 4998 columns and 2333 * 3 = 6999
  // rows, which leaves just the pixels painted white here.
  for (std::uint32_t y = 0; y < H; ++y) {
    pixels[y * W + W - 1] = 255;
    pixels[y * W + W - 2] = 255;
  }
  std::fill(pixels.end() - W, pixels.end(), 255);
  auto out = fit_png_for_ai(make_png(W, H, 0, pixels));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(png_info(*out).width, 1666u);
  EXPECT_EQ(png_info(*out).height, 2333u);
  const std::string gray = magick_pixels(*out, "gray");
  // Also catches a failed conversion: magick_pixels then returns an empty string, which the search
  // below would accept as all black.
  ASSERT_EQ(gray.size(), 1666u * 2333u);
  // If a white pixel entered some block, its mean would rise above 0: one among nine gives 255 / 9
  // = 28.
  EXPECT_EQ(gray.find_first_not_of('\0'), std::string::npos);
}

TEST(FitPng, BlockMeansOfEveryChannel) {
  // A small RGBA gradient padded past the byte limit: factor 2, integer means, alpha unweighted.
  const std::uint32_t W = 7, H = 5;
  // Channels are offset by 50 from one another, so swapped or mixed channels would show in the
  // comparison.
  std::vector<std::uint8_t> px(W * H * 4);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x)
      for (int c = 0; c < 4; ++c) px[(y * W + x) * 4 + c] = static_cast<std::uint8_t>((x * 37 + y * 11 + c * 50) % 256);
  auto out = fit_png_for_ai(make_png(W, H, 6, px, 3'600'000));
  ASSERT_TRUE(out) << out.error();
  const auto info = png_info(*out);
  // 7 / 2 = 3 and 5 / 2 = 2, so the last column and the last row fall outside the blocks.
  ASSERT_EQ(info.width, 3u);
  ASSERT_EQ(info.height, 2u);
  EXPECT_EQ(info.color_type, 6);
  const std::string got = magick_pixels(*out, "rgba");
  ASSERT_EQ(got.size(), 3u * 2u * 4u);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) {
        // The expected mean is worked out again from the source pixels. The first block has 0, 37,
        // 11 and 48 in channel 0, a sum of 96 and a mean of 24; its alpha is averaged the same way
        // and gives 174.
        unsigned sum = 0;
        for (std::uint32_t dy = 0; dy < 2; ++dy)
          for (std::uint32_t dx = 0; dx < 2; ++dx) sum += px[((2 * y + dy) * W + 2 * x + dx) * 4 + c];
        EXPECT_EQ(static_cast<unsigned char>(got[(y * 3 + x) * 4 + c]), sum / 4) << x << "," << y << " c" << c;
      }
}

TEST(FitPng, FactorDoublesUntilTheBytesFit) {
  // 2400 × 2400 RGBA noise: halved it is still over 3,500,000 bytes, quartered it fits.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> px(2400u * 2400u * 4u);
  for (auto& b : px) b = static_cast<std::uint8_t>(rng());
  const std::string png = make_png(2400, 2400, 6, px);
  // Makes sure the byte limit is what forces the shrinking: 2400 pixels a side is still allowed.
  ASSERT_GT(png.size(), 3'500'000u);
  auto out = fit_png_for_ai(png);
  ASSERT_TRUE(out) << out.error();
  // Noise hardly compresses, so sizes stay near the raw data: 1200 * 1200 * 4 = 5,760,000 bytes at
  // factor 2 and 600 * 600 * 4 = 1,440,000 at factor 4. Factor 3 would fit too, at 800 * 800 * 4 =
  // 2,560,000, so a width of 600 shows that the factor goes from 2 to 4.
  EXPECT_EQ(png_info(*out).width, 600u);
  EXPECT_LE(out->size(), 3'500'000u);
}

TEST(FitPng, DecodedImagesAreNormalisedToEightBits) {
  // The number is the color type expected after decoding: the palette image has to come out as
  // RGBA and the 16-bit one as plain gray.
  const std::pair<const char*, int> cases[] = {{"palette_trns.png", 6}, {"gray16.png", 0}, {"interlaced.png", 2}};
  for (const auto& [file, color_type] : cases) {
    auto out = fit_png_for_ai(slurp(image_fixture(file)));
    ASSERT_TRUE(out) << file << ": " << out.error();
    const auto info = png_info(*out);
    EXPECT_EQ(info.width, 1250u) << file;
    EXPECT_EQ(info.height, 5u) << file;
    EXPECT_EQ(info.depth, 8) << file;
    EXPECT_EQ(info.color_type, color_type) << file;
  }
}

TEST(FitPng, HugeAndBrokenImagesAreRefused) {
  // 16385 × 16385 gray passes 256 MiB decoded: refused from the header alone.
  EXPECT_EQ(fit_png_for_ai(header_only_png(16385, 16385, 0)).error(), "Görüntü çok büyük.");
  // The limit counts channels: 9000 * 9000 * 4 = 324,000,000 bytes is over 268,435,456, while the
  // same size in gray would take only 81,000,000.
  EXPECT_EQ(fit_png_for_ai(header_only_png(9000, 9000, 6)).error(), "Görüntü çok büyük.");
  // A large header that needs no scaling is returned as it is.
  const std::string fits = header_only_png(2000, 2000, 6);
  // The pixel data is just a token that cannot be decoded, so success here proves that the header
  // and file size alone decide when nothing needs shrinking.
  EXPECT_EQ(fit_png_for_ai(fits), fits);
  // The last case is 3000 pixels wide and so needs scaling. That forces a decode, and its token
  // data then fails.
  for (const std::string& bad : {std::string("not a png"), std::string(), header_only_png(3000, 10, 0)}) {
    auto out = fit_png_for_ai(bad);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("Görüntü açılamadı: ")) << out.error();
  }
}

TEST(Base64, StandardAlphabetPadded) {
  EXPECT_EQ(base64_encode(""), "");
  // The lengths 1, 2 and 3 cover each padding case: two signs, one sign and none.
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // These bytes split into the 6-bit values 62, 63, 62, 63, the two places where the standard
  // alphabet differs from the URL-safe one, which has - and _ there.
  EXPECT_EQ(base64_encode("\xfb\xff\xbf"), "+/+/");
}

}  // namespace
}  // namespace zelvo::documents
