// PDF text extraction through the helper process against pdftotext on the same
// 200-page file (pages per second, both including their process start), and the
// text of a 50 MB ZIP of DOCX files. The fixtures are made once by
// tests/core/documents/make_fixtures.py --bench into $ZELVO_BENCH_FIXTURES
// (default /tmp/zelvo-bench-documents).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

#include "base/process.h"
#include "documents/pdf.h"
#include "documents/text.h"

namespace {

namespace fs = std::filesystem;

fs::path fixtures() {
  const char* env = std::getenv("ZELVO_BENCH_FIXTURES");
  fs::path dir = env ? fs::path(env) : fs::path("/tmp/zelvo-bench-documents");
  if (!fs::exists(dir / "bench.stamp")) {
    const char* src = std::getenv("ZELVO_SOURCE_DIR");
    const fs::path script = fs::path(src ? src : ".") / "tests/core/documents/make_fixtures.py";
    zelvo::ProcessOptions options;
    options.argv = {"python3", script.string(), dir.string(), "--bench"};
    (void)zelvo::run_and_capture(options);
  }
  return dir;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_HelperPdfPages(benchmark::State& state) {
  const std::string pdf = slurp(fixtures() / "long200.pdf");
  std::size_t pages = 0;
  for (auto _ : state) {
    auto r = zelvo::documents::read_pdf_pages(pdf);
    if (!r) {
      state.SkipWithError("helper failed");
      return;
    }
    pages += r->size();
  }
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HelperPdfPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftotextPages(benchmark::State& state) {
  const fs::path pdf = fixtures() / "long200.pdf";
  zelvo::ProcessOptions options;
  options.argv = {"pdftotext", "-enc", "UTF-8", pdf.string(), "-"};
  std::size_t pages = 0;
  for (auto _ : state) {
    auto r = zelvo::run_and_capture(options);
    if (!r || !r->status.success()) {
      state.SkipWithError("pdftotext failed");
      return;
    }
    pages += 200;
  }
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdftotextPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DocxZipText(benchmark::State& state) {
  const std::string zip = slurp(fixtures() / "docx50.zip");
  for (auto _ : state) {
    auto r = zelvo::documents::archive_text(zip, 0);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(zip.size()));
}
BENCHMARK(BM_DocxZipText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
