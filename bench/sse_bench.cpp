// parse_sse throughput on streams delivered in 1 KB chunks: many small events,
// and one large event. Both must grow linearly with the stream (compare the
// 1 MB and 10 MB rows: ~10x the time, not ~100x).
#include <string>

#include <benchmark/benchmark.h>

#include "base/sse.h"

namespace {

std::string small_events(std::size_t bytes) {
  std::string s;
  s.reserve(bytes + 64);
  for (std::size_t i = 0; s.size() < bytes; ++i)
    s += "event: delta\ndata: {\"type\":\"text\",\"text\":\"parça " + std::to_string(i) + "\"}\n\n";
  return s;
}

std::string one_event(std::size_t bytes) {
  std::string s = "data: ";
  s.append(bytes, 'x');
  s += "\n\n";
  return s;
}

void run(benchmark::State& state, const std::string& stream) {
  constexpr std::size_t chunk = 1024;
  for (auto _ : state) {
    zelvo::SseBuffer buffer;
    std::size_t events = 0;
    for (std::size_t i = 0; i < stream.size(); i += chunk)
      events += zelvo::parse_sse(buffer, std::string_view(stream).substr(i, chunk)).size();
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_SseSmallEvents(benchmark::State& state) { run(state, small_events(static_cast<std::size_t>(state.range(0)))); }
void BM_SseOneLargeEvent(benchmark::State& state) { run(state, one_event(static_cast<std::size_t>(state.range(0)))); }

BENCHMARK(BM_SseSmallEvents)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SseOneLargeEvent)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
