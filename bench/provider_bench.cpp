// A streamed answer through the whole provider path: a loopback server sends
// the chunked SSE body of one round, libcurl hands it over chunk by chunk,
// and the round parses the events, sends every text piece to the sink and
// appends the assistant message. The HTTP chunks are 1 byte to 4 KB, so the
// client reads the 2 MB stream in pieces of that size.
//
// BM_Stream: rows per kind and chunk size; the time column is one round
// (2 MB), counters: ms_per_mb, allocations per MB ("allocs_per_mb", counted by
// the replaced operator new), text events per round.
// BM_PlainRead: its floor, configured alike: the same reply from the same
// server, read through the same HTTP client and thrown away, with no SSE, JSON
// or events.
// BM_EventLatency: one text event at a time; the server writes its last byte
// and the clock runs until the sink has the piece (the next event waits for
// it). Counters: median, 99th percentile and largest latency in microseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_count.h"

#include "base/json.h"
#include "chat/exchange.h"
#include "fakes/loopback_server.h"

namespace {

using zelvo::bench::allocations;

using zelvo::Json;
namespace chat = zelvo::chat;
using chat::Provider;
using Clock = std::chrono::steady_clock;

constexpr std::size_t stream_bytes = 2 * 1000 * 1000;
const std::string piece = "Kiracının temerrüdü halinde ";  // 28 bytes of Turkish text a delta

std::string event_of(Provider kind, const std::string& text) {
  switch (kind) {
    case Provider::anthropic:
      return "event: content_block_delta\ndata: " +
             zelvo::dump_json({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}) +
             "\n\n";
    case Provider::gemini:
      return "data: " +
             zelvo::dump_json({{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", text}}})}}}}})}}) +
             "\n\n";
    default:
      return "data: " +
             zelvo::dump_json({{"choices", Json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}}) + "\n\n";
  }
}

std::string stream_head(Provider kind) {
  if (kind != Provider::anthropic) return {};
  return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n"
         "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n";
}

std::string stream_tail(Provider kind) {
  if (kind == Provider::anthropic)
    return "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  // A whole answer ends with its candidate's finish reason.
  if (kind == Provider::gemini) return "data: {\"candidates\":[{\"finishReason\":\"STOP\"}]}\n\n";
  return "data: [DONE]\n\n";
}

// The whole reply, chunked transfer in pieces of `chunk` bytes.
std::string chunked_reply(const std::string& body, std::size_t chunk) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  out.reserve(out.size() + body.size() + (body.size() / chunk + 1) * 10);
  char size[32];
  for (std::size_t i = 0; i < body.size(); i += chunk) {
    const std::size_t n = std::min(chunk, body.size() - i);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(body, i, n);
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

chat::ProviderConfig config_of(Provider kind, const std::string& base) {
  chat::ProviderConfig config;
  config.kind = kind;
  config.model = "bench-model";
  config.api_key = "k";
  config.local_url = base + "/v1";
  return config;
}

// The 2 MB stream of one round of `kind`, and how many text events it holds.
struct Stream {
  std::string body;
  std::size_t pieces = 0;
};

Stream stream_of(Provider kind) {
  Stream s{stream_head(kind)};
  while (s.body.size() < stream_bytes) {
    s.body += event_of(kind, piece);
    ++s.pieces;
  }
  s.body += stream_tail(kind);
  return s;
}

// A loopback server answering every request with `reply`. The connection ends
// with the reply, so that no later round finds anything of this one's on it.
void serve_raw(zelvo::testing::LoopbackServer& server, const std::string& reply) {
  server.on("*", "/*", [&reply](const zelvo::testing::RawRequest&, zelvo::testing::Exchange& ex) {
    ex.send_raw(reply);
    ex.close();
  });
}

void BM_Stream(benchmark::State& state) {
  const auto kind = static_cast<Provider>(state.range(0));
  const auto chunk = static_cast<std::size_t>(state.range(1));
  const auto [body, pieces] = stream_of(kind);
  const std::string reply = chunked_reply(body, chunk);
  zelvo::testing::LoopbackServer server;
  serve_raw(server, reply);
  const auto client = *zelvo::http::Client::create();
  const chat::ApiBases bases{server.url(), server.url(), server.url()};
  const chat::ProviderConfig config = config_of(kind, server.url());
  const std::vector<chat::ToolDeclaration> tools;
  std::size_t events = 0;
  const chat::ChatEventSink sink = [&](chat::ChatEvent event) {
    benchmark::DoNotOptimize(event);
    ++events;
  };
  state.SetLabel(std::string(chat::provider_id(kind)) + " chunks of " + std::to_string(chunk) + " B");

  long long allocs = 0;
  double elapsed_ms = 0;
  for (auto _ : state) {
    std::vector<Json> history{chat::user_message(kind, "Kira bedelinin tespiti")};
    events = 0;
    const long long before = allocations.load(std::memory_order_relaxed);
    const auto start = Clock::now();
    auto calls = chat::exchange_round({client, config, "Sistem", tools, sink, {}, bases}, history);
    elapsed_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    allocs += allocations.load(std::memory_order_relaxed) - before;
    if (!calls || history.size() != 2 || events != pieces) state.SkipWithError("the round did not read the whole answer");
  }
  const double mb = static_cast<double>(body.size()) / 1e6;
  const double per_round = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["allocs_per_mb"] = static_cast<double>(allocs) / per_round / mb;
  state.counters["events"] = static_cast<double>(pieces);
  state.counters["ms_per_mb"] = elapsed_ms / per_round / mb;
}

BENCHMARK(BM_Stream)
    ->ArgsProduct({{static_cast<long>(Provider::anthropic), static_cast<long>(Provider::open_ai),
                    static_cast<long>(Provider::gemini)},
                   {1, 16, 256, 4096}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlainRead(benchmark::State& state) {
  const auto kind = static_cast<Provider>(state.range(0));
  const auto chunk = static_cast<std::size_t>(state.range(1));
  const std::string body = stream_of(kind).body;
  const std::string reply = chunked_reply(body, chunk);
  zelvo::testing::LoopbackServer server;
  serve_raw(server, reply);
  const auto client = *zelvo::http::Client::create();
  state.SetLabel(std::string(chat::provider_id(kind)) + " chunks of " + std::to_string(chunk) + " B");
  double elapsed_ms = 0;
  for (auto _ : state) {
    std::size_t got = 0;
    const auto start = Clock::now();
    auto r = client.stream(zelvo::http::Request::post(server.url("/v1/messages")).json(Json{{"model", "bench-model"}}),
                           [&](const zelvo::http::Response&, std::string_view data) {
                             got += data.size();
                             return true;
                           });
    elapsed_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!r || got != body.size()) {
      state.SkipWithError(("the plain read did not read the whole answer: " + std::to_string(got) + " of " + std::to_string(body.size()) + (r ? "" : " (failed)")).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["ms_per_mb"] = elapsed_ms / static_cast<double>(state.iterations()) / (static_cast<double>(body.size()) / 1e6);
}

BENCHMARK(BM_PlainRead)
    ->ArgsProduct({{static_cast<long>(Provider::anthropic), static_cast<long>(Provider::open_ai),
                    static_cast<long>(Provider::gemini)},
                   {1, 16, 256, 4096}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EventLatency(benchmark::State& state) {
  const auto kind = static_cast<Provider>(state.range(0));
  constexpr int events_per_round = 200;
  std::mutex m;
  std::condition_variable cv;
  int received = 0;
  Clock::time_point sent_at;
  std::vector<double> latencies;

  zelvo::testing::LoopbackServer server;
  server.on("*", "/*", [&](const zelvo::testing::RawRequest&, zelvo::testing::Exchange& ex) {
    ex.begin_chunked(200, {{"Content-Type", "text/event-stream"}});
    ex.chunk(stream_head(kind));
    for (int i = 0; i < events_per_round; ++i) {
      const std::string event = event_of(kind, piece);
      {
        const std::lock_guard lock(m);
        sent_at = Clock::now();
      }
      ex.chunk(event);
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return received > i; });
    }
    ex.chunk(stream_tail(kind));
    ex.end_chunked();
  });
  const auto client = *zelvo::http::Client::create();
  const chat::ApiBases bases{server.url(), server.url(), server.url()};
  const chat::ProviderConfig config = config_of(kind, server.url());
  const std::vector<chat::ToolDeclaration> tools;
  const chat::ChatEventSink sink = [&](chat::ChatEvent) {
    const auto now = Clock::now();
    const std::lock_guard lock(m);
    latencies.push_back(std::chrono::duration<double, std::micro>(now - sent_at).count());
    ++received;
    cv.notify_all();
  };
  state.SetLabel(std::string(chat::provider_id(kind)));

  for (auto _ : state) {
    {
      const std::lock_guard lock(m);
      received = 0;
    }
    std::vector<Json> history{chat::user_message(kind, "Soru")};
    auto calls = chat::exchange_round({client, config, "Sistem", tools, sink, {}, bases}, history);
    if (!calls) state.SkipWithError("the round failed");
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_us"] = latencies.back();
  }
}

BENCHMARK(BM_EventLatency)
    ->Arg(static_cast<long>(Provider::anthropic))
    ->Arg(static_cast<long>(Provider::open_ai))
    ->Arg(static_cast<long>(Provider::gemini))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
