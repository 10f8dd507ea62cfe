/*
 * Runs a tool call over one shared connection, replacing it when the key changes or a first call
 * fails. The session lock is held throughout, so calls run one after another. One deadline and one
 * stop source cover connecting, calling and the retry.
 */
#include "research_session.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "app_state.h"
#include "keychain/service.h"
#include "mcp/mcp.h"

namespace zelvo::app {

namespace {

std::atomic<long long> limit_ms{default_research_time_limit.count()};

// Requests a stop on `source` when the deadline passes, unless destroyed first.
class DeadlineTimer {
 public:
  DeadlineTimer(std::chrono::steady_clock::time_point deadline, std::stop_source source)
      : thread_([deadline, source](std::stop_token cancelled) mutable {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          // Nothing notifies this and the predicate stays false, so the wait ends at the deadline
          // or when the jthread's destructor requests a stop and joins.
          cv.wait_until(lock, cancelled, deadline, [] { return false; });
          if (!cancelled.stop_requested()) source.request_stop();
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace

std::chrono::milliseconds research_time_limit() { return std::chrono::milliseconds(limit_ms.load()); }
void set_research_time_limit(std::chrono::milliseconds limit) { limit_ms.store(limit.count()); }

Result<std::string> research_call(AppState& state, std::string_view tool, const Json& arguments) {
  auto session = state.research.lock();

  // A connection never outlives the desktop key it was made with.
  auto key = keychain::service_key();
  if (!key) {
    session->reset();
    return fail(key.error());
  }
  if (*session && (*session)->key != *key) session->reset();

  const auto deadline = std::chrono::steady_clock::now() + research_time_limit();
  std::stop_source stop;
  const DeadlineTimer timer(deadline, stop);

  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!*session) {
      const std::string url = keychain::service_base_url() + "/mcp";
      auto client = mcp::mcp_initialize(*state.http, url, *key, stop.get_token(), deadline);
      if (!client) return fail(client.error());
      *session = std::make_shared<mcp::McpClient>(std::move(*client));
    }
    mcp::McpClient& client = **session;
    // The client outlives this call, so the token and deadline are lent for one attempt and
    // cleared afterwards; a reused client must not keep an expired deadline.
    client.stop = stop.get_token();
    client.deadline = deadline;
    auto result = mcp::mcp_call_tool(client, tool, arguments);
    client.stop = {};
    client.deadline.reset();
    if (!result) {
      // Only a failed call is repeated, on a new client. A failed connection returns above, and a
      // result flagged as an error is answered without a retry.
      if (attempt == 0) {
        session->reset();
        continue;
      }
      return fail(result.error());
    }
    if (result->is_error) return fail(result->text);
    return std::move(result->text);
  }
  return fail(std::string(mcp::empty_reply_text));  // not reached: the second attempt answers
}

}  // namespace zelvo::app
