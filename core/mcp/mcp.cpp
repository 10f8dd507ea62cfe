#include "mcp/mcp.h"

#include <set>

#include <fmt/format.h>

#include "base/sse.h"

namespace zelvo::mcp {

namespace {

using Clock = std::chrono::steady_clock;

// Visible ASCII and tabs only: what a header value may hold for us to use it.
bool is_visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

bool is_event_stream(const http::Response& response) {
  const auto type = response.header("Content-Type");
  if (!type || !is_visible_ascii(*type)) return false;
  return std::string_view(*type).starts_with("text/event-stream");
}

http::Failure timed_out() {
  http::Failure f;
  f.kind = http::Failure::Kind::timeout;
  f.causes = {"araştırma çağrısının süresi doldu"};
  return f;
}

// The client's own words for a failure while reading a reply body.
std::string body_failure_text(const http::Failure& failure) {
  std::vector<std::string> causes;
  for (const auto& c : failure.causes)
    if (!c.empty()) causes.push_back(c);
  if (causes.empty()) return http::transport_error_text(failure);
  return fmt::format("{}", fmt::join(causes, ": "));
}

// The messages of an event stream as it arrives: the one whose `id` equals
// the request's is kept, and every finished event is counted.
class EventStreamReader {
 public:
  explicit EventStreamReader(const Json* id) : id_(id) {}

  // Reads one piece; true when it finished at least one event.
  bool feed(std::string_view chunk) {
    bool any = false;
    for (auto& event : parse_sse(buffer_, chunk)) {
      any = true;
      if (reply_ || !id_) continue;
      auto value = parse_json(event.data);
      if (!value || !value->is_object()) continue;
      const auto it = value->find("id");
      if (it != value->end() && *it == *id_) reply_ = std::move(value);
    }
    return any;
  }
  std::optional<Json>& reply() { return reply_; }

 private:
  const Json* id_;
  SseBuffer buffer_;
  std::optional<Json> reply_;
};

std::string status_text(int status) {
  std::string_view phrase = http::reason_phrase(status);
  if (phrase.empty()) phrase = "<unknown status code>";
  return fmt::format("Vadri Zelvo MCP sunucusu {} {} döndü.", status, phrase);
}

}  // namespace

std::string reply_too_large_text(const ReplyLimits& limits) {
  return fmt::format("Vadri Zelvo MCP sunucusunun yanıtı çok büyük (en çok {} MiB okunur).",
                     (limits.max_bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

std::string reply_idle_text(const ReplyLimits& limits) {
  return fmt::format("Vadri Zelvo MCP sunucusu {} saniyedir yanıt vermiyor.",
                     std::chrono::ceil<std::chrono::seconds>(limits.idle).count());
}

bool plain_tool_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name.front())) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

std::string connect_failure_text(const http::Failure& failure) {
  return fmt::format("Vadri Zelvo MCP sunucusuna bağlanılamadı: {}", http::transport_error_text(failure));
}

Result<std::optional<Json>> mcp_post(McpClient& client, const Json& message) {
  std::optional<Json> id;
  if (message.is_object())
    if (const auto it = message.find("id"); it != message.end()) id = *it;

  const auto past_deadline = [&] { return client.deadline && Clock::now() >= *client.deadline; };
  if (past_deadline()) return fail(connect_failure_text(timed_out()));

  http::Request request = http::Request::post(client.url);
  request.header("Authorization", fmt::format("Bearer {}", client.key));
  request.header("Accept", "application/json, text/event-stream");
  request.header("MCP-Protocol-Version", std::string(protocol_version));
  request.header("Content-Type", "application/json");
  if (client.session_id) request.header("Mcp-Session-Id", *client.session_id);
  request.body = dump_json(message);

  // Silence while no byte comes at all ends the transfer in the client; a
  // stream that sends only keep-alive comments is ended by the sink.
  const ReplyLimits& limits = client.limits;
  request.read_timeout = limits.idle;

  // The body is taken only from an accepted reply; a refused one is not read.
  enum class Cut { none, too_large, idle } cut = Cut::none;
  std::string body;
  std::size_t received = 0;
  std::optional<int> seen_status;
  std::optional<bool> event_stream;
  EventStreamReader events(id ? &*id : nullptr);
  auto last_message = Clock::now();
  const http::ChunkSink sink = [&](const http::Response& head, std::string_view chunk) {
    seen_status = head.status;
    if (!head.is_success()) return false;
    if (!event_stream) event_stream = is_event_stream(head);
    received += chunk.size();
    if (received > limits.max_bytes) {
      cut = Cut::too_large;
      return false;
    }
    const auto now = Clock::now();
    if (!*event_stream) {
      if (id) body.append(chunk);
      last_message = now;
      return true;
    }
    if (events.feed(chunk)) last_message = now;
    if (events.reply()) return false;  // the rest of the stream is not needed
    if (now - last_message >= limits.idle) {
      cut = Cut::idle;
      return false;
    }
    return true;
  };
  auto sent = client.http.stream(request, sink, client.stop);
  if (cut == Cut::too_large) return fail(reply_too_large_text(limits));
  if (cut == Cut::idle) return fail(reply_idle_text(limits));
  if (!sent) {
    const auto& failure = sent.error();
    if (failure.kind == http::Failure::Kind::stopped && past_deadline())
      return fail(connect_failure_text(timed_out()));
    // Silent after an accepted head: the reply's own idle limit.
    if (failure.kind == http::Failure::Kind::timeout && seen_status && *seen_status >= 200 && *seen_status <= 299)
      return fail(reply_idle_text(limits));
    if (failure.kind == http::Failure::Kind::body) {
      if (seen_status == 401) return fail(std::string(unauthorised_text));
      if (seen_status && (*seen_status < 200 || *seen_status > 299)) return fail(status_text(*seen_status));
      return fail(body_failure_text(failure));
    }
    return fail(connect_failure_text(failure));
  }
  const http::Response& reply = *sent;
  if (reply.status == 401) return fail(std::string(unauthorised_text));
  if (!reply.is_success()) return fail(status_text(reply.status));

  if (const auto session = reply.header("Mcp-Session-Id"); session && is_visible_ascii(*session))
    client.session_id = *session;

  if (!id) return std::optional<Json>();
  if (is_event_stream(reply)) return std::move(events.reply());
  if (body.empty()) return std::optional<Json>();
  auto parsed = parse_json_strict(body, StrictOptions{.reject_duplicate_keys = false});
  if (!parsed) return fail(fmt::format("MCP yanıtı okunamadı: {}", parsed.error()));
  return std::optional<Json>(std::move(*parsed));
}

std::optional<Json> reply_from_event_stream(std::string_view body, const Json& id) {
  // Fed in slices so that only a few events are held at a time.
  constexpr std::size_t slice = 64 * 1024;
  EventStreamReader events(&id);
  for (std::size_t at = 0; at < body.size() && !events.reply(); at += slice) events.feed(body.substr(at, slice));
  return std::move(events.reply());
}

Result<Json> mcp_rpc(McpClient& client, std::string_view method, const Json& params) {
  const std::uint64_t id = client.next_id++;
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = std::string(method);
  message["params"] = params;
  auto reply = mcp_post(client, message);
  if (!reply) return fail(reply.error());
  if (!*reply) return fail(std::string(empty_reply_text));
  const Json& value = **reply;
  if (!value.is_object()) return Json(nullptr);
  if (const auto error = value.find("error"); error != value.end()) {
    std::string text = "bilinmeyen hata";
    if (error->is_object())
      if (const auto m = error->find("message"); m != error->end() && m->is_string()) text = m->get<std::string>();
    return fail(fmt::format("MCP hatası: {}", text));
  }
  if (const auto result = value.find("result"); result != value.end()) return *result;
  return Json(nullptr);
}

Result<McpClient> mcp_initialize(const http::Client& http, std::string url, std::string key, std::stop_token stop,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  McpClient client(http, std::move(url), std::move(key));
  client.stop = std::move(stop);
  client.deadline = deadline;
  Json params = Json::object();
  params["protocolVersion"] = std::string(protocol_version);
  params["capabilities"] = Json::object();
  params["clientInfo"] = Json{{"name", std::string(client_name)}, {"version", std::string(client_version)}};
  if (auto result = mcp_rpc(client, "initialize", params); !result) return fail(result.error());
  Json note = Json::object();
  note["jsonrpc"] = "2.0";
  note["method"] = "notifications/initialized";
  if (auto sent = mcp_post(client, note); !sent) return fail(sent.error());
  return client;
}

Result<std::vector<chat::ToolDeclaration>> mcp_list_tools(McpClient& client) {
  std::vector<chat::ToolDeclaration> tools;
  std::optional<std::string> cursor;
  std::set<std::string> seen;
  for (std::size_t page = 0; page < max_tool_pages; ++page) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    auto result = mcp_rpc(client, "tools/list", params);
    if (!result) return fail(result.error());
    if (!result->is_object()) break;
    if (const auto list = result->find("tools"); list != result->end() && list->is_array())
      for (const auto& definition : *list)
        if (auto entry = chat::mcp_tool_entry(definition); entry && plain_tool_name(entry->name))
          tools.push_back(std::move(*entry));
    const auto next = result->find("nextCursor");
    if (next == result->end() || !next->is_string()) break;
    // A server that hands out a cursor again would page forever.
    if (!seen.insert(next->get<std::string>()).second) break;
    cursor = next->get<std::string>();
  }
  return tools;
}

std::vector<std::string> mcp_content_texts(const Json& result) {
  std::vector<std::string> texts;
  if (!result.is_object()) return texts;
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return texts;
  for (const auto& item : *content) {
    if (!item.is_object()) continue;
    if (const auto t = item.find("text"); t != item.end() && t->is_string()) texts.push_back(t->get<std::string>());
  }
  return texts;
}

Result<ToolCallResult> mcp_call_tool(McpClient& client, std::string_view name, const Json& arguments) {
  Json params = Json::object();
  params["name"] = std::string(name);
  params["arguments"] = arguments;
  auto result = mcp_rpc(client, "tools/call", params);
  if (!result) return fail(result.error());
  ToolCallResult out;
  out.text = fmt::format("{}", fmt::join(mcp_content_texts(*result), "\n"));
  if (result->is_object()) {
    if (out.text.empty())
      if (const auto s = result->find("structuredContent"); s != result->end()) out.text = dump_json(*s);
    if (const auto e = result->find("isError"); e != result->end() && e->is_boolean()) out.is_error = e->get<bool>();
  }
  return out;
}

}  // namespace zelvo::mcp
