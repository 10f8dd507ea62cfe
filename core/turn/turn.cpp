#include "turn/turn.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "agents/agents.h"
#include "agents/environment.h"
#include "agents/invocation.h"
#include "agents/runner.h"
#include "base/folders.h"
#include "chats/event_sink.h"
#include "documents/listing.h"
#include "keychain/service.h"
#include "mcp/mcp.h"
#include "turn/agent_models.h"
#include "turn/local_tools.h"
#include "turn/loop.h"

namespace zelvo::turn {

namespace fs = std::filesystem;

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string listings_of(const std::vector<fs::path>& attached, bool with_copies) {
  std::vector<std::string> parts;
  parts.reserve(attached.size());
  for (const fs::path& path : attached) parts.push_back(documents::folder_summary(path, with_copies));
  return join(parts, "\n\n");
}

// The request's session (or the tab's, made when it has none), waited for
// until the stop.
std::optional<Locked<chats::ChatSession>::Guard> take_session(chats::SessionMap& sessions, const TurnRequest& request,
                                                              chats::SessionRef& ref) {
  ref = request.session ? request.session : chats::session_ref_for_tab(sessions, request.tab);
  return ref->lock(request.stop);
}

// The text copies that the templates section points the model to.
std::vector<fs::path> template_texts(const std::vector<settings::TemplateFolder>& folders,
                                     const chat::TemplatesSection& section) {
  std::vector<settings::TemplateFolder> listed;
  for (const auto& folder : folders)
    if (std::ranges::find(section.folder_paths, folder.path) != section.folder_paths.end()) listed.push_back(folder);
  std::vector<fs::path> out;
  for (const auto& entry : templates::template_catalog(listed))
    if (!entry.markdown.empty()) out.emplace_back(entry.markdown);
  return out;
}

Result<chats::ResearchConnection> connect_research(const http::Client& http, std::stop_token stop) {
  auto key = keychain::service_key();
  if (!key) return fail(key.error());
  auto client = mcp::mcp_initialize(http, keychain::service_base_url() + "/mcp", *key, stop);
  if (!client) return fail(client.error());
  auto shared = std::make_shared<mcp::McpClient>(std::move(*client));
  shared->stop = stop;
  auto tools = mcp::mcp_list_tools(*shared);
  shared->stop = {};
  if (!tools) return fail(tools.error());
  return chats::ResearchConnection{std::move(shared), std::move(*tools)};
}

Result<void> run_api_turn(const TurnServices& services, const TurnSettings& settings, const TurnRequest& request) {
  auto config = chat::provider_api_key(settings.provider);
  if (!config) return fail(config.error());

  // The listings read the text caches: not while the start-up prune runs,
  // and the wait for it holds no session and answers the stop.
  if (!wait_for_cache_pruning(request.stop)) return fail(std::string(msg::kStopped));
  chats::SessionRef ref;
  auto guard = take_session(services.sessions, request, ref);
  // A stop that came while the lock was handed over counts as before it.
  if (!guard || request.stop.stop_requested()) return fail(std::string(msg::kStopped));
  if (request.trace) request.trace->took_session = true;
  chats::ChatSession& session = **guard;

  if (session.history_provider != config->kind) {
    session.history.clear();
    session.turn_starts.clear();
    session.history_provider = config->kind;
  }
  const auto start = static_cast<std::uint64_t>(session.history.size());
  session.turn_starts.push_back(start);
  if (request.trace) request.trace->pushed_start = start;
  const std::string message = chat::wrap_pending_context(session.pending_context, request.text);

  const std::vector<fs::path> attached = existing_attached_paths(session.folders);
  ensure_attached_texts(services.reading, attached);
  std::optional<chat::TemplatesSection> templates;
  if (chat::detect_document_request(request.intent)) templates = chat::templates_prompt_section(settings.template_folders);

  const std::string listings = attached.empty() ? std::string() : listings_of(attached, false);
  const bool petition = chat::detect_petition_request(request.intent);
  const std::string rules = chat::rules_prompt_block(services.rules, request.intent);
  config->extra_system = api_extra_system(listings, petition, templates, rules);

  LocalDocuments docs{attached, {}, services.reading.now};
  if (templates) {
    for (const auto& folder : templates->folder_paths) docs.roots.emplace_back(folder);
    docs.listed_texts = template_texts(settings.template_folders, *templates);
  }

  if (!session.research_connection) {
    auto connection = connect_research(services.http, request.stop);
    if (!connection) return fail(connection.error());
    if (request.stop.stop_requested()) return fail(std::string(msg::kStopped));
    session.research_connection = std::move(*connection);
  }
  std::shared_ptr<mcp::McpClient> research = session.research_connection->client;

  session.tool_activity.roots.clear();
  for (const fs::path& root : docs.roots) session.tool_activity.roots.push_back(root.string());
  if (auto metin = metin_dir()) session.tool_activity.roots.push_back(metin->string());

  std::vector<chat::ToolDeclaration> tools = session.research_connection->tools;
  for (auto& web : web::web_tool_declarations()) tools.push_back(std::move(web));
  if (!docs.roots.empty())
    for (auto& local : local_tool_declarations()) tools.push_back(std::move(local));

  auto queue = chats::registry_value(services.interjections, request.tab, chats::new_interjection_queue);
  chats::TurnEventSink sink{session.tool_activity, request.on_event};

  auto result = run_chat_loop(ChatLoop{
      .client = services.http,
      .config = *config,
      .history = session.history,
      .research = mcp_research(*research),
      .user_text = message,
      .tools = tools,
      .local_tools = docs.roots.empty() ? LocalToolHandler() : local_document_handler(docs),
      .interjections = [queue] { return chats::drain_interjections(*queue); },
      .events = chats::chat_event_sink(sink),
      .stop = request.stop,
      .bases = services.peers.bases,
      .search_url = services.peers.search_url,
  });
  if (request.stop.stop_requested()) return fail(std::string(msg::kStopped));
  if (!result) session.research_connection.reset();
  return result;
}

}  // namespace

bool runs_in_workspace(agents::AgentKind kind) {
  return kind == agents::AgentKind::claude_code || kind == agents::AgentKind::gemini_cli;
}

namespace {

Result<void> run_agent_turn(const TurnServices& services, const TurnSettings& settings, const TurnRequest& request) {
  const chat::Provider provider = settings.provider.provider;
  const auto kind = agents::agent_kind_for_provider(chat::provider_id(provider));
  if (!kind) return fail(std::string(kNotAnAgent));
  auto ready = agents::check_cli_ready(*kind);
  if (!ready) return fail(ready.error());
  const std::string rules = chat::rules_prompt_block(services.rules, request.intent);

  // The agent may read the text caches: not while the start-up prune runs.
  // The wait holds no session and answers the stop.
  if (!wait_for_cache_pruning(request.stop)) return fail(std::string(msg::kStopped));
  chats::SessionRef ref;
  auto guard = take_session(services.sessions, request, ref);
  if (!guard || request.stop.stop_requested()) return fail(std::string(msg::kStopped));
  if (request.trace) request.trace->took_session = true;
  chats::ChatSession& session = **guard;

  const std::vector<fs::path> attached = existing_attached_paths(session.folders);
  ensure_attached_texts(services.reading, attached);
  const std::string listings = listings_of(attached, true);
  std::optional<chat::TemplatesSection> templates;
  if (chat::detect_document_request(request.intent)) templates = chat::templates_prompt_section(settings.template_folders);
  const bool petition = chat::detect_petition_request(request.intent);

  std::optional<std::string> resume;
  if (session.agent_session && session.agent_session->provider == provider) resume = session.agent_session->id;
  const std::string message = chat::wrap_pending_context(session.pending_context, request.text);
  std::optional<AgentSeen> seen;
  if (resume) seen = AgentSeen{session.sent_listing, session.sent_rules, session.templates_sent, session.petition_sent};
  const std::string prompt = agent_prompt(seen, message, !attached.empty(), listings, petition, templates, rules);

  const std::vector<fs::path> attached_reads = attached_read_paths(attached);
  const std::vector<fs::path> reads = agent_read_paths(attached_reads, templates, metin_dir(), ocr_dir());
  // The text folders are made on first use; Gemini CLI refuses to start when
  // a folder it is given to read does not exist yet.
  for (const auto& folder : {metin_dir(), ocr_dir()}) {
    std::error_code ec;
    if (folder && std::ranges::find(reads, *folder) != reads.end()) fs::create_directories(*folder, ec);
  }
  fs::path working;
  if (!attached_reads.empty() && !runs_in_workspace(*kind)) {
    working = attached_reads.front();
  } else {
    auto workspace = agents::prepare_agent_workspace();
    if (!workspace) return fail(workspace.error());
    working = std::move(*workspace);
  }
  agents::grant_cli_read_access(*kind, !attached_reads.empty());
  auto long_prompt = agents::cursor_long_prompt(*kind, request.tab, prompt);
  if (!long_prompt) return fail(long_prompt.error());
  const std::vector<std::string> args =
      agents::agent_cli_args(*kind, long_prompt->prompt, settings.provider.model, settings.provider.effort, resume, reads);

  agents::ToolActivity activity = std::exchange(session.tool_activity, agents::ToolActivity{});
  activity.roots.clear();
  for (const fs::path& path : reads) activity.roots.push_back(path.string());
  auto keep_waiting = chats::registry_value(services.keep_waiting, request.tab, chats::new_notifier);
  chats::TurnEventSink sink{activity, request.on_event};

  const agents::AgentRun run{
      .path_value = ready->path_value,
      .args = args,
      .stdin_payload = agents::agent_user_message(*kind, long_prompt->prompt),
      .program = ready->program,
      .working_dir = working,
      .watchdog = agents::watchdog_from_minutes(settings.warn_minutes, settings.stop_minutes, keep_waiting,
                                                settings.stop_on_problem),
      .sink = chats::chat_event_sink(sink),
      .kind = *kind,
      .stop = request.stop,
  };
  auto result = agents::run_cli_agent(run);
  long_prompt->file.remove();
  // A stopped turn leaves the session as the stop found it.
  if (request.stop.stop_requested()) return fail(std::string(msg::kStopped));
  session.tool_activity = std::move(activity);
  if (!result) {
    session.agent_session.reset();
    return fail(result.error());
  }
  session.sent_listing = listings;
  session.sent_rules = rules;
  session.templates_sent = (resume && session.templates_sent) || templates.has_value();
  session.petition_sent = (resume && session.petition_sent) || petition;
  if (*result) session.agent_session = chats::AgentSession{provider, **result};
  return {};
}

Blocking<TurnPeers>& peers_value() {
  static Blocking<TurnPeers> peers;
  return peers;
}

}  // namespace

TurnPeers turn_peers() { return *peers_value().lock(); }
void set_turn_peers(TurnPeers peers) { *peers_value().lock() = std::move(peers); }

std::string api_extra_system(std::string_view listings, bool petition,
                             const std::optional<chat::TemplatesSection>& templates, std::string_view rules) {
  std::string out;
  if (!listings.empty()) out = fmt::format("{}\n\n{}", msg::kFolderListingIntro, listings);
  if (petition) out += "\n\n" + chat::petition_instructions();
  if (templates) out += fmt::format("\n\n{}\n{}", templates->text, msg::kTemplatesReadWithTool);
  if (!rules.empty()) out += fmt::format("\n\n{}", rules);
  return out;
}

std::string stop_note(const std::optional<std::string>& earlier, std::string_view message) {
  std::string note = earlier ? *earlier + "\n\n" : std::string();
  note += fmt::format("{}{}\n\n{}", msg::kStopNoteUser, message, msg::kStopNoteEnd);
  return note;
}

bool roll_back_stopped_turn(chats::ChatSession& session, const TurnTrace& trace, std::string_view message) {
  if (!trace.took_session) {
    // The message reached nobody: it joins the note that is still waiting.
    session.pending_context = stop_note(session.pending_context, message);
    return false;
  }
  if (!trace.pushed_start || session.turn_starts.empty() || session.turn_starts.back() != *trace.pushed_start ||
      *trace.pushed_start > session.history.size())
    return false;
  session.history.resize(static_cast<std::size_t>(*trace.pushed_start));
  std::optional<std::string> taken = std::exchange(session.pending_context, std::nullopt);
  session.pending_context = stop_note(taken, message);
  return true;
}

std::string agent_prompt(const std::optional<AgentSeen>& seen, std::string_view message, bool attached,
                         std::string_view listings, bool petition,
                         const std::optional<chat::TemplatesSection>& templates, std::string_view rules) {
  if (!seen) {
    std::string context = fmt::format("{}\n{}", chat::base_system_prompt(), msg::kAgentToolsNote);
    if (attached) context += fmt::format("\n\n{}\n\n{}", msg::kAgentFoldersIntro, listings);
    if (petition) context += "\n\n" + chat::petition_instructions();
    if (templates) context += fmt::format("\n\n{}\n{}", templates->text, msg::kTemplatesReadFromFile);
    if (!rules.empty()) context += fmt::format("\n\n{}", rules);
    return fmt::format("{}\n\n{}{}", context, msg::kQuestion, message);
  }
  std::vector<std::string> parts;
  if (!listings.empty() && seen->listing != listings)
    parts.push_back(fmt::format("{}\n\n{}", msg::kAgentFoldersChanged, listings));
  if (!rules.empty() && seen->rules != rules) parts.emplace_back(rules);
  if (petition && !seen->petition) parts.push_back(chat::petition_instructions());
  if (templates && !seen->templates) parts.push_back(fmt::format("{}\n{}", templates->text, msg::kTemplatesReadFromFile));
  if (parts.empty()) return std::string(message);
  return fmt::format("{}\n\n{}{}", join(parts, "\n\n"), msg::kQuestion, message);
}

std::vector<fs::path> attached_read_paths(const std::vector<fs::path>& attached) {
  std::vector<fs::path> out;
  for (const fs::path& path : attached) {
    std::error_code ec;
    fs::path read = path;
    if (!fs::is_directory(path, ec) && path.has_parent_path()) read = path.parent_path();
    if (std::ranges::find(out, read) == out.end()) out.push_back(std::move(read));
  }
  return out;
}

std::vector<fs::path> agent_read_paths(std::vector<fs::path> attached_reads,
                                       const std::optional<chat::TemplatesSection>& templates,
                                       const std::optional<fs::path>& metin, const std::optional<fs::path>& ocr) {
  std::vector<fs::path> out = std::move(attached_reads);
  auto add = [&out](fs::path path) {
    if (std::ranges::find(out, path) == out.end()) out.push_back(std::move(path));
  };
  if (templates)
    for (const auto& folder : templates->folder_paths) add(fs::path(folder));
  if (!out.empty()) {
    if (metin) add(*metin);
    if (ocr) add(*ocr);
  }
  return out;
}

Result<void> run_chat_turn(const TurnServices& services, const TurnSettings& settings, const TurnRequest& request) {
  if (chat::is_api_provider(settings.provider.provider)) return run_api_turn(services, settings, request);
  return run_agent_turn(services, settings, request);
}

}  // namespace zelvo::turn
