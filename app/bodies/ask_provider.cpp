/*
 * Runs a single prompt to its end along one of two paths, chosen by whether the configured
 * provider's id maps to a command-line agent. The agent path prepares a program run and guards it
 * with a watchdog; the API path opens a research connection, lists its tools and enters the chat
 * loop. Both take the same sink and stop token, and both return at the first step that fails.
 */
#include "bodies/ask_provider.h"

#include <vector>

#include "agents/environment.h"
#include "agents/invocation.h"
#include "agents/runner.h"
#include "chat/provider.h"
#include "chats/registries.h"
#include "keychain/service.h"
#include "mcp/mcp.h"
#include "turn/loop.h"

namespace zelvo::app {

namespace {

Result<void> ask_agent(agents::AgentKind kind, const settings::Settings& settings, std::string_view prompt,
                       const chat::ChatEventSink& sink, std::stop_token stop) {
  auto ready = agents::check_cli_ready(kind);
  if (!ready) return fail(ready.error());
  agents::grant_cli_read_access(kind, false);
  // The message file of a long Cursor prompt lives exactly as long as this call.
  auto routed = agents::cursor_long_prompt(kind, "ask", prompt);
  if (!routed) return fail(routed.error());
  // A reference into routed, which therefore has to outlive the run; the arguments and the
  // standard input are both built from this text.
  const std::string& text = routed->prompt;

  agents::AgentRun run;
  run.args = agents::agent_cli_args(kind, text, settings.model, std::nullopt, std::nullopt, {});
  run.watchdog = ask_watchdog(settings.notifications, stop.stop_possible());
  auto workspace = agents::prepare_agent_workspace();
  if (!workspace) return fail(workspace.error());
  run.working_dir = std::move(*workspace);
  run.stdin_payload = agents::agent_user_message(kind, text);
  run.path_value = std::move(ready->path_value);
  run.program = std::move(ready->program);
  run.sink = sink;
  run.kind = kind;
  run.stop = stop;
  auto ran = agents::run_cli_agent(run);
  if (!ran) return fail(ran.error());
  return {};  // every call starts a new agent session
}

// The provider's configuration and the service key are checked before any connection is opened.
// The history starts empty, so the model sees no earlier conversation.
Result<void> ask_api(AppState& state, const settings::Settings& settings, std::string_view prompt,
                     const chat::ChatEventSink& sink, std::stop_token stop, const chat::ApiBases& bases) {
  auto config = chat::provider_api_key(
      chat::ProviderSettings{settings.provider, settings.model, settings.local_url, settings.effort});
  if (!config) return fail(config.error());
  auto key = keychain::service_key();
  if (!key) return fail(key.error());
  auto client = mcp::mcp_initialize(*state.http, keychain::service_base_url() + "/mcp", std::move(*key), stop);
  if (!client) return fail(client.error());
  // Set before the tools are listed, so the client already carries the caller's token for that
  // request and the loop's research calls.
  client->stop = stop;
  auto tools = mcp::mcp_list_tools(*client);
  if (!tools) return fail(tools.error());
  std::vector<Json> history;
  return turn::run_chat_loop(turn::ChatLoop{*state.http, *config, history, turn::mcp_research(*client), prompt, *tools,
                                            {}, {}, sink, stop, bases});
}

}  // namespace

// With no stop limit from the settings, a run started without a stop token gets 15 minutes, while
// a stoppable one stays unlimited. A limit that is set is kept in both cases, even if it is longer
// than 15.
agents::WatchdogSettings ask_watchdog(const settings::Notifications& n, bool stoppable) {
  auto watchdog =
      agents::watchdog_from_minutes(n.warn_minutes, n.stop_minutes, chats::new_notifier(), n.stop_on_problem);
  if (!stoppable && !watchdog.stop_after) watchdog.stop_after = unstoppable_stop_limit;
  return watchdog;
}

Result<void> ask_provider(AppState& state, const settings::Settings& settings, std::string_view prompt,
                          const chat::ChatEventSink& sink, std::stop_token stop, const chat::ApiBases& bases) {
  // The state and the API bases matter only to the API path; an agent run uses neither.
  if (auto kind = agents::agent_kind_for_provider(chat::provider_id(settings.provider)))
    return ask_agent(*kind, settings, prompt, sink, stop);
  return ask_api(state, settings, prompt, sink, stop, bases);
}

}  // namespace zelvo::app
