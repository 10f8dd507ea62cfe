// The history list over 1,000 saved chats of realistic size (about 60 KB
// each: a 24-entry chat log and a provider conversation with tool results),
// against reading every file whole as opening would: by the head reader over
// every file, through the heads' index with nothing changed (also over
// 10,000 chats; its floor is listing the folder and one stat of every file on
// the list's threads), and through the index with some chats saved again since the
// last list (against reading only those files' heads, on as many threads as
// the list reads them on). The list writes the mended index after it has
// answered; the changed rows wait for that write outside the timing, so each
// list starts from a settled index, and one row times the list with its write.
// The folders are made once in $ZELVO_BENCH_CHATS (default
// /tmp/zelvo-bench-chats) and, for 10,000 chats, beside it with "-10000".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "chats/head_index.h"
#include "chats/saved.h"

namespace {

namespace fs = std::filesystem;
using zelvo::Json;

constexpr int kChats = 1000;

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

zelvo::chats::SavedChat make_chat(int k) {
  zelvo::chats::SavedChat c;
  c.id = zelvo::chats::format_chat_id(1700000000000ull + static_cast<unsigned>(k) * 1000, static_cast<unsigned>(k));
  c.title = words(6, k);
  c.provider = "anthropic";
  c.model = "claude-sonnet";
  c.created_at = 1700000000000ull + static_cast<unsigned>(k);
  c.updated_at = 1700000000000ull + static_cast<unsigned>((k * 7919) % kChats);
  for (int m = 0; m < 24; ++m) {
    Json e = {{"id", m}, {"role", m % 2 ? "assistant" : "user"}, {"text", words(m % 2 ? 180 : 30, k + m)}};
    if (m % 2) e["tools"] = Json::array({Json{{"name", "search"}, {"input", words(8, m)}}});
    c.messages.push_back(std::move(e));
  }
  for (int m = 0; m < 30; ++m) {
    c.history.push_back(Json{{"role", m % 3 ? "assistant" : "user"},
                             {"content", Json::array({Json{{"type", "text"}, {"text", words(120, k * m)}}})}});
  }
  c.turn_starts = {0, 10, 20};
  c.folders = {"/home/avukat/Downloads/Ayşe Yılmaz/AVUKAT PORTAL/2024-15 Esas"};
  return c;
}

fs::path folder(int chats = kChats) {
  const char* env = std::getenv("ZELVO_BENCH_CHATS");
  fs::path dir = env ? fs::path(env) : fs::path("/tmp/zelvo-bench-chats");
  if (chats != kChats) dir += "-" + std::to_string(chats);
  if (!fs::exists(dir / "bench.stamp")) {
    for (int k = 0; k < chats; ++k) (void)zelvo::chats::write_saved_chat(dir, make_chat(k));
    std::FILE* f = std::fopen((dir / "bench.stamp").c_str(), "w");
    if (f) std::fclose(f);
  }
  return dir;
}

void BM_ChatList(benchmark::State& state) {
  const fs::path dir = folder();
  std::size_t count = 0;
  for (auto _ : state) {
    auto heads = zelvo::chats::chat_list_scan(dir);
    count = heads.size();
    benchmark::DoNotOptimize(heads);
  }
  state.counters["chats"] = static_cast<double>(count);
}
BENCHMARK(BM_ChatList)->Unit(benchmark::kMillisecond);

void BM_ChatListIndexedUnchanged(benchmark::State& state) {
  const fs::path dir = folder(static_cast<int>(state.range(0)));
  // Chats saved just before a list stay unbelieved until an index written
  // the racy margin later vouches for them; the row starts after that.
  (void)zelvo::chats::chat_list_indexed(dir);
  zelvo::chats::wait_for_head_index_writes();
  std::this_thread::sleep_for(zelvo::chats::kRacyMargin);
  (void)zelvo::chats::chat_list_indexed(dir);
  zelvo::chats::wait_for_head_index_writes();
  std::size_t count = 0;
  for (auto _ : state) {
    auto heads = zelvo::chats::chat_list_indexed(dir);
    count = heads.size();
    benchmark::DoNotOptimize(heads);
  }
  state.counters["chats"] = static_cast<double>(count);
}
BENCHMARK(BM_ChatListIndexedUnchanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a list with nothing changed: the folder listed and one stat of
// every chat file, on as many threads as the list takes them on, started for
// each list as the list starts its own.
void BM_StatEveryChat(benchmark::State& state) {
  const fs::path dir = folder(static_cast<int>(state.range(0)));
  const unsigned threads = zelvo::chats::head_stat_threads();
  std::size_t count = 0;
  for (auto _ : state) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = ::fdopendir(fd);
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(listing)) {
      const std::string_view name = d->d_name;
      if (name.size() > 5 && name.ends_with(".json")) names.emplace_back(name);
    }
    std::atomic<std::size_t> next = 0;
    std::atomic<std::size_t> regular = 0;
    const auto stat_all = [&] {
      for (std::size_t k; (k = next.fetch_add(32)) < names.size();) {
        for (std::size_t i = k; i < std::min(k + 32, names.size()); ++i) {
          struct stat st {};
          if (::fstatat(fd, names[i].c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) ++regular;
        }
      }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(stat_all);
    stat_all();
    for (auto& t : helpers) t.join();
    ::closedir(listing);
    count = regular;
  }
  state.counters["chats"] = static_cast<double>(count);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_StatEveryChat)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first `changed` chats are saved again before every list (not timed).
void save_again(const fs::path& dir, int changed, std::uint64_t stamp) {
  for (int k = 0; k < changed; ++k) {
    auto chat = make_chat(k);
    chat.updated_at = stamp + static_cast<std::uint64_t>(k);
    (void)zelvo::chats::write_saved_chat(dir, chat);
  }
}

void BM_ChatListIndexedChanged(benchmark::State& state) {
  const fs::path dir = folder();
  const int changed = static_cast<int>(state.range(0));
  (void)zelvo::chats::chat_list_indexed(dir);
  std::uint64_t stamp = 1800000000000ull;
  std::size_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    zelvo::chats::wait_for_head_index_writes();
    save_again(dir, changed, stamp += 1000);
    state.ResumeTiming();
    auto heads = zelvo::chats::chat_list_indexed(dir);
    count = heads.size();
    benchmark::DoNotOptimize(heads);
  }
  zelvo::chats::wait_for_head_index_writes();
  state.counters["chats"] = static_cast<double>(count);
}
BENCHMARK(BM_ChatListIndexedChanged)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the mended index's write timed too (it runs after the answer).
void BM_ChatListIndexedChangedAndWritten(benchmark::State& state) {
  const fs::path dir = folder();
  const int changed = static_cast<int>(state.range(0));
  (void)zelvo::chats::chat_list_indexed(dir);
  zelvo::chats::wait_for_head_index_writes();
  std::uint64_t stamp = 1850000000000ull;
  std::size_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    save_again(dir, changed, stamp += 1000);
    state.ResumeTiming();
    auto heads = zelvo::chats::chat_list_indexed(dir);
    zelvo::chats::wait_for_head_index_writes();
    count = heads.size();
    benchmark::DoNotOptimize(heads);
  }
  state.counters["chats"] = static_cast<double>(count);
}
BENCHMARK(BM_ChatListIndexedChangedAndWritten)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of a list after `changed` chats were saved: reading their heads,
// on as many threads as the list reads them on, started for each list as the
// list starts its own.
void BM_ReadOnlyChangedHeads(benchmark::State& state) {
  const fs::path dir = folder();
  const int changed = static_cast<int>(state.range(0));
  const unsigned threads = std::min<unsigned>(static_cast<unsigned>(changed), zelvo::chats::head_reading_threads());
  std::vector<fs::path> paths;
  for (int k = 0; k < changed; ++k)
    paths.push_back(dir / (zelvo::chats::format_chat_id(1700000000000ull + static_cast<unsigned>(k) * 1000,
                                                        static_cast<unsigned>(k)) + ".json"));
  std::uint64_t stamp = 1900000000000ull;
  std::atomic<std::size_t> count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    save_again(dir, changed, stamp += 1000);
    state.ResumeTiming();
    count = 0;
    std::atomic<std::size_t> next = 0;
    const auto read = [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < paths.size();) {
        auto head = zelvo::chats::read_chat_head(fs::directory_entry(paths[k]));
        count += head.has_value();
        benchmark::DoNotOptimize(head);
      }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(read);
    read();
    for (auto& t : helpers) t.join();
  }
  state.counters["chats"] = static_cast<double>(count);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_ReadOnlyChangedHeads)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the list would cost if it built every chat.
void BM_ReadEveryChatWhole(benchmark::State& state) {
  const fs::path dir = folder();
  std::size_t count = 0;
  for (auto _ : state) {
    count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() != ".json") continue;
      auto chat = zelvo::chats::read_saved_chat(dir, entry.path().stem().string());
      count += chat.has_value();
      benchmark::DoNotOptimize(chat);
    }
  }
  state.counters["chats"] = static_cast<double>(count);
}
BENCHMARK(BM_ReadEveryChatWhole)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
