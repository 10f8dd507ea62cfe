// The template catalog over three folders of 200 templates each, cold (every
// template read and described) and warm (every description file reused, no
// template read), and editing UDF and Word templates of growing size with 100
// changes, which is one pass and so grows linearly; counting the attribute
// values of a format label.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/folders.h"
#include "base/fs.h"
#include "core/templates/fixtures.h"
#include "template_edit/edit.h"
#include "templates/catalog.h"
#include "templates/format.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvo;

std::vector<fixtures::UdfParagraph> udf_paragraphs(int n) {
  std::vector<fixtures::UdfParagraph> out;
  for (int i = 0; i < n; ++i) {
    if (i % 10 == 0) out.push_back({1, {{"BAŞLIK " + std::to_string(i), true}}});
    else out.push_back({3, {{"Davacı vekili olarak "}, {"önemli", true}, {" açıklamalarımızı sunarız, paragraf " + std::to_string(i) + "."}}, i % 7 == 0});
  }
  return out;
}

std::string docx_body(int n) {
  std::string body;
  for (int i = 0; i < n; ++i) {
    if (i % 10 == 0) body += "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>BAŞLIK " + std::to_string(i) + "</w:t></w:r></w:p>";
    else body += "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"Times New Roman\"/><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">Davacı vekili olarak açıklamalarımızı sunarız, paragraf " + std::to_string(i) + ".</w:t></w:r></w:p>";
  }
  return body;
}

std::string docx_template(int n) {
  return fixtures::docx_file(fixtures::word_document(docx_body(n)), fixtures::docx_golden_header(), fixtures::docx_golden_styles());
}

// 100 changes spread over the paragraphs, with a few inserts and removals.
struct Edits {
  std::vector<petition::Change> changes;
  std::vector<petition::Insert> inserts;
  std::vector<std::size_t> removes;
};
Edits hundred_changes(std::size_t n, std::size_t first) {
  Edits e;
  for (std::size_t i = 0; i < 100; ++i)
    e.changes.push_back({first + i * (n / 100), "Değişen **metin** " + std::to_string(i) + "\tdeğer", {}, {}});
  for (std::size_t i = 0; i < 5; ++i) {
    e.inserts.push_back({first + 3 + i * (n / 5), {{"Eklenen paragraf"}}});
    e.removes.push_back(first + 5 + i * (n / 5));
  }
  return e;
}

class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "zelvo-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    const std::string udf = fixtures::udf_file(udf_paragraphs(30));
    const std::string docx = docx_template(30);
    for (int f = 0; f < 3; ++f) {
      const fs::path dir = root_ / ("Grup " + std::to_string(f));
      folders_.push_back({"Grup " + std::to_string(f), dir.string()});
      for (int i = 0; i < 200; ++i) {
        const fs::path p = dir / (i % 3 == 0 ? "Alt" : "") / ("şablon" + std::to_string(i) + (i % 2 ? ".udf" : ".docx"));
        (void)write_file_atomic(p, i % 2 ? udf : docx, WriteOptions{.create_parents = true});
      }
    }
    metin_dir_value().reset_for_testing();
    metin_dir_value().set(metin());
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path metin() const { return root_ / "metin"; }
  const std::vector<settings::TemplateFolder>& folders() const { return folders_; }

 private:
  fs::path root_;
  std::vector<settings::TemplateFolder> folders_;
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_CatalogCold(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(tree().metin(), ec);
    state.ResumeTiming();
    auto entries = templates::template_catalog(tree().folders());
    benchmark::DoNotOptimize(entries);
    if (entries.size() != 600 || entries.back().markdown.empty()) state.SkipWithError("catalog incomplete");
  }
}
BENCHMARK(BM_CatalogCold)->Unit(benchmark::kMillisecond);

void BM_CatalogWarm(benchmark::State& state) {
  (void)templates::template_catalog(tree().folders());
  for (auto _ : state) {
    auto entries = templates::template_catalog(tree().folders());
    benchmark::DoNotOptimize(entries);
    if (entries.size() != 600) state.SkipWithError("catalog incomplete");
  }
}
BENCHMARK(BM_CatalogWarm)->Unit(benchmark::kMillisecond);

void BM_EditUdf(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string bytes = fixtures::udf_file(udf_paragraphs(static_cast<int>(n)));
  const Edits e = hundred_changes(n, 1);
  for (auto _ : state) {
    auto out = template_edit::edit_udf_template(bytes, e.changes, e.inserts, e.removes);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EditUdf)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_EditDocx(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string bytes = docx_template(static_cast<int>(n));
  const Edits e = hundred_changes(n, 3);  // after the two letterhead paragraphs
  for (auto _ : state) {
    auto out = template_edit::edit_docx_template(bytes, e.changes, e.inserts, e.removes);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EditDocx)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Counting the values of an attribute that seldom repeats (a paragraph id on
// every paragraph): one lookup per value, so it grows linearly.
void BM_CountDistinctValues(benchmark::State& state) {
  std::string xml;
  for (std::int64_t i = 0; i < state.range(0); ++i) xml += "<w:p w14:paraId=\"" + std::to_string(i) + "\"/>";
  for (auto _ : state) benchmark::DoNotOptimize(templates::count_attribute_values(xml, "w14:paraId"));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CountDistinctValues)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
