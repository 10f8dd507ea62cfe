// JSON on nlohmann's ordered_json: key order is part of many of our formats.
//
// Serialising never throws: invalid UTF-8 is replaced, and paths become text
// through the lossy UTF-8 helper. The strict reader refuses repeated keys and
// trailing text, which the plain nlohmann parser accepts silently. The readers
// of our own formats word their type errors through one helper.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace zelvo {

using Json = nlohmann::ordered_json;

// Compact (indent < 0) or pretty text; invalid UTF-8 in strings becomes U+FFFD.
std::string dump_json(const Json& value, int indent = -1) noexcept;

// Appends the compact text of the value to `out`, byte for byte what
// dump_json(value) gives, with no text made in between: a request body
// carrying megabytes of history is written where it stands.
void append_json(std::string& out, const Json& value);

// A path as JSON text (lossy UTF-8: Linux file names may hold any bytes).
std::string path_text(const std::filesystem::path& path);

// Deeper values are refused by both readers: nlohmann's value tree recurses, so a
// hostile text of many brackets would otherwise exhaust the stack.
inline constexpr std::size_t max_json_depth = 512;

struct StrictOptions {
  bool reject_duplicate_keys = true;
};

// Parses one JSON text. Refuses repeated keys (when asked), invalid UTF-8 and
// anything after the value but white space. The error is the reader's reason
// as a Turkish phrase that fits inside a sentence ("1. satır, 2. sütun:
// beklenmeyen karakter"); the JSON library's own English text goes to the
// detail log (set_json_detail_log), never into the reason.
Result<Json> parse_json_strict(std::string_view text, StrictOptions options = {});

// Where the JSON library's English detail of a refused text goes: the
// diagnostic log once the application has set it, nowhere before.
using JsonDetailLog = void (*)(std::string_view detail);
void set_json_detail_log(JsonDetailLog log) noexcept;

// For readers of their own on the library's SAX interface: the reason a
// refused text gets from the library's message (the message itself goes to
// the detail log), and the reason of a parse that threw ("geçersiz JSON").
std::string json_refusal_reason(std::string_view library_message);
std::string json_thrown_reason(std::string_view library_message);

// Plain parse that never throws; nullopt on any error.
std::optional<Json> parse_json(std::string_view text) noexcept;

// The JSON kind as a word, for type errors: "null", "boolean", "number", "string", "array", "object".
std::string_view json_kind(const Json& value) noexcept;

// How a type error names the containers: by their JSON kind ("array", "object")
// or as the document label's reader has always named them ("sequence", "map").
enum class ContainerWords { json, sequence_and_map };

// The value a type error shows: `string "metin"`, `number 5`, `boolean true`, or
// only the kind's word for null and the containers.
std::string shown_value(const Json& value, ContainerWords words = ContainerWords::json);

// The type error of a reader: "invalid type: {shown}, expected {expected}".
std::string invalid_type(std::string_view shown, std::string_view expected);
inline std::string wrong_type(const Json& value, std::string_view expected,
                              ContainerWords words = ContainerWords::json) {
  return invalid_type(shown_value(value, words), expected);
}

// A non-negative whole number: 2 is one; -1, 2.5 and 1.0 are not (the parser
// keeps 1.0 a floating-point number).
inline bool is_whole_unsigned(const Json& value) noexcept {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace zelvo
