// The PDF writer, read back by poppler's pdftotext (word boxes and text),
// pdffonts, pdfinfo, qpdf and pdftoppm, each run as a child process.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "bench/petition_fixture.h"
#include "core/petition/peers.h"
#include "fakes/test_env.h"
#include "base/text.h"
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

// Word positions are exact: every glyph stands where shaping put it, to a
// thousandth of a point.
constexpr double kExact = 0.05;
constexpr double kUsable = 595.28 - 2 * kMargin;

Petition petition_of(std::vector<Paragraph> paragraphs, Format format = {}) {
  Petition p;
  p.title = "Dilekçe";
  p.paragraphs = std::move(paragraphs);
  p.format = format;
  return p;
}

double points(std::string_view text, PdfFont font, double size = 12) {
  auto units = text_width(text, font);
  EXPECT_TRUE(units.has_value());
  return units ? static_cast<double>(*units) * size / 2048 : 0;
}

// A grey image of the first page rendered by pdftoppm at 72 dpi: one pixel per point.
struct Grey {
  int width = 0, height = 0;
  std::string pixels;
  int at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 255;
    return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]);
  }
};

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

  Grey first_page(const std::filesystem::path& pdf) {
    const auto stem = dir_.path() / (pdf.stem().string() + "-page");
    tool({"pdftoppm", "-r", "72", "-gray", "-f", "1", "-l", "1", pdf.string(), stem.string()});
    Grey img;
    const std::string pgm = zelvo::testing::slurp(stem.string() + "-1.pgm");
    EXPECT_EQ(pgm.substr(0, 2), "P5");
    std::size_t at = 2;
    auto number = [&] {
      while (at < pgm.size() && std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
      int n = 0;
      while (at < pgm.size() && std::isdigit(static_cast<unsigned char>(pgm[at]))) n = n * 10 + (pgm[at++] - '0');
      return n;
    };
    img.width = number();
    img.height = number();
    EXPECT_EQ(number(), 255);
    if (at < pgm.size()) img.pixels = pgm.substr(at + 1);
    EXPECT_EQ(img.pixels.size(), static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
    if (img.pixels.size() != static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height)) img = Grey{};
    return img;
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


// Words numbered w1…wN: unique texts, so each can be found on the page.
std::string numbered_words(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += fmt::format("{}w{}", out.empty() ? "" : " ", i);
  return out;
}

// The page's words grouped by baseline, top to bottom, each line left to right.
std::vector<std::vector<Box>> lines_of(const Page& page) {
  std::vector<Box> sorted = page;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Box& a, const Box& b) { return baseline(a) < baseline(b) - 0.5; });
  std::vector<std::vector<Box>> lines;
  for (const Box& b : sorted) {
    if (lines.empty() || std::abs(baseline(lines.back().front()) - baseline(b)) > 0.5) lines.emplace_back();
    lines.back().push_back(b);
  }
  for (auto& line : lines) std::sort(line.begin(), line.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
  return lines;
}

TEST_F(PdfTest, TabStopsLabelsAndHangingIndent) {
  const double tab4 = 113.385826;
  const double indent = tab4 + points(": ", PdfFont::bold);
  EXPECT_NEAR(indent, 120.38, 0.005);
  const auto pdf = write(petition_of({
      {"DAVACI\t: " + numbered_words(1, 70) + "\nEk satır", Alignment::left, false, false},
      {"ÇOKUZUNBİRETİKETADIBURADA\t: değer", Alignment::left, false, false},
      {"Ad\tSoyad\tNumara", Alignment::left, false, false},
      {"**DAVACI**: Ali", Alignment::left, false, false},
  }));
  const auto got = pages(pdf);
  ASSERT_EQ(got.size(), 1u);
  const auto lines = lines_of(got[0]);
  ASSERT_GE(lines.size(), 6u);

  // The colon stands at the 4-cm stop; wrapped lines and the line after the LF
  // start at the stop plus the bold ": ".
  EXPECT_NEAR(lines[0][0].x0, kMargin, kExact);
  EXPECT_EQ(lines[0][0].text, "DAVACI");
  EXPECT_EQ(lines[0][1].text, ":");
  EXPECT_NEAR(lines[0][1].x0, kMargin + tab4, kExact);
  EXPECT_NEAR(lines[1][0].x0, kMargin + indent, kExact) << lines[1][0].text;
  std::size_t ek = 0;
  while (ek < lines.size() && lines[ek][0].text != "Ek") ++ek;
  ASSERT_LT(ek, lines.size());
  EXPECT_GE(ek, 2u);
  EXPECT_NEAR(lines[ek][0].x0, kMargin + indent, kExact);
  EXPECT_NEAR(lines[ek][1].x0, kMargin + indent + points("Ek", PdfFont::regular) + 3, kExact);
  // Every line of the labelled paragraph stays within the usable width.
  for (std::size_t l = 0; l < ek; ++l) EXPECT_LE(lines[l].back().x1, kMargin + kUsable + kExact);

  // A label wider than 4 cm: the TAB acts as one space.
  const auto& label = lines[ek + 1];
  ASSERT_EQ(label.size(), 3u);
  const double label_width = points("ÇOKUZUNBİRETİKETADIBURADA", PdfFont::regular);
  ASSERT_GT(label_width, tab4);
  EXPECT_NEAR(label[1].x0, kMargin + label_width + 3, kExact);

  // A second TAB after the stop moves by one space, not to a further stop.
  const auto& columns = lines[ek + 2];
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_NEAR(columns[1].x0, kMargin + tab4, kExact);
  EXPECT_NEAR(columns[2].x0, kMargin + tab4 + points("Soyad", PdfFont::regular) + 3, kExact);

  // A bold label and the plain colon touching it are one word, measured part by part.
  const auto& bold = lines[ek + 3];
  ASSERT_EQ(bold.size(), 2u);
  EXPECT_EQ(bold[0].text, "DAVACI:");
  EXPECT_NEAR(bold[1].x0, kMargin + points("DAVACI", PdfFont::bold) + points(":", PdfFont::regular) + 3, kExact);
}

TEST_F(PdfTest, JustifiedLinesFillTheWidthButTheLastStaysLeft) {
  const auto pdf = write(petition_of({
      {"\t" + numbered_words(1, 90), Alignment::justify, false, false},
      {"Tek", Alignment::justify, false, false},
  }));
  const auto got = pages(pdf);
  ASSERT_EQ(got.size(), 1u);
  const auto lines = lines_of(got[0]);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NEAR(lines[0][0].x0, kMargin + 28.346457, kExact);  // the 1-cm step of a justified paragraph
  const std::size_t last = lines.size() - 2;
  for (std::size_t l = 0; l < last; ++l) {
    const Box& end = lines[l].back();
    EXPECT_NEAR(end.x0 + points(end.text, PdfFont::regular), kMargin + kUsable, kExact) << end.text;
    if (l > 0) {
      EXPECT_NEAR(lines[l][0].x0, kMargin, kExact);
    }
  }
  const auto& tail = lines[last];
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail.back().text, "w90");
  for (std::size_t k = 1; k < tail.size(); ++k)
    EXPECT_NEAR(tail[k].x0, tail[k - 1].x0 + points(tail[k - 1].text, PdfFont::regular) + 3, kExact);
  EXPECT_EQ(lines.back()[0].text, "Tek");
  EXPECT_NEAR(lines.back()[0].x0, kMargin, kExact);
}

TEST_F(PdfTest, AlignmentsMoveLinesWithinTheWidth) {
  const double tarih = points("Tarih", PdfFont::regular);
  struct Case {
    Paragraph paragraph;
    std::vector<std::pair<std::string, double>> starts;  // word, expected x from the page's left edge
  };
  const std::vector<Case> cases = {
      {{"Tarih", Alignment::right, false, false}, {{"Tarih", kMargin + kUsable - tarih}}},
      {{"Tarih", Alignment::center, false, false}, {{"Tarih", kMargin + (kUsable - tarih) * 0.5}}},
      {{"\t\t\tDavacı Vekili", Alignment::left, false, false},
       {{"Davacı", kMargin + kUsable - points("Davacı", PdfFont::regular) - 3 - points("Vekili", PdfFont::regular)}}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].paragraph.text);
    const auto got = pages(write(petition_of({cases[c].paragraph}), fmt::format("c{}.pdf", c)));
    ASSERT_EQ(got.size(), 1u);
    const auto lines = lines_of(got[0]);
    ASSERT_GE(lines.size(), cases[c].starts.size());
    for (std::size_t k = 0; k < cases[c].starts.size(); ++k) {
      const auto& [text, x] = cases[c].starts[k];
      EXPECT_EQ(lines[k][0].text, text);
      EXPECT_NEAR(lines[k][0].x0, x, kExact);
    }
  }
}

// The text lines of the PDF as pdftotext gives them, in reading order.
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

// The embedded faces pdffonts lists, without their subset tags.
std::set<std::string> faces_of(const std::string& pdffonts) {
  std::set<std::string> faces;
  for (const auto& row : text_lines(pdffonts)) {
    const auto plus = row.find('+');
    if (plus != std::string::npos && row.find("LiberationSerif") != std::string::npos)
      faces.insert(row.substr(plus + 1, row.find(' ') - plus - 1));
  }
  return faces;
}

// Where two styles touch with no space, TAB or line feed between them, the
// touching pieces are one word: each part in its own face, no gap inside, one
// space to the next word.
TEST_F(PdfTest, StylesInsideAWordStayOneWord) {
  constexpr PdfFont R = PdfFont::regular, B = PdfFont::bold;
  struct Case {
    std::string text;
    std::string word;                                    // as read back
    std::vector<std::pair<std::string, PdfFont>> parts;  // measured in these faces
    std::string next;
  };
  const std::vector<Case> cases = {
      {"**Yargıtay**'ın kararı", "Yargıtay'ın", {{"Yargıtay", B}, {"'ın", R}}, "kararı"},
      {"(**EK-1**) ekte", "(EK-1)", {{"(", R}, {"EK-1", B}, {")", R}}, "ekte"},
      {"*haklı*, talep", "haklı,", {{"haklı", R}, {",", R}}, "talep"},
      {"__Danıştay__'ın ilamı", "Danıştay'ın", {{"Danıştay", R}, {"'ın", R}}, "ilamı"},
      {"x**ğ**ü son", "xğü", {{"x", R}, {"ğ", B}, {"ü", R}}, "son"},
      {"«***önemli***» not", "«önemli»", {{"«", R}, {"önemli", B}, {"»", R}}, "not"},
  };
  std::vector<Paragraph> paragraphs;
  for (const auto& c : cases) paragraphs.push_back({c.text, Alignment::left, false, false});
  const auto pdf = write(petition_of(paragraphs));

  // Bold stands only inside joined words here, and still gets its face.
  EXPECT_EQ(faces_of(tool({"pdffonts", pdf.string()})),
            (std::set<std::string>{"LiberationSerif", "LiberationSerif-Bold"}));
  const auto read = text_lines(tool({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"}));
  const auto got = pages(pdf);
  ASSERT_EQ(got.size(), 1u);
  const auto lines = lines_of(got[0]);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].text);
    EXPECT_NE(std::find(read.begin(), read.end(), cases[c].word + " " + cases[c].next), read.end());
    // The boxes before the next word make the joined word, touching one another
    // (a reader may box a sheared italic part apart, but never with a gap).
    const auto& line = lines[c];
    ASSERT_GE(line.size(), 2u);
    ASSERT_EQ(line.back().text, cases[c].next);
    std::string joined;
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
      joined += line[k].text;
      if (k > 0) {
        EXPECT_NEAR(line[k].x0, line[k - 1].x1, 0.1) << line[k].text;
      }
    }
    EXPECT_EQ(joined, cases[c].word);
    EXPECT_NEAR(line.front().x0, kMargin, kExact);
    double width = 0;
    for (const auto& [part, font] : cases[c].parts) width += points(part, font);
    EXPECT_NEAR(line.back().x0, kMargin + width + 3, kExact);
  }
}

TEST_F(PdfTest, JustifiedLinesWithJoinedWordsStillJustify) {
  std::string text;
  std::vector<std::string> words;
  for (int i = 1; i <= 60; ++i) {
    text += fmt::format("{}**m{}**'e", i == 1 ? "" : " ", i);
    words.push_back(fmt::format("m{}'e", i));
  }
  const auto got = pages(write(petition_of({{text, Alignment::justify, false, false}})));
  ASSERT_EQ(got.size(), 1u);
  const auto lines = lines_of(got[0]);
  ASSERT_GE(lines.size(), 3u);
  auto width = [](const std::string& word) {
    return points(word.substr(0, word.size() - 2), PdfFont::bold) + points("'e", PdfFont::regular);
  };
  std::size_t next = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const auto& line = lines[l];
    ASSERT_GE(line.size(), 2u);
    std::vector<double> gaps;
    for (std::size_t k = 0; k < line.size(); ++k) {
      ASSERT_LT(next, words.size());
      EXPECT_EQ(line[k].text, words[next++]);  // one word each, in order
      if (k > 0) gaps.push_back(line[k].x0 - line[k - 1].x0 - width(line[k - 1].text));
    }
    EXPECT_NEAR(line.front().x0, kMargin, kExact);
    const double spread = *std::max_element(gaps.begin(), gaps.end()) - *std::min_element(gaps.begin(), gaps.end());
    EXPECT_LT(spread, 0.1);
    if (l + 1 < lines.size()) {
      EXPECT_NEAR(line.back().x0 + width(line.back().text), kMargin + kUsable, kExact);
      EXPECT_GT(gaps.front(), 3.0);
    } else {
      EXPECT_NEAR(gaps.front(), 3.0, kExact);  // the last line stays left
    }
  }
  EXPECT_EQ(next, words.size());
}

// A word wider than the line is cut between grapheme clusters over as many lines
// as it needs, every piece inside the margins, the letters in order.
TEST_F(PdfTest, OverLongWordsBreakBetweenLetters) {
  const std::string address =
      "Kızılay-Mahallesi-Atatürk-Bulvarı-No:123/45-Çankaya/Ankara-Şişli-Beşiktaş-Üsküdar-Kadıköy-Ümraniye-Ağrı-Iğdır";
  const std::string wide(47, 'M');
  // Letters written with combining marks stay whole: no line starts with a mark.
  const std::string marked = "S\u0327G\u0306Ü";
  auto starts_with_mark = [](std::string_view text) {
    return text.starts_with("\u0327") || text.starts_with("\u0306");
  };
  std::string cedillas;
  for (int i = 0; i < 120; ++i) cedillas += "s\u0327";
  struct Case {
    Paragraph paragraph;
    std::string visible;   // the text as read back, spaces removed
    std::size_t lines;     // at least
    double start;          // where every line but the first starts, from the margin
    Format format{};
  };
  const double indent = 113.385826 + points(": ", PdfFont::bold);
  const std::vector<Case> cases = {
      {{"Adres: " + address + " son", Alignment::left, false, false}, "Adres:" + address + "son", 3, 0},
      {{"Adres: " + address + " son", Alignment::justify, false, false}, "Adres:" + address + "son", 3, 0},
      {{wide, Alignment::right, false, false}, wide, 2, -1},
      {{wide, Alignment::center, false, false}, wide, 2, -1},
      {{"DAVACI\t: " + address, Alignment::left, false, false}, "DAVACI:" + address, 3, indent},
      {{"**" + wide + "**" + address, Alignment::left, false, false}, wide + address, 3, 0},
      {{"*" + address + "*", Alignment::left, false, false}, address, 2, 0},
      {{cedillas, Alignment::left, false, false}, cedillas, 2, 0},
      // A line narrower than one letter still takes one whole letter a line.
      {{marked, Alignment::left, false, false}, marked, 3, 0, Format{"", 40.0f, 10.0f, 1.0f}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Case& k = cases[c];
    SCOPED_TRACE(k.paragraph.text);
    const double margin = k.format.margin_cm * 72 / 2.54;
    const double right = 595.28 - margin;
    const auto got = pages(write(petition_of({k.paragraph}, k.format), fmt::format("w{}.pdf", c)));
    ASSERT_EQ(got.size(), 1u);
    const auto lines = lines_of(got[0]);
    EXPECT_GE(lines.size(), k.lines);
    std::string read;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      for (const Box& b : lines[l]) {
        read += b.text;
        EXPECT_GE(b.x0, margin - kExact) << b.text;
        // A single letter wider than the whole line may stand alone past it.
        if (k.format.margin_cm < 10) {
          EXPECT_LE(b.x1, right + kExact) << b.text;
        }
      }
      EXPECT_FALSE(starts_with_mark(lines[l].front().text)) << lines[l].front().text;
      if (l > 0 && k.start >= 0) {
        EXPECT_NEAR(lines[l].front().x0, margin + k.start, kExact) << lines[l].front().text;
      }
      // A full piece leaves less room than one more letter would need.
      if (l > 0 && l + 1 < lines.size() && lines[l].size() == 1) {
        EXPECT_GT(lines[l][0].x1, right - 0.04 * 595.28) << lines[l][0].text;
      }
    }
    EXPECT_EQ(read, k.visible);
  }
}

// Words with kerning pairs are drawn exactly as wide as they were measured:
// on a ragged line every gap is the space, on a justified line every gap is
// the line's own and the line ends at the margin, and an underline ends where
// its word ends.
TEST_F(PdfTest, KernedWordsTakeTheRoomTheyWereGiven) {
  std::string text;
  for (int i = 0; i < 5; ++i) text += (i ? " " : "") + std::string("AVUKAT TAVAN Yargıtay WAVY VAKIF **AVUKAT** *Tv* LTD. Türkiye");
  struct Case {
    const char* what;
    Alignment align;
  };
  for (const Case c : {Case{"ragged", Alignment::left}, Case{"justified", Alignment::justify}}) {
    SCOPED_TRACE(c.what);
    const auto got = pages(write(petition_of({{text, c.align, false, false}}), fmt::format("{}.pdf", c.what)));
    ASSERT_EQ(got.size(), 1u);
    const auto lines = lines_of(got[0]);
    ASSERT_GE(lines.size(), 3u);
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const auto& line = lines[l];
      ASSERT_GE(line.size(), 2u);
      const bool justified = c.align == Alignment::justify && l + 1 < lines.size();
      const double gap = justified ? line[1].x0 - line[0].x1 : 3.0;
      for (std::size_t k = 1; k < line.size(); ++k)
        EXPECT_NEAR(line[k].x0 - line[k - 1].x1, gap, kExact) << "line " << l << ": " << line[k - 1].text << " " << line[k].text;
      if (justified) {
        EXPECT_GT(gap, 3.0);
        EXPECT_NEAR(line.back().x1, kMargin + kUsable, kExact) << "line " << l;
      }
    }
  }

  const auto pdf = write(petition_of({{"__WAVY AVUKAT__ son", Alignment::left, false, false}}, Format{"", 20.0f, 2.5f, 2.0f}),
                         "underline.pdf");
  const auto words = pages(pdf);
  ASSERT_EQ(words.size(), 1u);
  const Grey img = first_page(pdf);
  const Box from = find(words[0], "WAVY"), to = find(words[0], "AVUKAT"), plain = find(words[0], "son");
  EXPECT_NEAR(plain.x0 - to.x1, 5.0, kExact);
  const int top = static_cast<int>(std::floor(baseline(to) + 2.0)), bottom = static_cast<int>(std::ceil(baseline(to) + 3.0));
  auto darkest = [&](int x) {
    int v = 255;
    for (int y = top; y <= bottom; ++y) v = std::min(v, img.at(x, y));
    return v;
  };
  for (int x = static_cast<int>(std::ceil(from.x0)) + 1; x < static_cast<int>(to.x1) - 1; ++x)
    EXPECT_LT(darkest(x), 110) << "column " << x;
  for (int x = static_cast<int>(std::ceil(to.x1)) + 1; x < static_cast<int>(plain.x1); ++x)
    EXPECT_GT(darkest(x), 240) << "column " << x;
}

// Characters Liberation Serif lacks are drawn from DejaVu Sans, a subset of
// its own in the file; what neither face has is the missing-glyph box. Either
// way the character takes the room it was measured with, so the words after
// it keep their places, it leaves ink, and it reads back as written.
TEST_F(PdfTest, CharactersTheFacesLackComeFromTheFallbackOrAreBoxes) {
  struct Line {
    std::string text;
    PdfFont font;
  };
  const std::vector<Line> written = {
      {"Onay ✓ 😀 𝔸 a😀b son", PdfFont::regular},  // from the fallback face
      {"Kalın ✓ son", PdfFont::bold},
      {"Eksik 一 🧑 a一b son", PdfFont::regular},   // no face has these
  };
  std::vector<Paragraph> paragraphs;
  for (const Line& l : written)
    paragraphs.push_back({l.font == PdfFont::bold ? "**" + l.text + "**" : l.text, Alignment::left, false, false});
  const auto pdf = write(petition_of(paragraphs, Format{"", 20.0f, 2.5f, 2.0f}));

  const std::string fonts = tool({"pdffonts", pdf.string()});
  const std::size_t fallback = fonts.find("+DejaVuSans ");
  ASSERT_NE(fallback, std::string::npos) << fonts;
  EXPECT_NE(fonts.substr(fallback, fonts.find('\n', fallback) - fallback).find(" yes yes yes "), std::string::npos) << fonts;
  const std::string text = tool({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"});
  for (const Line& l : written) EXPECT_NE(text.find(l.text + "\n"), std::string::npos) << l.text << " in " << text;

  const auto got = pages(pdf);
  ASSERT_EQ(got.size(), 1u);
  const auto lines = lines_of(got[0]);
  ASSERT_EQ(lines.size(), written.size());
  const Grey img = first_page(pdf);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    std::vector<std::string> expected;
    for (std::size_t at = 0, end; at <= written[l].text.size(); at = end + 1) {
      end = std::min(written[l].text.find(' ', at), written[l].text.size());
      expected.push_back(written[l].text.substr(at, end - at));
    }
    ASSERT_EQ(lines[l].size(), expected.size()) << written[l].text;
    double x = kMargin;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const Box& b = lines[l][k];
      EXPECT_EQ(b.text, expected[k]);
      EXPECT_NEAR(b.x0, x, kExact) << b.text;
      EXPECT_NEAR(b.x1, x + points(expected[k], written[l].font, 20), kExact) << b.text;
      x = b.x1 + 5.0;  // the space at 20 pt
      int ink = 0;
      for (int py = static_cast<int>(b.y0); py <= static_cast<int>(b.y1); ++py)
        for (int px = static_cast<int>(b.x0); px <= static_cast<int>(b.x1); ++px) ink += img.at(px, py) < 128;
      EXPECT_GE(ink, 8) << b.text << " leaves no ink";
    }
  }
}

TEST_F(PdfTest, BlankLinesFromEmptyParagraphsAndDoubleLineFeeds) {
  const Format format{"Arial", 10.0f, 1.0f, 2.0f};  // h = 23
  const auto got = pages(write(petition_of({{"A", Alignment::left, false, false},
                                            {"", Alignment::left, false, false},
                                            {"B\n\nC", Alignment::center, false, false},
                                            {"D  \n", Alignment::left, false, false},
                                            {"E", Alignment::left, false, false}},
                                           format)));
  ASSERT_EQ(got.size(), 1u);
  const double m = 72 / 2.54;
  const double h = 10 * 1.15 * 2.0;
  const std::vector<std::pair<std::string, int>> rows = {{"A", 0}, {"B", 2}, {"C", 4}, {"D", 5}, {"E", 6}};
  for (const auto& [text, row] : rows)
    EXPECT_NEAR(baseline(find(got[0], text)), m + 0.75 * h + h * row, kExact) << text;
}

TEST_F(PdfTest, OneEmbeddedSubsetPerFaceAndTurkishTextReadBack) {
  const auto pdf = write(petition_of({
      {"**İSTEM SONUCU**", Alignment::center, false, false},
      {"İzmir ılık şeker dağ *eğik* __altı çizili__ bozuk\xff" "bayt", Alignment::justify, false, false},
  }));
  EXPECT_NE(tool({"qpdf", "--check", pdf.string()}).find("No syntax or stream encoding errors"), std::string::npos);
  const std::string fonts = tool({"pdffonts", pdf.string()});
  std::vector<std::string> rows;
  for (std::size_t at = 0, end; at < fonts.size(); at = end + 1) {
    end = fonts.find('\n', at);
    if (end == std::string::npos) end = fonts.size();
    const std::string row = fonts.substr(at, end - at);
    if (row.find('+') != std::string::npos) rows.push_back(row);
  }
  // One font per face: a CID subset in Identity-H with a character map,
  // embedded; the replacement character of the bad byte is the fallback's.
  ASSERT_EQ(rows.size(), 3u) << fonts;
  std::set<std::string> faces;
  for (const auto& row : rows) {
    const auto plus = row.find('+');
    faces.insert(row.substr(plus + 1, row.find(' ') - plus - 1));
    EXPECT_EQ(plus, 6u) << row;  // a subset tag
    EXPECT_TRUE(std::all_of(row.begin(), row.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) << row;
    EXPECT_NE(row.find(" CID TrueType "), std::string::npos) << row;
    EXPECT_NE(row.find(" Identity-H "), std::string::npos) << row;
    EXPECT_NE(row.find(" yes yes yes "), std::string::npos) << row;  // embedded, subset, character map
  }
  EXPECT_EQ(faces, (std::set<std::string>{"LiberationSerif", "LiberationSerif-Bold", "DejaVuSans"})) << fonts;
  EXPECT_EQ((std::set<std::string>{rows[0].substr(0, 6), rows[1].substr(0, 6), rows[2].substr(0, 6)}).size(), 3u);
  EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), static_cast<long>(rows.size()) + 2) << fonts;

  const std::string text = tool({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"});
  for (const char* word : {"İSTEM", "SONUCU", "İzmir", "ılık", "şeker", "dağ", "eğik", "altı", "çizili", "bozuk\uFFFDbayt"})
    EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text;
}

// Every printable ASCII character reads back as written: among their glyph
// codes are the bytes of "(", ")", "\\" and a carriage return.
TEST_F(PdfTest, EveryAsciiCharacterReadsBack) {
  std::string ascii;
  for (char c = '!'; c <= '~'; ++c) ascii += c;
  const auto pdf = write(petition_of({{ascii, Alignment::left, false, false}}, Format{"", 8.0f, 2.5f, 1.0f}));
  EXPECT_NE(tool({"qpdf", "--check", pdf.string()}).find("No syntax or stream encoding errors"), std::string::npos);
  const auto read = text_lines(tool({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"}));
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read[0], ascii);
  const auto got = pages(pdf);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 1u);
  EXPECT_NEAR(got[0][0].x1, kMargin + points(ascii, PdfFont::regular, 8), kExact);
  // No bare carriage return in a page's content: a reader would take it for a
  // line end and change the glyph code.
  static const char* kScript = R"PY(
import re, sys, zlib
data = open(sys.argv[1], 'rb').read()
pages = [m for m in re.finditer(rb'/Contents (\d+) 0 R', data)]
bare = 0
for m in pages:
    obj = re.search(rb'\n' + m.group(1) + rb' 0 obj\n<< /Length (\d+)[^>]*>>\nstream\n', data)
    body = zlib.decompress(data[obj.end():obj.end() + int(obj.group(1))])
    bare += len(re.findall(rb'(?<!\\)\r', body))
print(len(pages), bare)
)PY";
  EXPECT_EQ(tool({"python3", "-c", kScript, pdf.string()}), "1 0\n");
}

TEST_F(PdfTest, NoParagraphsGiveOneEmptyPage) {
  const auto pdf = write(petition_of({}));
  tool({"qpdf", "--check", pdf.string()});
  const std::string info = tool({"pdfinfo", pdf.string()});
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("595.28 x 841.89 pts (A4)"), std::string::npos) << info;
  EXPECT_EQ(tool({"pdftotext", pdf.string(), "-"}).find_first_not_of("\f\n "), std::string::npos);

  const auto full = write(petition_of({{"x", Alignment::left, false, false}}), "one.pdf");
  EXPECT_NE(tool({"pdfinfo", full.string()}).find("Pages:           1\n"), std::string::npos);
}

// A format no page can be drawn with (a text matrix of zeros, numbers beyond
// what PDF can hold, lines running upwards, margins wider than the page) is
// refused, never written.
TEST_F(PdfTest, FormatsOutsideTheirRangesAreRefused) {
  struct Case {
    const char* name;
    Format format;
    bool written;
  };
  const auto with = [](float size, float margin, float spacing) {
    Format f;
    f.size = size;
    f.margin_cm = margin;
    f.line_spacing = spacing;
    return f;
  };
  const std::vector<Case> cases = {
      {"huge size", with(1e20f, 2.5f, 1.5f), false},
      {"tiny size", with(1e-6f, 2.5f, 1.5f), false},
      {"negative spacing", with(12, 2.5f, -1), false},
      {"margin not a number", with(12, std::nanf(""), 1.5f), false},
      {"margins wider than the page", with(12, 11, 1.5f), false},
      {"large but drawable", with(40, 10, 1), true},
      {"smallest a petition allows", with(8, 1, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = write_petition_pdf(petition_of({{"Metin", Alignment::left, false, false}}, c.format));
    EXPECT_EQ(bytes.has_value(), c.written);
    if (!bytes) {
      EXPECT_EQ(bytes.error(), fmt::format(kPdfNotWritten, "yazı biçimi geçersiz"));
    }
  }
}

// Widths as layout counts them: shaped (kerned), characters the face lacks
// from the fallback face, the missing-glyph box for what no face has.
TEST(PdfTextWidth, ShapedAdvancesFallbackAndMissingGlyphs) {
  const auto w = [](std::string_view text, PdfFont font = PdfFont::regular) {
    auto units = text_width(text, font);
    EXPECT_TRUE(units.has_value()) << (units ? "" : units.error());
    return units ? static_cast<long long>(*units) : -1;
  };
  struct Case {
    std::string text;
    PdfFont font;
    long long units;
  };
  const long long box = w("一", PdfFont::fallback);  // its missing-glyph box: Liberation Serif's is blank
  const std::vector<Case> cases = {
      {" ", PdfFont::regular, 512},
      {" ", PdfFont::bold, 512},
      {":", PdfFont::bold, 682},
      {"", PdfFont::regular, 0},
      // Kerned pairs are narrower than their letters apart.
      {"AV", PdfFont::regular, w("A") + w("V") - 264},
      {"AV", PdfFont::bold, w("A", PdfFont::bold) + w("V", PdfFont::bold) - 264},
      {"Ta", PdfFont::regular, w("T") + w("a") - 143},
      // Drawn from the fallback face: monochrome emoticons, mathematical letters, check marks.
      {"😀", PdfFont::regular, w("😀", PdfFont::fallback)},
      {"𝔸", PdfFont::bold, w("𝔸", PdfFont::fallback)},
      {"a✓ğ", PdfFont::regular, w("a") + w("✓", PdfFont::fallback) + w("ğ")},
      // No face has these: the box, as wide for each.
      {"🧑", PdfFont::regular, box},
      {"a一ğ一", PdfFont::regular, w("a") + w("ğ") + 2 * box},
      {"\x01", PdfFont::regular, box},
  };
  EXPECT_EQ(box, 1229);
  EXPECT_GT(w("😀", PdfFont::fallback), 0);
  for (const auto& c : cases) EXPECT_EQ(w(c.text, c.font), c.units) << c.text;
}


TEST_F(PdfTest, UnderlineBandAndItalicShearInPixels) {
  const Format format{"", 20.0f, 2.5f, 2.0f};
  const auto pdf = write(petition_of({{"__a b c__ düz", Alignment::left, false, false},
                                      {"I", Alignment::left, false, false},
                                      {"*I*", Alignment::left, false, false},
                                      {"__ab__'dir", Alignment::left, false, false}},
                                     format));
  const auto words = pages(pdf);
  ASSERT_EQ(words.size(), 1u);
  const Grey img = first_page(pdf);
  ASSERT_EQ(img.width, 596);  // 595.28 points, rounded up

  // The band from 0.1 to 0.15 × size below the baseline: 2 to 3 pixels at 20 pt.
  const Box a = find(words[0], "a"), c = find(words[0], "c"), plain = find(words[0], "düz");
  const double base = baseline(a);
  const int top = static_cast<int>(std::floor(base + 2.0)), bottom = static_cast<int>(std::ceil(base + 3.0));
  auto darkest = [&](int x) {
    int v = 255;
    for (int y = top; y <= bottom; ++y) v = std::min(v, img.at(x, y));
    return v;
  };
  const double underline_end = c.x0 + points("c", PdfFont::regular, 20);
  for (int x = static_cast<int>(std::ceil(a.x0)) + 1; x < static_cast<int>(underline_end) - 1; ++x)
    EXPECT_LT(darkest(x), 110) << "column " << x;  // dark under the words and the spaces between them
  for (int x = static_cast<int>(std::ceil(underline_end)) + 1; x < static_cast<int>(plain.x1); ++x)
    EXPECT_GT(darkest(x), 240) << "column " << x;  // nothing after "c" and under the plain word
  // Nothing above the band either: the row over the band stays clear between the letters.
  EXPECT_GT(img.at(static_cast<int>((a.x1 + find(words[0], "b").x0) / 2), top - 2), 240);

  // Inside one word the underline covers only its underlined part.
  const auto lines = lines_of(words[0]);
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_EQ(lines[3].size(), 1u);
  const Box joined = lines[3][0];
  EXPECT_EQ(joined.text, "ab'dir");
  const double part_end = joined.x0 + points("ab", PdfFont::regular, 20);
  const double joined_base = baseline(joined);
  auto darkest_in = [&](int x) {
    int v = 255;
    for (int y = static_cast<int>(std::floor(joined_base + 2.0)); y <= static_cast<int>(std::ceil(joined_base + 3.0)); ++y)
      v = std::min(v, img.at(x, y));
    return v;
  };
  for (int x = static_cast<int>(std::ceil(joined.x0)) + 1; x < static_cast<int>(part_end) - 1; ++x)
    EXPECT_LT(darkest_in(x), 110) << "column " << x;
  for (int x = static_cast<int>(std::ceil(part_end)) + 1; x < static_cast<int>(joined.x1); ++x)
    EXPECT_GT(darkest_in(x), 240) << "column " << x;

  // The ink of "I": its upper rows stand right of its lower rows only when italic.
  auto slant = [&](const Box& word) {
    const double b = baseline(word);
    const int y_top = static_cast<int>(b - 20 * 0.6), y_low = static_cast<int>(b - 2);
    auto centre = [&](int y0, int y1) {
      double sum = 0, weight = 0;
      for (int y = y0; y <= y1; ++y)
        for (int x = static_cast<int>(kMargin) - 4; x < static_cast<int>(kMargin) + 20; ++x) {
          const double ink = 255 - img.at(x, y);
          sum += ink * x;
          weight += ink;
        }
      EXPECT_GT(weight, 0);
      return weight > 0 ? sum / weight : 0;
    };
    return centre(y_top - 1, y_top + 1) - centre(y_low - 1, y_low + 1);
  };
  const double upright = slant(lines[1][0]), italic = slant(lines[2][0]);
  EXPECT_LT(std::abs(upright), 0.5);
  // The shear moves a point 0.2 × its height above the baseline: about 10 px apart here, 2 px.
  EXPECT_NEAR(italic, 0.2 * (20 * 0.6 - 2), 0.6);
}


// The words of a PDF against those of a reference file: the same words on the
// same pages in the same order, each box where the reference has it.
void expect_same_words(const std::vector<Page>& got, const std::vector<Page>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t p = 0; p < got.size(); ++p) {
    SCOPED_TRACE(fmt::format("page {}", p + 1));
    ASSERT_EQ(got[p].size(), expected[p].size());
    for (std::size_t w = 0; w < got[p].size(); ++w) {
      const Box& a = got[p][w];
      const Box& b = expected[p][w];
      ASSERT_EQ(a.text, b.text) << "word " << w;
      EXPECT_NEAR(a.y0, b.y0, kExact) << a.text;
      EXPECT_NEAR(a.y1, b.y1, kExact) << a.text;
      EXPECT_NEAR(a.x0, b.x0, kExact) << a.text << " (word " << w << ")";
      EXPECT_NEAR(a.x1, b.x1, kExact) << a.text << " (word " << w << ")";
    }
  }
}

// The shared 20-page petition (styles, labels, tabs, justification, page
// breaks) against the PDF this writer made of it once words were measured with
// the advances they are drawn with: a change to drawing or layout must not
// move a word, nor change the text a reader gets back.
TEST_F(PdfTest, TheSharedPetitionKeepsEveryWordWhereTheReferenceHasIt) {
  const auto reference = zelvo::testing::save(
      dir_.path(), "reference.pdf", zelvo::testing::slurp(zelvo::testing::source_dir() / "tests/core/petition/golden/twenty_pages.pdf"));
  const auto now = write(zelvo::bench::twenty_page_petition(), "now.pdf");
  const auto expected = pages(reference);
  ASSERT_GE(expected.size(), 20u);
  expect_same_words(pages(now), expected);
  EXPECT_EQ(tool({"pdftotext", "-enc", "UTF-8", now.string(), "-"}),
            tool({"pdftotext", "-enc", "UTF-8", reference.string(), "-"}));
  EXPECT_NE(tool({"qpdf", "--check", now.string()}).find("No syntax or stream encoding errors"), std::string::npos);
}

// A short petition with every kind of text the writer handles: bold, italic
// and underlined parts, a label with a TAB, justification, a word wider than a
// line, Turkish letters, letters written with combining marks, ligatures and a
// right-to-left run with vowel points.
Petition mixed_petition() {
  return petition_of({
      {"**İSTEM SONUCU**", Alignment::center, false, false},
      {"DAVACI\t: **Ayşe Öztürk** *vekili* __Av. Çağrı Işık__", Alignment::left, false, false},
      {"\tMüvekkilin **haklı** talebi, *Yargıtay*'ın __yerleşik__ içtihatlarıyla desteklenmektedir; davalı "
       "şirketin itirazı fiilen ofis kayıtlarıyla çürütülmüştür. Ğğ Üü Şş İı Öö Çç «***önemli***» __a b__ son",
       Alignment::justify, false, false},
      {"Adres: Kızılay-Mahallesi-Atatürk-Bulvarı-No:123/45-Çankaya/Ankara-Şişli-Beşiktaş-Üsküdar-Kadıköy-Ümraniye",
       Alignment::left, false, false},
      {"Birleşik: s\u0327ehir G\u0306 I\u0307 İ ş", Alignment::left, false, false},
      {"Ad\tSoyad\tNumara", Alignment::left, false, false},
      {"İbranice: \u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05DC\u05DD son", Alignment::right,
       false, false},
  });
}

bool hebrew(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = zelvo::decode_utf8(text, at);
    if (c >= 0x0590 && c <= 0x05FF) return true;
  }
  return false;
}

// The mixed petition against the words and text this writer gave for it once
// words were measured with the advances they are drawn with
// (golden/mixed_words.tsv: page, word, box). Letters written with combining
// marks come back as written, not as the precomposed letter their glyph also
// stands for elsewhere on the line. The right-to-left run is checked apart, by
// its letters and points.
TEST_F(PdfTest, MixedTextKeepsTheWordsAndTextOfTheReference) {
  std::vector<Page> expected;
  for (const auto& row : text_lines(zelvo::testing::slurp(zelvo::testing::source_dir() /
                                                          "tests/core/petition/golden/mixed_words.tsv"))) {
    if (row.empty()) continue;
    std::vector<std::string> cells;
    for (std::size_t at = 0, end; at <= row.size(); at = end + 1) {
      end = row.find('\t', at);
      if (end == std::string::npos) end = row.size();
      cells.push_back(row.substr(at, end - at));
    }
    ASSERT_EQ(cells.size(), 6u) << row;
    const auto page = static_cast<std::size_t>(std::stoul(cells[0]));
    if (expected.size() < page) expected.resize(page);
    expected[page - 1].push_back({cells[1], std::stod(cells[2]), std::stod(cells[3]), std::stod(cells[4]), std::stod(cells[5])});
  }
  const auto pdf = write(mixed_petition());
  EXPECT_NE(tool({"qpdf", "--check", pdf.string()}).find("No syntax or stream encoding errors"), std::string::npos);
  auto got = pages(pdf);
  std::u32string right_to_left;
  for (Page& page : got)
    std::erase_if(page, [&](const Box& b) {
      if (!hebrew(b.text)) return false;
      for (std::size_t at = 0; at < b.text.size();) right_to_left += zelvo::decode_utf8(b.text, at);
      return true;
    });
  expect_same_words(got, expected);

  // The run's letters and points all come back, each as often as written.
  std::u32string written = U"\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD\u05E2\u05D5\u05DC\u05DD";
  std::sort(written.begin(), written.end());
  std::sort(right_to_left.begin(), right_to_left.end());
  EXPECT_TRUE(right_to_left == written) << right_to_left.size() << " of " << written.size();

  std::string text;
  for (const auto& row : text_lines(tool({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"})))
    if (!hebrew(row)) text += row + "\n";
  EXPECT_EQ(text, zelvo::testing::slurp(zelvo::testing::source_dir() / "tests/core/petition/golden/mixed.txt"));
  EXPECT_NE(text.find("Birleşik: s\u0327ehir G\u0306 I\u0307 İ ş\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" fiilen ofis "), std::string::npos) << text;
}

// Calls on several threads at once each load their own faces and build their
// own subsets.
TEST_F(PdfTest, CallsOnSeveralThreadsAtOnce) {
  const Petition petition = petition_of({{"**Başlık** *eğik* __çizili__ " + numbered_words(1, 400), Alignment::justify,
                                          false, false}});
  std::vector<std::string> results(6);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results)
      threads.emplace_back([&petition, &result] {
        for (int i = 0; i < 3; ++i) {
          auto pdf = write_petition_pdf(petition);
          result = pdf ? *pdf : std::string();
        }
      });
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_FALSE(results[i].empty());
    const auto path = zelvo::testing::save(dir_.path(), fmt::format("t{}.pdf", i), results[i]);
    tool({"qpdf", "--check", path.string()});
    EXPECT_NE(tool({"pdftotext", path.string(), "-"}).find("w400"), std::string::npos);
  }
}

}  // namespace
}  // namespace zelvo::petition
