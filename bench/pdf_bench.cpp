// A petition of about 20 A4 pages written as PDF: layout, shaping, drawing,
// font subsetting and embedding, all in memory. With ZELVO_PDF_OUT set, the
// PDF is written to that file instead (for bench/compare and for comparing
// two builds of the writer).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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

int main(int argc, char** argv) {
  if (const char* out = std::getenv("ZELVO_PDF_OUT")) {
    auto pdf = write_petition_pdf(twenty_pages());
    if (!pdf) return 1;
    std::FILE* f = std::fopen(out, "wb");
    if (!f) return 1;
    const bool ok = std::fwrite(pdf->data(), 1, pdf->size(), f) == pdf->size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
