// Rules on every chat turn: reading the folder and choosing the rules that
// apply to the request.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvo::rules;

const std::vector<std::string> vocabulary = {
    "dilekçe", "istinaf", "temyiz",   "itiraz",  "bilirkişi", "rapor",    "tazminat", "kıdem",   "ihbar",
    "işçilik", "alacak",  "mahkeme",  "karar",   "tebligat",  "süre",     "icra",     "inkâr",   "arabulucu",
    "tutanak", "Yargıtay", "içtihat", "mevzuat", "kanun",     "yönetmelik", "ücret",  "fazla",   "mesai",
    "İŞE",     "İADE",    "DAVASI",   "Işık",    "şikâyet",   "başvuru",  "ihtarname", "vekil",  "duruşma"};

std::string words_text(std::size_t bytes, unsigned seed) {
  std::string text;
  unsigned x = seed;
  while (text.size() < bytes) {
    x = x * 1103515245u + 12345u;
    text += vocabulary[(x >> 16) % vocabulary.size()];
    text += (x & 7) == 0 ? ". " : " ";
  }
  return text;
}

Rule make_rule(int i) {
  Rule r;
  r.slug = fmt::format("kural-{}", i);
  r.topic = fmt::format("Kural {}", i);
  for (int t = 0; t < 8; ++t)
    r.applies_to.push_back(fmt::format("{}{}", vocabulary[static_cast<std::size_t>(i * 7 + t) % vocabulary.size()],
                                       t % 2 ? "" : "ler"));
  r.body = words_text(1500, static_cast<unsigned>(i));
  r.always = i % 50 == 0;
  return r;
}

struct Folder {
  Folder() {
    char tmpl[] = "/tmp/zelvo-rules-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    for (int i = 0; i < 1000; ++i) (void)write_rule(dir, make_rule(i));
  }
  ~Folder() { fs::remove_all(dir); }
  fs::path dir;
};

void BM_LoadRules1000(benchmark::State& state) {
  static Folder folder;
  for (auto _ : state) {
    RuleMap map = load_rules(folder.dir);
    benchmark::DoNotOptimize(map);
  }
}
BENCHMARK(BM_LoadRules1000)->Unit(benchmark::kMillisecond);

void BM_TurkishWords100KB(benchmark::State& state) {
  const std::string request = words_text(100 * 1024, 7);
  for (auto _ : state) benchmark::DoNotOptimize(turkish_words(request));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_TurkishWords100KB)->Unit(benchmark::kMillisecond);

// The whole selection: stems of a 100 KB request, then every rule's triggers against them.
void BM_SelectRules100KBx1000(benchmark::State& state) {
  const std::string request = words_text(100 * 1024, 11);
  std::vector<Rule> rules;
  for (int i = 0; i < 1000; ++i) rules.push_back(make_rule(i));
  for (auto _ : state) {
    const std::vector<std::string> stems = turkish_words(request);
    const WordSet words(stems.begin(), stems.end());
    int applying = 0;
    for (const Rule& r : rules) applying += rule_applies(r, words) ? 1 : 0;
    benchmark::DoNotOptimize(applying);
  }
}
BENCHMARK(BM_SelectRules100KBx1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
