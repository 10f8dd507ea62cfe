/*
 * Turns Json values into text and text into Json values, and words what went wrong for users or
 * for type errors. Writing goes through append_json, which walks a value recursively and leaves
 * floating point and badly encoded strings to dump_json. Reading has two ways in:
 * parse_json_strict feeds the library's SAX events to StrictBuilder and returns a reason on
 * failure, while parse_json uses the DOM parser and answers only with a value or nothing. Both
 * refuse nesting beyond max_json_depth. The library's English messages go to one process-wide log
 * hook, and callers get short Turkish reasons instead.
 */
#include "base/json.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"

namespace zelvo {

// The replace handler keeps a string with invalid UTF-8 from throwing. Whatever still throws, such
// as a failed allocation, ends as "null", so a caller cannot tell that case from a real null
// value.
std::string dump_json(const Json& value, int indent) noexcept {
  try {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
}

namespace {

// A string as JSON writes it, quotes included. Valid UTF-8 is copied in runs
// between the characters JSON escapes (quotation mark, reverse solidus and the
// controls below U+0020, as the library escapes them); a string that is not
// valid UTF-8 is left to the library, which replaces its bad bytes.
void append_json_string(std::string& out, const std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out.push_back('"');
  bool checked = false;  // the whole text is known to be valid UTF-8
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // The whole text is checked once, at the first non-ASCII byte, so pure ASCII never pays for
      // it. Every byte of a multi-byte UTF-8 character is 0x80 or above, so none can be mistaken
      // for a quote, backslash or control.
      if (!checked && !is_valid_utf8(text)) {
        // Drops the opening quote and any runs already written, because dump_json writes the
        // complete string with its own quotes. What the caller had in `out` before stays.
        out.resize(start);
        out.append(dump_json(Json(text)));
        return;
      }
      checked = true;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\t': out.push_back('t'); break;
      case '\n': out.push_back('n'); break;
      case '\f': out.push_back('f'); break;
      case '\r': out.push_back('r'); break;
      default:
        out.append("u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  // When the last character was escaped, run equals text.size() and this appends nothing.
  out.append(text, run, std::string::npos);
  out.push_back('"');
}

template <class Number>
void append_whole_number(std::string& out, Number n) {
  // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters
  // each, so to_chars cannot run out of room and its error code needs no check.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

}  // namespace

// Appends compact JSON to whatever `out` already holds, without clearing it. Recursion goes as
// deep as the value is nested; no depth limit is applied here.
void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_json(out, member);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return;
    case Json::value_t::null: out.append("null"); return;
    case Json::value_t::number_integer: append_whole_number(out, value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: append_whole_number(out, value.get<std::uint64_t>()); return;
    default: out.append(dump_json(value)); return;  // floating point and the rest: the library's own form
  }
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

namespace {

// Null means no detail log is set. Atomic, so it may be replaced while other threads are parsing.
std::atomic<JsonDetailLog> detail_log{nullptr};

// The pointer is loaded once into a local, so a concurrent reset to null cannot slip in between
// the test and the call. As this is noexcept, a log function that throws would terminate the
// program.
void log_detail(std::string_view detail) noexcept {
  if (const JsonDetailLog log = detail_log.load()) log(detail);
}

// The number after `label` in the library's message ("at line 3, column 7").
std::optional<std::size_t> number_after(std::string_view text, std::string_view label) {
  const auto at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t value = 0, i = at + label.size();
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + static_cast<std::size_t>(text[i] - '0');
  return value;
}

// A parse error of the library as words a user can read: where it stopped,
// and what it met there.
std::string parse_error_reason(std::string_view message) {
  std::string_view what = "beklenmeyen karakter";
  // The order of these tests matters. "unexpected end of input" contains "expected end of input",
  // so the truncated case must be tried first. Likewise the library reports bad UTF-8 and raw
  // control characters as kinds of "invalid string", so both come before that general test.
  if (message.find("unexpected end of input") != std::string_view::npos) what = "metin yarıda bitiyor";
  else if (message.find("expected end of input") != std::string_view::npos) what = "değerin ardından fazladan metin var";
  else if (message.find("UTF-8") != std::string_view::npos) what = "geçersiz UTF-8 baytı";
  else if (message.find("control character") != std::string_view::npos) what = "dizgede kaçışsız denetim karakteri";
  else if (message.find("invalid string") != std::string_view::npos) what = "geçersiz dizge";
  else if (message.find("invalid number") != std::string_view::npos) what = "geçersiz sayı";
  const auto line = number_after(message, "at line ");
  const auto column = number_after(message, ", column ");
  if (!line || !column) return std::string(what);
  return fmt::format("{}. satır, {}. sütun: {}", *line, *column, what);
}

// SAX handler that builds the value like nlohmann's DOM parser, and also
// notices a key repeated within one object.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  // Open containers sit on frames_, innermost last. A finished value goes through put into the
  // innermost container, or becomes root_ when none is open. A handler that returns false stops
  // the parser, and error_ then holds the reason.
  explicit StrictBuilder(StrictOptions options) : options_(options) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    // Checked before the push, so exactly max_json_depth containers may be open at once, the same
    // limit parse_json applies. Arrays count towards it too.
    if (frames_.size() >= max_json_depth) return fail_with("nesting deeper than " + std::to_string(max_json_depth) + " levels");
    frames_.push_back(Frame{Json::object(), {}, true});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    // The previous member was stored by put before the next key arrives, so looking in the object
    // built so far finds every earlier key. With the option off, the later value overwrites the
    // earlier one in put.
    if (options_.reject_duplicate_keys && f.value.contains(k)) return fail_with("duplicate key \"" + k + "\"");
    f.key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (frames_.size() >= max_json_depth) return fail_with("nesting deeper than " + std::to_string(max_json_depth) + " levels");
    frames_.push_back(Frame{Json::array(), {}, false});
    return true;
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The first reason is kept; a later report does not replace it.
    if (error_.empty()) {
      log_detail(ex.what());
      error_ = parse_error_reason(ex.what());
    }
    return false;
  }

  // Moves the result out, so it is good for one call, after a parse that succeeded.
  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json value;
    std::string key;
    bool is_object;
  };

  bool put(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.is_object) {
      f.value[f.key] = std::move(v);
    } else {
      f.value.push_back(std::move(v));
    }
    return true;
  }
  bool close() {
    // The value must be moved out before pop_back destroys its frame. After the pop the parent is
    // innermost again, so put stores the value under the parent's pending key or at the end of its
    // array. For [[1]] the inner array is closed into the outer one, and the outer one becomes
    // root_.
    Json v = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(v));
  }
  bool fail_with(std::string why) {
    error_ = std::move(why);
    return false;
  }

  StrictOptions options_;
  std::vector<Frame> frames_;
  Json root_;
  std::string error_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text, StrictOptions options) {
  StrictBuilder builder(options);
  bool ok = false;
  try {
    // strict = true: nothing but white space may follow the value.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    // The exception's own text goes only to the detail log; the caller gets the general reason.
    log_detail(ex.what());
    return fail(std::string("geçersiz JSON"));
  }
  if (!ok) return fail(builder.error().empty() ? std::string("geçersiz JSON") : builder.error());
  return builder.take();
}

void set_json_detail_log(JsonDetailLog log) noexcept { detail_log.store(log); }

// Keeps the position and kind of error found in the message, unlike json_thrown_reason, which
// returns one fixed text whatever the message says.
std::string json_refusal_reason(std::string_view library_message) {
  log_detail(library_message);
  return parse_error_reason(library_message);
}

std::string json_thrown_reason(std::string_view library_message) {
  log_detail(library_message);
  return "geçersiz JSON";
}

// Gives no reason and logs nothing. The text "null" yields an optional that holds a null value,
// which differs from the empty optional of a failure.
std::optional<Json> parse_json(std::string_view text) noexcept {
  try {
    // nlohmann's DOM parser recurses while it destroys deep values; refuse runaway nesting first.
    std::size_t depth = 0, deepest = 0;
    // Brackets inside strings must not count as nesting, and an escaped quote must not end the
    // string. For ["[\"["] the deepest level is therefore 1.
    bool in_string = false, escaped = false;
    for (char c : text) {
      if (in_string) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        // A stray closing bracket leaves depth at 0 instead of wrapping the unsigned counter
        // round; the parser then refuses the text. The deepest level is kept apart because depth
        // falls again as containers close.
        deepest = std::max(deepest, ++depth);
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
    }
    if (deepest > max_json_depth) return std::nullopt;
    // With exceptions switched off, a syntax error comes back as a discarded value, tested next.
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

std::string_view json_kind(const Json& value) noexcept {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
  }
}

// Strings and scalars show their content, containers and null only their kind: 42 gives "number
// 42", and an array gives "sequence" or "array" depending on `words`. Passed to invalid_type with
// "a string", the first reads "invalid type: number 42, expected a string".
std::string shown_value(const Json& value, ContainerWords words) {
  if (value.is_string()) return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
  if (value.is_number() || value.is_boolean()) return fmt::format("{} {}", json_kind(value), dump_json(value));
  if (words == ContainerWords::sequence_and_map) {
    if (value.is_object()) return "map";
    if (value.is_array()) return "sequence";
  }
  return std::string(json_kind(value));
}

std::string invalid_type(std::string_view shown, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", shown, expected);
}

}  // namespace zelvo
