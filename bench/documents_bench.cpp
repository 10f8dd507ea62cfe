// PDF text extraction through the helper process against pdftotext on the same
// 200-page file (pages per second, both including their process start; the
// helper reads its pages on several threads, and once more on one), a long PDF
// of 2,000 pages read as far as the text kept against pdftotext reading only
// the pages kept, and the text of a 50 MB ZIP of DOCX files. The fixtures are
// made once by tests/core/documents/make_fixtures.py --bench into
// $ZELVO_BENCH_FIXTURES (default /tmp/zelvo-bench-documents).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

#include "base/process.h"
#include "base/text.h"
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

void BM_HelperPdfPagesOneThread(benchmark::State& state) {
  const std::string pdf = slurp(fixtures() / "long200.pdf");
  zelvo::ProcessOptions options;
  options.argv = {zelvo::documents::default_pdf_helper().string(), "--threads", "1"};
  options.pipe_stdin = true;
  options.pipe_stderr = false;
  for (auto _ : state) {
    auto r = zelvo::run_and_capture(options, {}, std::chrono::minutes(2), pdf);
    if (!r || !r->status.success() || !zelvo::documents::parse_pdf_helper_output(r->out)) {
      state.SkipWithError("helper failed");
      return;
    }
  }
  state.counters["pages_per_s"] = benchmark::Counter(200.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HelperPdfPagesOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

bool pdftotext(const fs::path& pdf, std::size_t last_page) {
  zelvo::ProcessOptions options;
  options.argv = {"pdftotext", "-enc", "UTF-8"};
  if (last_page > 0) options.argv.insert(options.argv.end(), {"-l", std::to_string(last_page)});
  options.argv.insert(options.argv.end(), {pdf.string(), "-"});
  options.pipe_stderr = false;
  auto r = zelvo::run_and_capture(options);
  return r && r->status.success();
}

void BM_PdftotextPages(benchmark::State& state) {
  const fs::path pdf = fixtures() / "long200.pdf";
  for (auto _ : state) {
    if (!pdftotext(pdf, 0)) {
      state.SkipWithError("pdftotext failed");
      return;
    }
  }
  state.counters["pages_per_s"] = benchmark::Counter(200.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdftotextPages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 2,000-page PDF: the 200 pages ten times over, joined by qpdf.
fs::path long_pdf() {
  const fs::path dir = fixtures();
  const fs::path pdf = dir / "long2000.pdf";
  if (!fs::exists(pdf)) {
    zelvo::ProcessOptions options;
    options.argv = {"qpdf", "--empty", "--pages"};
    for (int i = 0; i < 10; ++i) options.argv.push_back((dir / "long200.pdf").string());
    options.argv.insert(options.argv.end(), {"--", pdf.string()});
    (void)zelvo::run_and_capture(options);
  }
  return pdf;
}

// How many of the long PDF's first pages hold the text kept, counted as the
// reader counts them: the pages with text, each normalised on its own.
std::size_t pages_kept(const std::string& pdf) {
  static std::size_t kept = [&] {
    auto pages = zelvo::documents::read_pdf_pages(pdf);
    if (!pages) return std::size_t{0};
    std::size_t chars = 0;
    for (std::size_t i = 0; i < pages->size(); ++i) {
      if (zelvo::documents::page_has_text((*pages)[i]))
        chars += zelvo::char_count(zelvo::documents::normalize_text((*pages)[i]));
      if (chars >= zelvo::documents::kMaxTextChars) return i + 1;
    }
    return pages->size();
  }();
  return kept;
}

void BM_LongPdfText(benchmark::State& state) {
  const std::string pdf = slurp(long_pdf());
  for (auto _ : state) {
    auto r = zelvo::documents::text_from_bytes("uzun.pdf", pdf, 0);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["pages"] = 2000;
  state.counters["pages_kept"] = static_cast<double>(pages_kept(pdf));
}
BENCHMARK(BM_LongPdfText)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its floor: pdftotext reading only the pages whose text is kept.
void BM_PdftotextKeptPages(benchmark::State& state) {
  const fs::path pdf = long_pdf();
  const std::size_t kept = pages_kept(slurp(pdf));
  for (auto _ : state) {
    if (kept == 0 || !pdftotext(pdf, kept)) {
      state.SkipWithError("pdftotext failed");
      return;
    }
  }
  state.counters["pages"] = static_cast<double>(kept);
}
BENCHMARK(BM_PdftotextKeptPages)->Unit(benchmark::kMillisecond)->UseRealTime();

// And reading every page, as before the reading stopped at the text kept.
void BM_LongPdfEveryPage(benchmark::State& state) {
  const std::string pdf = slurp(long_pdf());
  for (auto _ : state) {
    auto r = zelvo::documents::read_pdf_pages(pdf);
    if (!r) {
      state.SkipWithError("helper failed");
      return;
    }
    benchmark::DoNotOptimize(r->data());
  }
}
BENCHMARK(BM_LongPdfEveryPage)->Unit(benchmark::kMillisecond)->UseRealTime();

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
