#include "chat/format.h"

#include <fmt/format.h>

#include "base/text.h"

namespace zelvo::chat {

namespace {

enum class Wire { anthropic, openai, gemini, none };

Wire wire_of(Provider kind) {
  switch (kind) {
    case Provider::anthropic: return Wire::anthropic;
    case Provider::open_ai:
    case Provider::local: return Wire::openai;
    case Provider::gemini: return Wire::gemini;
    default: return Wire::none;
  }
}

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string text_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

bool is_text(const Json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

Json text_part(std::string_view text) {
  Json part = Json::object();
  part["text"] = text;
  return part;
}

Json typed_text(std::string_view text) {
  Json block = Json::object();
  block["type"] = "text";
  block["text"] = text;
  return block;
}

// A user message whose `array_key` member is an array, as the last entry.
Json* last_user_array(std::vector<Json>& history, std::string_view array_key) {
  if (history.empty()) return nullptr;
  Json& last = history.back();
  if (!is_text(member(last, "role"), "user")) return nullptr;
  const auto it = last.find(array_key);
  if (it == last.end() || !it->is_array()) return nullptr;
  return &*it;
}

// An object with room for `members`. Its members live in one vector whose
// const keys make every growth copy the members already in it, a page image
// too; the room keeps that from happening.
Json object_with_room(std::size_t members) {
  Json object = Json::object();
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

std::vector<Json> anthropic_results(std::vector<ToolResult>& results) {
  Json content = Json::array();
  for (ToolResult& r : results) {
    Json block = object_with_room(4);  // the image's content comes before is_error
    block["type"] = "tool_result";
    block["tool_use_id"] = std::move(r.call_id);
    if (r.image) {
      Json source = Json::object();
      source["type"] = "base64";
      source["media_type"] = std::move(r.image->mime_type);
      source["data"] = std::move(r.image->data);
      Json image = Json::object();
      image["type"] = "image";
      image["source"] = std::move(source);
      Json parts = Json::array();
      parts.push_back(typed_text(r.text));
      parts.push_back(std::move(image));
      block["content"] = std::move(parts);
    } else {
      block["content"] = std::move(r.text);
    }
    block["is_error"] = r.is_error;
    content.push_back(std::move(block));
  }
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  std::vector<Json> out;
  out.push_back(std::move(message));
  return out;
}

std::vector<Json> openai_results(std::vector<ToolResult>& results) {
  std::vector<Json> out;
  out.reserve(results.size() + 1);
  Json images = Json::array();
  for (ToolResult& r : results) {
    if (r.image) {
      images.push_back(typed_text(r.text));
      std::string url;
      url.reserve(5 + r.image->mime_type.size() + 8 + r.image->data.size());
      url += "data:";
      url += r.image->mime_type;
      url += ";base64,";
      url += r.image->data;
      r.image->data = std::string();  // the url holds it now
      Json image_url = Json::object();
      image_url["url"] = std::move(url);
      Json part = Json::object();
      part["type"] = "image_url";
      part["image_url"] = std::move(image_url);
      images.push_back(std::move(part));
    }
    Json message = Json::object();
    message["role"] = "tool";
    message["tool_call_id"] = std::move(r.call_id);
    message["content"] = std::move(r.text);
    out.push_back(std::move(message));
  }
  if (!images.empty()) {
    Json message = Json::object();
    message["role"] = "user";
    message["content"] = std::move(images);
    out.push_back(std::move(message));
  }
  return out;
}

std::vector<Json> gemini_results(std::vector<ToolResult>& results) {
  Json parts = Json::array();
  Json images = Json::array();
  for (ToolResult& r : results) {
    const std::string_view call_id = r.call_id;
    const std::size_t cut = call_id.find(gemini_call_separator);
    const std::string_view name = call_id.substr(0, cut);
    const std::string_view id = cut == std::string_view::npos ? std::string_view() : call_id.substr(cut + 1);
    Json response = Json::object();
    response[r.is_error ? "error" : "result"] = std::move(r.text);
    Json call = Json::object();
    call["name"] = name;
    call["response"] = std::move(response);
    if (!id.empty()) call["id"] = id;
    Json part = Json::object();
    part["functionResponse"] = std::move(call);
    parts.push_back(std::move(part));
    if (r.image) {
      Json inline_data = Json::object();
      inline_data["mimeType"] = std::move(r.image->mime_type);
      inline_data["data"] = std::move(r.image->data);
      Json image = Json::object();
      image["inlineData"] = std::move(inline_data);
      images.push_back(std::move(image));
    }
  }
  for (Json& image : images) parts.push_back(std::move(image));
  Json message = Json::object();
  message["role"] = "user";
  message["parts"] = std::move(parts);
  std::vector<Json> out;
  out.push_back(std::move(message));
  return out;
}

Json pruned_like(bool gemini) { return gemini ? text_part(pruned_image_note) : typed_text(pruned_image_note); }

}  // namespace

Json user_message(Provider kind, std::string_view text) {
  Json message = Json::object();
  message["role"] = "user";
  if (wire_of(kind) == Wire::gemini) {
    Json parts = Json::array();
    parts.push_back(text_part(text));
    message["parts"] = std::move(parts);
  } else {
    message["content"] = text;
  }
  return message;
}

void append_queued_text(Provider kind, std::vector<Json>& history, std::string_view text) {
  switch (wire_of(kind)) {
    case Wire::anthropic:
      if (Json* content = last_user_array(history, "content")) content->push_back(typed_text(text));
      else history.push_back(user_message(kind, text));
      return;
    case Wire::gemini:
      if (Json* parts = last_user_array(history, "parts")) parts->push_back(text_part(text));
      else history.push_back(user_message(kind, text));
      return;
    case Wire::openai: history.push_back(user_message(kind, text)); return;
    case Wire::none: return;
  }
}

Json anthropic_assistant_message(std::vector<std::optional<Json>> blocks) {
  Json content = Json::array();
  for (std::optional<Json>& block : blocks) {
    if (!block) continue;
    if (is_text(member(*block, "type"), "text") && is_text(member(*block, "text"), "")) continue;
    content.push_back(std::move(*block));
  }
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = std::move(content);
  return message;
}

Json openai_assistant_message(std::string text, const std::vector<ToolCallSlot>& slots) {
  Json message = Json::object();
  message["role"] = "assistant";
  if (text.empty()) message["content"] = nullptr;
  else message["content"] = std::move(text);
  if (!slots.empty()) {
    Json calls = Json::array();
    for (const ToolCallSlot& slot : slots) {
      Json function = Json::object();
      function["name"] = slot.name;
      function["arguments"] = slot.arguments;
      Json call = Json::object();
      call["id"] = slot.id;
      call["type"] = "function";
      call["function"] = std::move(function);
      calls.push_back(std::move(call));
    }
    message["tool_calls"] = std::move(calls);
  }
  return message;
}

Json gemini_model_message(std::vector<Json> parts) {
  Json list = Json::array();
  for (Json& part : parts) list.push_back(std::move(part));
  Json message = Json::object();
  message["role"] = "model";
  message["parts"] = std::move(list);
  return message;
}

std::vector<ToolCall> anthropic_tool_uses(const Json& blocks) {
  std::vector<ToolCall> calls;
  if (!blocks.is_array()) return calls;
  for (const Json& block : blocks) {
    if (!is_text(member(block, "type"), "tool_use")) continue;
    const Json* input = member(block, "input");
    calls.push_back({text_member(block, "id"), text_member(block, "name"), input ? *input : Json(nullptr)});
  }
  return calls;
}

std::vector<ToolCall> gemini_function_calls(const Json& parts) {
  std::vector<ToolCall> calls;
  if (!parts.is_array()) return calls;
  for (const Json& part : parts) {
    const Json* call = member(part, "functionCall");
    if (!call) continue;
    std::string name = text_member(*call, "name");
    std::string id = name;
    id += gemini_call_separator;
    id += text_member(*call, "id");
    const Json* args = member(*call, "args");
    calls.push_back({std::move(id), std::move(name), args && args->is_object() ? *args : Json::object()});
  }
  return calls;
}

Result<Json> tool_input_result(Result<Json> parsed) {
  // The reader's reason is English and of no use to the user.
  if (!parsed) return fail(std::string(tool_input_unreadable));
  return parsed;
}

Result<Json> tool_input_value(std::string_view text) {
  if (trim(text).empty()) return Json::object();
  // A repeated key keeps its last value here: refusing it would end the turn
  // over input the tool reads all the same.
  return tool_input_result(parse_json_strict(text, StrictOptions{.reject_duplicate_keys = false}));
}

Result<std::vector<ToolCall>> parse_tool_input(const std::vector<ToolCallSlot>& slots) {
  std::vector<ToolCall> calls;
  calls.reserve(slots.size());
  for (const ToolCallSlot& slot : slots) {
    auto arguments = tool_input_value(slot.arguments);
    if (!arguments) return fail(std::move(arguments.error()));
    calls.push_back({slot.id, slot.name, std::move(*arguments)});
  }
  return calls;
}

std::vector<Json> provider_messages(Provider kind, std::vector<ToolResult> results) {
  if (results.empty()) return {};
  switch (wire_of(kind)) {
    case Wire::anthropic: return anthropic_results(results);
    case Wire::openai: return openai_results(results);
    case Wire::gemini: return gemini_results(results);
    case Wire::none: break;
  }
  return {};
}

void append_text_field(Json& object, std::string_view key, std::string_view piece) {
  if (object.is_null()) object = Json::object();
  if (!object.is_object()) return;
  const auto it = object.find(key);
  if (it != object.end() && it->is_string()) {
    it->get_ref<std::string&>().append(piece);
    return;
  }
  if (it != object.end()) *it = piece;
  else object[std::string(key)] = piece;
}

void prune_page_images(Json& value, std::size_t& counter) {
  if (value.is_object()) {
    const bool gemini = value.contains("inlineData");
    if (gemini || is_text(member(value, "type"), "image") || is_text(member(value, "type"), "image_url")) {
      if (++counter > kept_page_images) value = pruned_like(gemini);
      return;
    }
    for (Json& child : value) prune_page_images(child, counter);
    return;
  }
  if (value.is_array()) {
    for (auto it = value.rbegin(); it != value.rend(); ++it) prune_page_images(*it, counter);
  }
}

void prune_history_page_images(std::vector<Json>& history) {
  std::size_t counter = 0;
  for (auto it = history.rbegin(); it != history.rend(); ++it) prune_page_images(*it, counter);
}

}  // namespace zelvo::chat
