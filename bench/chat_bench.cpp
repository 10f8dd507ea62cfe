// What every request of a tool-loop round does to a long conversation: the
// walk that keeps only the most recent page images, then the writing of the
// request body that carries the whole history. The history holds 200
// messages of one provider kind, built by the real builders, with 8 page
// images of 3.5 MB of base64 text each (all eight survive the walk, as they
// do in a steady conversation) and research results of a few kilobytes.
//
// Rows, per kind: the walk alone; the walk and the body written with the
// history moved into it (no copy of the images); the walk and the body built
// from a copy of the history, as a builder that copies would do; the walk and
// the body as a round writes it (chat::RequestBody, the history where it
// stands). Counters:
// ms per round (the time column), heap allocations per round ("allocs",
// counted by the replaced operator new) and the body's size ("body_mb").
// A second benchmark times the messages of one result with a page image.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_count.h"

#include "base/json.h"
#include "chat/format.h"
#include "chat/request_body.h"

namespace {

using zelvo::bench::allocations;

using zelvo::Json;
namespace chat = zelvo::chat;
using chat::Provider;

constexpr std::size_t history_size = 200;
constexpr std::size_t image_count = 8;
constexpr std::size_t image_bytes = 3'500'000;

std::string base64_text(std::size_t size, unsigned seed) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(size, 'A');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = alphabet[x % 64];
  }
  return out;
}

std::string research_text(std::size_t round) {
  std::string out = "Toplam 10 karar bulundu.\n\n";
  for (int i = 1; i <= 10; ++i) {
    out += std::to_string(i) + ". YARGITAY 3. HUKUK DAİRESİ · E. 2021/" + std::to_string(round * 10 + i) +
           " K. 2022/" + std::to_string(i * 7) + "\n   document_id: yrg-" + std::to_string(round) + "-" +
           std::to_string(i) + "\n   Özet: Kiracının kira bedelinin tespiti davasında, emsal kira bedelleri ve "
           "hakkaniyet indirimi birlikte değerlendirilmelidir; \"5/A\" maddesi saklıdır.\n\n";
  }
  return out;
}

// The assistant message of one round that asks for one tool.
Json assistant_with_call(Provider kind, std::size_t round, const std::string& id, const std::string& name) {
  const std::string text = "Şimdi ilgili kararlara bakıyorum; kira bedelinin tespitinde emsal araştırması gerekir.";
  switch (kind) {
    case Provider::anthropic:
      return chat::anthropic_assistant_message(
          {Json{{"type", "thinking"}, {"thinking", "Emsal kararları aramalıyım."}, {"signature", "c2lnbmF0dXJl"}},
           Json{{"type", "text"}, {"text", text}},
           Json{{"type", "tool_use"}, {"id", id}, {"name", name},
                {"input", {{"phrase", "kira tespiti"}, {"page", round}}}}});
    case Provider::gemini:
      return chat::gemini_model_message(
          {Json{{"text", text}},
           Json{{"functionCall", {{"name", name}, {"args", {{"phrase", "kira tespiti"}, {"page", round}}}, {"id", id}}}}});
    default:
      return chat::openai_assistant_message(
          text, {{id, name, "{\"phrase\":\"kira tespiti\",\"page\":" + std::to_string(round) + "}"}});
  }
}

std::vector<Json> long_history(Provider kind) {
  std::vector<Json> history;
  history.push_back(chat::user_message(kind, "Kira bedelinin tespiti davasında emsal kararları ve ekli sözleşmeyi "
                                             "birlikte değerlendirir misin?"));
  std::size_t images = 0;
  for (std::size_t round = 0; history.size() < history_size - 1; ++round) {
    // Images come in the later rounds, one every fourth round, so that the
    // walk meets the whole older history as well.
    const bool with_image = round >= 40 && round % 4 == 0 && images < image_count;
    const std::string name = with_image ? "view_document_page" : "search_decisions";
    const std::string id = "call_" + std::to_string(round);
    // A Gemini result names its function before the separator.
    const std::string call = kind == Provider::gemini ? name + chat::gemini_call_separator + id : id;
    history.push_back(assistant_with_call(kind, round, id, name));
    chat::ToolResult result{call, with_image ? "Sayfa " + std::to_string(images + 1) : research_text(round),
                            std::nullopt, false};
    if (with_image) result.image = chat::ToolImage{"image/png", base64_text(image_bytes, static_cast<unsigned>(++images))};
    for (Json& m : chat::provider_messages(kind, {std::move(result)})) history.push_back(std::move(m));
  }
  history.resize(history_size - 1);
  switch (kind) {
    case Provider::anthropic:
      history.push_back(chat::anthropic_assistant_message({Json{{"type", "text"}, {"text", "Değerlendirme hazır."}}}));
      break;
    case Provider::gemini: history.push_back(chat::gemini_model_message({Json{{"text", "Değerlendirme hazır."}}})); break;
    default: history.push_back(chat::openai_assistant_message("Değerlendirme hazır.", {})); break;
  }
  return history;
}

Json body_head(Provider kind) {
  Json body = Json::object();
  if (kind == Provider::gemini) {
    body["systemInstruction"] = {{"parts", Json::array({Json{{"text", std::string(6000, 's')}}})}};
  } else {
    body["model"] = "model-x";
    if (kind == Provider::anthropic) {
      body["max_tokens"] = 32000;
      body["system"] = std::string(6000, 's');
    }
  }
  return body;
}

const char* messages_key(Provider kind) { return kind == Provider::gemini ? "contents" : "messages"; }

// The whole body, members in their order. The messages go in before any
// later member is added: an object's members live in one vector of pairs
// with a const key, so growing it copies every member, the whole history
// included, instead of moving it.
Json body_tail(Provider kind, Json messages) {
  Json body = body_head(kind);
  body[messages_key(kind)] = Json(nullptr);
  body["tools"] = Json::array();
  if (kind != Provider::gemini) body["stream"] = true;
  body[messages_key(kind)] = std::move(messages);
  return body;
}

enum Mode { walk_only = 0, walk_and_write_moved = 1, walk_and_write_copied = 2, walk_and_write_request = 3 };

void BM_Round(benchmark::State& state) {
  const auto kind = static_cast<Provider>(state.range(0));
  const auto mode = static_cast<Mode>(state.range(1));
  std::vector<Json> history = long_history(kind);
  {
    std::size_t seen = 0;
    for (Json& m : history) chat::prune_page_images(m, seen);  // the count, not the order, matters here
    if (seen != image_count) state.SkipWithError("the history holds the wrong number of images");
  }
  const char* modes[] = {"walk", "walk+write (history moved in)", "walk+write (history copied)",
                         "walk+write (request writer)"};
  state.SetLabel(std::string(chat::provider_id(kind)) + " " + modes[mode]);

  long long allocs = 0;
  std::size_t body_size = 0;
  for (auto _ : state) {
    const long long before = allocations.load(std::memory_order_relaxed);
    chat::prune_history_page_images(history);
    if (mode == walk_and_write_moved) {
      Json body = body_tail(kind, Json::array());
      body[messages_key(kind)].get_ref<Json::array_t&>() = std::move(history);
      const std::string text = zelvo::dump_json(body);
      body_size = text.size();
      history = std::move(body[messages_key(kind)].get_ref<Json::array_t&>());
      benchmark::DoNotOptimize(text.data());
    } else if (mode == walk_and_write_copied) {
      Json messages = Json::array();
      for (const Json& m : history) messages.push_back(m);
      const std::string text = zelvo::dump_json(body_tail(kind, std::move(messages)));
      body_size = text.size();
      benchmark::DoNotOptimize(text.data());
    } else if (mode == walk_and_write_request) {
      chat::RequestBody body;
      const Json head = body_head(kind);  // iterated, so held: items() does not keep a temporary alive
      for (const auto& [key, value] : head.items()) body.member(key, value);
      body.messages(messages_key(kind), nullptr, history);
      body.member("tools", Json::array());
      if (kind != Provider::gemini) body.member("stream", true);
      const std::string text = body.finish();
      body_size = text.size();
      benchmark::DoNotOptimize(text.data());
    }
    allocs += allocations.load(std::memory_order_relaxed) - before;
    benchmark::ClobberMemory();
  }
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.counters["body_mb"] = static_cast<double>(body_size) / 1e6;
}

BENCHMARK(BM_Round)
    ->ArgsProduct({{static_cast<long>(Provider::anthropic), static_cast<long>(Provider::open_ai),
                    static_cast<long>(Provider::gemini)},
                   {walk_only, walk_and_write_moved, walk_and_write_copied, walk_and_write_request}})
    ->Unit(benchmark::kMillisecond);

// The messages of one round whose result carries a 3.5 MB page image: the
// image's data should be moved into the message, not copied (the OpenAI
// shape must build its data URL, one copy).
void BM_ImageResult(benchmark::State& state) {
  const auto kind = static_cast<Provider>(state.range(0));
  state.SetLabel(std::string(chat::provider_id(kind)));
  const std::string image = base64_text(image_bytes, 1);
  long long allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<chat::ToolResult> results{
        {"view_document_page\x1f" "c1", "Sayfa 3", chat::ToolImage{"image/png", image}, false}};
    state.ResumeTiming();
    const long long before = allocations.load(std::memory_order_relaxed);
    auto messages = chat::provider_messages(kind, std::move(results));
    allocs += allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(messages.data());
    state.PauseTiming();
    messages.clear();
    state.ResumeTiming();
  }
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ImageResult)
    ->Arg(static_cast<long>(Provider::anthropic))
    ->Arg(static_cast<long>(Provider::open_ai))
    ->Arg(static_cast<long>(Provider::gemini))
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
