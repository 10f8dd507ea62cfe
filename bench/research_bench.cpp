// Reading research replies: a 5 MB document-reader reply (JSON to Reader) and a
// 10 MB event-stream reply of 10k events gathered from 1 KB chunks (the body
// is read whole, then the event with the request's id is picked). Each row
// reports the peak of heap bytes live during one iteration ("peak_heap") next
// to the reply size.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "peak_heap.h"

#include "archive/archive.h"
#include "base/json.h"
#include "mcp/mcp.h"

namespace {

// Each of the two texts grows until it reaches half of the requested size, so the reply ends a
// little above it: for 5,242,880 bytes, the HTML and the Markdown each hold at least 2,621,440
// before JSON escaping.
std::string reader_reply(std::size_t bytes) {
  std::string html;
  while (html.size() < bytes / 2) html += "<p>Davacı vekili, kira bedelinin tespiti için dava açmıştır; mahkeme kabul etti.</p>\n";
  std::string markdown;
  while (markdown.size() < bytes / 2) markdown += "Davacı vekili, kira bedelinin tespiti için dava açmıştır.\n\n";
  return zelvo::dump_json(zelvo::Json{
      {"title", "Yargıtay 3. HD."}, {"html", html}, {"anchor", "m1"}, {"marks", 12}, {"markdown", markdown}});
}

std::string event_stream(std::size_t events, std::size_t event_bytes) {
  std::string s;
  s.reserve(events * (event_bytes + 64));
  // For 1024-byte events the filler is 904 bytes, which leaves room for the JSON around it. The
  // test comes first because the unsigned subtraction would wrap for sizes under 120.
  const std::string filler(event_bytes > 120 ? event_bytes - 120 : 1, 'x');
  // For 10,000 events this writes 9,999 notifications without an id; the answer takes the last
  // place, so a search from the front meets it after all of them.
  for (std::size_t i = 0; i + 1 < events; ++i)
    s += "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"progress\":" +
         std::to_string(i) + ",\"message\":\"" + filler + "\"}}\n\n";
  s += "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"" +
       filler + "\"}]}}\n\n";
  return s;
}

void BM_ReaderReply(benchmark::State& state) {
  const std::string body = reader_reply(5u << 20);
  long long top = 0;
  for (auto _ : state) {
    // The body is already live here, so subtracting this base leaves only what parsing and
    // conversion add.
    const long long base = zelvo::bench::start_heap_peak();
    auto json = zelvo::parse_json(body);
    auto reader = zelvo::archive::reader_from_json(*json);
    benchmark::DoNotOptimize(reader);
    // The parsed JSON is still alive while the Reader is built, so the peak can include both. The
    // highest iteration is kept.
    top = std::max(top, zelvo::bench::peak_heap.load() - base);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["reply_bytes"] = static_cast<double>(body.size());
  state.counters["peak_heap"] = static_cast<double>(top);
}

void BM_EventStreamReply(benchmark::State& state) {
  const std::string stream = event_stream(10000, 1024);
  constexpr std::size_t chunk = 1024;
  // Must equal the id that event_stream writes into its last event, or no reply matches.
  const zelvo::Json id = 7;
  long long top = 0;
  for (auto _ : state) {
    const long long base = zelvo::bench::start_heap_peak();
    std::string body;
    // No reserve here: as the body grows, the old and new buffers are live together for a moment,
    // and that counts towards the peak. At the end of the stream substr shortens the last piece.
    for (std::size_t i = 0; i < stream.size(); i += chunk) body.append(std::string_view(stream).substr(i, chunk));
    auto reply = zelvo::mcp::reply_from_event_stream(body, id);
    if (!reply) state.SkipWithError("no reply");
    benchmark::DoNotOptimize(reply);
    top = std::max(top, zelvo::bench::peak_heap.load() - base);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["reply_bytes"] = static_cast<double>(stream.size());
  state.counters["peak_heap"] = static_cast<double>(top);
}

BENCHMARK(BM_ReaderReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventStreamReply)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
