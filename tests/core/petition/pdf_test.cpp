// The PDF writer, read back by poppler's pdftotext (word boxes and text),
// pdffonts, pdfinfo, qpdf and pdftoppm, each run as a child process.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/petition/peers.h"
#include "petition/pdf.h"

namespace zelvo::petition {
namespace {

using zelvo::testing::run_tool;
using zelvo::testing::TempDir;

struct Box {
  std::string text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
using Page = std::vector<Box>;

// Liberation Serif's ascent and descent (hhea: 1825 and 443 of 2048 units)
// frame every word box pdftotext reports; the baseline lies between them.
constexpr double kAscent = 1825.0 / 2048.0;
constexpr double kDescent = 443.0 / 2048.0;
double baseline(const Box& b) { return (b.y0 * kDescent + b.y1 * kAscent) / (kAscent + kDescent); }

constexpr double kMargin = 2.5 * 72 / 2.54;  // ≈ 70.866
constexpr double kUsable = 595.28 - 2 * kMargin;

Petition petition_of(std::vector<Paragraph> paragraphs, Format format = {}) {
  Petition p;
  p.title = "Dilekçe";
  p.paragraphs = std::move(paragraphs);
  p.format = format;
  return p;
}

[[maybe_unused]] double points(std::string_view text, PdfFont font, double size = 12) {
  auto units = text_width(text, font);
  EXPECT_TRUE(units.has_value());
  return units ? static_cast<double>(*units) * size / 2048 : 0;
}

class PdfTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const Petition& petition, const std::string& name = "d.pdf") {
    auto bytes = write_petition_pdf(petition);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error());
    return zelvo::testing::save(dir_.path(), name, bytes ? *bytes : std::string());
  }

  std::string tool(const std::vector<std::string>& argv) { return run_tool(argv, dir_.path()); }

  // Every page's words with their boxes, as pdftotext -bbox-layout reports them.
  std::vector<Page> pages(const std::filesystem::path& pdf) {
    static const char* kScript = R"PY(
import json, sys, xml.etree.ElementTree as ET
ns = {'x': 'http://www.w3.org/1999/xhtml'}
root = ET.parse(sys.argv[1]).getroot()
out = []
for page in root.iter('{http://www.w3.org/1999/xhtml}page'):
    words = [[w.text or '', float(w.get('xMin')), float(w.get('yMin')), float(w.get('xMax')), float(w.get('yMax'))]
             for w in page.iter('{http://www.w3.org/1999/xhtml}word')]
    out.append(words)
print(json.dumps(out))
)PY";
    const auto html = dir_.path() / (pdf.stem().string() + ".html");
    tool({"pdftotext", "-bbox-layout", pdf.string(), html.string()});
    auto json = parse_json_strict(tool({"python3", "-c", kScript, html.string()}));
    EXPECT_TRUE(json.has_value());
    std::vector<Page> result;
    if (!json) return result;
    for (const auto& page : *json) {
      Page p;
      for (const auto& w : page)
        p.push_back({w[0].get<std::string>(), w[1].get<double>(), w[2].get<double>(), w[3].get<double>(),
                     w[4].get<double>()});
      result.push_back(std::move(p));
    }
    return result;
  }

  // The one word with this text on the page.
  static Box find(const Page& page, std::string_view text) {
    const auto n = std::count_if(page.begin(), page.end(), [&](const Box& b) { return b.text == text; });
    EXPECT_EQ(n, 1) << text;
    for (const auto& b : page)
      if (b.text == text) return b;
    return {};
  }

  TempDir dir_;
};

TEST_F(PdfTest, ThirtyThreeLinesPerPageAtTheDefaultFormat) {
  std::vector<Paragraph> paragraphs;
  for (int i = 1; i <= 70; ++i) paragraphs.push_back({fmt::format("S{}", i), Alignment::left, false, false});
  const auto pdf = write(petition_of(paragraphs));
  const auto got = pages(pdf);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].size(), 33u);
  EXPECT_EQ(got[1].size(), 33u);
  EXPECT_EQ(got[2].size(), 4u);
  for (const Page& page : got) {
    for (std::size_t k = 0; k < page.size(); ++k) {
      EXPECT_NEAR(page[k].x0, kMargin, 0.01) << page[k].text;
      EXPECT_NEAR(baseline(page[k]), kMargin + 0.75 * 20.7 + 20.7 * static_cast<double>(k), 0.01) << page[k].text;
    }
  }
  EXPECT_EQ(got[0].back().text, "S33");
  EXPECT_EQ(got[1].front().text, "S34");
  EXPECT_EQ(got[2].back().text, "S70");
}

}  // namespace
}  // namespace zelvo::petition
