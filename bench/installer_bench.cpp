// The private runtime's install from a loopback server: a 60 MB release
// archive (incompressible content, so the archive is as large as its files)
// is streamed to disk and hashed as it arrives, then unpacked by tar.
//   BM_RuntimeDownload: "archive_mb_per_s" over the whole install (download,
//     digest, unpacking, the rename); "rss_growth_mib" is the peak resident
//     growth of this process meanwhile, which stays far below the archive's
//     size because the archive is never held in memory.
// Run from a release build: build/release/bench/bench_installer.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "agents/installer.h"
#include "base/process.h"
#include "fakes/loopback_server.h"

namespace {

namespace fs = std::filesystem;
namespace agents = zelvo::agents;

constexpr std::size_t kArchiveBytes = 60u << 20;

fs::path bench_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "zelvo-bench-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string run(std::vector<std::string> argv) {
  zelvo::ProcessOptions options;
  options.argv = std::move(argv);
  auto out = zelvo::run_and_capture(options);
  return out && out->status.success() ? out->out : std::string();
}

// The archive: a node program that does nothing and 60 MB of random bytes.
struct Archive {
  std::string bytes;
  std::string digest;
};

const Archive& archive() {
  static const Archive a = [] {
    const fs::path top = bench_dir() / "staging" / fmt::format("node-{}-linux-x64", agents::node_version);
    fs::create_directories(top / "bin");
    std::ofstream(top / "bin" / "node") << "#!/bin/sh\nexit 0\n";
    ::chmod((top / "bin" / "node").c_str(), 0755);
    std::ofstream(top / "bin" / "npm") << "";
    {
      std::ofstream data(top / "lib.bin", std::ios::binary);
      std::mt19937_64 rng(42);
      std::string block(1 << 20, '\0');
      for (std::size_t done = 0; done < kArchiveBytes; done += block.size()) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
          const auto v = rng();
          std::memcpy(block.data() + i, &v, 8);
        }
        data.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    const fs::path file = bench_dir() / "node.tar.gz";
    run({"tar", "-czf", file.string(), "-C", top.parent_path().string(), top.filename().string()});
    Archive out;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    out.bytes = s.str();
    out.digest = run({"sha256sum", file.string()}).substr(0, 64);
    fs::remove_all(bench_dir() / "staging");
    return out;
  }();
  return a;
}

void BM_RuntimeDownload(benchmark::State& state) {
  const Archive& a = archive();
  zelvo::testing::LoopbackServer server;
  server.on("GET", "/dist/*", [&a](const zelvo::testing::RawRequest&, zelvo::testing::Exchange& ex) {
    ex.send_raw(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", a.bytes.size()));
    for (std::size_t at = 0; at < a.bytes.size(); at += 1 << 20)
      if (!ex.send_raw(std::string_view(a.bytes).substr(at, 1 << 20))) break;
    ex.close();
  });
  auto http = zelvo::http::Client::create();
  if (!http) return state.SkipWithError(http.error().c_str());
  const fs::path tools = bench_dir() / "tools";
  long peak_growth = 0;
  for (auto _ : state) {
    fs::remove_all(tools);
    const long before = resident_kib();
    std::atomic<bool> done{false};
    long peak = before;
    std::thread sampler([&] {
      while (!done.load()) {
        peak = std::max(peak, resident_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    agents::InstallAgent in;
    in.http = &*http;
    in.tools = tools;
    in.sink = [](const std::string&) {};
    in.kind = agents::AgentKind::gemini_cli;
    in.sources.node_dist_base = server.url();
    in.sources.node_archive = agents::NodeArchive{"x86_64", "linux-x64", a.digest};
    auto result = agents::install_agent(in);
    done = true;
    sampler.join();
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    peak_growth = std::max(peak_growth, peak - before);
  }
  state.counters["rss_growth_mib"] = static_cast<double>(peak_growth) / 1024.0;
  state.counters["archive_mb_per_s"] = benchmark::Counter(
      static_cast<double>(a.bytes.size()) / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RuntimeDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
