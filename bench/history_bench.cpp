// chat_open through the command layer on saved chats of 2,000 and 20,000
// log entries (with a provider conversation of as many entries): the time of
// one call, and the peak of heap bytes live while it runs ("peak_heap",
// counted by the replaced operator new as bench/research_bench.cpp counts
// it) next to the file's size ("file_bytes") and their ratio
// ("heap_per_file_byte"). The answer is taken as the shell takes it, as text.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "peak_heap.h"

#include "app_state.h"
#include "chats/saved.h"
#include "commands/dispatch.h"
#include "bench_home.h"
#include "harness/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvo;

using zelvo::bench::home;

std::string words(int n, int seed) {
  static const char* const pool[] = {"dava", "mahkeme", "kira", "tespit", "bilirkişi", "içtihat", "Yargıtay",
                                     "karar", "şikâyet", "tebligat", "süre", "itiraz", "ödeme", "ihtarname"};
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += pool[(i * 7 + seed) % 14];
  }
  return out;
}

// A chat of `entries` log entries in turns of a question and an answer with
// its sources, and a provider conversation of as many entries.
std::string saved_chat(int entries) {
  chats::SavedChat c;
  c.id = chats::format_chat_id(1700000000000ull + static_cast<unsigned>(entries), 0xabc);
  c.title = "Kira bedelinin tespiti";
  c.provider = "anthropic";
  c.model = "claude-sonnet";
  c.created_at = 1700000000000ull;
  c.updated_at = 1700000001000ull;
  for (int m = 0; m < entries; ++m) {
    Json e = {{"id", m}, {"role", m % 2 ? "assistant" : "user"}, {"text", words(m % 2 ? 180 : 30, m)}};
    if (m % 2) {
      e["sources"] = Json::array({Json{{"title", "Yargıtay 3. HD. 2023/1234 E."}, {"url", "https://ornek.test/k/1"}}});
      e["tools"] = Json::array({Json{{"name", "search"}, {"input", words(8, m)}}});
    }
    c.messages.push_back(std::move(e));
  }
  for (int m = 0; m < entries; ++m) {
    c.history.push_back(Json{{"role", m % 2 ? "assistant" : "user"},
                             {"content", Json::array({Json{{"type", "text"}, {"text", words(m % 2 ? 150 : 30, m)}}})}});
  }
  for (int t = 0; t < entries; t += 2) c.turn_starts.push_back(static_cast<std::uint64_t>(t));
  c.folders = {"/home/avukat/Downloads/Ayşe Yılmaz/AVUKAT PORTAL/2024-15 Esas"};
  auto folder = chats::chats_folder();
  if (!folder || !chats::write_saved_chat(*folder, c)) return {};
  return c.id;
}

// Takes the answer as the shell does: its text is kept as it came.
class TextReply final : public commands::Reply {
 public:
  void value(const Json&) override { done(false); }
  void bytes(commands::Bytes) override { done(false); }
  void error(const Json&) override { done(false); }
  void json_text(commands::JsonText text) override {
    text_ = std::move(text);
    done(true);
  }
  bool wait() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return answered_; });
    return ok_;
  }

 private:
  void done(bool ok) {
    std::lock_guard l(m_);
    answered_ = true;
    ok_ = ok;
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool answered_ = false;
  bool ok_ = false;
  commands::JsonText text_;
};

void BM_ChatOpen(benchmark::State& state) {
  home();
  const int entries = static_cast<int>(state.range(0));
  const std::string id = saved_chat(entries);
  if (id.empty()) {
    state.SkipWithError("the chat could not be written");
    return;
  }
  const auto file_bytes = static_cast<double>(fs::file_size(*chats::chats_folder() / (id + ".json")));
  auto app = std::make_shared<zelvo::testing::FakeApp>();
  auto app_state = app::make_app_state();
  long long top = 0;
  for (auto _ : state) {
    auto reply = std::make_shared<TextReply>();
    commands::Call call;
    call.name = "chat_open";
    call.args = Json{{"id", id}, {"tab", "t"}};
    call.reply = reply;
    call.app = app;
    const long long base = zelvo::bench::start_heap_peak();
    bool handled = false;
    app->run_on_main([&] { handled = commands::invoke_handler(std::move(call), *app_state); });
    if (!handled || !reply->wait()) {
      state.SkipWithError("chat_open failed");
      return;
    }
    top = std::max(top, zelvo::bench::peak_heap.load() - base);
  }
  state.counters["file_bytes"] = file_bytes;
  state.counters["peak_heap"] = static_cast<double>(top);
  state.counters["heap_per_file_byte"] = static_cast<double>(top) / file_bytes;
}
BENCHMARK(BM_ChatOpen)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
