// The embedded asset table and the shell configuration.
#include <gtest/gtest.h>

#include <set>

#include "platform/assets.h"
#include "platform/shell_config.h"

namespace zelvo::platform {
namespace {

// These tests pin down two things compiled into the program: the table of page assets and the
// shell configuration. They first walk the whole table for its size, unique paths and non-empty
// contents, then look single paths up through find_asset for their bytes and content type. A
// further test separates the page's own URIs from near misses. The configuration tests check the
// values of the embedded text field by field, then give parse_shell_config text it must refuse. No
// state is shared between the tests, so they can run in any order.
TEST(Assets, TableHoldsTheFixedPathsAndTwoHundredAndOneEntries) {
  const auto all = all_assets();
  EXPECT_EQ(all.size(), 201u);
  std::set<std::string_view> paths;
  std::size_t cmaps = 0, fonts = 0, decoders = 0;
  for (const auto& a : all) {
    // A set's insert reports false in second when the path is already there, so this one line both
    // collects the paths for the lookups below and catches duplicates.
    EXPECT_TRUE(paths.insert(a.path).second) << "duplicate " << a.path;
    EXPECT_FALSE(a.bytes.empty()) << a.path;
    EXPECT_TRUE(a.path.starts_with("/assets/") || a.path.starts_with("/ocr/") || a.path == "/index.html") << a.path;
    // Each starts_with result adds 0 or 1. The three totals below make 169 + 16 + 7 = 192, which
    // leaves 9 of the 201 entries outside these directories.
    cmaps += a.path.starts_with("/ocr/pdfjs/cmaps/");
    fonts += a.path.starts_with("/ocr/pdfjs/standard_fonts/");
    decoders += a.path.starts_with("/ocr/pdfjs/wasm/");
  }
  EXPECT_EQ(cmaps, 169u);
  EXPECT_EQ(fonts, 16u);
  EXPECT_EQ(decoders, 7u);
  for (auto p : {"/index.html", "/assets/index-mgVtJPhu.js", "/assets/index-D_JeVHuS.css", "/assets/tesseract.mjs", "/ocr/worker.min.js",
                 "/ocr/tesseract-core-simd-lstm.wasm.js", "/ocr/tur.traineddata.gz", "/ocr/pdf.worker.min.mjs"})
    EXPECT_TRUE(paths.count(p)) << p;
  const auto index = find_asset("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->path, "/index.html");
  // The asset is raw bytes with a separate length, so the string is built from both and does not
  // rely on a terminating zero.
  const std::string html(reinterpret_cast<const char*>(index->bytes.data()), index->bytes.size());
  EXPECT_NE(html.find("lang=\"tr\""), std::string::npos);
  EXPECT_FALSE(find_asset("/../etc/passwd"));
  EXPECT_FALSE(find_asset("/INDEX.HTML"));
}

TEST(Assets, ContentTypes) {
  // The last two rows have no familiar extension to go by: a licence text without any is expected
  // as plain text, and a character map as a generic byte stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-mgVtJPhu.js", "text/javascript; charset=utf-8"},
      {"/ocr/pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
      {"/assets/tesseract.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index-D_JeVHuS.css", "text/css; charset=utf-8"},
      {"/ocr/pdfjs/wasm/openjpeg.wasm", "application/wasm"},
      {"/ocr/tur.traineddata.gz", "application/gzip"},
      {"/ocr/pdfjs/standard_fonts/LiberationSans-Bold.ttf", "font/ttf"},
      {"/ocr/pdfjs/wasm/LICENSE_QCMS", "text/plain; charset=utf-8"},
      {"/ocr/pdfjs/cmaps/Adobe-Japan1-0.bcmap", "application/octet-stream"},
  };
  for (auto [path, type] : cases) {
    auto a = find_asset(path);
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->content_type, type) << path;
  }
}

TEST(Assets, OwnOriginTest) {
  EXPECT_TRUE(is_app_uri("zelvo://localhost/index.html"));
  EXPECT_TRUE(is_app_uri("zelvo://localhost"));
  for (auto u : {"zelvo://localhost.evil/", "zelvo://localhost:81/", "http://localhost/", "zelvo://other/", "ZELVO://localhost/x"})
    EXPECT_FALSE(is_app_uri(u)) << u;
}

TEST(ShellConfig, EmbeddedConfiguration) {
  auto cfg = generated_context();
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->product_name, "Vadri Zelvo");
  EXPECT_EQ(cfg->version, "1.3.14");
  EXPECT_EQ(cfg->package_name, "zelvo");
  EXPECT_EQ(cfg->package_description, "Zelvo masaüstü uygulaması");
  EXPECT_EQ(cfg->csp,
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'self' data:");
  ASSERT_EQ(cfg->windows.size(), 1u);
  const WindowSpec* main = cfg->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->title, "Vadri Zelvo");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(std::pair(main->width, main->height), std::pair(1080, 760));
  EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(760, 560));
  EXPECT_FALSE(main->maximized);
  const Capability* cap = cfg->capability_for("main");
  ASSERT_TRUE(cap);
  EXPECT_TRUE(cap->remote.empty());
  EXPECT_EQ(cap->opener_schemes, (std::vector<std::string>{"http", "https", "mailto", "tel"}));
  EXPECT_FALSE(cfg->capability_for("edevlet"));
  ASSERT_EQ(cfg->updater.endpoints.size(), 1u);
  EXPECT_TRUE(cfg->updater.endpoints[0].ends_with("/desktop/latest.json"));
  EXPECT_TRUE(cfg->updater.endpoints[0].starts_with("https://"));
  EXPECT_EQ(cfg->updater.windows_install_mode, "passive");
  EXPECT_FALSE(cfg->updater.allow_downgrades);
}

TEST(ShellConfig, BrokenConfigurationIsRefused) {
  // The inputs fail at different depths: no text, an unclosed object, an array in place of the
  // object, a number where an object belongs, and an identity with nothing after the product name.
  for (const char* text : {"", "{", "[]", R"({"identity":5})", R"({"identity":{"product_name":"x"}})"}) {
    EXPECT_FALSE(parse_shell_config(text)) << text;
  }
}

}  // namespace
}  // namespace zelvo::platform
