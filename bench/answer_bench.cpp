// An answer table of 10,000 rows exported to XLSX.
#include <benchmark/benchmark.h>

#include <string>

#include "answer/answer.h"

namespace {

std::string big_answer(int rows) {
  std::string s = "| Sıra | Mahkeme | Esas | Karar | Özet |\n|---|---|---|---|---|\n";
  for (int i = 0; i < rows; ++i) {
    s += "| " + std::to_string(i) + " | Yargıtay 9. Hukuk Dairesi | 2019/" + std::to_string(i) + " | 2021/" + std::to_string(i * 3) +
         " | İşe iade davasında feshin geçersizliği ve **işçinin** başvurusu |\n";
  }
  return s;
}

void BM_ExportXlsx(benchmark::State& state) {
  const std::string answer = big_answer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto bytes = zelvo::answer::export_answer_xlsx(answer);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportXlsx)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
