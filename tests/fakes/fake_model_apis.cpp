#include "fakes/fake_model_apis.h"

#include <fmt/format.h>

#include <atomic>

namespace zelvo::testing {

namespace {

constexpr const char* research_tool = "search_decisions";
const Json research_input = Json{{"phrase", "kira tespit"}, {"page_size", 1}};

std::atomic<int> next_id{1};

// --- Anthropic ---------------------------------------------------------------

struct Block {
  std::string type;  // "text" or "tool_use"
  std::string text;  // the text, or the tool's name
  Json input = Json::object();
};

std::string anthropic_event(const Json& data) {
  return fmt::format("event: {}\ndata: {}\n\n", data["type"].get<std::string>(), dump_json(data));
}

// One streamed message, as the API sends it.
std::string anthropic_stream(const std::vector<Block>& blocks, const std::string& model) {
  const int id = next_id++;
  std::string out = anthropic_event(
      {{"type", "message_start"},
       {"message",
        {{"id", fmt::format("msg_{}", id)}, {"type", "message"}, {"role", "assistant"}, {"model", model},
         {"content", Json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
         {"usage", {{"input_tokens", 12}, {"output_tokens", 1}}}}}});
  bool tool = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    const int index = static_cast<int>(i);
    if (b.type == "text") {
      out += anthropic_event({{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
      // The text in two pieces, as a model streams it.
      const std::size_t half = b.text.find(' ') == std::string::npos ? b.text.size() : b.text.find(' ') + 1;
      for (const std::string& piece : {b.text.substr(0, half), b.text.substr(half)})
        if (!piece.empty())
          out += anthropic_event({{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", piece}}}});
    } else {
      tool = true;
      out += anthropic_event({{"type", "content_block_start"},
                              {"index", index},
                              {"content_block",
                               {{"type", "tool_use"}, {"id", fmt::format("toolu_{}", next_id++)}, {"name", b.text}, {"input", Json::object()}}}});
      out += anthropic_event({{"type", "content_block_delta"},
                              {"index", index},
                              {"delta", {{"type", "input_json_delta"}, {"partial_json", dump_json(b.input)}}}});
    }
    out += anthropic_event({{"type", "content_block_stop"}, {"index", index}});
  }
  out += anthropic_event({{"type", "message_delta"},
                          {"delta", {{"stop_reason", tool ? "tool_use" : "end_turn"}, {"stop_sequence", nullptr}}},
                          {"usage", {{"output_tokens", 9}}}});
  out += anthropic_event({{"type", "message_stop"}});
  return out;
}

bool holds(const Json& value, std::string_view needle) { return dump_json(value).find(needle) != std::string::npos; }

// The tool results of a user message (none for a prompt).
std::vector<const Json*> tool_results(const Json& message) {
  std::vector<const Json*> out;
  const Json* content = message.contains("content") ? &message["content"] : nullptr;
  if (!content || !content->is_array()) return out;
  for (const Json& block : *content)
    if (block.is_object() && block.value("type", "") == "tool_result") out.push_back(&block);
  return out;
}

std::size_t anthropic_prompts(const Json& messages) {
  std::size_t n = 0;
  for (const Json& m : messages)
    if (m.value("role", "") == "user" && tool_results(m).empty()) ++n;
  return n;
}

// What the model says to this conversation.
std::vector<Block> anthropic_reply(const Json& body, FakeModelApis::Mode mode) {
  const Json& messages = body["messages"];
  const std::size_t prompts = anthropic_prompts(messages);
  if (mode == FakeModelApis::Mode::answer || messages.empty())
    return {{"text", FakeModelApis::answer_text(prompts)}};
  const auto results = tool_results(messages.back());
  for (const Json* r : results) {
    if (r->value("is_error", false)) return {{"text", "Araç hata verdi."}};
    if (holds(*r, "document_id")) return {{"text", FakeModelApis::research_answer}};
  }
  const std::string name = fmt::format("mcp__zelvo__{}", research_tool);
  bool loaded = false;
  bool tool_search = false;
  for (const Json& tool : body.value("tools", Json::array())) {
    if (tool.value("name", "") == name) loaded = true;
    if (tool.value("name", "") == "ToolSearch") tool_search = true;
  }
  // The tool's schema came back from the tool search, or it was offered whole.
  const bool searched = !results.empty() && holds(*results.front(), "tool_reference");
  if (loaded && (searched || !tool_search)) return {{"tool_use", name, research_input}};
  if (tool_search) return {{"tool_use", "ToolSearch", {{"query", "select:" + name}, {"max_results", 1}}}};
  return {{"text", "Araştırma aracı yok."}};
}

// --- Gemini -------------------------------------------------------------------

std::size_t gemini_prompts(const Json& contents) {
  std::size_t n = 0;
  for (const Json& c : contents) {
    if (c.value("role", "") != "user") continue;
    if (!holds(c, "functionResponse")) ++n;
  }
  return n;
}

Json gemini_reply(const Json& body, FakeModelApis::Mode mode) {
  const Json& contents = body.value("contents", Json::array());
  const std::size_t prompts = gemini_prompts(contents);
  auto text = [](std::string t) { return Json::array({Json{{"text", std::move(t)}}}); };
  if (mode == FakeModelApis::Mode::answer || contents.empty()) return text(FakeModelApis::answer_text(prompts));
  if (holds(contents.back(), "functionResponse")) return text(FakeModelApis::research_answer);
  for (const Json& group : body.value("tools", Json::array()))
    for (const Json& f : group.value("functionDeclarations", Json::array())) {
      const std::string name = f.value("name", "");
      if (name.find(research_tool) != std::string::npos)
        return Json::array({Json{{"functionCall", {{"name", name}, {"args", research_input}}}}});
    }
  return text("Araştırma aracı yok.");
}

std::string gemini_model_of(const std::string& path) {
  const auto at = path.find("/models/");
  if (at == std::string::npos) return "gemini";
  const std::string rest = path.substr(at + 8);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

std::string FakeModelApis::answer_text(std::size_t prompts) {
  return fmt::format("Cevap {}: kira tespit davası beş yılda bir açılabilir.", prompts);
}

FakeModelApis::Refusal FakeModelApis::anthropic_refusal(int status) {
  auto error = [&](const char* type, const char* message) {
    return Refusal{status, Json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}};
  };
  switch (status) {
    case 401: return error("authentication_error", "invalid x-api-key");
    case 429: return error("rate_limit_error", "Number of request tokens has exceeded your per-minute rate limit");
    case 529: return error("overloaded_error", "Overloaded");
    default: return error("api_error", "Internal server error");
  }
}

FakeModelApis::Refusal FakeModelApis::gemini_refusal(int status) {
  switch (status) {
    case 401:
      return Refusal{401, Json{{"error", {{"code", 401}, {"message", "API key not valid. Please pass a valid API key."}, {"status", "UNAUTHENTICATED"}}}}};
    case 429:
      // The day's quota: the agent knows not to retry it.
      return Refusal{429, Json{{"error",
                                {{"code", 429},
                                 {"message", "Resource has been exhausted (e.g. check quota)."},
                                 {"status", "RESOURCE_EXHAUSTED"},
                                 {"details", Json::array({Json{{"@type", "type.googleapis.com/google.rpc.QuotaFailure"},
                                                               {"violations", Json::array({Json{{"quotaId", "GenerateRequestsPerDayPerProjectPerModel-FreeTier"}}})}}})}}}}};
    default:
      // Out of capacity for the model: not retried either.
      return Refusal{503, Json{{"error",
                                {{"code", 503},
                                 {"message", "The model is overloaded. Please try again later."},
                                 {"status", "UNAVAILABLE"},
                                 {"details", Json::array({Json{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                                                               {"reason", "MODEL_CAPACITY_EXHAUSTED"},
                                                               {"domain", "generativelanguage.googleapis.com"}}})}}}}};
  }
}

FakeModelApis::FakeModelApis() {
  auto& s = server_;
  s.on("GET", "/v1/models*", [](const RawRequest&, Exchange& ex) {
    ex.reply_json(200, R"({"data":[{"id":"claude-sonnet-4-5","type":"model","display_name":"Claude Sonnet 4.5","created_at":"2025-09-29T00:00:00Z"}],"has_more":false,"first_id":"claude-sonnet-4-5","last_id":"claude-sonnet-4-5"})");
  });
  s.on("POST", "/v1/messages/count_tokens*", [](const RawRequest&, Exchange& ex) {
    ex.reply_json(200, R"({"input_tokens":42})");
  });
  s.on("POST", "/v1/messages", [this](const RawRequest& r, Exchange& ex) { serve_anthropic(r, ex); });
  s.on("GET", "/v1beta/models*", [](const RawRequest&, Exchange& ex) {
    ex.reply_json(200, R"({"models":[{"name":"models/gemini-2.5-pro","displayName":"Gemini 2.5 Pro"}]})");
  });
  s.on("POST", "/v1beta/models/*", [this](const RawRequest& r, Exchange& ex) { serve_gemini(r, ex); });
}

void FakeModelApis::set_mode(Mode mode) {
  std::lock_guard l(m_);
  mode_ = mode;
}

void FakeModelApis::refuse(std::optional<Refusal> refusal) {
  std::lock_guard l(m_);
  refusal_ = std::move(refusal);
}

std::vector<Json> FakeModelApis::anthropic_requests() const {
  std::lock_guard l(m_);
  return anthropic_;
}

std::vector<Json> FakeModelApis::gemini_requests() const {
  std::lock_guard l(m_);
  return gemini_;
}

void FakeModelApis::serve_anthropic(const RawRequest& r, Exchange& ex) {
  const Json body = parse_json(r.body).value_or(Json::object());
  std::unique_lock l(m_);
  const Mode mode = mode_;
  const auto refusal = refusal_;
  const bool stream = body.value("stream", false);
  if (stream) anthropic_.push_back(body);
  l.unlock();
  const std::string model = body.value("model", "claude-sonnet-4-5");
  if (refusal) return ex.reply(refusal->status, dump_json(refusal->body), {{"Content-Type", "application/json"}, {"x-should-retry", "false"}});
  const auto blocks = anthropic_reply(body, mode);
  if (!stream) {
    // A side request (a title, a summary): a whole message.
    Json content = Json::array();
    for (const Block& b : blocks)
      if (b.type == "text") content.push_back({{"type", "text"}, {"text", b.text}});
    if (content.empty()) content.push_back({{"type", "text"}, {"text", "Tamam."}});
    return ex.reply_json(200, dump_json({{"id", fmt::format("msg_{}", next_id++)}, {"type", "message"}, {"role", "assistant"},
                                         {"model", model}, {"content", content}, {"stop_reason", "end_turn"},
                                         {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 5}, {"output_tokens", 2}}}}));
  }
  ex.begin_chunked(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
  ex.chunk(anthropic_stream(blocks, model));
  ex.end_chunked();
}

void FakeModelApis::serve_gemini(const RawRequest& r, Exchange& ex) {
  const Json body = parse_json(r.body).value_or(Json::object());
  const std::string model = gemini_model_of(r.path);
  if (r.path.ends_with(":countTokens")) return ex.reply_json(200, R"({"totalTokens":42})");
  std::unique_lock l(m_);
  const Mode mode = mode_;
  const auto refusal = refusal_;
  const bool stream = r.path.ends_with(":streamGenerateContent");
  if (stream) gemini_.push_back(body);
  l.unlock();
  if (refusal) return ex.reply(refusal->status, dump_json(refusal->body), {{"Content-Type", "application/json"}, {"x-should-retry", "false"}});
  const Json usage = {{"promptTokenCount", stream ? 9000 : 40}, {"candidatesTokenCount", 12}, {"totalTokenCount", stream ? 9012 : 52}};
  if (!stream) {
    // The model router asks a small model how hard the prompt is, as JSON.
    const Json verdict = {{"complexity_reasoning", "Kısa bir hukuk sorusu."}, {"complexity_score", 20},
                          {"reasoning", "Kısa bir hukuk sorusu."}, {"model_choice", "flash"}};
    return ex.reply_json(200, dump_json({{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", dump_json(verdict)}}})}}},
                                                                      {"finishReason", "STOP"}, {"index", 0}}})},
                                         {"usageMetadata", usage}, {"modelVersion", model}}));
  }
  const Json chunk = {{"candidates", Json::array({{{"content", {{"role", "model"}, {"parts", gemini_reply(body, mode)}}},
                                                   {"finishReason", "STOP"}, {"index", 0}}})},
                      {"usageMetadata", usage}, {"modelVersion", model}};
  ex.begin_chunked(200, {{"Content-Type", "text/event-stream"}});
  ex.chunk(fmt::format("data: {}\r\n\r\n", dump_json(chunk)));
  ex.end_chunked();
}

}  // namespace zelvo::testing
