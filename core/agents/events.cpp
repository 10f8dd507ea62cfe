#include "agents/events.h"

#include <initializer_list>
#include <limits>

#include "agents/labels.h"
#include "base/text.h"

namespace zelvo::agents {

namespace {

// The member `key` of an object; null when `value` is not an object or lacks it.
const Json* member(const Json* value, std::string_view key) {
  if (!value || !value->is_object()) return nullptr;
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

const Json* chain(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* at = &value;
  for (std::string_view key : keys) {
    at = member(at, key);
    if (!at) return nullptr;
  }
  return at;
}

const std::string* chain_string(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* at = chain(value, keys);
  return at && at->is_string() ? at->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::string> copy(const std::string* s) { return s ? std::optional<std::string>(*s) : std::nullopt; }

std::optional<std::string> non_empty(const std::string* s) {
  return s && !s->empty() ? std::optional<std::string>(*s) : std::nullopt;
}

bool equals(const std::string* s, std::string_view want) { return s && *s == want; }

Json copy_or_null(const Json* value) { return value ? *value : Json(); }

// The text and tool-use blocks of an "assistant" line (Claude Code, Cursor agent).
void read_assistant(const Json& line, AgentEvent& event) {
  const Json* content = chain(line, {"message", "content"});
  if (!content || !content->is_array()) return;
  std::string text;
  for (const Json& block : *content) {
    const std::string* type = chain_string(block, {"type"});
    if (equals(type, "text")) {
      if (const std::string* t = chain_string(block, {"text"})) text += *t;
    } else if (equals(type, "tool_use")) {
      event.tool_name = copy(chain_string(block, {"name"}));
      event.tool_input = copy_or_null(member(&block, "input"));
    }
  }
  if (!text.empty()) {
    event.text = std::move(text);
    event.text_is_delta = false;
  }
}

void read_claude_user(const Json& line, AgentEvent& event) {
  const Json* content = chain(line, {"message", "content"});
  if (!content || !content->is_array()) return;
  for (const Json& block : *content) {
    if (!equals(chain_string(block, {"type"}), "tool_result")) continue;
    const Json* is_error = member(&block, "is_error");
    if (is_error && is_error->is_boolean() && is_error->get<bool>()) {
      event.failed_tool = "araç";
      continue;
    }
    const Json* out = member(&block, "content");
    if (out && out->is_string()) {
      event.tool_output = out->get<std::string>();
    } else if (out && out->is_array()) {
      std::string joined;
      bool first = true;
      for (const Json& part : *out) {
        const std::string* t = chain_string(part, {"text"});
        if (!t) continue;
        if (!first) joined += '\n';
        joined += *t;
        first = false;
      }
      event.tool_output = std::move(joined);
    } else {
      event.tool_output.reset();
    }
  }
}

void read_common(const Json& line, std::string_view type, AgentEvent& event) {
  if (type == "system" || type == "init") {
    if (auto m = non_empty(chain_string(line, {"model"}))) event.model = std::move(m);
  } else if (type == "error") {
    const std::string* e = chain_string(line, {"error", "data", "message"});
    if (!e) e = chain_string(line, {"error", "message"});
    if (!e) e = chain_string(line, {"message"});
    if (!e) e = chain_string(line, {"error", "name"});
    if (!e) e = chain_string(line, {"error"});
    event.error = copy(e);
  } else if (type == "result") {
    if (const Json* denials = member(&line, "permission_denials"); denials && denials->is_array()) {
      for (const Json& d : *denials) {
        const std::string* name = chain_string(d, {"tool_name"});
        const Json* input = member(&d, "tool_input");
        event.denials.push_back(describe_tool_call(name ? *name : std::string_view(), input ? *input : Json()));
      }
    }
    const std::string* result = chain_string(line, {"result"});
    event.result_text = copy(result);
    const Json* is_error = member(&line, "is_error");
    const bool failed = (is_error && is_error->is_boolean() && is_error->get<bool>()) ||
                        equals(chain_string(line, {"status"}), "error");
    if (failed) event.error = copy(result ? result : chain_string(line, {"error", "message"}));
  }
}

bool is_true(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

// The assistant line Claude Code makes up when the API refused the request
// (a bad key, a quota, an overload): its text is the vendor's message, not
// an answer.
bool is_api_error_line(const Json& line) {
  const Json* message = member(&line, "message");
  for (const Json* at : {&line, message}) {
    if (is_true(member(at, "is_api_error_message"))) return true;
    if (const Json* status = member(at, "api_error_status"); status && status->is_number()) return true;
  }
  return equals(chain_string(line, {"message", "model"}), "<synthetic>") && chain_string(line, {"error"});
}

void read_claude_api_error(const Json& line, AgentEvent& event) {
  AgentEvent message;
  read_assistant(line, message);
  if (message.text) event.error = std::move(message.text);
  else if (const std::string* e = chain_string(line, {"error"})) event.error = *e;
  else event.error = "API error";
}

void read_claude(const Json& line, std::string_view type, AgentEvent& event) {
  if (type == "assistant") {
    if (is_api_error_line(line)) return read_claude_api_error(line, event);
    read_assistant(line, event);
  } else if (type == "user") {
    read_claude_user(line, event);
  } else if (type == "stream_event") {
    if (equals(chain_string(line, {"event", "type"}), "content_block_delta") &&
        equals(chain_string(line, {"event", "delta", "type"}), "text_delta")) {
      if (auto t = non_empty(chain_string(line, {"event", "delta", "text"}))) {
        event.text = std::move(t);
        event.text_is_delta = true;
      }
    }
  }
}

void read_cursor(const Json& line, std::string_view type, AgentEvent& event) {
  if (type == "assistant") {
    read_assistant(line, event);
    return;
  }
  if (type != "tool_call" || !equals(chain_string(line, {"subtype"}), "started")) return;
  const Json* call = member(&line, "tool_call");
  if (!call || !call->is_object() || call->empty()) return;
  const auto first = call->begin();
  const std::string& key = first.key();
  const Json& value = first.value();
  if (key == "mcpToolCall") {
    const std::string* name = chain_string(value, {"args", "toolName"});
    if (!name) name = chain_string(value, {"args", "name"});
    event.tool_name = name ? *name : std::string("mcpToolCall");
    event.tool_input = copy_or_null(chain(value, {"args", "args"}));
  } else {
    event.tool_name = key;
    event.tool_input = copy_or_null(chain(value, {"args"}));
  }
}

// Gemini CLI names its model router "auto" (or "auto-…"): not a model.
bool is_model_router(std::string_view model) { return model == "auto" || model.starts_with("auto-"); }

// The model that answered, of those a result line counts: the one that was
// sent the most (the router's own classifier gets a short prompt).
std::optional<std::string> answering_model(const Json& line) {
  const Json* models = chain(line, {"stats", "models"});
  if (!models || !models->is_object()) return std::nullopt;
  std::optional<std::string> best;
  double most = -1;
  for (auto it = models->begin(); it != models->end(); ++it) {
    if (it.key().empty() || is_model_router(it.key())) continue;
    const Json* input = member(&it.value(), "input_tokens");
    const double tokens = input && input->is_number() ? input->get<double>() : 0;
    if (tokens > most) {
      most = tokens;
      best = it.key();
    }
  }
  return best;
}

void read_gemini(const Json& line, std::string_view type, AgentEvent& event) {
  if (type == "init") {
    if (event.model && is_model_router(*event.model)) event.model.reset();
  } else if (type == "result") {
    if (auto model = answering_model(line)) event.model = std::move(model);
  } else if (type == "message") {
    if (!equals(chain_string(line, {"role"}), "assistant")) return;
    if (const std::string* t = chain_string(line, {"content"})) {
      event.text = *t;
      event.text_is_delta = true;
    }
  } else if (type == "tool_use") {
    event.tool_name = copy(chain_string(line, {"tool_name"}));
    event.tool_input = copy_or_null(member(&line, "parameters"));
  } else if (type == "tool_result") {
    if (!equals(chain_string(line, {"status"}), "error")) return;
    const std::string* id = chain_string(line, {"tool_id"});
    event.failed_tool = id ? *id : std::string("araç");
    const Json* error = member(&line, "error");
    if (error && is_permission_denial(*error))
      event.denials.push_back(describe_tool_call(id ? *id : std::string_view(), Json()));
  }
}

void read_open_code(const Json& line, std::string_view type, AgentEvent& event) {
  if (type == "text") {
    if (const std::string* t = chain_string(line, {"part", "text"})) {
      event.text = *t;
      event.text_is_delta = false;
    }
  } else if (type == "tool_use") {
    const std::string* tool = chain_string(line, {"part", "tool"});
    event.tool_name = copy(tool);
    event.tool_input = copy_or_null(chain(line, {"part", "state", "input"}));
    if (equals(chain_string(line, {"part", "state", "status"}), "error")) {
      event.failed_tool = copy(tool);
      const Json* error = chain(line, {"part", "state", "error"});
      if (error && is_permission_denial(*error))
        event.denials.push_back(describe_tool_call(tool ? *tool : std::string_view(), event.tool_input));
    }
  }
}

void read_antigravity(const Json& line, AgentEvent& event) {
  const std::string* kind = chain_string(line, {"event"});
  if (!kind) return;
  if (*kind == "init") {
    const std::string* m = chain_string(line, {"init", "model"});
    if (!m) m = chain_string(line, {"model"});
    if (auto model = non_empty(m)) event.model = std::move(model);
  } else if (*kind == "step_update") {
    const Json* step = member(&line, "step_update");
    if (!step) return;
    const std::string* step_type = chain_string(*step, {"step_type"});
    const std::string* state = chain_string(*step, {"state"});
    if (equals(step_type, "agent_response")) {
      if (const Json* index = member(step, "step_index")) {
        if (index->is_number_unsigned()) {
          if (index->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            event.step_index = static_cast<std::int64_t>(index->get<std::uint64_t>());
        } else if (index->is_number_integer()) {
          event.step_index = index->get<std::int64_t>();
        }
      }
      if (auto t = non_empty(chain_string(*step, {"text_delta"}))) event.text = std::move(t);
      event.text_is_delta = equals(state, "ACTIVE");
    } else if (equals(step_type, "tool")) {
      std::string name;
      const std::string* server = chain_string(*step, {"tool_info", "parameters", "ServerName"});
      const std::string* tool = chain_string(*step, {"tool_info", "parameters", "ToolName"});
      if (server && tool) {
        name = *server + "_" + *tool;
      } else if (const std::string* n = chain_string(*step, {"tool_info", "name"})) {
        name = *n;
      } else if (const std::string* n2 = chain_string(*step, {"tool_name"})) {
        name = *n2;
      } else {
        name = "araç";
      }
      if (equals(state, "ACTIVE")) {
        event.tool_name = std::move(name);
      } else if (equals(state, "ERROR")) {
        event.failed_tool = std::move(name);
      } else if (equals(state, "DONE")) {
        const Json* error = chain(*step, {"tool_info", "error"});
        if (error && !error->is_null()) event.failed_tool = std::move(name);
      }
    }
  } else if (*kind == "result") {
    event.result_text = copy(chain_string(line, {"result", "response"}));
    const std::string* status = chain_string(line, {"result", "status"});
    if (status && *status != "SUCCESS") {
      const std::string* e = chain_string(line, {"result", "error", "message"});
      if (!e) e = chain_string(line, {"result", "error"});
      event.error = e ? *e : *status;
    }
  }
}

constexpr std::string_view session_paths[] = {"session_id",      "sessionID",   "sessionId",
                                              "chatId",          "conversation_id", "part.sessionID",
                                              "step_update.conversation_id", "result.conversation_id"};

const std::string* path_string(const Json& object, std::string_view path) {
  const Json* at = &object;
  while (true) {
    const std::size_t dot = path.find('.');
    at = member(at, path.substr(0, dot));
    if (!at) return nullptr;
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return at->is_string() ? at->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::optional<std::string> json_path_string(const Json& object, std::string_view path) {
  return copy(path_string(object, path));
}

bool is_permission_denial(const Json& value) {
  const std::string* text = nullptr;
  if (value.is_string()) text = value.get_ptr<const std::string*>();
  else text = chain_string(value, {"message"});
  if (!text) return false;
  // The neutral lower-casing turns a capital "İ" into "i" and a combining dot,
  // so "İzin" is looked for in the Turkish lower-casing as well.
  for (const std::string& lower : {to_lower(*text), to_lower_turkish(*text)})
    for (std::string_view word : {"permission", "denied", "not allowed", "approval", "izin", "onay"})
      if (lower.find(word) != std::string::npos) return true;
  return false;
}

AgentEvent parse_agent_event(AgentKind kind, std::string_view line) {
  AgentEvent event;
  const std::string_view trimmed = trim(line);
  if (trimmed.empty() || trimmed.front() != '{') return event;
  std::optional<Json> parsed = parse_json(trimmed);
  if (!parsed || !parsed->is_object()) return event;
  const Json& json = *parsed;

  for (std::string_view path : session_paths) {
    if (const std::string* id = path_string(json, path)) {
      event.session_id = *id;
      break;
    }
  }

  if (kind == AgentKind::antigravity) {
    read_antigravity(json, event);
    return event;
  }

  const bool sub_agent = kind == AgentKind::claude_code && chain_string(json, {"parent_tool_use_id"});
  const std::string* type_value = chain_string(json, {"type"});
  const std::string_view type = type_value ? std::string_view(*type_value) : std::string_view();
  read_common(json, type, event);
  switch (kind) {
    case AgentKind::claude_code: read_claude(json, type, event); break;
    case AgentKind::cursor: read_cursor(json, type, event); break;
    case AgentKind::gemini_cli: read_gemini(json, type, event); break;
    case AgentKind::open_code: read_open_code(json, type, event); break;
    case AgentKind::antigravity: break;
  }
  if (sub_agent) {
    event.text.reset();
    event.result_text.reset();
  }
  return event;
}

}  // namespace zelvo::agents
