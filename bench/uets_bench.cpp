// UETS through the command layer against the loopback fake:
// - `uets_download` of one attachment into the document store, reporting MB/s
//   and the growth of the process's peak RSS (the body streams through an
//   unnamed file, so it stays far below the body's size), beside `curl -o` of
//   the same body from the same server;
// - `uets_messages` over a folder of 3,000 messages (ten pages).
//
// The attachment is 64 MiB by default; ZELVO_BENCH_UETS_MB=1024 runs the 1 GB case.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app_state.h"
#include "download_bench.h"
#include "base/process.h"
#include "fakes/fake_uets.h"
#include "harness/harness.h"
#include "uets/uets.h"

namespace {

namespace fs = std::filesystem;
using zelvo::Json;

std::uint64_t attachment_size() {
  const char* mb = std::getenv("ZELVO_BENCH_UETS_MB");
  const long long n = mb ? std::atoll(mb) : 0;
  return static_cast<std::uint64_t>(n > 0 ? n : 64) << 20;
}

// Peak resident set of this process (or of its waited-for children), in MiB.
using zelvo::bench::peak_rss_mb;

struct World {
  fs::path home;
  std::unique_ptr<zelvo::testing::FakeUets> fake;
  std::unique_ptr<zelvo::testing::Harness> harness;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "zelvo-bench-uets-XXXXXX").string();
    home = ::mkdtemp(tmpl.data());
    ::setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::unsetenv(v);
    fake = std::make_unique<zelvo::testing::FakeUets>();
    fake->set_attachment("7", "1", zelvo::testing::generated_attachment(attachment_size(), "application/octet-stream"));
    fake->set_messages("F", 3000);
    harness = std::make_unique<zelvo::testing::Harness>();
    auto rest = zelvo::app::uets_web_client();
    auto client = std::make_shared<zelvo::uets::UetsClient>(fake->api_base(), std::move(*rest));
    client->bearer_token = fake->token;
    *harness->state().uets_client.lock() = client;
  }
  ~World() {
    harness.reset();
    fake.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_UetsDownloadIntoStore(benchmark::State& state) {
  World& w = world();
  const Json args{{"messageId", "7"},
                  {"partId", "1"},
                  {"label", {{"case", "2024/1 Esas"}, {"date", "01.01.2024"}, {"kind", "Tebligat"}, {"extension", "txt"}}}};
  zelvo::bench::download_into_store(state, *w.harness, "uets_download", args, w.home, attachment_size());
}
BENCHMARK(BM_UetsDownloadIntoStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlOSameBody(benchmark::State& state) {
  World& w = world();
  const auto curl = zelvo::find_program("curl");
  if (!curl) {
    state.SkipWithError("curl not found");
    return;
  }
  const fs::path out = w.home / "curl.out";
  zelvo::ProcessOptions o;
  o.argv = {curl->string(), "-s", "-f", "-o", out.string(), "-H", "Authorization: Bearer " + w.fake->token,
            w.fake->api_base() + "/messages/7/parts/1/_download"};
  o.pipe_stdout = false;
  for (auto _ : state) {
    auto run = zelvo::run_and_capture(o);
    if (!run || !run->status.success()) {
      state.SkipWithError("curl failed");
      return;
    }
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * attachment_size()));
  state.counters["body_MiB"] = static_cast<double>(attachment_size() >> 20);
  state.counters["curl_peak_rss_MiB"] = peak_rss_mb(RUSAGE_CHILDREN);
}
BENCHMARK(BM_CurlOSameBody)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UetsMessages3000(benchmark::State& state) {
  World& w = world();
  const Json args{{"folderId", "F"}, {"total", 3000}};
  for (auto _ : state) {
    auto r = w.harness->invoke("uets_messages", args);
    if (!r.ok() || r.value.size() != 3000) {
      state.SkipWithError(r.ok() ? "short list" : r.error_text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 3000);
}
BENCHMARK(BM_UetsMessages3000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
