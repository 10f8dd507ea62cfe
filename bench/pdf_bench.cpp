// A petition of about 20 A4 pages written as PDF: layout, shaping, drawing,
// font subsetting and embedding, all in memory.
#include <benchmark/benchmark.h>

#include <string>

#include "petition/pdf.h"
#include "petition_fixture.h"

namespace {

using namespace zelvo::petition;

Petition twenty_pages() { return zelvo::bench::twenty_page_petition(); }

void BM_WritePdf(benchmark::State& state) {
  const Petition p = twenty_pages();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = write_petition_pdf(p);
    if (!pdf) {
      state.SkipWithError(pdf.error().c_str());
      return;
    }
    bytes = pdf->size();
    benchmark::DoNotOptimize(pdf);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WritePdf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
