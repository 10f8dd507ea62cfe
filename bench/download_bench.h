// The loop shared by the benchmarks that file a streamed download into the
// document store: the command run per iteration, the store emptied between
// runs outside the timing, and the body size and peak memory reported.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "harness/harness.h"

namespace zelvo::bench {

inline double peak_rss_mb(int who = RUSAGE_SELF) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline void download_into_store(benchmark::State& state, testing::Harness& harness, const std::string& command,
                                const Json& args, const std::filesystem::path& home, std::uint64_t body_bytes) {
  const double rss_before = peak_rss_mb();
  for (auto _ : state) {
    auto r = harness.invoke(command, args, std::chrono::minutes(10));
    if (!r.ok()) {
      state.SkipWithError(r.error_text().c_str());
      return;
    }
    state.PauseTiming();
    std::error_code ec;
    std::filesystem::remove_all(home / "Downloads", ec);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body_bytes));
  state.counters["body_MiB"] = static_cast<double>(body_bytes >> 20);
  state.counters["peak_rss_MiB"] = peak_rss_mb();
  state.counters["peak_rss_growth_MiB"] = peak_rss_mb() - rss_before;
}

}  // namespace zelvo::bench
