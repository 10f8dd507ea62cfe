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

namespace {

using namespace zelvo;
using namespace zelvo::petition;

// About 20 A4 pages at 12 pt and 1.5 spacing: 160 paragraphs of ~500 characters.
Petition twenty_pages() {
  Petition p;
  p.title = "Dava Dilekçesi";
  p.paragraphs.push_back({"T.C. ANKARA 5. ASLİYE HUKUK MAHKEMESİ", Alignment::center, true, true});
  for (int i = 0; i < 160; ++i) {
    std::string text = "**" + std::to_string(i + 1) + ".** ";
    while (text.size() < 500)
      text += "Müvekkilin *haklı* talebi, __Yargıtay__ içtihatlarıyla da desteklenmektedir; davalı şirket ğüşıöç. ";
    p.paragraphs.push_back({text, i % 7 == 0 ? Alignment::left : Alignment::justify, false, false});
    if (i % 20 == 0) p.paragraphs.push_back({"Davacı\t: [Müvekkil adı]", Alignment::left, false, false});
  }
  p.paragraphs.push_back({"\t\t\tDavacı Vekili", Alignment::left, false, false});
  return p;
}

void BM_WriteUdf(benchmark::State& state) {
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
  if (!find_program("soffice")) {
    state.SkipWithError("soffice is not installed");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("zelvo-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto docx = dir / "d.docx";
  (void)write_file_atomic(docx, *write_petition_docx(twenty_pages()));
  ProcessOptions options;
  options.argv = {"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless", "--norestore",
                  "--convert-to", "odt", "--outdir", dir.string(), docx.string()};
  options.env_overrides = {{"HOME", dir.string()}};
  for (auto _ : state) {
    auto out = run_and_capture(options, {}, std::chrono::minutes(2));
    if (!out || !out->status.success()) state.SkipWithError("LibreOffice failed");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_LibreOfficeDocxToOdt_IncludesStartUp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
