// What the interface is told while the AI works: a Turkish progress label for
// each tool call, the research documents a search found, the titles of the
// documents seen so far, and the description of a tool call an agent was not
// allowed to run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/tool_activity.h"
#include "base/json.h"
#include "chat/event.h"

namespace zelvo::agents {

// Claude Code keeps the research tools behind its tool search: it first asks
// for their schemas, then calls them. The search and its result (the
// references to the tools) are labelled as a step of their own.
inline constexpr std::string_view tool_search_name = "toolsearch";
inline constexpr std::string_view tools_loading_label = "Araçlar hazırlanıyor";
inline constexpr std::string_view tools_ready_label = "Araçlar hazırlandı";

// Labels a tool call, remembers it, and reads the result that follows it:
// returns the documents a research result brought to light (usually none).
std::vector<chat::FoundDocument> track_tool_activity(ToolActivity& activity, chat::ChatEvent& event);

// The progress label of one call; none for tools it does not know.
std::optional<std::string> tool_activity_label(std::string_view name, const Json& arguments,
                                               const ToolActivity& activity);

// The part after the last "__", without a leading "mcp_zelvo_", "zelvo_" or
// "zelvo-" (when at least six characters remain), lower-cased:
// mcp__zelvo__search_decisions, mcp_zelvo_search_decisions and
// Search_Decisions are all "search_decisions".
std::string normalize_tool_name(std::string_view name);

// Readers of a call's arguments; a missing key or another JSON type gives none.
std::optional<std::string> arg_str(const Json& arguments, std::string_view key);   // trimmed, none when empty
std::optional<std::string> arg_text(const Json& arguments, std::string_view key);  // numbers as decimal text too
std::optional<std::string> quoted_arg(const Json& arguments, std::string_view key);  // «first 80 characters»
std::optional<std::string> tool_input_path(const Json& arguments);  // path, file_path, absolute_path, filePath

// The last component of a path ("/" or "\\"); a text copy karar.pdf.md shows as karar.pdf.
std::string document_display_name(std::string_view path);

// The first `parts` " · "-separated parts of a stored title; parts written
// without lower-case letters are put in Turkish title case word by word.
std::string short_title(std::string_view title, std::size_t parts);

// One word in Turkish title case; the conjunctions stay lower-case.
std::string title_case_tr(std::string_view word);

// "5. maddesi", "5/A maddesi".
std::string madde_phrase(std::string_view article);

// "{label}: {detail}", or the label alone.
std::string with_detail(std::string_view label, const std::optional<std::string>& detail);

// The Turkish description of a tool call, for a refused permission.
std::string describe_tool_call(std::string_view name, const Json& input);

}  // namespace zelvo::agents
