// The shared petition (bench/petition_fixture.h) written as PDF: layout,
// shaping, drawing, font subsetting and embedding, all in memory. With
// ZELVO_PDF_OUT set, the PDF is written to that file instead (the whole
// process is then the writer's run from start to end), with ZELVO_DOCX_OUT
// the same petition as DOCX, and with ZELVO_TINY_DOCX_OUT a petition of one
// short paragraph as DOCX (for bench/compare, which times LibreOffice on it to
// take its start-up off, and for comparing two builds).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "petition/docx.h"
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

namespace {

int write_out(const char* path, const zelvo::Result<std::string>& bytes) {
  if (!bytes) return 1;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* pdf = std::getenv("ZELVO_PDF_OUT");
  const char* docx = std::getenv("ZELVO_DOCX_OUT");
  const char* tiny = std::getenv("ZELVO_TINY_DOCX_OUT");
  if (pdf || docx || tiny) {
    if (pdf && write_out(pdf, write_petition_pdf(twenty_pages())) != 0) return 1;
    if (docx && write_out(docx, write_petition_docx(twenty_pages())) != 0) return 1;
    if (tiny) {
      Petition one;
      one.title = "Dilekçe";
      one.paragraphs.push_back({"Sayın Hâkimliğe", Alignment::left, false, false});
      if (write_out(tiny, write_petition_docx(one)) != 0) return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
