// A 20-page petition written as UDF and as DOCX. For reference, LibreOffice
// headless converting the same DOCX to ODT, which includes its start-up.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/fs.h"
#include "base/process.h"
#include "petition/docx.h"
#include "petition/udf.h"
#include "petition_fixture.h"

namespace {

using namespace zelvo;
using namespace zelvo::petition;

Petition twenty_pages() { return zelvo::bench::twenty_page_petition(); }

void BM_WriteUdf(benchmark::State& state) {
  // Built once outside the loop, so the fixture's cost stays out of the time. The paragraph layout
  // runs inside it and counts as part of writing the UDF.
  const Petition p = twenty_pages();
  for (auto _ : state) {
    auto bytes = write_new_udf(layout_paragraphs(p.paragraphs, true), p.format);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_WriteUdf)->Unit(benchmark::kMillisecond);

void BM_WriteDocx(benchmark::State& state) {
  const Petition p = twenty_pages();
  for (auto _ : state) {
    auto bytes = write_petition_docx(p);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_WriteDocx)->Unit(benchmark::kMillisecond);

void BM_LibreOfficeDocxToOdt_IncludesStartUp(benchmark::State& state) {
  // A machine without LibreOffice gets a skipped row, and the return keeps the folder and the DOCX
  // from being made.
  if (!find_program("soffice")) {
    state.SkipWithError("soffice is not installed");
    return;
  }
  // The process id in the name keeps two runs at the same time from sharing a folder and its
  // profile.
  const auto dir = std::filesystem::temp_directory_path() / ("zelvo-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto docx = dir / "d.docx";
  (void)write_file_atomic(docx, *write_petition_docx(twenty_pages()));
  ProcessOptions options;
  // A profile of its own under the folder keeps a LibreOffice that is already open from taking
  // over the conversion.
  options.argv = {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless", "--norestore",
                  "--convert-to", "odt", "--outdir", dir.string(), docx.string()};
  options.env_overrides = {{"HOME", dir.string()}};
  // The profile folder is new, so the first of the three conversions also has to create the
  // profile, and that time is in the mean.
  for (auto _ : state) {
    auto out = run_and_capture(options, {}, std::chrono::minutes(2));
    if (!out || !out->status.success()) state.SkipWithError("LibreOffice failed");
  }
  // With the error code, a cleanup that fails does not throw.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_LibreOfficeDocxToOdt_IncludesStartUp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
