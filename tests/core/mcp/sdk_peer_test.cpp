// The research client against MCP servers built with the official TypeScript
// SDK (tests/mcp_sdk), run by Node.js on loopback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/process.h"
#include "fakes/test_env.h"
#include "mcp/mcp.h"

namespace zelvo::mcp {
namespace {

namespace fs = std::filesystem;

// One SDK server process; its port is read from the "PORT <n>" line it prints.
class SdkServer {
 public:
  // Blocks until the child prints its port, ends, or 30 seconds pass. A failure is kept in error_
  // instead of thrown, so a test must check error() before it uses url().
  explicit SdkServer(const std::string& mode) {
    const auto node = find_program("node");
    if (!node) {
      error_ = "node yok";
      return;
    }
    const fs::path dir = testing::source_dir() / "tests/mcp_sdk";
    if (!fs::exists(dir / "node_modules/@modelcontextprotocol/sdk")) {
      error_ = "tests/mcp_sdk/node_modules yok: scripts/setup çalıştırın";
      return;
    }
    ProcessOptions options;
    options.argv = {node->string(), (dir / "server.mjs").string(), mode};
    options.cwd = dir;
    options.pipe_stdin = true;
    auto process = Process::spawn(options);
    if (!process) {
      error_ = process.error();
      return;
    }
    process_.emplace(std::move(*process));
    // Started only after process_ holds the child, because the thread calls run() on it. From here
    // on out_, err_, port_ and ended_ are shared with this thread and need m_.
    reader_ = std::jthread([this](std::stop_token stop) {
      process_->run([this](std::string_view chunk) { on_output(chunk); },
                    [this](std::string_view chunk) {
                      std::lock_guard l(m_);
                      err_ += chunk;
                    },
                    stop);
      // Reached when run() returns. Setting ended_ wakes the constructor at once if the child
      // quits without a port, instead of letting it wait out the 30 seconds.
      std::lock_guard l(m_);
      ended_ = true;
      cv_.notify_all();
    });
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::seconds(30), [&] { return port_ || ended_; });
    // The lock is still held here, since the reader may be appending to err_ at the same moment.
    if (!port_) error_ = "sunucu başlamadı: " + err_;
  }
  ~SdkServer() {
    // No thread exists if the constructor returned early. Otherwise the join must happen here:
    // reader_ is declared before m_, cv_ and the strings, so the reverse order of member
    // destruction would take those away before the thread's own join.
    if (reader_.joinable()) {
      reader_.request_stop();
      reader_.join();
    }
  }

  const std::string& error() const { return error_; }
  // Without a port this gives port 0, so the address is of use only once error() is known to be
  // empty.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_.value_or(0)) + "/mcp"; }

 private:
  // Runs on the reader thread. Chunks can split the line anywhere, so text is gathered in out_ and
  // the number is read only once its newline is there: "PORT 40" sets nothing, and a following
  // "123\n" gives 40123. The newline is searched from "PORT " on, so earlier output lines do not
  // end the number.
  void on_output(std::string_view chunk) {
    std::lock_guard l(m_);
    out_ += chunk;
    const auto at = out_.find("PORT ");
    const auto end = out_.find('\n', at == std::string::npos ? 0 : at);
    if (!port_ && at != std::string::npos && end != std::string::npos) {
      // The 5 is the length of "PORT ". For "PORT 4000\n" at offset 0 the newline is at 9, which
      // leaves 4 digits.
      port_ = std::stoi(out_.substr(at + 5, end - at - 5));
      cv_.notify_all();
    }
  }

  std::optional<Process> process_;
  std::jthread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string out_, err_, error_;
  std::optional<int> port_;
  bool ended_ = false;
};

http::Client make_http() {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.read_timeout = std::chrono::seconds(20);
  auto c = http::Client::create(options);
  EXPECT_TRUE(c.has_value());
  return *c;
}

// The parameter is the mode passed to server.mjs as its argument.
class SdkPeer : public ::testing::TestWithParam<const char*> {};

TEST_P(SdkPeer, InitializeListAndCall) {
  if (!find_program("node")) GTEST_SKIP() << "Node.js is not installed";
  SdkServer server(GetParam());
  ASSERT_TRUE(server.error().empty()) << server.error();

  auto client = mcp_initialize(make_http(), server.url(), "masaustu-anahtari");
  ASSERT_TRUE(client.has_value()) << client.error();
  ASSERT_TRUE(client->session_id.has_value());
  EXPECT_FALSE(client->session_id->empty());

  auto tools = mcp_list_tools(*client);
  ASSERT_TRUE(tools.has_value()) << tools.error();
  // An assertion rather than an expectation, because the lines below index the list.
  ASSERT_EQ(tools->size(), 2u);
  EXPECT_EQ((*tools)[0].name, "search_decisions");
  EXPECT_EQ((*tools)[0].description, "Karar arar");
  EXPECT_EQ((*tools)[0].input_schema["properties"]["query"]["type"], "string");
  EXPECT_EQ((*tools)[1].name, "fail_tool");

  auto found = mcp_call_tool(*client, "search_decisions", Json{{"query", "kira tespiti"}});
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, (ToolCallResult{"Sonuç: kira tespiti\n1. Karar başlığı\ndocument_id: K-1 · source: yargitay", false}));

  auto failed = mcp_call_tool(*client, "fail_tool", Json::object());
  // A tool that fails is still an answered call: the result has a value, and the failure shows in
  // its flag, with the tool's text kept.
  ASSERT_TRUE(failed.has_value()) << failed.error();
  EXPECT_EQ(*failed, (ToolCallResult{"araç hatası", true}));

  // A tool the server does not know: the SDK answers a tool error or a JSON-RPC error.
  auto unknown = mcp_call_tool(*client, "yok_boyle", Json::object());
  EXPECT_TRUE(!unknown.has_value() || unknown->is_error);
}

// Both modes run the same body, so the client has to give identical results for either one.
INSTANTIATE_TEST_SUITE_P(Transports, SdkPeer, ::testing::Values("json", "sse"));

TEST(SdkPagedServer, ListsEveryPageAndCalls) {
  if (!find_program("node")) GTEST_SKIP() << "Node.js is not installed";
  SdkServer server("paged");
  ASSERT_TRUE(server.error().empty()) << server.error();
  auto client = mcp_initialize(make_http(), server.url(), "k");
  ASSERT_TRUE(client.has_value()) << client.error();
  auto tools = mcp_list_tools(*client);
  ASSERT_TRUE(tools.has_value()) << tools.error();
  ASSERT_EQ(tools->size(), 3u);
  // Tools keep the order of the pages they came from.
  EXPECT_EQ((*tools)[0].name, "tool_a");
  EXPECT_EQ((*tools)[1].name, "tool_b");
  EXPECT_EQ((*tools)[1].description, "");
  EXPECT_EQ((*tools)[1].input_schema, (Json{{"type", "object"}, {"properties", Json{{"x", Json{{"type", "number"}}}}}}));
  EXPECT_EQ((*tools)[2].name, "tool_c");
  // initialize, the notification and three pages.
  EXPECT_EQ(client->next_id, 5u);

  auto result = mcp_call_tool(*client, "tool_b", Json{{"x", 3}});
  ASSERT_TRUE(result.has_value()) << result.error();
  // The text holds the arguments as the server received them, so it also shows that x arrived as a
  // number and not as a string.
  EXPECT_EQ(*result, (ToolCallResult{R"(tool_b: {"x":3})", false}));
}

}  // namespace
}  // namespace zelvo::mcp
