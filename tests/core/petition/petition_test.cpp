#include "petition/petition.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zelvo::petition {
namespace {

std::string unreadable(std::string_view why) { return fmt::format("Dilekçe okunamadı ({}).", why); }

// ---------------------------------------------------------------------------
// Reading: both record forms and the value rules.

struct GoodCase {
  const char* name;
  std::string text;
  std::function<void(const Petition&)> check;
};

TEST(PetitionRead, AcceptsBothFormsAndSkipsUnknownKeys) {
  const std::vector<GoodCase> cases = {
      {"text around the object",
       "Dilekçeniz hazır:\n```json\n{\"title\":\"İhtarname\",\"paragraphs\":[{\"text\":\"Metin\"}]}\n```\nİyi çalışmalar.",
       [](const Petition& p) {
         EXPECT_EQ(p.title, "İhtarname");
         ASSERT_EQ(p.paragraphs.size(), 1u);
         EXPECT_EQ(p.paragraphs[0], (Paragraph{"Metin", Alignment::left, false, false}));
       }},
      {"unknown keys skipped at every level",
       R"({"renk":"kırmızı","paragraphs":[{"text":"a","font":{"x":[1,null]}}],"format":{"size":14,"zoom":2}})",
       [](const Petition& p) {
         EXPECT_EQ(p.paragraphs.at(0).text, "a");
         EXPECT_EQ(p.format, (Format{"Times New Roman", 14.0f, 2.5f, 1.5f}));
       }},
      {"paragraph as an array, every value",
       R"({"paragraphs":[["a","orta",true,true]]})",
       [](const Petition& p) { EXPECT_EQ(p.paragraphs.at(0), (Paragraph{"a", Alignment::center, true, true})); }},
      {"paragraph as an array, trailing values left out",
       R"({"paragraphs":[["a"],[]],"template":"x"})",
       [](const Petition& p) {
         EXPECT_EQ(p.paragraphs.at(0), (Paragraph{"a", Alignment::left, false, false}));
         EXPECT_EQ(p.paragraphs.at(1), Paragraph{});
       }},
      {"alignment as an object with one word and null",
       R"({"paragraphs":[{"text":"a","align":{"center":null}},{"text":"b","align":"iki yana"},{"text":"c","align":"start"}]})",
       [](const Petition& p) {
         EXPECT_EQ(p.paragraphs.at(0).align, Alignment::center);
         EXPECT_EQ(p.paragraphs.at(1).align, Alignment::justify);
         EXPECT_EQ(p.paragraphs.at(2).align, Alignment::left);
       }},
      {"change with null align and bold keeps the template's",
       R"({"changes":[{"bold":null,"text":"yeni","paragraph":3,"align":null}]})",
       [](const Petition& p) {
         ASSERT_EQ(p.changes.size(), 1u);
         EXPECT_EQ(p.changes[0], (Change{3, "yeni", std::nullopt, std::nullopt}));
       }},
      {"change as an array",
       R"({"changes":[[2,"y","sağa",false],[5,"z"]]})",
       [](const Petition& p) {
         EXPECT_EQ(p.changes.at(0), (Change{2, "y", Alignment::right, false}));
         EXPECT_EQ(p.changes.at(1), (Change{5, "z", std::nullopt, std::nullopt}));
       }},
      {"insert in both forms, after 0",
       R"({"insert":[[0,[["z"]]],{"paragraphs":[{"text":"w","bold":true}],"after":4}]})",
       [](const Petition& p) {
         ASSERT_EQ(p.insert.size(), 2u);
         EXPECT_EQ(p.insert[0], (Insert{0, {Paragraph{"z"}}}));
         EXPECT_EQ(p.insert[1], (Insert{4, {Paragraph{"w", Alignment::left, true, false}}}));
       }},
      {"format as an array, integers and decimals",
       R"({"template":"Şablon","format":["Arial",10,2,1.25]})",
       [](const Petition& p) { EXPECT_EQ(p.format, (Format{"Arial", 10.0f, 2.0f, 1.25f})); }},
      {"lists of numbers and texts",
       R"({"template":"t","remove":[1,2,30],"citations":["Yargıtay 9. HD 2020/1 E."],"formats":["udf","pdf"]})",
       [](const Petition& p) {
         EXPECT_EQ(p.remove, (std::vector<std::size_t>{1, 2, 30}));
         EXPECT_EQ(p.citations, (std::vector<std::string>{"Yargıtay 9. HD 2020/1 E."}));
         EXPECT_EQ(p.formats, (std::vector<std::string>{"udf", "pdf"}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = parse_petition(c.text);
    ASSERT_TRUE(p.has_value()) << p.error();
    c.check(*p);
  }
}

struct BadCase {
  const char* name;
  std::string text;
  std::string reason_part;  // must appear inside "Dilekçe okunamadı (…)."
};

TEST(PetitionRead, RefusesEveryBrokenRule) {
  const std::string para = R"("paragraphs":[{"text":"a"}])";
  const std::vector<BadCase> cases = {
      {"repeated key", R"({"title":"a","title":"b",)" + para + "}", "duplicate key \"title\""},
      {"repeated key inside a paragraph", R"({"paragraphs":[{"text":"a","text":"b"}]})", "duplicate key \"text\""},
      {"change without text", R"({"changes":[{"paragraph":1}]})", "missing field `text` at changes[0]"},
      {"change array without text", R"({"changes":[[1]]})", "missing field `text` at changes[0]"},
      {"insert without paragraphs", R"({"insert":[{"after":1}]})", "missing field `paragraphs` at insert[0]"},
      {"too many values for a paragraph", R"({"paragraphs":[["a","left",false,false,1]]})",
       "invalid length 5, expected a paragraph with at most 4 values at paragraphs[0]"},
      {"too many values for a format", R"({"template":"t","format":["A",12,2,1,9]})", "invalid length 5"},
      {"null title", R"({"title":null,)" + para + "}", "invalid type: null, expected a string at title"},
      {"null paragraph align", R"({"paragraphs":[{"text":"a","align":null}]})",
       "invalid type: null, expected an alignment word at paragraphs[0].align"},
      {"null format", R"({"format":null,)" + para + "}", "invalid type: null"},
      {"null size", R"({"format":{"size":null},)" + para + "}", "expected a number at format.size"},
      {"null list", R"({"citations":null,)" + para + "}", "expected a list at citations"},
      {"quoted size", R"({"format":{"size":"14"},)" + para + "}",
       "invalid type: string, expected a number at format.size"},
      {"quoted paragraph number", R"({"changes":[{"paragraph":"3","text":"x"}]})",
       "expected a non-negative whole number at changes[0].paragraph"},
      {"negative paragraph number", R"({"changes":[{"paragraph":-1,"text":"x"}]})",
       "invalid value: -1, expected a non-negative whole number at changes[0].paragraph"},
      {"fractional after", R"({"insert":[{"after":2.5,"paragraphs":[]}]})", "invalid value: 2.5"},
      {"fractional remove", R"({"template":"t","remove":[1,1.5]})", "at remove[1]"},
      {"number as a boolean", R"({"paragraphs":[{"text":"a","bold":1}]})",
       "expected a boolean at paragraphs[0].bold"},
      {"upper-case alignment", R"({"paragraphs":[{"text":"a","align":"Center"}]})",
       "unknown alignment \"Center\""},
      {"alignment object with a value", R"({"paragraphs":[{"text":"a","align":{"center":1}}]})",
       "expected an alignment word"},
      {"alignment object with two words", R"({"paragraphs":[{"text":"a","align":{"left":null,"right":null}}]})",
       "expected an alignment word"},
      {"format as text", R"({"format":"A4",)" + para + "}", "expected a format (an object or an array) at format"},
      {"paragraph as text", R"({"paragraphs":["a"]})", "expected a paragraph (an object or an array)"},
      {"two objects side by side", R"({"title":"a",)" + para + R"(} {"title":"b"})",
       "1. satır, 43. sütun: değerin ardından fazladan metin var"},
      {"trailing comma", R"({"title":"a",)" + para + ",}", "1. satır, 42. sütun: beklenmeyen karakter"},
      {"comment", "{/* not JSON */" + para + "}", "1. satır, 2. sütun: beklenmeyen karakter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = parse_petition(c.text);
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().starts_with("Dilekçe okunamadı (")) << p.error();
    EXPECT_TRUE(p.error().ends_with(").")) << p.error();
    EXPECT_NE(p.error().find(c.reason_part), std::string::npos) << p.error();
  }
  // The whole sentence, once.
  EXPECT_EQ(parse_petition(R"({"title":null})").error(),
            unreadable("invalid type: null, expected a string at title"));
}

TEST(PetitionRead, RunawayNestingIsRefusedNotCrashed) {
  const std::string deep = R"({"template":"t","x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  auto p = parse_petition(deep);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), "Dilekçe okunamadı (nesting deeper than 128 levels at byte 148).");
  // Brackets inside strings do not count, and ordinary nesting passes.
  const std::string quoted = R"({"template":"t","x":")" + std::string(500, '[') + R"(\"]","y":[[[[{"z":[]}]]]]})";
  EXPECT_TRUE(parse_petition(quoted).has_value()) << parse_petition(quoted).error();
}

TEST(PetitionRead, AlignmentWordsAreByteExact) {
  const std::vector<std::pair<std::string, Alignment>> accepted = {
      {"left", Alignment::left},       {"sola", Alignment::left},      {"start", Alignment::left},
      {"center", Alignment::center},   {"orta", Alignment::center},    {"ortali", Alignment::center},
      {"ortalı", Alignment::center},   {"end", Alignment::right},      {"right", Alignment::right},
      {"saga", Alignment::right},      {"sağa", Alignment::right},     {"both", Alignment::justify},
      {"iki yana", Alignment::justify}, {"justify", Alignment::justify},
  };
  for (const auto& [word, align] : accepted) {
    SCOPED_TRACE(word);
    EXPECT_EQ(alignment_from_word(word), align);
    auto p = parse_petition(fmt::format(R"({{"paragraphs":[{{"text":"a","align":"{}"}}]}})", word));
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->paragraphs[0].align, align);
  }
  for (const char* word : {"Left", "CENTER", "Sağa", "SAĞA", "ortalı ", " right", "iki  yana", "justified", ""}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(alignment_from_word(word).has_value());
  }
  EXPECT_EQ(alignment_word(Alignment::left), "left");
  EXPECT_EQ(alignment_word(Alignment::center), "center");
  EXPECT_EQ(alignment_word(Alignment::right), "right");
  EXPECT_EQ(alignment_word(Alignment::justify), "justify");
  EXPECT_EQ(static_cast<int>(Alignment::justify), 3);
}

TEST(PetitionRead, NoObjectInTheAnswer) {
  for (const char* text : {"", "Dilekçe yazamadım.", "} önce kapanış, sonra açılış {", "{ açık kaldı", "[1,2]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_petition(text).error(), "Yanıtta dilekçe bulunamadı.");
  }
}

// ---------------------------------------------------------------------------
// Emptiness, markdown in the JSON and the format limits.

TEST(PetitionRead, EmptinessAndWhatMakesUpForIt) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"title":"Yalnız başlık"})", false},
      {R"({"paragraphs":[{"text":"   "},{"text":"\t\u00a0"}]})", false},
      {R"({"template":"   "})", false},
      {R"({"markdown":" \n\n "})", false},
      {R"({"template":"Vekaletname"})", true},
      {R"({"changes":[{"paragraph":1,"text":""}]})", true},
      {R"({"insert":[{"after":0,"paragraphs":[]}]})", true},
      {R"({"paragraphs":[{"text":""},{"text":" x "}]})", true},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    auto p = parse_petition(text);
    EXPECT_EQ(p.has_value(), ok);
    if (!ok) { EXPECT_EQ(p.error(), "Dilekçenin metni boş."); }
  }
}

TEST(PetitionRead, MarkdownFillsParagraphsOnlyWhenThereAreNone) {
  auto md = parse_petition(R"({"title":"  ","markdown":"# Rapor\n\nMetin"})");
  ASSERT_TRUE(md.has_value()) << md.error();
  EXPECT_EQ(md->title, "Rapor");
  ASSERT_EQ(md->paragraphs.size(), 3u);
  EXPECT_EQ(md->paragraphs[2], (Paragraph{"Metin", Alignment::justify, false, false}));
  EXPECT_EQ(md->markdown, "# Rapor\n\nMetin");

  auto titled = parse_petition(R"({"title":"Başlığım","markdown":"# Rapor"})");
  ASSERT_TRUE(titled.has_value());
  EXPECT_EQ(titled->title, "Başlığım");

  auto untitled = parse_petition(R"({"markdown":"Sadece metin"})");
  ASSERT_TRUE(untitled.has_value());
  EXPECT_EQ(untitled->title, "Değerlendirme Raporu");

  auto kept = parse_petition(R"({"markdown":"# Rapor","paragraphs":[{"text":"kendi"}]})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->paragraphs, (std::vector<Paragraph>{Paragraph{"kendi"}}));
  EXPECT_EQ(kept->title, "");

  auto with_change = parse_petition(R"({"markdown":"# Rapor","changes":[{"paragraph":1,"text":"x"}]})");
  ASSERT_TRUE(with_change.has_value());
  EXPECT_TRUE(with_change->paragraphs.empty());
}

TEST(PetitionFormat, LimitsIncludedAndNeverClamped) {
  const std::string bad(kBadFormat);
  EXPECT_EQ(bad, "Dilekçenin biçim değerleri geçersiz (punto 8–20, kenar 1–5 cm, satır aralığı 1–3).");
  struct Case {
    std::string format;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"size":8,"margin_cm":1,"line_spacing":1})", true},
      {R"({"size":20,"margin_cm":5,"line_spacing":3})", true},
      {R"({"size":20.0,"margin_cm":5.0,"line_spacing":3.0})", true},
      {R"({"size":20.5})", false},
      {R"({"size":7.99})", false},
      {R"({"margin_cm":0.9})", false},
      {R"({"margin_cm":5.01})", false},
      {R"({"line_spacing":3.01})", false},
      {R"({"line_spacing":0.99})", false},
      {R"({"size":1e300})", false},
      {R"({"size":-12})", false},
      {R"({"size":0})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto p = parse_petition(R"({"paragraphs":[{"text":"a"}],"format":)" + c.format + "}");
    EXPECT_EQ(p.has_value(), c.ok);
    if (!c.ok) { EXPECT_EQ(p.error(), bad); }
  }
  Petition p;
  p.format.size = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(check_petition_format(p).has_value());
  p.format.size = 20.5f;
  EXPECT_FALSE(check_petition_format(p).has_value());
  EXPECT_EQ(p.format.size, 20.5f);  // the check changes nothing
  EXPECT_TRUE(check_petition_format(Petition{}).has_value());
}

TEST(PetitionRead, DocumentsListStopsAtTheFirstFailure) {
  const std::vector<Json> docs = {
      Json::parse(R"({"title":"Bir","paragraphs":[{"text":"a"}]})"),
      Json::parse(R"({"title":"İki","changes":[{"paragraph":2}]})"),
      Json::parse(R"({"title":"Üç"})"),
  };
  auto all = parse_petitions(docs);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error(), unreadable("missing field `text` at changes[0]"));

  auto good = parse_petitions({docs[0], Json::parse(R"({"title":"İki","template":"t"})")});
  ASSERT_TRUE(good.has_value()) << good.error();
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[0].title, "Bir");
  EXPECT_EQ((*good)[1].title, "İki");

  EXPECT_EQ(parse_petitions({Json("metin")}).error(), "Yanıtta dilekçe bulunamadı.");
  EXPECT_TRUE(parse_petitions({}).has_value());
}

// ---------------------------------------------------------------------------
// The written form.

Petition rich_petition() {
  Petition p;
  p.title = "İhtarname \"acil\"";
  p.template_name = "Büro/İhtar.udf";
  p.paragraphs = {Paragraph{"**Davacı:**\tAli Çelik", Alignment::left, true, true},
                  Paragraph{"Satır\nsonu \\ ve \x01 kontrol", Alignment::justify, false, false},
                  Paragraph{"", Alignment::right, false, false}, Paragraph{"Orta", Alignment::center, true, false}};
  p.changes = {Change{1, "yeni", std::nullopt, std::nullopt}, Change{7, "", Alignment::justify, false},
               Change{2, "b", std::nullopt, true}};
  p.insert = {Insert{0, {Paragraph{"önce"}}}, Insert{3, {}}};
  p.remove = {4, 5};
  p.citations = {"Yargıtay 3. HD, 2021/123 E., 2022/456 K."};
  p.format = Format{"Liberation Serif", 11.5f, 2.54f, 1.1f};
  p.formats = {"udf", "pdf", "docx"};
  p.markdown = "# Başlık";
  return p;
}

TEST(PetitionWrite, DefaultPetitionWrittenForm) {
  EXPECT_EQ(write_petition(Petition{}),
            R"({"title":"","template":"","paragraphs":[],"changes":[],"insert":[],"remove":[],"citations":[],)"
            R"("format":{"font":"Times New Roman","size":12.0,"margin_cm":2.5,"line_spacing":1.5},)"
            R"("formats":[],"markdown":""})");
}

TEST(PetitionWrite, EveryKeyInOrderWithNullsForAbsentChanges) {
  Petition p;
  p.paragraphs = {Paragraph{"a", Alignment::justify, true, false}};
  p.changes = {Change{3, "x", std::nullopt, std::nullopt}, Change{1, "y", Alignment::right, false}};
  p.insert = {Insert{0, {Paragraph{"z", Alignment::center, false, true}}}};
  p.remove = {2};
  p.format.size = 2.54f;
  const std::string text = write_petition(p);
  EXPECT_EQ(text,
            R"({"title":"","template":"","paragraphs":[{"text":"a","align":"justify","bold":true,"header":false}],)"
            R"("changes":[{"paragraph":3,"text":"x","align":null,"bold":null},)"
            R"({"paragraph":1,"text":"y","align":"right","bold":false}],)"
            R"("insert":[{"after":0,"paragraphs":[{"text":"z","align":"center","bold":false,"header":true}]}],)"
            R"("remove":[2],"citations":[],)"
            R"("format":{"font":"Times New Roman","size":2.54,"margin_cm":2.5,"line_spacing":1.5},)"
            R"("formats":[],"markdown":""})");
}

TEST(PetitionWrite, RoundTripReadsBackUnchanged) {
  const Petition p = rich_petition();
  ASSERT_TRUE(check_petition_format(p).has_value());
  const std::string text = write_petition(p);
  auto back = parse_petition(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, p);

  const PdfSource source{"/home/avukat/İndirilenler/Vadri-Zelvo-İhtarname.pdf", p};
  const std::string one = write_pdf_source(source);
  EXPECT_TRUE(one.starts_with(R"({"path":"/home/avukat/İndirilenler/Vadri-Zelvo-İhtarname.pdf","petition":{"title":)"));
  auto json = parse_json_strict(one);
  ASSERT_TRUE(json.has_value()) << json.error();
  auto read = read_pdf_source(*json);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, source);

  const std::vector<PdfSource> list = {source, PdfSource{"/b.pdf", Petition{}}};
  auto list_json = parse_json_strict(write_pdf_sources(list));
  ASSERT_TRUE(list_json.has_value());
  auto list_back = read_pdf_sources(*list_json);
  ASSERT_TRUE(list_back.has_value()) << list_back.error();
  EXPECT_EQ(*list_back, list);
  EXPECT_EQ(write_pdf_sources({}), "[]");
}

TEST(PetitionWrite, FormatNumbersShortestWithAPoint) {
  const std::vector<std::pair<float, std::string>> cases = {
      {1.1f, "1.1"},   {12.0f, "12.0"}, {2.54f, "2.54"}, {2.5f, "2.5"},   {1.5f, "1.5"},
      {8.0f, "8.0"},   {0.1f, "0.1"},   {19.99f, "19.99"}, {-3.0f, "-3.0"}, {1e20f, "1.0e+20"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},     {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(format_number(value), text);
    if (text != "null") { EXPECT_TRUE(parse_json_strict(text).has_value()); }
  }
}

TEST(PetitionWrite, EveryFloatOfTheAllowedRangesReadsBack) {
  // A sample spread over the whole 1–20 range, including neighbours that need
  // all nine digits; each must come back as the very same float.
  int checked = 0;
  for (auto bits = std::bit_cast<std::uint32_t>(1.0f); std::bit_cast<float>(bits) <= 20.0f; bits += 4099) {
    const float f = std::bit_cast<float>(bits);
    Petition p;
    p.paragraphs = {Paragraph{"a"}};
    p.format.size = std::fmax(f, 8.0f);
    p.format.margin_cm = std::fmin(f, 5.0f);
    p.format.line_spacing = std::fmin(f, 3.0f);
    auto back = parse_petition(write_petition(p));
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->format, p.format) << format_number(f);
    ++checked;
  }
  EXPECT_GT(checked, 1000);
}

// ---------------------------------------------------------------------------
// PdfSource reading.

TEST(PdfSourceRead, BothFormsAndTheirFaults) {
  const std::string petition = R"({"template":"t","paragraphs":[["a","sağa"]]})";
  auto object = parse_json_strict(R"({"extra":1,"petition":)" + petition + R"(,"path":"/a.pdf"})");
  ASSERT_TRUE(object.has_value());
  auto a = read_pdf_source(*object);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->path, "/a.pdf");
  EXPECT_EQ(a->petition.paragraphs.at(0).align, Alignment::right);

  auto array = read_pdf_source(Json::parse(R"(["/a.pdf",)" + petition + "]"));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(*array, *a);

  // A petition given as an array of its values, in table order.
  auto nested = read_pdf_source(Json::parse(R"(["/b.pdf",["Başlık","",[["x"]],[],[],[3],[],["Arial",14],["pdf"]]])"));
  ASSERT_TRUE(nested.has_value()) << nested.error();
  EXPECT_EQ(nested->petition.title, "Başlık");
  EXPECT_EQ(nested->petition.remove, (std::vector<std::size_t>{3}));
  EXPECT_EQ(nested->petition.format, (Format{"Arial", 14.0f, 2.5f, 1.5f}));

  const std::vector<std::pair<std::string, std::string>> faults = {
      {R"({"path":"/a.pdf"})", "missing field `petition` at the top level"},
      {R"(["/a.pdf"])", "missing field `petition` at the top level"},
      {R"(["/a.pdf",{},1])", "invalid length 3"},
      {R"({"path":null,"petition":{}})", "invalid type: null, expected a string at path"},
      {R"({"path":"/a","petition":{"paragraphs":[{"align":"Left"}]}})", "at petition.paragraphs[0].align"},
      {R"("/a.pdf")", "expected a PDF source (an object or an array)"},
  };
  for (const auto& [text, part] : faults) {
    SCOPED_TRACE(text);
    auto r = read_pdf_source(Json::parse(text));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(part), std::string::npos) << r.error();
  }
  EXPECT_FALSE(read_pdf_sources(Json::parse(R"({"path":"/a"})")).has_value());
  auto second = read_pdf_sources(Json::parse(R"([["/a",{}],["/b"]])"));
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("at [1]"), std::string::npos) << second.error();
}

// ---------------------------------------------------------------------------

TEST(AppendWithTabs, ArrowsBecomeTabsAndFlagsStay) {
  std::vector<Paragraph> out = {Paragraph{"mevcut"}};
  append_with_tabs(out, {Paragraph{"Davacı→Ali Çelik→(vekil)", Alignment::justify, true, true},
                         Paragraph{"ok yok", Alignment::center, false, false}, Paragraph{"→", Alignment::right}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].text, "mevcut");
  EXPECT_EQ(out[1], (Paragraph{"Davacı\tAli Çelik\t(vekil)", Alignment::justify, true, true}));
  EXPECT_EQ(out[2], (Paragraph{"ok yok", Alignment::center, false, false}));
  EXPECT_EQ(out[3], (Paragraph{"\t", Alignment::right, false, false}));
}

}  // namespace
}  // namespace zelvo::petition
