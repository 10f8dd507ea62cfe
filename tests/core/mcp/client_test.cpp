// The research client against the fake vendor's /mcp and against scripted replies.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "fakes/fake_vendor.h"
#include "fakes/loopback_server.h"
#include "fakes/test_env.h"
#include "mcp/mcp.h"

namespace zelvo::mcp {
namespace {

using testing::Exchange;
using testing::FakeVendorService;
using testing::RawRequest;
using Fault = FakeVendorService::McpFault;

http::Client make_http() {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.read_timeout = std::chrono::seconds(20);
  auto c = http::Client::create(options);
  EXPECT_TRUE(c.has_value());
  return *c;
}

class McpAgainstVendor : public ::testing::Test {
 protected:
  Result<McpClient> connect() { return mcp_initialize(http_, vendor_.server().url("/mcp"), vendor_.desktop_key); }
  std::vector<RawRequest> requests() { return vendor_.server().requests(); }
  Json message(std::size_t i) {
    auto l = vendor_.lock();
    return vendor_.mcp_messages.at(i);
  }

  FakeVendorService vendor_;
  http::Client http_ = make_http();
};

// Offsets of the given lines in a request head, which must all be there.
std::vector<std::size_t> offsets(const std::string& head, const std::vector<std::string>& lines) {
  std::vector<std::size_t> out;
  for (const auto& line : lines) {
    const auto at = head.find("\r\n" + line + "\r\n");
    EXPECT_NE(at, std::string::npos) << line << " not in\n" << head;
    out.push_back(at);
  }
  return out;
}

TEST_F(McpAgainstVendor, HandshakeSendsTwoRequestsAndTheSessionIsEchoed) {
  auto client = connect();
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->session_id, "oturum-1");
  EXPECT_EQ(client->next_id, 2u);
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body,
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{},"clientInfo":{"name":"zelvo-desktop","version":"1.1.28"}}})");
  EXPECT_EQ(reqs[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_FALSE(reqs[0].header("Mcp-Session-Id"));

  auto tools = mcp_list_tools(*client);
  ASSERT_TRUE(tools.has_value()) << tools.error();
  ASSERT_EQ(tools->size(), 4u);
  EXPECT_EQ((*tools)[0].name, "search_decisions");

  reqs = requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].body, R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, "POST");
    EXPECT_EQ(reqs[i].path, "/mcp");
    std::vector<std::string> lines = {"Authorization: Bearer masaustu-anahtari",
                                      "Accept: application/json, text/event-stream",
                                      "MCP-Protocol-Version: 2025-06-18", "Content-Type: application/json"};
    if (i > 0) lines.push_back("Mcp-Session-Id: oturum-1");
    const auto at = offsets(reqs[i].head, lines);
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << reqs[i].head;
  }
}

TEST_F(McpAgainstVendor, SessionHeaderIsTakenOnlyWhenItIsVisibleAscii) {
  struct Case {
    std::string sent;
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"abc\xC3\xA7", std::nullopt},   // a byte above 0x7E: ignored
      {"", std::string()},             // empty: taken and echoed
      {"a\tb c", std::string("a\tb c")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    FakeVendorService vendor;
    {
      auto l = vendor.lock();
      vendor.mcp_session_value = c.sent;
      vendor.mcp_require_session = false;
    }
    auto client = mcp_initialize(http_, vendor.server().url("/mcp"), vendor.desktop_key);
    ASSERT_TRUE(client.has_value()) << client.error();
    EXPECT_EQ(client->session_id, c.kept);
    ASSERT_TRUE(mcp_call_tool(*client, "search_decisions", Json::object()).has_value());
    const auto reqs = vendor.server().requests();
    ASSERT_EQ(reqs.size(), 3u);
    const auto echoed = reqs[2].header("Mcp-Session-Id");
    EXPECT_EQ(echoed, c.kept);
    EXPECT_EQ(reqs[1].header("Mcp-Session-Id"), c.kept);
  }
}

TEST_F(McpAgainstVendor, JsonAndEventStreamRepliesReadAlike) {
  struct Case {
    const char* name;
    FakeVendorService::McpReplies replies;
    std::size_t chunk;
    bool progress;
  };
  for (const Case& c : {Case{"json", FakeVendorService::McpReplies::json, 0, false},
                        Case{"sse whole", FakeVendorService::McpReplies::sse, 0, true},
                        Case{"sse in 7-byte chunks", FakeVendorService::McpReplies::sse, 7, true},
                        Case{"sse byte by byte", FakeVendorService::McpReplies::sse, 1, false}}) {
    SCOPED_TRACE(c.name);
    FakeVendorService vendor;
    {
      auto l = vendor.lock();
      vendor.mcp_replies = c.replies;
      vendor.mcp_sse_chunk = c.chunk;
      vendor.mcp_sse_progress = c.progress;
      vendor.mcp_results["search_decisions"] =
          Json{{"content", Json::array({Json{{"type", "text"}, {"text", "satır 1\nsatır 2 · ç"}}})}};
    }
    auto client = mcp_initialize(http_, vendor.server().url("/mcp"), vendor.desktop_key);
    ASSERT_TRUE(client.has_value()) << client.error();
    auto tools = mcp_list_tools(*client);
    ASSERT_TRUE(tools.has_value()) << tools.error();
    EXPECT_EQ(tools->size(), 4u);
    auto result = mcp_call_tool(*client, "search_decisions", Json{{"query", "kira"}});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, (ToolCallResult{"satır 1\nsatır 2 · ç", false}));
    // The notification's 202 with an empty body is accepted.
    EXPECT_EQ(vendor.server().request_count(), 4u);
  }
}

TEST_F(McpAgainstVendor, ToolResultText) {
  struct Case {
    const char* name;
    Json result;
    ToolCallResult expected;
  };
  const Json text_a = Json{{"type", "text"}, {"text", "A"}};
  const Json image = Json{{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}};
  const Json text_b = Json{{"type", "resource"}, {"text", "B"}};
  const std::vector<Case> cases = {
      {"texts around an image", Json{{"content", Json::array({text_a, image, text_b})}}, {"A\nB", false}},
      {"structured content", Json{{"content", Json::array({image})}, {"structuredContent", Json{{"a", 1}, {"b", "x y"}}}},
       {R"({"a":1,"b":"x y"})", false}},
      {"structured null", Json{{"content", Json::array()}, {"structuredContent", nullptr}}, {"null", false}},
      {"nothing", Json{{"content", "metin"}}, {"", false}},
      {"error flag", Json{{"content", Json::array({text_a})}, {"isError", true}}, {"A", true}},
      {"error flag as text", Json{{"content", Json::array({text_a})}, {"isError", "true"}}, {"A", false}},
  };
  auto client = connect();
  ASSERT_TRUE(client.has_value()) << client.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto l = vendor_.lock();
      vendor_.mcp_results["t"] = c.result;
    }
    auto result = mcp_call_tool(*client, "t", Json::array({1, "iki"}));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
  }
  // The arguments go out exactly as given.
  EXPECT_EQ(requests().back().body,
            R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"t","arguments":[1,"iki"]}})");
}

TEST_F(McpAgainstVendor, ToolPagesFollowNextCursor) {
  const auto tool = [](const std::string& name) { return Json{{"name", name}, {"inputSchema", Json{{"type", "object"}}}}; };
  struct Case {
    const char* name;
    std::vector<std::vector<Json>> pages;
    std::vector<std::string> cursors;
    bool endless;
    std::vector<std::string> tools;
    std::vector<Json> cursors_sent;  // the cursor of every tools/list after the first
  };
  const std::vector<Case> cases = {
      {"two pages", {{tool("a"), tool("b")}, {tool("c")}}, {}, false, {"a", "b", "c"}, {"sayfa-2"}},
      {"an empty cursor is a cursor", {{tool("a")}, {tool("b")}, {tool("c")}}, {"", "son"}, false, {"a", "b", "c"},
       {"", "son"}},
      {"a cursor seen before ends the list", {{tool("a")}, {tool("b")}, {tool("c")}}, {"x", "x"}, false, {"a", "b"},
       {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVendorService vendor;
    {
      auto l = vendor.lock();
      vendor.mcp_tool_pages = c.pages;
      vendor.mcp_cursors = c.cursors;
    }
    auto client = mcp_initialize(http_, vendor.server().url("/mcp"), vendor.desktop_key);
    ASSERT_TRUE(client.has_value()) << client.error();
    auto tools = mcp_list_tools(*client);
    ASSERT_TRUE(tools.has_value()) << tools.error();
    std::vector<std::string> names;
    for (const auto& t : *tools) names.push_back(t.name);
    EXPECT_EQ(names, c.tools);
    auto l = vendor.lock();
    std::vector<Json> sent;
    for (std::size_t i = 3; i < vendor.mcp_messages.size(); ++i) sent.push_back(vendor.mcp_messages[i]["params"]["cursor"]);
    EXPECT_EQ(sent, c.cursors_sent);
    EXPECT_EQ(vendor.mcp_messages.at(2)["params"], Json::object());
  }
}

// A model is offered only tools whose names every provider takes.
TEST_F(McpAgainstVendor, ToolsWhoseNamesAreNoPlainIdentifiersAreLeftOut) {
  const std::vector<std::string> offered = {
      "search_decisions", "_gizli", "arama-2", std::string(64, 'a'), "a1",
      "", "bad name", "a.b", "arama()", "<img src=x>", "ğ", "1arama", "-arama", std::string(65, 'a'), "ara\n",
  };
  std::vector<Json> page;
  for (const auto& name : offered) page.push_back(Json{{"name", name}, {"inputSchema", Json{{"type", "object"}}}});
  {
    auto l = vendor_.lock();
    vendor_.mcp_tool_pages = {page};
  }
  auto client = connect();
  ASSERT_TRUE(client.has_value()) << client.error();
  auto tools = mcp_list_tools(*client);
  ASSERT_TRUE(tools.has_value()) << tools.error();
  std::vector<std::string> names;
  for (const auto& t : *tools) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"search_decisions", "_gizli", "arama-2", std::string(64, 'a'), "a1"}));
}

TEST_F(McpAgainstVendor, EndlessPagingStopsAtTheLimit) {
  {
    auto l = vendor_.lock();
    vendor_.mcp_endless_pages = true;
    vendor_.mcp_tool_pages = {{Json{{"name", "ilk"}}}};
  }
  auto client = connect();
  ASSERT_TRUE(client.has_value()) << client.error();
  auto tools = mcp_list_tools(*client);
  ASSERT_TRUE(tools.has_value()) << tools.error();
  ASSERT_EQ(tools->size(), 1u);
  EXPECT_EQ(vendor_.server().request_count(), 2u + max_tool_pages);
}

TEST_F(McpAgainstVendor, FailedPageDropsTheGatheredTools) {
  {
    auto l = vendor_.lock();
    vendor_.mcp_tool_pages = {{Json{{"name", "a"}}}, {Json{{"name", "b"}}}};
  }
  auto client = connect();
  ASSERT_TRUE(client.has_value());
  {
    auto l = vendor_.lock();
    // The first page passes, the second is refused.
    vendor_.mcp_faults.push_back(Fault{"tools/list", 500, "", {}, 1});
  }
  auto tools = mcp_list_tools(*client);
  ASSERT_FALSE(tools.has_value());
  EXPECT_EQ(tools.error(), "Vadri Zelvo MCP sunucusu 500 Internal Server Error döndü.");
  // The client stays usable: its id advanced and its session is kept.
  EXPECT_EQ(client->next_id, 4u);
  auto again = mcp_list_tools(*client);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->size(), 2u);
  EXPECT_EQ(requests().back().header("Mcp-Session-Id"), "oturum-1");
}

TEST_F(McpAgainstVendor, RefusedStatusesAndBrokenHandshakes) {
  struct Case {
    const char* name;
    Fault fault;
    std::string error;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"401", {"initialize", 401, "", {}}, "Vadri Zelvo anahtarı geçersiz ya da süresi dolmuş. Yeniden giriş yapın.", 1},
      {"503", {"initialize", 503, "", {}}, "Vadri Zelvo MCP sunucusu 503 Service Unavailable döndü.", 1},
      {"no standard phrase", {"initialize", 599, "", {}}, "Vadri Zelvo MCP sunucusu 599 <unknown status code> döndü.", 1},
      {"empty 202 to a request", {"initialize", 202, "", {}}, "MCP sunucusu boş yanıt döndü.", 1},
      {"notification refused", {"notifications/initialized", 500, "", {}},
       "Vadri Zelvo MCP sunucusu 500 Internal Server Error döndü.", 2},
      {"rpc error with message", {"initialize", 200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"olmadı"}})", {}},
       "MCP hatası: olmadı", 1},
      {"rpc error without message", {"initialize", 200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-1}})", {}},
       "MCP hatası: bilinmeyen hata", 1},
      {"rpc error that is not an object", {"initialize", 200, R"({"jsonrpc":"2.0","id":1,"error":null})", {}},
       "MCP hatası: bilinmeyen hata", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVendorService vendor;
    {
      auto l = vendor.lock();
      vendor.mcp_faults.push_back(c.fault);
    }
    auto client = mcp_initialize(http_, vendor.server().url("/mcp"), vendor.desktop_key);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error(), c.error);
    EXPECT_EQ(vendor.server().request_count(), c.requests);
  }
}

TEST(McpTransport, NoServerGivesTheConnectionSentence) {
  std::string url;
  {
    testing::LoopbackServer gone;
    url = gone.url("/mcp");
  }
  auto client = mcp_initialize(make_http(), url, "k");
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(client.error().starts_with("Vadri Zelvo MCP sunucusuna bağlanılamadı: bağlantı kurulamadı")) << client.error();
}

// Replies written by hand: one route answers whatever the case says.
TEST(McpTransport, ReplyBodies) {
  struct Case {
    const char* name;
    std::string content_type;  // "" = no Content-Type
    std::string body;
    std::optional<Json> result;  // expected result, or
    std::string error;           // the expected failure
  };
  const std::string ok = R"({"jsonrpc":"2.0","id":1,"result":{"v":1}})";
  const std::vector<Case> cases = {
      {"json", "application/json", ok, Json{{"v", 1}}, ""},
      {"json without content type", "", ok, Json{{"v", 1}}, ""},
      {"result missing", "application/json", R"({"jsonrpc":"2.0","id":1})", Json(nullptr), ""},
      {"not json", "application/json", "<html>", std::nullopt, "MCP yanıtı okunamadı: "},
      {"event stream in capitals is json", "TEXT/EVENT-STREAM", "data: " + ok + "\n\n", std::nullopt,
       "MCP yanıtı okunamadı: "},
      {"charset after the type", "text/event-stream; charset=utf-8", "data: " + ok + "\n\n", Json{{"v", 1}}, ""},
      {"progress first", "text/event-stream",
       "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\nevent: message\r\ndata: " + ok + "\r\n\r\n",
       Json{{"v", 1}}, ""},
      {"only another id", "text/event-stream", "data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n\n", std::nullopt,
       "MCP sunucusu boş yanıt döndü."},
      {"id as text", "text/event-stream", "data: {\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":{}}\n\n", std::nullopt,
       "MCP sunucusu boş yanıt döndü."},
      {"last event unfinished", "text/event-stream", "data: " + ok + "\n", std::nullopt,
       "MCP sunucusu boş yanıt döndü."},
      {"data over two lines", "text/event-stream",
       "data: {\"jsonrpc\":\"2.0\",\"id\":1,\ndata: \"result\":{\"v\":2}}\n\n", Json{{"v", 2}}, ""},
      {"bad event skipped", "text/event-stream", "data: {kaput\n\ndata: " + ok + "\n\n", Json{{"v", 1}}, ""},
      {"empty body", "application/json", "", std::nullopt, "MCP sunucusu boş yanıt döndü."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LoopbackServer server;
    server.on("POST", "/mcp", [&](const RawRequest&, Exchange& ex) {
      testing::HeaderList headers;
      if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
      ex.reply(200, c.body, headers);
    });
    McpClient client(make_http(), server.url("/mcp"), "k");
    auto result = mcp_rpc(client, "x", Json::object());
    EXPECT_EQ(client.next_id, 2u);
    if (c.result) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.result);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    }
  }
}

// Replies past the client's bounds, with small bounds: a size of 4 KiB and a
// silence of 300 ms. A server that keeps its stream open sends keep-alive
// comments every 20 ms until the client leaves (or for 20 s at most).
TEST(McpTransport, RepliesEndAtTheirSizeAndSilence) {
  using namespace std::chrono_literals;
  const ReplyLimits limits{4096, 300ms};
  const std::string ok = R"({"jsonrpc":"2.0","id":1,"result":{"v":1}})";
  const std::string progress = "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n";
  struct Case {
    const char* name;
    std::string content_type;
    std::string first;            // sent at once
    std::string tick;             // then every 20 ms ("" = nothing more)
    int ticks;                    // how many ticks before `last`
    std::string last;             // sent after the ticks, then the stream ends
    bool keep_open;               // after `last`, keep-alive comments until the client leaves
    std::optional<Json> result;
    std::string error;
  };
  const std::string big_text(5000, 'a');
  const std::vector<Case> cases = {
      {"json within the size", "application/json", ok, "", 0, "", false, Json{{"v", 1}}, ""},
      {"json past the size", "application/json",
       R"({"jsonrpc":"2.0","id":1,"result":{"v":")" + big_text + R"("}})", "", 0, "", false, std::nullopt,
       reply_too_large_text(limits)},
      {"comments past the size", "text/event-stream", "", ": " + std::string(1500, '.') + "\n", 20, "data: " + ok + "\n\n",
       false, std::nullopt, reply_too_large_text(limits)},
      {"keep-alive comments only", "text/event-stream", ": bekle\n", ": bekle\n", 1000, "", false, std::nullopt,
       reply_idle_text(limits)},
      {"progress keeps the call alive", "text/event-stream", progress, progress, 40, "data: " + ok + "\n\n", false,
       Json{{"v", 1}}, ""},
      {"the reply ends the read of an open stream", "text/event-stream", ": bekle\n", ": bekle\n", 3,
       "data: " + ok + "\n\n", true, Json{{"v", 1}}, ""},
      {"silent after the first bytes", "text/event-stream", ": bekle\n", "", 0, "", true, std::nullopt,
       reply_idle_text(limits)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LoopbackServer server;
    std::atomic<bool> client_left{false};
    server.on("POST", "/mcp", [&](const RawRequest&, Exchange& ex) {
      ex.begin_chunked(200, {{"Content-Type", c.content_type}});
      if (!ex.chunk(c.first)) return;
      for (int i = 0; i < c.ticks; ++i) {
        ex.pause(20ms);
        if (!ex.chunk(c.tick)) return;
      }
      if (!c.last.empty() && !ex.chunk(c.last)) return;
      if (!c.keep_open) return ex.end_chunked();
      for (int i = 0; i < 1000; ++i) {
        ex.pause(20ms);
        if (!c.tick.empty() && !ex.chunk(": bekle\n")) {
          client_left = true;
          return;
        }
      }
    });
    McpClient client(make_http(), server.url("/mcp"), "k");
    client.limits = limits;
    auto result = mcp_rpc(client, "x", Json::object());
    if (c.result) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.result);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
    if (c.keep_open && !c.tick.empty()) {
      EXPECT_TRUE(testing::eventually([&] { return client_left.load(); }));
    }
  }
}

TEST(McpTransport, ReplyBoundsInTheirSentences) {
  EXPECT_EQ(reply_too_large_text(ReplyLimits{}), "Vadri Zelvo MCP sunucusunun yanıtı çok büyük (en çok 32 MiB okunur).");
  EXPECT_EQ(reply_idle_text(ReplyLimits{}), "Vadri Zelvo MCP sunucusu 120 saniyedir yanıt vermiyor.");
}

TEST(McpTransport, RefusedReplyBodyIsNotRead) {
  // A 401 that would stream for long: the client answers at the head.
  testing::LoopbackServer server;
  server.on("POST", "/mcp", [](const RawRequest&, Exchange& ex) {
    ex.begin_chunked(401, {{"Content-Type", "application/json"}});
    for (int i = 0; i < 200 && ex.chunk(std::string(1024, ' ')); ++i) ex.pause(std::chrono::milliseconds(20));
    ex.end_chunked();
  });
  McpClient client(make_http(), server.url("/mcp"), "k");
  auto result = mcp_rpc(client, "x", Json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), unauthorised_text);
}

TEST(McpTransport, PastTheDeadlineNothingIsSent) {
  testing::LoopbackServer server;
  McpClient client(make_http(), server.url("/mcp"), "k");
  client.deadline = std::chrono::steady_clock::now();
  auto result = mcp_rpc(client, "x", Json::object());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Vadri Zelvo MCP sunucusuna bağlanılamadı: zaman aşımı, sunucudan yanıt gelmedi "
            "(araştırma çağrısının süresi doldu)");
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace zelvo::mcp
