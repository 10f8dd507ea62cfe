#include "chat/exchange.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/sse.h"
#include "base/text.h"
#include "chat/fallbacks.h"
#include "chat/problems.h"
#include "chat/request_body.h"
#include "chat/streams.h"
#include "chat/transport.h"

namespace zelvo::chat {

namespace {

// More block or call slots than any answer has: an index past it is a broken
// stream, not a reason to grow a list without bound.
constexpr std::size_t max_stream_slots = 1024;

constexpr std::string_view unexpected_event = "Beklenmeyen akış olayı.";

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* text_member(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The event's non-negative whole `index`, else 0.
std::uint64_t index_of(const Json& value) {
  const Json* index = member(value, "index");
  if (!index || !is_whole_unsigned(*index)) return 0;
  return index->get<std::uint64_t>();
}

// The slot a tool-call delta feeds: its `index`; without one, a new slot when
// it brings an id other than the last slot's (servers that leave the index
// out send each call whole, each with its id), else the last slot.
std::uint64_t slot_of(const Json& call, const std::vector<ToolCallSlot>& slots) {
  if (const Json* index = member(call, "index"); index && is_whole_unsigned(*index)) return index->get<std::uint64_t>();
  if (slots.empty()) return 0;
  const std::string* id = text_member(call, "id");
  if (id && !id->empty() && !slots.back().id.empty() && *id != slots.back().id) return slots.size();
  return slots.size() - 1;
}

bool contains_any(std::string_view lower, std::initializer_list<std::string_view> words) {
  for (const std::string_view word : words)
    if (lower.find(word) != std::string_view::npos) return true;
  return false;
}

http::Request json_post(std::string url, std::string body) {
  http::Request request = http::Request::post(std::move(url));
  request.body = std::move(body);
  request.header("Content-Type", "application/json");
  return request;
}

// What one attempt brought back.
struct Attempt {
  int status = 0;
  std::string error_body;  // the body of a status outside 200-299 (unreadable: empty)
};

// An error reply's body is kept only this far; its text is at the start.
constexpr std::size_t max_error_body = 1u << 20;

using EventHandler = StreamEventHandler;

// The first words of a reply that is no event stream, for its sentence.
constexpr std::size_t kept_reply_start = 1024;
constexpr std::size_t reply_excerpt_chars = 200;

std::string unexpected_reply(std::string_view start) {
  const std::string text = lossy_utf8(start);
  const std::string_view excerpt = cut_chars(trim(text), reply_excerpt_chars);
  if (excerpt.empty()) return std::string(empty_reply);
  return fmt::format(fmt::runtime(unexpected_reply_text), excerpt);
}

// Sends the request and, for a status 200-299, feeds every event's JSON data
// to the handler as the chunks arrive. Errors: the transport's, the
// handler's, a broken stream, a stop, and a 2xx reply that holds no event
// or ends before its answer's end.
Result<Attempt> attempt(const RoundRequest& round, const http::Request& request, std::string_view label,
                        const EventHandler& handler, const std::function<bool()>& ended) {
  Attempt out;
  SseBuffer buffer;
  bool body_started = false;
  bool error_body_cut = false;
  std::optional<std::string> failure;
  // Of a 2xx body: whether it held any event, whether an OpenAI-compatible
  // server closed it with its end marker, and its first bytes.
  std::size_t events = 0;
  bool done_marker = false;
  std::string reply_start;
  const EventHandler counted = [&](const Json& data) {
    ++events;
    return handler(data);
  };
  const http::ChunkSink sink = [&](const http::Response& head, std::string_view chunk) {
    out.status = head.status;
    body_started = true;
    if (!head.is_success()) {
      if (out.error_body.size() + chunk.size() >= max_error_body) {
        out.error_body.append(chunk.substr(0, max_error_body - out.error_body.size()));
        error_body_cut = true;
        return false;
      }
      out.error_body.append(chunk);
      return true;
    }
    if (reply_start.size() < kept_reply_start)
      reply_start.append(chunk.substr(0, kept_reply_start - reply_start.size()));
    if (auto fed = feed_stream_chunk(buffer, chunk, counted, &done_marker); !fed) {
      failure = std::move(fed.error());
      return false;
    }
    return true;
  };
  auto response = stream_provider_request(round.client, request, label, sink, round.stop);
  if (round.stop.stop_requested()) return fail(std::string(exchange_stopped));
  if (failure) return fail(std::move(*failure));
  if (!response) {
    if (!body_started) return fail(std::move(response.error()));
    // Cut at the limit: the kept start is the error text.
    if (error_body_cut) return out;
    if (out.status < 200 || out.status > 299) {
      // The body of an error status that broke off counts as empty.
      out.error_body.clear();
      return out;
    }
    // The transport worded it for a connection; the body had begun.
    std::string reason = std::move(response.error());
    const std::string prefix = fmt::format("{} bağlanılamadı: ", label);
    if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
    return fail(fmt::format("Yanıt akışı kesildi: {}", reason));
  }
  out.status = response->status;
  if (response->is_success()) {
    out.error_body.clear();
    // A server that ignored "stream", or a proxy's error page sent as 200:
    // no event at all is no answer.
    if (events == 0 && !done_marker) return fail(unexpected_reply(reply_start));
    // The body ended before the answer did: the text so far is a cut answer.
    if (!done_marker && !ended()) return fail(fmt::format("Yanıt akışı kesildi: {}", stream_ended_early));
  }
  return out;
}

bool success(const Attempt& a) { return a.status >= 200 && a.status <= 299; }

std::string http_error(const Attempt& a) {
  return provider_http_error(static_cast<std::uint16_t>(a.status), lossy_utf8(a.error_body));
}

Json tool_list(Provider kind, const std::vector<ToolDeclaration>& tools) {
  Json list = Json::array();
  for (const ToolDeclaration& tool : tools) {
    Json entry = Json::object();
    switch (kind) {
      case Provider::anthropic:
        entry["name"] = tool.name;
        entry["description"] = tool.description;
        entry["input_schema"] = tool.input_schema;
        break;
      case Provider::gemini:
        entry["name"] = tool.name;
        entry["description"] = tool.description;
        entry["parametersJsonSchema"] = tool.input_schema;
        break;
      default: {
        Json function = Json::object();
        function["name"] = tool.name;
        function["description"] = tool.description;
        function["parameters"] = tool.input_schema;
        entry["type"] = "function";
        entry["function"] = std::move(function);
        break;
      }
    }
    list.push_back(std::move(entry));
  }
  return list;
}

// ---------------------------------------------------------------- Anthropic


Result<std::vector<ToolCall>> anthropic_round(const RoundRequest& round, std::vector<Json>& history) {
  const ProviderConfig& config = round.config;
  if (!config.api_key) return fail("Anthropic API anahtarı girilmemiş.");
  const Json tools = tool_list(Provider::anthropic, round.tools);
  const std::string lower_model = to_lower(config.model);
  const bool thinking_model = contains_any(lower_model, {"sonnet", "opus"});
  std::uint32_t level = thinking_level(config.model);
  std::optional<Effort> effort = effort_for_model(config);
  const std::string url = round.bases.anthropic + "/v1/messages";

  for (;;) {
    const bool send_thinking = thinking_model && level < thinking_none;
    RequestBody body;
    body.member("model", config.model);
    body.member("max_tokens", 32000);
    body.member("system", round.system);
    body.messages("messages", nullptr, history);
    body.member("tools", tools);
    body.member("stream", true);
    if (send_thinking) {
      Json thinking = Json::object();
      if (level == thinking_adaptive) {
        thinking["type"] = "adaptive";
      } else {
        thinking["type"] = "enabled";
        thinking["budget_tokens"] = thinking_budget_tokens;
      }
      body.member("thinking", thinking);
    }
    if (effort) body.member("output_config", Json{{"effort", anthropic_effort_name(*effort)}});

    http::Request request = json_post(url, body.finish());
    request.secret_header("x-api-key", *config.api_key);
    request.header("anthropic-version", "2023-06-01");

    AnthropicStream stream{round.events};
    auto sent = attempt(
        round, request, "Anthropic'e", [&](const Json& data) { return stream.on_event(data); },
        [&] { return stream.ended; });
    if (!sent) return fail(std::move(sent.error()));

    if (sent->status == 400 && (send_thinking || effort)) {
      const std::string text = lossy_utf8(sent->error_body);
      if (effort && record_rejected_param(text, effort_words(Provider::anthropic), config.model)) {
        effort.reset();
        continue;
      }
      if (send_thinking && contains_any(to_lower(text), {"thinking", "budget_tokens"})) {
        ++level;
        continue;
      }
      return fail(provider_http_error(400, text));
    }
    store_thinking_level(config.model, level);
    if (!success(*sent)) return fail(http_error(*sent));

    if (stream.stop_reason == "refusal") return fail("Model bu isteği yanıtlamayı reddetti.");
    Json message = anthropic_assistant_message(std::move(stream.blocks));
    const Json& content = message["content"];
    // A message without a block would make the history one the API refuses.
    if (content.empty()) return std::vector<ToolCall>{};
    auto calls = anthropic_tool_uses(content);
    history.push_back(std::move(message));
    return calls;
  }
}

// ------------------------------------------------------------------- Gemini


Result<std::vector<ToolCall>> gemini_round(const RoundRequest& round, std::vector<Json>& history) {
  const ProviderConfig& config = round.config;
  if (!config.api_key || config.api_key->empty()) return fail("Gemini API anahtarı girilmemiş.");
  const std::string model = config.model.empty() ? std::string("gemini-flash-latest") : config.model;
  Json tools = Json::array();
  tools.push_back(Json{{"functionDeclarations", tool_list(Provider::gemini, round.tools)}});
  const Json system = Json{{"parts", Json::array({Json{{"text", round.system}}})}};
  std::optional<Effort> effort = effort_for_model(config, model);
  const std::string url = fmt::format("{}/v1beta/models/{}:streamGenerateContent?alt=sse", round.bases.gemini, model);

  for (;;) {
    RequestBody body;
    body.member("systemInstruction", system);
    body.messages("contents", nullptr, history);
    body.member("tools", tools);
    if (effort)
      body.member("generationConfig", Json{{"thinkingConfig", {{"thinkingLevel", gemini_effort_name(*effort)}}}});

    http::Request request = json_post(url, body.finish());
    request.secret_header("x-goog-api-key", *config.api_key);

    GeminiStream stream{round.events};
    auto sent = attempt(
        round, request, "Gemini'ye", [&](const Json& data) { return stream.on_event(data); },
        [&] { return stream.ended; });
    if (!sent) return fail(std::move(sent.error()));
    if (sent->status == 400 && effort) {
      const std::string text = lossy_utf8(sent->error_body);
      if (record_rejected_param(text, effort_words(Provider::gemini), model)) {
        effort.reset();
        continue;
      }
      return fail(provider_http_error(400, text));
    }
    if (!success(*sent)) return fail(http_error(*sent));

    // Only thought parts (or nothing): an empty model message is no turn of the conversation.
    if (stream.parts.empty()) return std::vector<ToolCall>{};
    Json message = gemini_model_message(std::move(stream.parts));
    auto calls = gemini_function_calls(message["parts"]);
    history.push_back(std::move(message));
    return calls;
  }
}

// -------------------------------------------------------- OpenAI-compatible


bool is_image_message(const Json& message) {
  const Json* content = member(message, "content");
  if (!content || !content->is_array()) return false;
  for (const Json& part : *content) {
    const std::string* type = text_member(part, "type");
    if (type && *type == "image_url") return true;
  }
  return false;
}

bool holds_image(const std::vector<Json>& history) {
  for (const Json& message : history)
    if (is_image_message(message)) return true;
  return false;
}

void replace_images(std::vector<Json>& history) {
  for (Json& message : history)
    if (is_image_message(message)) message["content"] = no_vision_note;
}

Result<std::vector<ToolCall>> openai_round(const RoundRequest& round, std::vector<Json>& history) {
  const ProviderConfig& config = round.config;
  const Provider kind = config.kind;
  std::string url;
  if (kind == Provider::local) {
    if (!config.local_url || config.local_url->empty()) return fail("API adresi girilmemiş.");
    url = chat_completions_url(*config.local_url);
  } else {
    url = chat_completions_url(round.bases.open_ai + "/v1");
  }
  const bool with_key = config.api_key && !config.api_key->empty();
  if (kind == Provider::open_ai && !with_key) return fail("OpenAI API anahtarı girilmemiş.");
  const Json tools = tool_list(kind, round.tools);
  Json system = Json::object();
  system["role"] = "system";
  system["content"] = round.system;
  std::optional<Effort> effort = effort_for_model(config);

  for (;;) {
    const bool images = holds_image(history);
    RequestBody body;
    body.member("model", config.model);
    body.messages("messages", &system, history);
    body.member("tools", tools);
    body.member("stream", true);
    if (effort) body.member("reasoning_effort", openai_effort_name(*effort));

    http::Request request = json_post(url, body.finish());
    if (with_key) request.bearer(*config.api_key);

    OpenAiStream stream{round.events};
    auto sent = attempt(
        round, request, "Model sunucusuna", [&](const Json& data) { return stream.on_event(data); },
        [&] { return stream.ended; });
    if (!sent) return fail(std::move(sent.error()));
    const int status = sent->status;
    if ((status == 400 || status == 404 || status == 415 || status == 422) && (images || effort)) {
      const std::string text = lossy_utf8(sent->error_body);
      if (effort && record_rejected_param(text, effort_words(kind), config.model)) {
        effort.reset();
        continue;
      }
      if (images && contains_any(to_lower(text), {"image", "vision", "multimodal", "modalit"})) {
        replace_images(history);
        continue;
      }
      return fail(provider_http_error(static_cast<std::uint16_t>(status), text));
    }
    if (!success(*sent)) return fail(http_error(*sent));

    if (stream.text.empty() && stream.slots.empty()) return std::vector<ToolCall>{};
    history.push_back(openai_assistant_message(std::move(stream.text), stream.slots));
    auto calls = parse_tool_input(stream.slots);
    if (calls) return calls;
    // Every call of the message gets its answer, or the provider refuses the
    // history on the next request: each one that does not parse with its own
    // reason, the others with the round's.
    std::vector<ToolResult> results;
    results.reserve(stream.slots.size());
    for (const ToolCallSlot& slot : stream.slots) {
      auto own = tool_input_value(slot.arguments);
      results.push_back({slot.id, own ? calls.error() : std::move(own.error()), std::nullopt, true});
    }
    for (Json& message : provider_messages(kind, std::move(results))) history.push_back(std::move(message));
    return fail(std::move(calls.error()));
  }
}

}  // namespace

Result<void> feed_stream_chunk(SseBuffer& buffer, std::string_view chunk, const StreamEventHandler& handler,
                               bool* done_marker) {
  for (const SseEvent& event : parse_sse(buffer, chunk)) {
    if (done_marker && trim(event.data) == "[DONE]") *done_marker = true;
    const auto data = parse_json(event.data);
    if (!data) continue;  // an end marker and the like
    if (auto handled = handler(*data); !handled) return handled;
  }
  return {};
}

Result<void> AnthropicStream::on_event(const Json& data) {
  const std::string* type = text_member(data, "type");
  if (!type) return {};
  if (*type == "error") {
    const Json* error = member(data, "error");
    const std::string* message = error ? text_member(*error, "message") : nullptr;
    return fail(fmt::format("Anthropic hatası: {}", message ? std::string_view(*message) : "bilinmeyen"));
  }
  if (*type == "message_stop") {
    ended = true;
    return {};
  }
  if (*type == "message_delta") {
    if (const Json* delta = member(data, "delta"))
      if (const std::string* reason = text_member(*delta, "stop_reason")) stop_reason = *reason;
    return {};
  }
  const std::uint64_t index = index_of(data);
  if (*type == "content_block_start") {
    if (index >= max_stream_slots) return fail(std::string(unexpected_event));
    if (blocks.size() < index + 1) {
      blocks.resize(index + 1);
      inputs.resize(index + 1);
    }
    const Json* block = member(data, "content_block");
    blocks[index] = block ? *block : Json(nullptr);
    return {};
  }
  if (*type == "content_block_delta") {
    if (index >= blocks.size() || !blocks[index]) return fail(std::string(unexpected_event));
    const Json* delta = member(data, "delta");
    const std::string* delta_type = delta ? text_member(*delta, "type") : nullptr;
    if (!delta_type) return {};
    Json& block = *blocks[index];
    if (*delta_type == "text_delta") {
      const std::string* piece = text_member(*delta, "text");
      const std::string_view text = piece ? std::string_view(*piece) : std::string_view();
      append_text_field(block, "text", text);
      events(TextEvent{std::string(text)});
    } else if (*delta_type == "thinking_delta") {
      const std::string* piece = text_member(*delta, "thinking");
      append_text_field(block, "thinking", piece ? std::string_view(*piece) : std::string_view());
    } else if (*delta_type == "signature_delta") {
      if (block.is_null()) block = Json::object();
      if (block.is_object()) {
        const Json* signature = member(*delta, "signature");
        block["signature"] = signature ? *signature : Json(nullptr);
      }
    } else if (*delta_type == "input_json_delta") {
      if (const std::string* piece = text_member(*delta, "partial_json")) inputs[index].append(*piece);
    }
    return {};
  }
  if (*type == "content_block_stop") {
    if (index >= blocks.size() || !blocks[index]) return {};
    Json& block = *blocks[index];
    const std::string* block_type = text_member(block, "type");
    if (!block_type || *block_type != "tool_use") return {};
    auto input = tool_input_value(inputs[index]);
    if (!input) return fail(std::move(input.error()));
    block["input"] = std::move(*input);
    return {};
  }
  return {};
}

Result<void> GeminiStream::on_event(const Json& data) {
  if (const Json* error = member(data, "error"))
    if (const std::string* message = text_member(*error, "message"))
      return fail(fmt::format("Gemini hatası: {}", *message));
  // A prompt the service blocked comes back without candidates, and ends there.
  if (const Json* feedback = member(data, "promptFeedback"); feedback && text_member(*feedback, "blockReason"))
    ended = true;
  const Json* candidates = member(data, "candidates");
  if (!candidates || !candidates->is_array() || candidates->empty()) return {};
  if (text_member(candidates->front(), "finishReason")) ended = true;
  const Json* content = member(candidates->front(), "content");
  const Json* list = content ? member(*content, "parts") : nullptr;
  if (!list || !list->is_array()) return {};
  for (const Json& part : *list) {
    const Json* thought = member(part, "thought");
    if (thought && thought->is_boolean() && thought->get<bool>()) continue;
    if (const std::string* text = text_member(part, "text"); text && !text->empty()) events(TextEvent{*text});
    parts.push_back(part);
  }
  return {};
}

Result<void> OpenAiStream::on_event(const Json& data) {
  if (const Json* error = member(data, "error"))
    if (const std::string* message = text_member(*error, "message"))
      return fail(fmt::format("Model hatası: {}", *message));
  const Json* choices = member(data, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return {};
  if (text_member(choices->front(), "finish_reason")) ended = true;
  const Json* delta = member(choices->front(), "delta");
  if (!delta) return {};
  if (const std::string* piece = text_member(*delta, "content"); piece && !piece->empty()) {
    text.append(*piece);
    events(TextEvent{*piece});
  }
  const Json* calls = member(*delta, "tool_calls");
  if (!calls || !calls->is_array()) return {};
  for (const Json& call : *calls) {
    const std::uint64_t index = slot_of(call, slots);
    if (index >= max_stream_slots) return fail(std::string(unexpected_event));
    if (slots.size() < index + 1) slots.resize(index + 1);
    ToolCallSlot& slot = slots[index];
    if (const std::string* id = text_member(call, "id")) slot.id = *id;
    if (const Json* function = member(call, "function")) {
      if (const std::string* name = text_member(*function, "name")) slot.name.append(*name);
      if (const std::string* arguments = text_member(*function, "arguments")) slot.arguments.append(*arguments);
    }
  }
  return {};
}

std::string chat_completions_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/chat/completions", base);
}

Result<std::vector<ToolCall>> exchange_round(const RoundRequest& request, std::vector<Json>& history) {
  switch (request.config.kind) {
    case Provider::anthropic: return anthropic_round(request, history);
    case Provider::gemini: return gemini_round(request, history);
    case Provider::open_ai:
    case Provider::local: return openai_round(request, history);
    default: return fail("Bu sağlayıcı bir API sağlayıcısı değil.");
  }
}

}  // namespace zelvo::chat
