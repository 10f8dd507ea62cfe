/*
 * Answers the sign-in, desktop and MCP calls of a client under test from plain fields that a test
 * can change between requests. The constructor registers one handler per route on the loopback
 * server, and each handler runs on the thread of its connection. The handlers take the same mutex
 * that `lock()` hands to tests, so a reply is built from one consistent state. The MCP handler
 * gives the mutex up before a scripted pause and before it streams, because both can last long.
 */
#include "fakes/fake_vendor.h"

#include <algorithm>
#include <chrono>

namespace zelvo::testing {

namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Json rpc_result(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json rpc_error(const Json& id, int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", message}}}};
}

Json default_tool(const std::string& name) {
  return Json{{"name", name},
              {"description", name + " aracı"},
              {"inputSchema", Json{{"type", "object"}, {"properties", Json{{"query", Json{{"type", "string"}}}}}}}};
}

}  // namespace

// The checks run in a fixed order: key, JSON shape, scripted faults, session, protocol version,
// then the method. The first one that fails decides the answer. JSON-RPC errors such as a bad
// cursor are not HTTP failures: they travel in a 200 reply like any result.
void FakeVendorService::serve_mcp(const RawRequest& r, Exchange& ex) {
  std::unique_lock l(m_);
  if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
  auto message = parse_json(r.body);
  if (!message || !message->is_object()) return ex.reply_json(400, R"({"message":"Geçersiz JSON-RPC."})");
  // Kept before the faults and the session checks, so a message that is then refused or cut off
  // still shows up in the record.
  mcp_messages.push_back(*message);
  const std::string method = message->value("method", std::string());
  // The presence of "id" alone separates a request from a notification; an explicit null id still
  // counts as a request.
  const bool is_request = message->contains("id");
  const Json id = is_request ? (*message)["id"] : Json();

  // Only the first fault whose method matches is looked at. While its `after` is above zero it is
  // counted down and the message goes on as normal, without trying later faults. With `after` 2,
  // the first and second matching messages pass and the third gets the fault, which is then
  // removed.
  for (auto it = mcp_faults.begin(); it != mcp_faults.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (it->after > 0) {
      --it->after;
      break;
    }
    // A copy, since the entry is erased and the lock released before its fields are used.
    const McpFault fault = *it;
    mcp_faults.erase(it);
    // Released before the pause, so tests and other connections can use the state while this reply
    // is held back.
    l.unlock();
    if (fault.pause.count() > 0) ex.pause(fault.pause);
    if (fault.status == 0) return ex.close();
    return ex.reply(fault.status, fault.body, {{"Content-Type", "application/json"}});
  }

  HeaderList headers;
  Json reply;
  if (method == "initialize") {
    // The number comes from the sessions issued so far: the first is "oturum-1", the next
    // "oturum-2". A fixed `mcp_session_value` is added again on each "initialize", which does not
    // disturb the lookup below.
    const std::string session = mcp_session_value.value_or("oturum-" + std::to_string(mcp_sessions.size() + 1));
    mcp_sessions.push_back(session);
    headers.emplace_back("Mcp-Session-Id", session);
    reply = rpc_result(id, Json{{"protocolVersion", "2025-06-18"},
                                {"capabilities", Json{{"tools", Json::object()}}},
                                {"serverInfo", Json{{"name", "sahte-arastirma"}, {"version", "1.0.0"}}}});
  } else {
    // Only messages other than "initialize" get here, since the first message has no session to
    // name yet.
    if (mcp_require_session) {
      const auto session = r.header("Mcp-Session-Id");
      if (!session) return ex.reply_json(400, R"({"message":"Oturum kimliği yok."})");
      if (std::find(mcp_sessions.begin(), mcp_sessions.end(), *session) == mcp_sessions.end())
        return ex.reply_json(404, R"({"message":"Oturum bulunamadı."})");
    }
    const auto version = r.header("MCP-Protocol-Version");
    // An absent header compares unequal to the expected version, so this one test covers both
    // missing and wrong. With the requirement off, only a header that is present and different is
    // refused.
    if ((version || mcp_require_version_header) && version != std::optional<std::string>("2025-06-18"))
      return ex.reply_json(400, R"({"message":"Protokol sürümü eksik ya da desteklenmiyor."})");
    // Placed after the session and version checks, so a notification can still be refused with 400
    // or 404.
    if (!is_request) return ex.reply(202);
    if (method == "tools/list") {
      // A copy, so that filling in the default page leaves the test's own field empty.
      std::vector<std::vector<Json>> pages = mcp_tool_pages;
      if (pages.empty())
        pages = {{default_tool("search_decisions"), default_tool("search_legislation"),
                  default_tool("search_constitutional_court"), default_tool("search_institution_decisions")}};
      std::vector<std::string> cursors = mcp_cursors;
      // One cursor fewer than there are pages: three pages give "sayfa-2" and "sayfa-3", and a
      // single page gives none, which ends the listing at once.
      if (cursors.empty())
        for (std::size_t i = 1; i < pages.size(); ++i) cursors.push_back("sayfa-" + std::to_string(i + 1));
      const Json params = message->value("params", Json::object());
      // Stays empty for a cursor that is not a string or is not known, and that leads to the
      // "invalid params" error. A missing cursor means the first page.
      std::optional<std::size_t> page;
      std::optional<std::string> next;
      if (!params.is_object() || !params.contains("cursor")) {
        page = 0;
      } else if (params["cursor"].is_string()) {
        const std::string cursor = params["cursor"].get<std::string>();
        // The digits after the seven characters of "sonsuz-" are the page index, so "sonsuz-3"
        // asks for page 3.
        if (mcp_endless_pages && cursor.starts_with("sonsuz-")) page = std::stoul(cursor.substr(7));
        // The first equal cursor wins. With the cursors "a", "a", page 0 hands out "a", which
        // leads to page 1, which hands out "a" and leads to page 1 again: a listing that repeats
        // until the client stops.
        for (std::size_t i = 0; !page && i < cursors.size(); ++i)
          if (cursors[i] == cursor) page = i + 1;
      }
      if (!page) {
        reply = rpc_error(id, -32602, "Geçersiz imleç.");
      } else {
        Json tools = Json::array();
        // An index past the last page gives an empty tool list and no error. Endless paging needs
        // this once the scripted pages run out.
        if (*page < pages.size())
          for (const auto& t : pages[*page]) tools.push_back(t);
        Json result = Json{{"tools", tools}};
        if (mcp_endless_pages) result["nextCursor"] = "sonsuz-" + std::to_string(*page + 1);
        else if (*page < cursors.size()) result["nextCursor"] = cursors[*page];
        reply = rpc_result(id, std::move(result));
      }
    } else if (method == "tools/call") {
      const Json params = message->value("params", Json::object());
      const std::string name = params.is_object() ? params.value("name", std::string()) : std::string();
      if (auto it = mcp_results.find(name); it != mcp_results.end()) {
        reply = rpc_result(id, it->second);
      } else {
        // Missing arguments are echoed as JSON null, so the text shows whether the client sent
        // any.
        const Json args = params.is_object() && params.contains("arguments") ? params["arguments"] : Json();
        reply = rpc_result(id, Json{{"content", Json::array({Json{{"type", "text"}, {"text", name + " " + dump_json(args)}}})}});
      }
    } else {
      reply = rpc_error(id, -32601, "Yöntem bulunamadı: " + method);
    }
  }

  const std::string text = dump_json(reply);
  if (mcp_replies == McpReplies::json) {
    headers.emplace_back("Content-Type", "application/json");
    return ex.reply(200, text, headers);
  }
  std::string stream;
  // The request's own id serves as the progress token. The event carries no "id" member in its
  // JSON, so a client must skip it and read on for the real reply.
  if (mcp_sse_progress && is_request)
    stream += "event: message\ndata: " +
              dump_json(Json{{"jsonrpc", "2.0"},
                             {"method", "notifications/progress"},
                             {"params", Json{{"progressToken", id}, {"progress", 1}}}}) +
              "\n\n";
  stream += "event: message\nid: 1\ndata: " + text + "\n\n";
  headers.emplace_back("Content-Type", "text/event-stream");
  headers.emplace_back("Cache-Control", "no-cache");
  // Read while the lock is held; from here on only local values are used, so a slow reader does
  // not block the tests.
  const std::size_t piece = mcp_sse_chunk;
  l.unlock();
  if (piece == 0) return ex.reply(200, stream, headers);
  ex.begin_chunked(200, headers);
  // Pieces are cut by byte count alone: 25 bytes in pieces of 10 go out as 10, 10 and 5. A cut may
  // fall inside an event, a line or a multi-byte character, which the client has to join up. A
  // failed write means the connection is gone, so no end marker follows.
  for (std::size_t i = 0; i < stream.size(); i += piece)
    if (!ex.chunk(std::string_view(stream).substr(i, piece))) return;
  ex.end_chunked();
}

// The header value must match exactly, including the case of "Bearer" and the single space. The
// tokens passed in are fields tests may change, so callers hold `m_`.
bool FakeVendorService::authorised(const RawRequest& r, const std::string& token) const {
  auto h = r.header("Authorization");
  return h && *h == "Bearer " + token;
}

// The server already listens when this body runs, as it is a member. It is also the last member
// declared, so it is destroyed first and joins its handler threads before the state they use goes
// away.
FakeVendorService::FakeVendorService() {
  auto& s = server_;

  s.on("POST", "/oauth/token", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    std::optional<std::string> code;
    for (const auto& [k, v] : form_decode(r.body))
      if (k == "code") code = v;
    if (!code || *code != auth_code) return ex.reply_json(400, R"({"error":"invalid_grant"})");
    ex.reply_json(200, dump_json(Json{{"access_token", access_token}, {"token_type", "Bearer"}}));
  });

  s.on("POST", "/api/desktop/token", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, access_token)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    auto body = parse_json(r.body);
    if (!body || !body->is_object() || !body->contains("device_id") || !body->contains("device_name"))
      return ex.reply_json(422, R"({"message":"Eksik alan."})");
    if (token_refusal) return ex.reply_json(409, dump_json(Json{{"message", *token_refusal}}));
    ex.reply_json(200, dump_json(Json{{"key", desktop_key}, {"user", profile}}));
  });

  s.on("GET", "/api/desktop/profile", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    ex.reply_json(200, dump_json(profile));
  });

  s.on("POST", "/api/desktop/web-link", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    ex.reply_json(200, dump_json(Json{{"url", web_link}}));
  });

  s.on("GET", "/api/desktop/documents/*", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    // The rest of the path is the key, slashes included: "/api/desktop/documents/g/12" looks up
    // "g/12". It is compared as sent, without percent-decoding.
    const std::string key = r.path.substr(std::string("/api/desktop/documents/").size());
    auto it = documents.find(key);
    if (it == documents.end()) return ex.reply_json(404, R"({"message":"Belge bulunamadı."})");
    ex.reply_json(200, dump_json(it->second));
  });

  s.on("GET", "/api/desktop/rules", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    Json list = Json::array();
    // Deleted rules are listed too, with "deleted" true, so a client can learn of a deletion. The
    // map gives them in slug order.
    for (const auto& [slug, rule] : rules) list.push_back(rule);
    ex.reply_json(200, dump_json(Json{{"rules", list}}));
  });

  s.on("*", "/api/desktop/rules/*", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    const std::string slug = r.path.substr(std::string("/api/desktop/rules/").size());
    if (r.method == "DELETE") {
      // The service keeps a deleted rule as a tombstone.
      if (auto it = rules.find(slug); it != rules.end()) {
        it->second["deleted"] = true;
        it->second["updated_ts"] = now_seconds();
      }
      // An unknown slug gets the same 204, so deleting twice does no harm.
      return ex.reply(204);
    }
    if (r.method != "PUT") return ex.reply(405);
    auto body = parse_json(r.body);
    if (!body || !body->is_object()) return ex.reply_json(422, R"({"message":"Geçersiz kural."})");
    // The record is built anew: fields missing from the body fall back to empty values instead of
    // keeping the old ones, and a deleted rule comes back to life. The slug is taken from the
    // path, whatever the body says.
    Json rule{{"slug", slug},
              {"topic", body->value("topic", Json(""))},
              {"applies_to", body->value("applies_to", Json::array())},
              {"always", body->value("always", Json(false))},
              {"body", body->value("body", Json(""))},
              {"updated_ts", now_seconds()},
              {"deleted", false}};
    rules[slug] = rule;
    // No timestamps are compared; the upload replaces the stored rule, hence "client".
    ex.reply_json(200, dump_json(Json{{"rule", rule}, {"kept", "client"}}));
  });

  s.on("*", "/api/desktop/firm", [this](const RawRequest& r, Exchange& ex) {
    std::lock_guard l(m_);
    if (!authorised(r, desktop_key)) return ex.reply_json(401, R"({"message":"Yetkisiz."})");
    if (r.method == "PUT") {
      auto body = parse_json(r.body);
      if (!body || !body->is_object()) return ex.reply_json(422, R"({"message":"Geçersiz büro bilgisi."})");
      // Takes both a body wrapped in "firm" and the bare firm object.
      firm = body->contains("firm") ? (*body)["firm"] : *body;
      firm_updated_ts = now_seconds();
    } else if (r.method != "GET") {
      return ex.reply(405);
    }
    // A PUT falls through to here and gets the stored state back in the same form as a GET.
    ex.reply_json(200, dump_json(Json{{"firm", firm}, {"updated_ts", firm_updated_ts}}));
  });

  s.on("POST", "/mcp", [this](const RawRequest& r, Exchange& ex) { serve_mcp(r, ex); });

  s.on("GET", "/desktop/latest.json", [this](const RawRequest&, Exchange& ex) {
    std::lock_guard l(m_);
    ex.reply_json(200, dump_json(latest_release));
  });

  // Must come last: the server tries the newest route first, so these take the place of routes
  // registered above for the same method and path.
  add_account_routes();
}

}  // namespace zelvo::testing
