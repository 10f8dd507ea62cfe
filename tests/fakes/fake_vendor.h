// The vendor's online service on a loopback server: sign-in, the desktop key
// and profile, the web-search link, documents, rules, firm profile, the update
// feed and the research server at /mcp (MCP over streamable HTTP). Every
// desktop call requires "Authorization: Bearer <desktop key>"; a missing or
// wrong key is answered 401. Tests change the state through the public fields
// (under `lock()`) or override any route on `server()`.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "fakes/loopback_server.h"

namespace zelvo::testing {

class FakeVendorService {
 public:
  FakeVendorService();

  LoopbackServer& server() { return server_; }
  // The base address to put in ZELVO_BASE_URL.
  std::string base_url() const { return server_.url(); }
  std::unique_lock<std::mutex> lock() { return std::unique_lock(m_); }

  // Sign-in: the code the browser brings back and the access token it buys.
  std::string auth_code = "kod-123";
  std::string access_token = "erisim-456";
  // The desktop key issued by /api/desktop/token and required by every desktop call.
  std::string desktop_key = "masaustu-anahtari";
  Json profile = Json{{"id", "u1"}, {"name", "Av. Deneme Kullanıcı"}, {"email", "deneme@example.com"}};
  // When set, /api/desktop/token refuses with 409 and this message.
  std::optional<std::string> token_refusal;
  std::string web_link = "https://arama.example.com/giris?t=1";
  // group/id → document record {title, html, anchor, marks, markdown}.
  std::map<std::string, Json> documents;
  // slug → rule record as the service keeps it.
  std::map<std::string, Json> rules;
  Json firm = Json::object();
  std::int64_t firm_updated_ts = 0;
  Json latest_release = Json{{"version", "0.1.0"}, {"notes", ""}, {"platforms", Json::object()}};

  // The browser side of sign-in (fake_vendor_account.cpp): /oauth/authorize
  // remembers the challenge under the code it hands out, and /oauth/token
  // gives the access token only for the verifier of that challenge.
  struct AuthorizeGrant {
    std::string challenge, redirect_uri, client_id;
  };
  std::vector<HeaderList> authorize_requests;    // the query pairs of each authorize request, in order
  std::map<std::string, AuthorizeGrant> grants;  // code → its authorize request
  std::optional<std::string> authorize_error;    // sent back as `error` instead of a code
  // When set, the reply (status, body) of /api/desktop/token or /api/desktop/profile.
  std::optional<std::pair<int, std::string>> desktop_token_reply;
  std::optional<std::pair<int, std::string>> profile_reply;


  // --- The research server (/mcp) ---
  // "initialize" opens a session "oturum-N" (sent as Mcp-Session-Id); later
  // messages must carry a session it issued (missing: 400, unknown: 404)
  // while `mcp_require_session` holds. Notifications are answered 202 with an
  // empty body. Every parsed message is kept in `mcp_messages`.
  enum class McpReplies { json, sse };
  McpReplies mcp_replies = McpReplies::json;
  // SSE bodies go out chunked in pieces of this many bytes (0: one whole body).
  std::size_t mcp_sse_chunk = 0;
  // In SSE, a progress notification (another id-less message) before the reply.
  bool mcp_sse_progress = false;
  bool mcp_require_session = true;
  // Whether a message must carry "MCP-Protocol-Version: 2025-06-18". Off, a
  // message without the header passes, as the protocol lets a server assume
  // a version then (Gemini CLI sends none); a wrong one is still refused.
  bool mcp_require_version_header = true;
  // The Mcp-Session-Id value sent on "initialize" instead of a fresh one
  // (any bytes; an empty value is sent as "Mcp-Session-Id:").
  std::optional<std::string> mcp_session_value;
  // tools/list pages; page i + 1 is asked for with mcp_cursors[i]. Without
  // cursors, "sayfa-2", "sayfa-3", … are used. A cursor may be "" and may repeat.
  std::vector<std::vector<Json>> mcp_tool_pages;
  std::vector<std::string> mcp_cursors;
  // Every page hands out a new cursor, for ever.
  bool mcp_endless_pages = false;
  // Tool name → the `result` of tools/call; other tools answer their name and
  // arguments as text.
  std::map<std::string, Json> mcp_results;
  // A scripted failure: the next message whose method matches ("" = any) is
  // answered with `status` and `body` (status 0 closes the connection), after
  // waiting `pause`; `after` matching messages are let through first.
  struct McpFault {
    std::string method;
    int status = 500;
    std::string body;
    std::chrono::milliseconds pause{0};
    std::size_t after = 0;
  };
  std::deque<McpFault> mcp_faults;
  std::vector<Json> mcp_messages;
  std::vector<std::string> mcp_sessions;  // issued, in order

 private:
  void add_account_routes();
  bool authorised(const RawRequest& r, const std::string& token) const;
  void serve_mcp(const RawRequest& r, Exchange& ex);

  mutable std::mutex m_;
  LoopbackServer server_;
};

}  // namespace zelvo::testing
