// The conversation of an API provider, kept in the provider's own wire
// format: a chat session's history is a list of JSON messages, each exactly
// as it goes back to the provider on the next request. Nothing here
// translates one format into another; these are the shapes of the entries,
// the readers of tool calls out of an assistant message, the messages that
// carry a round's tool results, and the pruning of old page images.
//
// Three wire formats: Anthropic Messages (`anthropic`), OpenAI chat
// completions (`open_ai` and `local`, identical entries) and Gemini contents
// (`gemini`). The command-line kinds keep no such history: the builders give
// them no messages and leave a history unchanged.
//
// Objects keep their keys in insertion order; every builder writes its keys
// in a fixed order, which the providers see byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "chat/provider.h"

namespace zelvo::chat {

// One tool call of an assistant message, in the message's order.
//   id: Anthropic the block's id; OpenAI-compatible the streamed id; Gemini
//       the function name, U+001F, then the call's own id (empty when none),
//       so that the result finds its way back to both.
//   arguments: Anthropic the block's input (null when absent); OpenAI the
//       parsed argument text ({} when blank); Gemini `args` when an object, else {}.
struct ToolCall {
  std::string id;
  std::string name;
  Json arguments;

  bool operator==(const ToolCall&) const = default;
};

// A page image that a tool returned: MIME type and base64 text.
struct ToolImage {
  std::string mime_type;
  std::string data;

  bool operator==(const ToolImage&) const = default;
};

// The outcome of one call, in call order.
struct ToolResult {
  std::string call_id;  // the call's id, unchanged
  std::string text;     // what the tool returned, or its error message
  std::optional<ToolImage> image;
  bool is_error = false;

  bool operator==(const ToolResult&) const = default;
};

// One call slot of an OpenAI-compatible stream, grown piece by piece.
struct ToolCallSlot {
  std::string id;
  std::string name;
  std::string arguments;  // the JSON text as streamed

  bool operator==(const ToolCallSlot&) const = default;
};

// Joins a Gemini function name to its call id inside a ToolCall id.
inline constexpr char gemini_call_separator = '\x1f';

// How many of the most recent page images a request carries.
inline constexpr std::size_t kept_page_images = 8;

// What an older page image becomes (93 bytes).
inline constexpr std::string_view pruned_image_note =
    "[Eski sayfa görseli sohbetten çıkarıldı; gerekirse view_document_page ile yeniden iste.]";

// The user message that opens a turn: {role "user", content text}, or for
// Gemini {role "user", parts [{text}]}.
Json user_message(Provider kind, std::string_view text);

// A text that reached the turn while it ran. Anthropic and Gemini add it to
// the last message when that is a user message whose content (parts) is an
// array; otherwise, and always for the OpenAI-compatible kinds, it becomes a
// new user message.
void append_queued_text(Provider kind, std::vector<Json>& history, std::string_view text);

// The Anthropic assistant message of a round: the stream's block slots in
// index order, without the slots for which no block was announced and
// without text blocks whose `text` is the empty string (a block whose `text`
// is missing stays).
Json anthropic_assistant_message(std::vector<std::optional<Json>> blocks);

// The OpenAI-compatible assistant message of a round: the answer text (null
// when empty) and, only when there are slots, `tool_calls` with one
// {id, type "function", function {name, arguments}} per slot.
Json openai_assistant_message(std::string text, const std::vector<ToolCallSlot>& slots);

// The Gemini model message of a round: {role "model", parts}, also when empty.
Json gemini_model_message(std::vector<Json> parts);

// Every content block whose `type` is "tool_use", in order; `id` and `name`
// when they are texts, else empty.
std::vector<ToolCall> anthropic_tool_uses(const Json& blocks);

// Every part with a `functionCall` member, in order.
std::vector<ToolCall> gemini_function_calls(const Json& parts);

// A tool input that the stream delivered as text: blank text gives {}, other
// text must be one JSON value (an array counts as well).
Result<Json> tool_input_value(std::string_view text);

// The reading of one tool input: a value passes unchanged, a parse failure
// becomes tool_input_unreadable (the reader's own words are English).
inline constexpr std::string_view tool_input_unreadable =
    "Araç girdisi okunamadı: modelin verdiği araç girdisi geçerli bir JSON değil.";
Result<Json> tool_input_result(Result<Json> parsed);

// The calls of an OpenAI-compatible round, in slot order. The first slot whose
// argument text is not JSON stops the reading with the tool-input error; no
// call of the round may run then.
Result<std::vector<ToolCall>> parse_tool_input(const std::vector<ToolCallSlot>& slots);

// The messages that carry one round's results, to be appended in order:
//   anthropic: one user message of tool_result blocks;
//   open_ai, local: one tool message per result, then, when some result has
//     an image, one user message with each such result's text and image;
//   gemini: one user message, the function responses first, then the images.
// An empty list gives no messages. The images' data is moved, not copied.
std::vector<Json> provider_messages(Provider kind, std::vector<ToolResult> results);

// The member `key` becomes its former text (empty when missing or not a text)
// followed by the piece, appended in place. A null value becomes an object
// first; any other value that is not an object is left as it is.
void append_text_field(Json& object, std::string_view key, std::string_view piece);

// One step of the walk that keeps only the most recent page images: counts
// each image met (Gemini {inlineData}, Anthropic type "image", OpenAI type
// "image_url") and turns every one past the eighth into the note in its own
// kind's shape; other objects are walked member by member, arrays from the
// last element to the first.
void prune_page_images(Json& value, std::size_t& counter);

// The walk over a whole history, newest entry first, with one counter; the
// tool loop runs it before every request. The replacement is for good.
void prune_history_page_images(std::vector<Json>& history);

}  // namespace zelvo::chat
