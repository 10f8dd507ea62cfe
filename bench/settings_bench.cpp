// load_settings runs on almost every command: reading and parsing a realistic
// settings.json must stay in the tens of microseconds.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/command.h"
#include "settings.h"

namespace {

using namespace zelvo;
using namespace zelvo::app;

class BenchApp final : public AppHandle {
 public:
  std::string version() const override { return "bench"; }
  void emit(std::string_view, const Json&) override {}
  void post_to_main(std::function<void()> work) override { work(); }
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  Opener& opener() override { std::abort(); }
  DesktopNotifier& notifier() override { std::abort(); }
  Dialogs& dialogs() override { std::abort(); }
};

Settings realistic() {
  Settings s;
  s.provider = Provider::claude_code;
  s.model = "claude-sonnet-4-5";
  s.effort = Effort::high;
  s.download_dir = "/home/avukat/İndirilenler/Vadri Zelvo";
  for (int i = 0; i < 6; ++i)
    s.template_folders.push_back({"Şablonlar " + std::to_string(i), "/home/avukat/Belgeler/Şablonlar/Dilekçe " + std::to_string(i)});
  s.verified_provider = Provider::claude_code;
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
    if (!save_settings_file(app, realistic())) std::abort();
  }
  ~Fixture() { std::filesystem::remove_all(root); }
  std::filesystem::path root;
  BenchApp app;
};

void BM_LoadSettings(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(load_settings(f.app));
}
BENCHMARK(BM_LoadSettings);

void BM_ParseSettingsText(benchmark::State& state) {
  const std::string text = settings_file_text(realistic());
  for (auto _ : state) benchmark::DoNotOptimize(parse_settings_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSettingsText);

}  // namespace

BENCHMARK_MAIN();
