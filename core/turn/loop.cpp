#include "turn/loop.h"

#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "chat/exchange.h"
#include "chat/format.h"
#include "chat/prompt.h"
#include "turn/tool_result.h"

namespace zelvo::turn {

namespace {

struct CallOutcome {
  std::string text;
  std::optional<chat::ToolImage> image;
  bool is_error = false;
};

CallOutcome run_tool(const ChatLoop& loop, const chat::ToolCall& call) {
  if (loop.local_tools) {
    if (auto answer = loop.local_tools(call.name, call.arguments, loop.stop))
      return CallOutcome{std::move(answer->text), std::move(answer->image), answer->is_error};
  }
  if (call.name == "web_fetch") {
    auto answer = web::web_fetch(loop.client, call.arguments, loop.stop);
    return CallOutcome{std::move(answer.text), std::nullopt, answer.is_error};
  }
  if (call.name == "web_search") {
    auto answer = web::web_search(loop.client, call.arguments, loop.stop, loop.search_url);
    return CallOutcome{std::move(answer.text), std::nullopt, answer.is_error};
  }
  auto answer = loop.research(call.name, call.arguments, loop.stop);
  return CallOutcome{std::move(answer.text), std::nullopt, answer.is_error};
}

}  // namespace

Result<void> run_chat_loop(const ChatLoop& loop) {
  const chat::Provider kind = loop.config.kind;
  const std::string system = chat::system_prompt(loop.config);
  loop.history.push_back(chat::user_message(kind, loop.user_text));
  const chat::RoundRequest request{loop.client, loop.config, system, loop.tools, loop.events, loop.stop, loop.bases};

  for (std::size_t rounds = 0;; ++rounds) {
    if (loop.stop.stop_requested()) return fail(std::string(chat::exchange_stopped));
    if (rounds == kMaxRounds) return fail(std::string(kRoundLimitReached));
    chat::prune_history_page_images(loop.history);
    auto calls = chat::exchange_round(request, loop.history);
    if (!calls) return fail(std::move(calls.error()));
    if (calls->empty()) return {};

    std::vector<chat::ToolResult> results;
    results.reserve(calls->size());
    for (chat::ToolCall& call : *calls) {
      loop.events(chat::ToolCallEvent{call.name, call.arguments, std::nullopt});
      CallOutcome outcome = run_tool(loop, call);
      outcome.text = bound_tool_result(std::move(outcome.text));
      // A stop abandons the tool in flight: its outcome is neither reported
      // nor kept.
      if (loop.stop.stop_requested()) return fail(std::string(chat::exchange_stopped));
      loop.events(chat::ToolResultEvent{call.name, outcome.is_error, std::nullopt, outcome.text});
      results.push_back(chat::ToolResult{std::move(call.id), std::move(outcome.text), std::move(outcome.image),
                                         outcome.is_error});
    }
    for (Json& message : chat::provider_messages(kind, std::move(results))) loop.history.push_back(std::move(message));

    if (!loop.interjections) continue;
    const std::optional<std::string> queued = loop.interjections();
    if (!queued || trim(*queued).empty()) continue;
    chat::append_queued_text(kind, loop.history, fmt::format(fmt::runtime(kInterjectionWrapper), *queued));
    loop.events(chat::InterjectedEvent{*queued});
  }
}

ResearchCaller mcp_research(mcp::McpClient& client) {
  return [&client](std::string_view name, const Json& arguments, std::stop_token stop) {
    client.stop = std::move(stop);
    auto result = mcp::mcp_call_tool(client, name, arguments);
    client.stop = {};
    if (!result) return mcp::ToolCallResult{std::move(result.error()), true};
    return std::move(*result);
  };
}

LocalToolHandler local_document_handler(const LocalDocuments& docs) {
  return [&docs](std::string_view name, const Json& arguments, std::stop_token stop) {
    return local_document_tool(docs, name, arguments, std::move(stop));
  };
}

}  // namespace zelvo::turn
