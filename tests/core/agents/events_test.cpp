// The agents' stream-JSON lines, one dialect at a time, read into records.
#include <gtest/gtest.h>

#include "agents/events.h"

namespace zelvo::agents {
namespace {

// Feeds single output lines to parse_agent_event and compares the whole record that comes back.
// Most tests are tables of LineCase rows handed to run, one table per agent kind, while rules
// shared by several dialects run the same table over several kinds. Calls here share no state:
// each line is parsed alone, so no row depends on the one before it. The last two tests check
// json_path_string and is_permission_denial directly, the first for reading a dotted path, the
// second for telling a refusal from other failures.
Json j(const char* text) { return Json::parse(text); }

// Fields that a row does not name keep their defaults in want, so each row also states what the
// parser must leave unset. An empty want means that the line carries nothing for this dialect.
struct LineCase {
  const char* name;
  const char* line;
  AgentEvent want;
};

// Checks every row even after a mismatch, since EXPECT does not stop the loop. The agent's program
// name is in the message because one table may run for several kinds.
void run(AgentKind kind, const std::vector<LineCase>& cases) {
  for (const auto& c : cases) {
    const AgentEvent got = parse_agent_event(kind, c.line);
    // Equality covers the whole record, but the message prints only part of it: a difference in
    // model, text_is_delta or step_index shows as a failure whose printed fields all look right.
    // An unset field prints as "-", an empty string as nothing, so the two can be told apart.
    EXPECT_EQ(got, c.want) << agent_program(kind) << ": " << c.name << "\n session=" << got.session_id.value_or("-")
                           << " text=" << got.text.value_or("-") << " tool=" << got.tool_name.value_or("-")
                           << " input=" << got.tool_input.dump() << " out=" << got.tool_output.value_or("-")
                           << " failed=" << got.failed_tool.value_or("-") << " result=" << got.result_text.value_or("-")
                           << " error=" << got.error.value_or("-") << " denials=" << got.denials.size();
  }
}

TEST(AgentEvents, LinesThatAreNoObjectGiveTheEmptyRecord) {
  // Covers blank lines, plain banners, valid JSON that is no object, a cut-off object and an
  // object with text after it. In the last case not even the session id of the well-formed part
  // may be taken.
  for (const char* line : {"", "   ", "Claude Code başlatılıyor...", "[1,2]", "\"session_id\"", "{\"session_id\":",
                           "{\"session_id\":\"a\"} fazla", "42"})
    for (AgentKind kind : all_agent_kinds) EXPECT_EQ(parse_agent_event(kind, line), AgentEvent{}) << line;
}

TEST(AgentEvents, SessionIdPathsInOrder) {
  // Together the rows give the order: session_id, sessionID, sessionId, chatId, conversation_id,
  // then the ids inside part, step_update and result. The first string found wins, even an empty
  // one, so the first row gives "" and not "b". A number, a null or a non-object on the way does
  // not end the search. The white space row is no raw string, because its escapes must become real
  // bytes; it starts with a no-break space, which JSON does not accept as white space, so the line
  // has to be trimmed before parsing.
  const std::vector<LineCase> cases = {
      {"empty string found first", R"({"session_id":"","sessionID":"b","sessionId":"c"})", {.session_id = ""}},
      {"second path", R"({"sessionID":"ses_2","chatId":"c"})", {.session_id = "ses_2"}},
      {"camel case", R"({"sessionId":"x","chatId":"c"})", {.session_id = "x"}},
      {"chat id", R"({"chatId":"c","conversation_id":"d"})", {.session_id = "c"}},
      {"non-string skipped", R"({"session_id":7,"conversation_id":"conv"})", {.session_id = "conv"}},
      {"nested part", R"({"part":{"sessionID":"p"},"result":{"conversation_id":"r"}})", {.session_id = "p"}},
      {"nested step", R"({"step_update":{"conversation_id":"st"},"result":{"conversation_id":"r"}})",
       {.session_id = "st"}},
      {"last path", R"({"step_update":{"conversation_id":null},"result":{"conversation_id":"r"}})",
       {.session_id = "r"}},
      {"non-object on the way", R"({"part":"x","result":{"conversation_id":"r"}})", {.session_id = "r"}},
      {"surrounding white space", "\t\xC2\xA0{\"session_id\":\"ws\"}\r\n", {.session_id = "ws"}},
  };
  // None of these lines has a type or event at the top, so every dialect must return the session
  // id and nothing else.
  for (AgentKind kind : all_agent_kinds) run(kind, cases);
}

// Text can reach the record in two ways here, as small deltas from stream_event lines and as a
// whole assistant message; text_is_delta tells them apart. Tool results arrive on user lines, and
// refusals are listed on the closing result line.
TEST(AgentEvents, ClaudeCode) {
  // Parsed once and shared, since the main agent's row and the sub-agent's row must report the
  // same call.
  const Json read_input = j(R"({"file_path":"/ev/Dava/dilekçe.docx","limit":200})");
  // In the whole message, the parts "A" and "B" on either side of the tool call join to "AB" with
  // nothing between them, while text parts of a tool result join with a newline, giving "a\nb" and
  // passing over the image. An empty delta sets neither text nor flag, but a sub-agent's delta
  // keeps the flag and loses its text. A failed tool result gives only an id, not a name, so the
  // general word "araç" is used.
  const std::vector<LineCase> cases = {
      {"init",
       R"({"type":"system","subtype":"init","cwd":"/ev","session_id":"9d1e","tools":["Read"],"model":"claude-opus-5","permissionMode":"default"})",
       {.session_id = "9d1e", .model = "claude-opus-5"}},
      {"init with empty model", R"({"type":"system","subtype":"init","session_id":"9d1e","model":""})",
       {.session_id = "9d1e"}},
      {"text delta",
       R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Kira "}},"session_id":"9d1e","parent_tool_use_id":null,"uuid":"u1"})",
       {.session_id = "9d1e", .text = "Kira ", .text_is_delta = true}},
      {"empty text delta",
       R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}},"session_id":"9d1e"})",
       {.session_id = "9d1e"}},
      {"tool input delta",
       R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"q"}},"session_id":"9d1e"})",
       {.session_id = "9d1e"}},
      {"block start", R"({"type":"stream_event","event":{"type":"content_block_start","index":0},"session_id":"9d1e"})",
       {.session_id = "9d1e"}},
      {"whole message with tool use",
       R"({"type":"assistant","message":{"id":"m1","role":"assistant","content":[{"type":"text","text":"A"},{"type":"tool_use","id":"tu1","name":"Read","input":{"file_path":"/ev/Dava/dilekçe.docx","limit":200}},{"type":"text","text":"B"}]},"parent_tool_use_id":null,"session_id":"9d1e"})",
       {.session_id = "9d1e", .text = "AB", .tool_name = "Read", .tool_input = read_input}},
      {"sub-agent keeps the call but not the text",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"A"},{"type":"tool_use","name":"Read","input":{"file_path":"/ev/Dava/dilekçe.docx","limit":200}},{"type":"text","text":"B"}]},"parent_tool_use_id":"tu0","session_id":"9d1e"})",
       {.session_id = "9d1e", .tool_name = "Read", .tool_input = read_input}},
      {"sub-agent delta",
       R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"iç"}},"parent_tool_use_id":"tu0"})",
       {.text_is_delta = true}},
      {"tool use without input or name",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":7}]}})", {}},
      {"research tool use",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"tu2","name":"mcp__zelvo__search_decisions","input":{"phrase":"kira tespiti"}}]},"session_id":"9d1e"})",
       {.session_id = "9d1e", .tool_name = "mcp__zelvo__search_decisions", .tool_input = j(R"({"phrase":"kira tespiti"})")}},
      {"failed tool result",
       R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"File does not exist.","is_error":true}]},"session_id":"9d1e"})",
       {.session_id = "9d1e", .failed_tool = "araç"}},
      {"array tool result",
       R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu2","is_error":false,"content":[{"type":"text","text":"a"},{"type":"image","source":{}},{"type":"text","text":"b"}]}]}})",
       {.tool_output = "a\nb"}},
      {"string tool result",
       R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu2","content":"1. YARGITAY 3. HD\nid: abc"}]}})",
       {.tool_output = "1. YARGITAY 3. HD\nid: abc"}},
      {"tool result of another content", R"({"type":"user","message":{"content":[{"type":"tool_result","content":5}]}})",
       {}},
      {"result with denials",
       R"({"type":"result","subtype":"success","is_error":false,"result":"Cevap.","session_id":"9d1e","permission_denials":[{"tool_name":"Bash","tool_use_id":"t","tool_input":{"command":"rm -rf /Users/a/Belgeler/eski.pdf notlar.txt"}},{"tool_name":"Write","tool_input":{"file_path":"/ev/dilekçe.docx"}},{"tool_input":{}}]})",
       {.session_id = "9d1e",
        .denials = {"dosya silme: eski.pdf, notlar.txt", "dosya yazma: dilekçe.docx", "izin gerektiren bir işlem"},
        .result_text = "Cevap."}},
      {"result with error", R"({"type":"result","subtype":"success","is_error":true,"result":"Limit doldu"})",
       {.result_text = "Limit doldu", .error = "Limit doldu"}},
      {"error result without text",
       R"({"type":"result","subtype":"error_during_execution","is_error":true,"error":{"message":"bağlantı koptu"}})",
       {.error = "bağlantı koptu"}},
      {"error status", R"({"type":"result","status":"error"})", {}},
      {"is_error as a string is no error", R"({"type":"result","is_error":"true","result":"X"})", {.result_text = "X"}},
      {"denials not an array", R"({"type":"result","permission_denials":{"tool_name":"Bash"}})", {}},
      {"error line", R"({"type":"error","error":{"data":{"message":"overloaded"},"message":"m","name":"n"}})",
       {.error = "overloaded"}},
  };
  // In the denials row, the rm command loses its flag and folders and becomes "dosya silme:
  // eski.pdf, notlar.txt"; a denial with no tool name gets the general phrase. When is_error is
  // true, the result text fills both result_text and error, and without a text the error object's
  // message is used. The flag must be a real boolean: the string "true" gives no error, nor does a
  // status of "error" alone in this dialect.
  run(AgentKind::claude_code, cases);
  // Sub-agent text is dropped for Claude Code only.
  EXPECT_EQ(parse_agent_event(AgentKind::cursor,
                              R"({"type":"assistant","message":{"content":[{"type":"text","text":"A"}]},"parent_tool_use_id":"x"})")
                .text,
            "A");
}

// An error can be described in several places at once, so what counts is which place is asked
// first. The same table holds for the four dialects that name their lines under "type".
TEST(AgentEvents, ErrorLinesOfEveryTypeKeyedDialect) {
  // The order is error.data.message, error.message, the top message, then error.name; an error
  // that is itself a string is taken as it is. In the "name" row the data message is the number 3,
  // so it is passed over and "UnknownError" is used. An object with only a code leaves error
  // unset.
  const std::vector<LineCase> cases = {
      {"data message", R"({"type":"error","error":{"name":"APIError","data":{"message":"rate limit"}}})",
       {.error = "rate limit"}},
      {"message", R"({"type":"error","error":{"message":"Kota aşıldı","name":"QuotaError"},"message":"top"})",
       {.error = "Kota aşıldı"}},
      {"top message", R"({"type":"error","error":{"name":"N"},"message":"top"})", {.error = "top"}},
      {"name", R"({"type":"error","error":{"name":"UnknownError","data":{"message":3}}})", {.error = "UnknownError"}},
      {"plain error", R"({"type":"error","error":"plain"})", {.error = "plain"}},
      {"nothing usable", R"({"type":"error","error":{"code":1}})", {}},
  };
  // Listed by hand instead of using all_agent_kinds, because the fifth kind must give an empty
  // record for such a line.
  for (AgentKind kind : {AgentKind::claude_code, AgentKind::cursor, AgentKind::gemini_cli, AgentKind::open_code})
    run(kind, cases);
  // Antigravity names its lines under "event": a "type" error line carries nothing.
  EXPECT_EQ(parse_agent_event(AgentKind::antigravity, R"({"type":"error","error":"plain"})"), AgentEvent{});
}

// Lines the real agents printed (Claude Code 2.1.112, Gemini CLI 0.72.0)
// against loopback fakes of their vendors' APIs; ids and paths scrubbed.
TEST(AgentEvents, LinesOfTheRealClaudeCode) {
  // An API failure arrives dressed as an assistant message, so its text must go to error and not
  // to text, or it would read as an answer. Either mark is enough: an error field beside the
  // message, or is_api_error_message set to true, even with an ordinary model name. With no text
  // in the message the error code is used, as in "billing_error". The model name "<synthetic>"
  // alone is no mark, so "No response requested." stays text.
  const std::vector<LineCase> cases = {
      {"api error made up as an assistant line",
       R"({"type":"assistant","message":{"id":"u-1","container":null,"model":"<synthetic>","role":"assistant","stop_reason":"stop_sequence","stop_sequence":"","type":"message","usage":{"input_tokens":0,"output_tokens":0,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},"service_tier":null,"cache_creation":{"ephemeral_1h_input_tokens":0,"ephemeral_5m_input_tokens":0},"inference_geo":null,"iterations":null,"speed":null},"content":[{"type":"text","text":"Invalid API key · Fix external API key"}],"context_management":null},"parent_tool_use_id":null,"session_id":"oturum-1","uuid":"u-2","error":"authentication_failed"})",
       {.session_id = "oturum-1", .error = "Invalid API key · Fix external API key"}},
      {"its result line",
       R"({"type":"result","subtype":"success","is_error":true,"api_error_status":401,"duration_ms":135,"duration_api_ms":0,"num_turns":1,"result":"Invalid API key · Fix external API key","stop_reason":"stop_sequence","session_id":"oturum-1","total_cost_usd":0,"modelUsage":{},"permission_denials":[],"terminal_reason":"completed","fast_mode_state":"off","uuid":"u-3"})",
       {.session_id = "oturum-1",
        .result_text = "Invalid API key · Fix external API key",
        .error = "Invalid API key · Fix external API key"}},
      {"a quota refusal",
       R"({"type":"assistant","message":{"id":"u-1","model":"<synthetic>","role":"assistant","type":"message","content":[{"type":"text","text":"API Error: Request rejected (429) · Number of request tokens has exceeded your per-minute rate limit"}]},"parent_tool_use_id":null,"session_id":"oturum-1","uuid":"u-2","error":"rate_limit"})",
       {.session_id = "oturum-1",
        .error = "API Error: Request rejected (429) · Number of request tokens has exceeded your per-minute rate limit"}},
      {"an overload",
       R"({"type":"assistant","message":{"id":"u-1","model":"<synthetic>","role":"assistant","type":"message","content":[{"type":"text","text":"API Error: 529 {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}} · check status.claude.com"}]},"parent_tool_use_id":null,"session_id":"oturum-1","error":"server_error"})",
       {.session_id = "oturum-1",
        .error = R"(API Error: 529 {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}} · check status.claude.com)"}},
      {"a flagged api error line",
       R"({"type":"assistant","message":{"model":"claude-x","content":[{"type":"text","text":"Credit balance is too low"}]},"is_api_error_message":true,"api_error_status":400,"session_id":"oturum-1"})",
       {.session_id = "oturum-1", .error = "Credit balance is too low"}},
      {"an api error line without text",
       R"({"type":"assistant","message":{"model":"<synthetic>","content":[]},"error":"billing_error"})",
       {.error = "billing_error"}},
      {"a made-up line that is no error stays text",
       R"({"type":"assistant","message":{"model":"<synthetic>","content":[{"type":"text","text":"No response requested."}]}})",
       {.text = "No response requested."}},
      {"the tool search",
       R"({"type":"assistant","message":{"id":"msg_0","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"tool_use","id":"toolu_1","name":"ToolSearch","input":{"query":"select:mcp__zelvo__search_decisions","max_results":1}}],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":10,"output_tokens":1},"context_management":null},"parent_tool_use_id":null,"session_id":"oturum-1","uuid":"u-1"})",
       {.session_id = "oturum-1",
        .tool_name = "ToolSearch",
        .tool_input = j(R"({"query":"select:mcp__zelvo__search_decisions","max_results":1})")}},
      {"its tool references",
       R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":[{"type":"tool_reference","tool_name":"mcp__zelvo__search_decisions"}]}]},"parent_tool_use_id":null,"session_id":"oturum-1","uuid":"u-1","timestamp":"2026-01-01T00:00:00.000Z","tool_use_result":{"matches":["mcp__zelvo__search_decisions"],"query":"select:mcp__zelvo__search_decisions","total_deferred_tools":16}})",
       {.session_id = "oturum-1", .tool_output = ""}},
      {"the research result",
       R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_2","type":"tool_result","content":[{"type":"text","text":"1. YARGITAY 3. HD · E. 2020/1\ndocument_id: K-1"}]}]},"parent_tool_use_id":null,"session_id":"oturum-1","uuid":"u-1","tool_use_result":[{"type":"text","text":"1. YARGITAY 3. HD · E. 2020/1\ndocument_id: K-1"}]})",
       {.session_id = "oturum-1", .tool_output = "1. YARGITAY 3. HD · E. 2020/1\ndocument_id: K-1"}},
  };
  // The tool reference row expects tool_output to be set but empty: its content is an array
  // without any text part. That differs from the content of 5 in the earlier table, which is
  // neither string nor array and leaves the field unset. The copy of the result under
  // tool_use_result adds nothing to the record.
  run(AgentKind::claude_code, cases);
}

// This agent may print a router's name where the others print a model, so the model may become
// known only from the counts on the closing result line.
TEST(AgentEvents, LinesOfTheRealGeminiCli) {
  // Both "auto" and "auto-gemini-3" leave the model unset. In the result with two models, the
  // flash one has 1 input token and the pro one has 2, so the pro one is reported, though it is
  // listed second. In the failed result the only model has zero everywhere and is still named; an
  // empty models object gives none.
  const std::vector<LineCase> cases = {
      {"init names the router, not a model",
       R"({"type":"init","timestamp":"2026-01-01T00:00:00.000Z","session_id":"oturum-2","model":"auto"})",
       {.session_id = "oturum-2"}},
      {"a router of a family", R"({"type":"init","session_id":"oturum-2","model":"auto-gemini-3"})",
       {.session_id = "oturum-2"}},
      {"the research call under Gemini's name",
       R"({"type":"tool_use","timestamp":"2026-01-01T00:00:00.000Z","tool_name":"mcp_zelvo_search_decisions","tool_id":"mcp_zelvo_search_decisions__mcp_zelvo_search_decisions_1_0","parameters":{"phrase":"kira tespit","page_size":1}})",
       {.tool_name = "mcp_zelvo_search_decisions", .tool_input = j(R"({"phrase":"kira tespit","page_size":1})")}},
      {"the result names the models; the one sent the most answered",
       R"({"type":"result","timestamp":"2026-01-01T00:00:00.000Z","status":"success","stats":{"total_tokens":6,"input_tokens":3,"output_tokens":3,"cached":0,"input":3,"duration_ms":174,"tool_calls":1,"models":{"gemini-3.5-flash-lite":{"total_tokens":2,"input_tokens":1,"output_tokens":1,"cached":0,"input":1},"gemini-3.1-pro-preview-customtools":{"total_tokens":4,"input_tokens":2,"output_tokens":2,"cached":0,"input":2}}}})",
       {.model = "gemini-3.1-pro-preview-customtools"}},
      {"a failed result",
       R"({"type":"result","timestamp":"2026-01-01T00:00:00.000Z","status":"error","error":{"type":"Error","message":"[API Error: API key not valid. Please pass a valid API key.]"},"stats":{"total_tokens":0,"input_tokens":0,"output_tokens":0,"cached":0,"input":0,"duration_ms":0,"tool_calls":0,"models":{"gemini-3.5-flash-lite":{"total_tokens":0,"input_tokens":0,"output_tokens":0,"cached":0,"input":0}}}})",
       {.model = "gemini-3.5-flash-lite", .error = "[API Error: API key not valid. Please pass a valid API key.]"}},
      {"no models counted", R"({"type":"result","status":"success","stats":{"models":{}}})", {}},
  };
  // The tool name is passed on just as printed, here with single underscores in
  // mcp_zelvo_search_decisions where the Claude Code rows have double ones, so code that compares
  // names has to know both forms.
  run(AgentKind::gemini_cli, cases);
}

// Tool calls are wrapped in an object whose key names the kind of call, and a call shows up twice,
// as started and as completed. Only the started line may report it, or each call would count
// double.
TEST(AgentEvents, CursorAgent) {
  // For an mcpToolCall the name comes from toolName, so "search_decisions" wins over
  // "zelvo-search_decisions"; without it name is used, and with neither the key itself. The input
  // is the inner args object. For any other call shown, the first key is the name, "readToolCall",
  // its args are the input, and the second key "other" is ignored.
  const std::vector<LineCase> cases = {
      {"init", R"({"type":"system","subtype":"init","apiKeySource":"login","cwd":"/ev","session_id":"c-1","model":"GPT-6","permissionMode":"default"})",
       {.session_id = "c-1", .model = "GPT-6"}},
      {"assistant piece",
       R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Yargıtay"}]},"session_id":"c-1"})",
       {.session_id = "c-1", .text = "Yargıtay"}},
      {"mcp call",
       R"({"type":"tool_call","subtype":"started","call_id":"k1","tool_call":{"mcpToolCall":{"args":{"name":"zelvo-search_decisions","toolName":"search_decisions","args":{"phrase":"haksız fesih"}}}},"session_id":"c-1"})",
       {.session_id = "c-1", .tool_name = "search_decisions", .tool_input = j(R"({"phrase":"haksız fesih"})")}},
      {"mcp call named only by name",
       R"({"type":"tool_call","subtype":"started","tool_call":{"mcpToolCall":{"args":{"name":"zelvo-get_decision","args":{"document_id":"d1"}}}}})",
       {.tool_name = "zelvo-get_decision", .tool_input = j(R"({"document_id":"d1"})")}},
      {"mcp call without names or args",
       R"({"type":"tool_call","subtype":"started","tool_call":{"mcpToolCall":{"args":{}}}})",
       {.tool_name = "mcpToolCall"}},
      {"own tool", R"({"type":"tool_call","subtype":"started","tool_call":{"readToolCall":{"args":{"path":"/ev/a.pdf"}},"other":{}}})",
       {.tool_name = "readToolCall", .tool_input = j(R"({"path":"/ev/a.pdf"})")}},
      {"completed call", R"({"type":"tool_call","subtype":"completed","tool_call":{"readToolCall":{"args":{"path":"/ev/a.pdf"},"result":{"success":{}}}},"session_id":"c-1"})",
       {.session_id = "c-1"}},
      {"empty call object", R"({"type":"tool_call","subtype":"started","tool_call":{}})", {}},
      {"result", R"({"type":"result","subtype":"success","is_error":false,"result":"Tamam.","session_id":"c-1","duration_ms":10})",
       {.session_id = "c-1", .result_text = "Tamam."}},
      {"stream events are Claude's", R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}}})",
       {}},
  };
  // Assistant pieces here carry no delta flag, so text_is_delta stays false for them. The last row
  // makes sure that a stream_event line, which means something in another dialect, is not read in
  // this one.
  run(AgentKind::cursor, cases);
}

// Message content is a plain string here, and the role decides: a user message repeats the
// question and must not come back as answer text. The delta flag is read from the line itself.
TEST(AgentEvents, GeminiCli) {
  // A failed tool line has an id but no name, so failed_tool holds the id, as in "web_fetch-2", or
  // "araç" when there is none. If the error also speaks of permission, in English or Turkish, a
  // denial is added; a 404 gives the failure alone. The denial uses the general phrase, since the
  // line does not say what the tool was asked to do.
  const std::vector<LineCase> cases = {
      {"init", R"({"type":"init","timestamp":"2026-01-01T00:00:00Z","session_id":"g-1","model":"gemini-3-pro"})",
       {.session_id = "g-1", .model = "gemini-3-pro"}},
      {"user message", R"({"type":"message","role":"user","content":"soru"})", {}},
      {"assistant piece", R"({"type":"message","role":"assistant","content":"Karar ","delta":true})",
       {.text = "Karar ", .text_is_delta = true}},
      {"tool use",
       R"({"type":"tool_use","tool_name":"google_web_search","tool_id":"google_web_search-1","parameters":{"query":"kira artışı"}})",
       {.tool_name = "google_web_search", .tool_input = j(R"({"query":"kira artışı"})")}},
      {"tool use without parameters", R"({"type":"tool_use","tool_name":"list_directory"})",
       {.tool_name = "list_directory"}},
      {"tool refused",
       R"({"type":"tool_result","tool_id":"run_shell_command-17","status":"error","error":{"type":"policy","message":"Tool execution requires PERMISSION"}})",
       {.failed_tool = "run_shell_command-17", .denials = {"izin gerektiren bir işlem"}}},
      {"tool refused in Turkish", R"({"type":"tool_result","tool_id":"x","status":"error","error":"İzin verilmedi"})",
       {.failed_tool = "x", .denials = {"izin gerektiren bir işlem"}}},
      {"tool failed otherwise",
       R"({"type":"tool_result","tool_id":"web_fetch-2","status":"error","error":{"message":"404 Not Found"}})",
       {.failed_tool = "web_fetch-2"}},
      {"tool failed without id", R"({"type":"tool_result","status":"error"})", {.failed_tool = "araç"}},
      {"tool succeeded", R"({"type":"tool_result","tool_id":"web_fetch-2","status":"success","output":"..."})", {}},
      {"result error", R"({"type":"result","status":"error","error":{"type":"quota","message":"Quota exceeded"}})",
       {.error = "Quota exceeded"}},
      {"result", R"({"type":"result","status":"success","stats":{"total_tokens":5}})", {}},
  };
  // Here a result with status "error" does set error, unlike the same status in the Claude Code
  // table. A successful result has no answer text of its own, so result_text stays unset and the
  // answer consists of the message pieces.
  run(AgentKind::gemini_cli, cases);
}

// One tool_use line carries the call and its outcome together, under part.state, so a single
// record may hold the name, the input, the failure and the denial at once.
TEST(AgentEvents, OpenCode) {
  // The refused command "/bin/mv a.pdf b.pdf" is recognised as mv despite its full path, and both
  // file names go into the denial. An error given as an object, such as ENOENT, is a failure
  // without a denial. When the tool has no name, the refusal is still noted but failed_tool stays
  // unset, where the Gemini CLI table expects "araç".
  const std::vector<LineCase> cases = {
      {"text", R"({"type":"text","timestamp":1,"sessionID":"ses_1","part":{"id":"p","sessionID":"ses_1","type":"text","text":"Cevap metni"}})",
       {.session_id = "ses_1", .text = "Cevap metni"}},
      {"tool done",
       R"({"type":"tool_use","sessionID":"ses_1","part":{"type":"tool","tool":"zelvo_get_decision","state":{"status":"completed","input":{"document_id":"d9"},"output":"..."}}})",
       {.session_id = "ses_1", .tool_name = "zelvo_get_decision", .tool_input = j(R"({"document_id":"d9"})")}},
      {"tool refused",
       R"({"type":"tool_use","part":{"tool":"bash","state":{"status":"error","input":{"command":"/bin/mv a.pdf b.pdf"},"error":"The user rejected permission to use this tool"}}})",
       {.tool_name = "bash",
        .tool_input = j(R"({"command":"/bin/mv a.pdf b.pdf"})"),
        .failed_tool = "bash",
        .denials = {"dosya taşıma ya da yeniden adlandırma: a.pdf, b.pdf"}}},
      {"tool failed otherwise",
       R"({"type":"tool_use","part":{"tool":"read","state":{"status":"error","input":{"filePath":"/x"},"error":{"message":"ENOENT"}}}})",
       {.tool_name = "read", .tool_input = j(R"({"filePath":"/x"})"), .failed_tool = "read"}},
      {"failed without a name", R"({"type":"tool_use","part":{"state":{"status":"error","error":"denied"}}})",
       {.denials = {"izin gerektiren bir işlem"}}},
      {"step", R"({"type":"step_start","sessionID":"ses_1","part":{"type":"step-start"}})", {.session_id = "ses_1"}},
  };
  // The finished call has an output of "...", yet tool_output is expected to stay unset: this
  // dialect's outputs do not reach the record.
  run(AgentKind::open_code, cases);
}

// Lines are told apart by "event", and most of the work is in step_update, where step_type and
// state together decide what a line means. Only agent_response steps give text, and only they are
// expected to set step_index here.
TEST(AgentEvents, AntigravityCli) {
  // For a tool step, ACTIVE reports the call, ERROR a failure, DONE a failure only if its error is
  // not null, and PENDING nothing. A call_mcp_tool step is named from its parameters: "zelvo" and
  // "search_decisions" become "zelvo_search_decisions", and its arguments are not copied. The
  // index 9223372036854775808 is one more than a signed 64-bit integer can hold, so it is dropped,
  // as is 2.5, while -1 is kept. An empty init.model still hides the top-level "m2", leaving the
  // model unset.
  const std::vector<LineCase> cases = {
      {"init", R"({"event":"init","init":{"model":"gemini-3-flash"},"model":"other","conversation_id":"cv1"})",
       {.session_id = "cv1", .model = "gemini-3-flash"}},
      {"init with top model", R"({"event":"init","model":"m2"})", {.model = "m2"}},
      {"init with empty model", R"({"event":"init","init":{"model":""},"model":"m2"})", {}},
      {"response piece",
       R"({"event":"step_update","step_update":{"conversation_id":"cv1","step_index":3,"step_type":"agent_response","state":"ACTIVE","text_delta":"Dava "}})",
       {.session_id = "cv1", .text = "Dava ", .text_is_delta = true, .step_index = 3}},
      {"response done",
       R"({"event":"step_update","step_update":{"step_index":3,"step_type":"agent_response","state":"DONE","text_delta":""}})",
       {.step_index = 3}},
      {"index too large", R"({"event":"step_update","step_update":{"step_index":9223372036854775808,"step_type":"agent_response"}})",
       {}},
      {"index not whole", R"({"event":"step_update","step_update":{"step_index":2.5,"step_type":"agent_response"}})", {}},
      {"negative index", R"({"event":"step_update","step_update":{"step_index":-1,"step_type":"agent_response"}})",
       {.step_index = -1}},
      {"research tool starts",
       R"({"event":"step_update","step_update":{"step_type":"tool","state":"ACTIVE","tool_name":"mcp","tool_info":{"name":"call_mcp_tool","parameters":{"ServerName":"zelvo","ToolName":"search_decisions","Arguments":{"phrase":"x"}}}}})",
       {.tool_name = "zelvo_search_decisions"}},
      {"tool fails", R"({"event":"step_update","step_update":{"step_type":"tool","state":"ERROR","tool_info":{"name":"read_file"}}})",
       {.failed_tool = "read_file"}},
      {"tool named outside its info", R"({"event":"step_update","step_update":{"step_type":"tool","state":"ACTIVE","tool_name":"web_fetch"}})",
       {.tool_name = "web_fetch"}},
      {"tool without a name", R"({"event":"step_update","step_update":{"step_type":"tool","state":"ERROR"}})",
       {.failed_tool = "araç"}},
      {"tool done cleanly", R"({"event":"step_update","step_update":{"step_type":"tool","state":"DONE","tool_info":{"name":"read_file","error":null}}})",
       {}},
      {"tool done with an error",
       R"({"event":"step_update","step_update":{"step_type":"tool","state":"DONE","tool_info":{"name":"read_file","error":{"message":"yok"}}}})",
       {.failed_tool = "read_file"}},
      {"tool waiting", R"({"event":"step_update","step_update":{"step_type":"tool","state":"PENDING","tool_info":{"name":"x"}}})",
       {}},
      {"other step", R"({"event":"step_update","step_update":{"step_type":"planning","text_delta":"x","conversation_id":"cv1"}})",
       {.session_id = "cv1"}},
      {"success", R"({"event":"result","result":{"status":"SUCCESS","response":"Sonuç","conversation_id":"cv1"}})",
       {.session_id = "cv1", .result_text = "Sonuç"}},
      {"failure without error", R"({"event":"result","result":{"status":"TIMEOUT"}})", {.error = "TIMEOUT"}},
      {"failure with message", R"({"event":"result","result":{"status":"FAILED","response":"r","error":{"message":"kota"}}})",
       {.result_text = "r", .error = "kota"}},
      {"failure with text", R"({"event":"result","result":{"status":"FAILED","error":"düz"}})", {.error = "düz"}},
      {"type-keyed line", R"({"type":"assistant","message":{"content":[{"type":"text","text":"A"}]}})", {}},
      {"other event", R"({"event":"heartbeat","conversation_id":"cv1"})", {.session_id = "cv1"}},
  };
  // The two failed statuses shown set error even if the line gives no reason: then the status word
  // itself is used, as with "TIMEOUT". A reason takes its place, either error.message or an error
  // that is a plain string. The response is kept beside the error, so "r" and "kota" appear
  // together.
  run(AgentKind::antigravity, cases);
}

TEST(AgentEvents, JsonPathString) {
  // Holds one value for each way a lookup can end: a nested string, an empty string, a number, an
  // object, and a key that itself contains a dot.
  const Json obj = j(R"({"a":{"b":{"c":"deep"},"s":"","n":1},"x.y":"dotted"})");
  struct Case {
    const char* path;
    std::optional<std::string> want;
  };
  // An empty string is a value and is returned, but a number or an object at the end of the path
  // gives nullopt. "a.s.t" tries to step into a string and fails quietly. "x.y" is split at the
  // dot and looks for x first, so a key written with a dot cannot be reached.
  const std::vector<Case> cases = {
      {"a.b.c", "deep"}, {"a.s", ""}, {"a.n", std::nullopt}, {"a.b", std::nullopt}, {"a.missing", std::nullopt},
      {"a.s.t", std::nullopt}, {"x.y", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_path_string(obj, c.path), c.want) << c.path;
  // The top value need not be an object; a bare string gives nullopt and does not throw.
  EXPECT_EQ(json_path_string(Json("str"), "a"), std::nullopt);
}

// This check decides whether a failed tool is also listed among the denials, so a missed word
// hides a refusal from the user and a loose one turns a plain failure into a refusal.
TEST(AgentEvents, PermissionDenialWords) {
  struct Case {
    Json value;
    bool want;
  };
  // Case must not matter, in Turkish either: "İZİN" and "İzin" both match, though lowering only
  // ASCII letters would leave the dotted capital as it is. For an object the message is read; the
  // row whose message is 5 expects false although its error field says "permission".
  const std::vector<Case> cases = {
      {"Permission denied", true},
      {j(R"({"message":"requires APPROVAL first"})"), true},
      {"Not Allowed by policy", true},
      {"ACCESS DENIED", true},
      {"Bu işlem için İZİN gerekir", true},
      {"İzin verilmedi", true},
      {"Kullanıcı onaylamadı", true},
      {"ONAY bekleniyor", true},
      {"File not found", false},
      {j(R"({"message":5,"error":"permission"})"), false},
      {j("42"), false},
      {Json(), false},
  };
  // Numbers and null hold no words, so they must give false rather than fail.
  for (const auto& c : cases) EXPECT_EQ(is_permission_denial(c.value), c.want) << c.value.dump();
}

}  // namespace
}  // namespace zelvo::agents
