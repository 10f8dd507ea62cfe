// petition_from_answer through the command layer on the shared 20-page
// petition: the answer's JSON found and read, the document written as UDF, as
// Word, as PDF and in all three at once into a private downloads folder. For
// scale, LibreOffice headless converting the same DOCX to PDF (start-up
// included); its counter `ratio` is its time over ours for the three formats.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/fs.h"
#include "base/process.h"
#include "bench_home.h"
#include "harness/harness.h"
#include "petition/docx.h"
#include "petition/petition.h"
#include "petition_fixture.h"

namespace {

using namespace zelvo;
namespace fs = std::filesystem;

using zelvo::bench::home;

std::string answer_with(const std::vector<std::string>& formats) {
  petition::Petition p = zelvo::bench::twenty_page_petition();
  p.formats = formats;
  return "Dilekçeniz hazır.\n```json\n" + petition::write_petition(p) + "\n```\n";
}

double all_formats_ms = 0;

// The mean time of one call, in milliseconds.
double run_petition_from_answer(benchmark::State& state, const std::vector<std::string>& formats) {
  home();
  zelvo::testing::Harness h;
  const Json args = {{"answer", answer_with(formats)}, {"formats", Json::array()}, {"tab", "b"}, {"date", "26.12.2026"}};
  std::chrono::duration<double, std::milli> spent{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const zelvo::testing::CallResult r = h.invoke("petition_from_answer", args, std::chrono::minutes(2));
    spent += std::chrono::steady_clock::now() - start;
    if (!r.ok()) {
      state.SkipWithError(r.error_text().c_str());
      return 0;
    }
    state.PauseTiming();
    // A fresh folder each time: the numbered-name search is not what is measured.
    for (const Json& p : r.value["paths"]) fs::remove(p.get<std::string>());
    state.ResumeTiming();
  }
  return state.iterations() ? spent.count() / static_cast<double>(state.iterations()) : 0;
}

void BM_PetitionFromAnswer_Udf(benchmark::State& state) { run_petition_from_answer(state, {"udf"}); }
BENCHMARK(BM_PetitionFromAnswer_Udf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PetitionFromAnswer_Word(benchmark::State& state) { run_petition_from_answer(state, {"docx"}); }
BENCHMARK(BM_PetitionFromAnswer_Word)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PetitionFromAnswer_Pdf(benchmark::State& state) { run_petition_from_answer(state, {"pdf"}); }
BENCHMARK(BM_PetitionFromAnswer_Pdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PetitionFromAnswer_UdfWordPdf(benchmark::State& state) {
  all_formats_ms = run_petition_from_answer(state, {"udf", "docx", "pdf"});
}
BENCHMARK(BM_PetitionFromAnswer_UdfWordPdf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibreOfficeDocxToPdf_IncludesStartUp(benchmark::State& state) {
  if (!find_program("soffice")) {
    state.SkipWithError("soffice is not installed");
    return;
  }
  const fs::path dir = home().root / "lo";
  fs::create_directories(dir);
  const fs::path docx = dir / "d.docx";
  (void)write_file_atomic(docx, *petition::write_petition_docx(zelvo::bench::twenty_page_petition()));
  ProcessOptions options;
  options.argv = {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless", "--norestore",
                  "--convert-to", "pdf", "--outdir", dir.string(), docx.string()};
  options.env_overrides = {{"HOME", dir.string()}};
  // The first run creates the profile; it is not counted.
  (void)run_and_capture(options, {}, std::chrono::minutes(2));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto out = run_and_capture(options, {}, std::chrono::minutes(2));
    if (!out || !out->status.success()) state.SkipWithError("LibreOffice failed");
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  if (all_formats_ms > 0) state.counters["ratio"] = ms / all_formats_ms;
}
BENCHMARK(BM_LibreOfficeDocxToPdf_IncludesStartUp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
