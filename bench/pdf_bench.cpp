// A petition of about 20 A4 pages written as PDF: layout, shaping, drawing,
// font subsetting and embedding, all in memory.
#include <benchmark/benchmark.h>

#include <string>

#include "petition/pdf.h"

namespace {

using namespace zelvo::petition;

// 160 paragraphs of ~500 characters at 12 pt and 1.5 spacing, with bold,
// italic and underlined words, labels and a right-aligned signature line.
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
