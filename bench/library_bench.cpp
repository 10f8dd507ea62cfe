// Folder listings for the AI over a case tree of 10,000 files (both variants),
// and the library walk over 100 case folders. The trees are made once under a
// temporary folder; the text-copy and page-image folders lie beside them.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/folders.h"
#include "documents/library.h"
#include "documents/listing.h"
#include "documents/store.h"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

const fs::path& workspace() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "zelvo-bench-library-XXXXXX").string();
    fs::path root = ::mkdtemp(tmpl.data());
    zelvo::ocr_dir_value().set(root / "ocr");
    zelvo::metin_dir_value().set(root / "metin");
    fs::create_directories(root / "ocr");
    fs::create_directories(root / "metin");
    return root;
  }();
  return dir;
}

// 10 folders of 10 folders of 100 files, and a table of 150 rows in the case's store folder.
const fs::path& case_tree() {
  static const fs::path tree = [] {
    const fs::path c = workspace() / "tree" / "2024-1 Esas";
    std::string table = fmt::format("# UYAP — 2024/1 Esas\n\n{}\n\n{}\n{}\n", zelvo::documents::kTableIntro,
                                    zelvo::documents::kTableHead, zelvo::documents::kTableSeparator);
    for (int a = 0; a < 10; ++a) {
      for (int b = 0; b < 10; ++b) {
        for (int f = 0; f < 100; ++f) {
          const fs::path p = c / fmt::format("k{}", a) / fmt::format("b{}", b) / fmt::format("evrak {:03}.txt", f);
          put(p, "metin");
          if (a == 0 && b == 0 && f < 150) table += fmt::format("| 01.01.2024 | Karar | | x | {} |\n", p.string());
        }
      }
    }
    put(c / "VadriZelvo" / "Evraklar.md", table);
    return c;
  }();
  return tree;
}

// 100 case folders of 20 documents under one owner and two groups.
const fs::path& store_root() {
  static const fs::path root = [] {
    const fs::path d = workspace() / "store";
    for (int i = 0; i < 100; ++i) {
      const fs::path c = d / "AVUKAT" / (i % 2 ? "UETS" : "AVUKAT PORTAL") / fmt::format("2024-{}", i);
      for (int f = 0; f < 20; ++f) put(c / fmt::format("evrak {:02}.pdf", f), "%PDF");
      put(c / "VadriZelvo" / "Evraklar.md", "| x |");
    }
    return d;
  }();
  return root;
}

void BM_CaseFolderListing(benchmark::State& state) {
  const bool with_copies = state.range(0) != 0;
  const fs::path& tree = case_tree();
  // The first listing with copies writes the text copies; the loop measures the listings after it.
  benchmark::DoNotOptimize(zelvo::documents::folder_summary(tree, with_copies));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string listing = zelvo::documents::folder_summary(tree, with_copies);
    bytes += listing.size();
    benchmark::DoNotOptimize(listing.data());
  }
  state.SetLabel(with_copies ? "with copies" : "with tools");
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CaseFolderListing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryList(benchmark::State& state) {
  const fs::path& root = store_root();
  std::size_t items = 0;
  for (auto _ : state) {
    auto list = zelvo::documents::library_items(root);
    items += list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["items"] = static_cast<double>(items) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LibraryList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaseFolderList(benchmark::State& state) {
  const fs::path& root = store_root();
  for (auto _ : state) {
    auto list = zelvo::documents::case_folder_infos(root);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_CaseFolderList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(workspace(), ec);
  return 0;
}
