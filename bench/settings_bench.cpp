// load_settings runs on almost every command: reading and parsing a realistic
// settings.json must stay in the tens of microseconds.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/settings.h"

namespace {

namespace settings = zelvo::settings;

settings::Settings realistic() {
  settings::Settings s;
  s.provider = settings::Provider::claude_code;
  s.model = "claude-sonnet-4-5";
  s.effort = settings::Effort::high;
  s.download_dir = "/home/avukat/İndirilenler/Vadri Zelvo";
  for (int i = 0; i < 6; ++i)
    s.template_folders.push_back({"Şablonlar " + std::to_string(i), "/home/avukat/Belgeler/Şablonlar/Dilekçe " + std::to_string(i)});
  s.verified_provider = settings::Provider::claude_code;
  s.firm_asked = true;
  s.copies_cleaned = true;
  s.petition_prefix = "Yılmaz Hukuk-";
  s.output_dir = "/home/avukat/Belgeler/Çıktılar";
  s.signature = "Av. Ayşe Yılmaz\nYılmaz Hukuk Bürosu\nİstanbul Barosu Sicil No: 12345";
  s.lawyers_here = std::vector<std::string>{"Av. Ayşe Yılmaz", "Av. Ömer Çelik", "Av. Gülşen Doğan"};
  s.notifications.warn_minutes = 3;
  s.notifications.stop_minutes = 20;
  return s;
}

struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/zelvo-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    if (!settings::save_settings_file(realistic())) std::abort();
  }
  ~Fixture() { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

void BM_LoadSettings(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(settings::load_settings());
}
BENCHMARK(BM_LoadSettings);

void BM_ParseSettingsText(benchmark::State& state) {
  const std::string text = settings::settings_file_text(realistic());
  for (auto _ : state) benchmark::DoNotOptimize(settings::parse_settings_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSettingsText);

}  // namespace

BENCHMARK_MAIN();
