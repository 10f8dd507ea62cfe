// The research server's client: the Model Context Protocol (revision
// 2025-06-18) over its streamable HTTP transport. Every message is one POST of
// one JSON-RPC 2.0 message to the server's address with the desktop key as a
// bearer token; the server answers with one JSON message or an event stream.
//
// A client is used by one task at a time: requests advance `next_id` and may
// change `session_id`. A failure leaves the client usable. Nothing here
// retries; the shared research session reconnects once (app/research.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "chat/tools.h"

namespace zelvo::mcp {

inline constexpr std::string_view protocol_version = "2025-06-18";
inline constexpr std::string_view client_name = "zelvo-desktop";
inline constexpr std::string_view client_version = "1.1.28";
// tools/list pages followed at most; a cursor seen before also ends the listing.
inline constexpr std::size_t max_tool_pages = 100;

// Bounds of one reply. Its size counts every byte of the body, keep-alive
// comments of an event stream included. Its silence: an event stream that
// brings no message (a finished event) for `idle`, or any reply that brings no
// byte for that long, ends the call.
struct ReplyLimits {
  std::size_t max_bytes = 32 * 1024 * 1024;
  std::chrono::milliseconds idle = std::chrono::seconds(120);
};

// "Vadri Zelvo MCP sunucusunun yanıtı çok büyük (en çok 32 MiB okunur)."
std::string reply_too_large_text(const ReplyLimits& limits);
// "Vadri Zelvo MCP sunucusu 120 saniyedir yanıt vermiyor."
std::string reply_idle_text(const ReplyLimits& limits);

// Whether a tool name may be offered to a model: 1 to 64 ASCII letters,
// digits, "_" and "-", starting with a letter or "_" (what every provider
// accepts as a function name).
bool plain_tool_name(std::string_view name);

struct ToolCallResult {
  std::string text;
  bool is_error = false;

  bool operator==(const ToolCallResult&) const = default;
};

class McpClient {
 public:
  McpClient(http::Client http, std::string url, std::string key)
      : http(std::move(http)), url(std::move(url)), key(std::move(key)) {}

  http::Client http;  // shares the caller's connection pool
  std::string url;
  std::string key;
  std::optional<std::string> session_id;
  std::uint64_t next_id = 1;

  // Bounds of the caller's current work: a stop token that ends a running
  // request, and the time after which requests fail as timed out.
  std::stop_token stop;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  ReplyLimits limits;
};

// Makes a client and opens the MCP session: "initialize" (id 1), then the
// notification "notifications/initialized". Exactly two requests.
Result<McpClient> mcp_initialize(const http::Client& http, std::string url, std::string key,
                                 std::stop_token stop = {},
                                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Every tool of the server whose name is a plain_tool_name, in the server's
// order, following nextCursor (an empty text is a cursor too).
Result<std::vector<chat::ToolDeclaration>> mcp_list_tools(McpClient& client);

// One tool call; a result flagged isError is not a failure here.
Result<ToolCallResult> mcp_call_tool(McpClient& client, std::string_view name, const Json& arguments);

// One request: the reply's `result` (null when absent), or a failure sentence.
Result<Json> mcp_rpc(McpClient& client, std::string_view method, const Json& params);

// Sends one message; the reply message, or none (a notification, an empty
// body, an event stream without the request's id). An event stream is read
// as it arrives and only until the reply comes. A reply past the client's
// limits fails with reply_too_large_text or reply_idle_text.
Result<std::optional<Json>> mcp_post(McpClient& client, const Json& message);

// The first message of an event-stream body whose `id` equals `id` (events
// without a closing blank line and events that are not JSON are passed over).
std::optional<Json> reply_from_event_stream(std::string_view body, const Json& id);

// The texts of the content items of a tool result, in order.
std::vector<std::string> mcp_content_texts(const Json& result);

// The texts of mcp_post's failures.
inline constexpr std::string_view unauthorised_text =
    "Vadri Zelvo anahtarı geçersiz ya da süresi dolmuş. Yeniden giriş yapın.";
inline constexpr std::string_view empty_reply_text = "MCP sunucusu boş yanıt döndü.";
// "Vadri Zelvo MCP sunucusuna bağlanılamadı: {transport_error_text}".
std::string connect_failure_text(const http::Failure& failure);

}  // namespace zelvo::mcp
