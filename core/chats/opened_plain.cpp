#include "chats/opened_plain.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/text.h"

namespace zelvo::chats {

void PieceWriter::write_characters(const char* s, std::size_t length) {
  while (length > 0) {
    if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
      next_ = pieces_.empty() ? kFirst : std::min(next_ * 2, kLargest);
      pieces_.emplace_back().reserve(next_);
    }
    std::string& piece = pieces_.back();
    const std::size_t n = std::min(length, piece.capacity() - piece.size());
    piece.append(s, n);
    s += n;
    length -= n;
  }
}

namespace {

// Past this the careful reader takes over (it bounds nesting far deeper).
constexpr std::size_t kDeepest = 64;
// An object of more keys goes to the careful reader too: repeated keys are
// looked for one by one.
constexpr std::size_t kMostKeys = 256;
// The longest number token read here (a longer one is no number we write).
constexpr std::size_t kLongestNumber = 40;

// The bytes a string's text passes on as they are: printable ASCII but the
// quote and the backslash.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The length of the UTF-8 sequence at `p` (of `avail` bytes), 0 when it is
// not well formed: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8_length(const unsigned char* p, std::size_t avail) {
  const unsigned char c = p[0];
  const auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// A character of a string as the JSON writer writes it: the quote, the
// backslash and the control characters escaped (\b \t \n \f \r or \u00xx),
// everything else as its UTF-8.
void write_escaped(PieceWriter& w, std::uint32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (cp) {
    case '"': w.write_characters("\\\"", 2); return;
    case '\\': w.write_characters("\\\\", 2); return;
    case '\b': w.write_characters("\\b", 2); return;
    case '\t': w.write_characters("\\t", 2); return;
    case '\n': w.write_characters("\\n", 2); return;
    case '\f': w.write_characters("\\f", 2); return;
    case '\r': w.write_characters("\\r", 2); return;
    default: break;
  }
  if (cp < 0x20) {
    const char e[6] = {'\\', 'u', '0', '0', kHex[cp >> 4], kHex[cp & 0xF]};
    w.write_characters(e, 6);
    return;
  }
  std::string bytes;
  append_utf8(bytes, static_cast<char32_t>(cp));
  w.write_characters(bytes.data(), bytes.size());
}

// A text as the JSON writer writes it (it is well-formed UTF-8).
void write_text(PieceWriter& w, std::string_view text) {
  w.write_character('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    w.write_characters(text.data() + run, i - run);
    write_escaped(w, c);
    run = i + 1;
  }
  w.write_characters(text.data() + run, text.size() - run);
  w.write_character('"');
}

// A number token as this program writes a whole number: no sign but a minus,
// no leading zero, no "-0", at most 18 digits (so it fits either way).
bool plain_whole(std::string_view t) {
  const bool minus = !t.empty() && t[0] == '-';
  const std::string_view digits = minus ? t.substr(1) : t;
  if (digits.empty() || digits.size() > 18) return false;
  if (digits[0] == '0' && (digits.size() > 1 || minus)) return false;
  for (const char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

std::uint64_t digits_value(std::string_view digits) {
  std::uint64_t v = 0;
  for (const char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return v;
}

enum class Mode {
  write,  // the value's compact text into the log's pieces
  build,  // the value as a tree
  skip,   // only read
};

enum Field : int { kId, kTitle, kProvider, kModel, kCreated, kUpdated, kMessages, kHistory, kAgent, kStarts, kFolders, kOther };

constexpr std::array<std::string_view, kOther> kKeyOf = {
    "id", "title", "provider", "model", "created_at", "updated_at", "messages", "history", "agent_session", "turn_starts", "folders"};

Field field_of(std::string_view key) {
  for (int f = 0; f < kOther; ++f)
    if (kKeyOf[static_cast<std::size_t>(f)] == key) return static_cast<Field>(f);
  return kOther;
}

class PlainReader {
 public:
  PlainReader(ChunkSource& source, OpenedChat& out)
      : source_(source), out_(out), writer_(out.messages_json), keys_(kDeepest + 1) {}

  bool read() {
    if (!fill(3)) return false;
    if (std::memcmp(buf_.data() + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
    if (!space() || !take('{')) return false;
    std::array<bool, kOther> seen{};
    auto& keys = keys_at(0);
    if (!space()) return false;
    if (peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        std::string key;
        if (!take('"') || !read_string(Mode::build, &key) || !new_key(keys, key)) return false;
        if (!space() || !take(':') || !space()) return false;
        const Field f = field_of(key);
        if (f != kOther) seen[static_cast<std::size_t>(f)] = true;
        if (!field(f) || !space()) return false;
        if (peek() == ',') {
          ++pos_;
          if (!space()) return false;
          continue;
        }
        if (!take('}')) return false;
        break;
      }
    }
    // Nothing but white space after the chat, and no read error.
    if (!space() || pos_ != end_ || failed_) return false;
    for (const Field f : {kId, kTitle, kProvider, kCreated, kUpdated, kMessages})
      if (!seen[static_cast<std::size_t>(f)]) return false;
    return true;
  }

 private:
  bool field(Field f) {
    switch (f) {
      case kId:
      case kTitle:
      case kProvider: return take('"') && read_string(Mode::build, f == kId ? &out_.id : f == kTitle ? &out_.title : &out_.provider);
      case kModel:
      case kAgent: {
        if (peek() == 'n') return literal("null", Mode::skip, nullptr);
        auto& slot = f == kModel ? out_.model : out_.agent_session;
        return take('"') && read_string(Mode::build, &slot.emplace());
      }
      case kCreated:
      case kUpdated: {
        std::string_view t;
        if (!number_token(t) || !plain_whole(t) || t[0] == '-') return false;
        (f == kCreated ? out_.created_at : out_.updated_at) = digits_value(t);
        return true;
      }
      case kMessages: return peek() == '[' && value(Mode::write, 1, nullptr);
      case kHistory: return peek() == '[' && history();
      case kStarts:
      case kFolders: return list(f);
      default: return value(Mode::skip, 1, nullptr);
    }
  }

  // `history` as a tree, straight into the chat's entries.
  bool history() {
    ++pos_;
    if (!space()) return false;
    if (peek() == ']') return ++pos_, true;
    for (;;) {
      if (!value(Mode::build, 2, &out_.history.emplace_back()) || !space()) return false;
      if (peek() == ']') return ++pos_, true;
      if (!take(',') || !space()) return false;
    }
  }

  // `turn_starts` (whole numbers) or `folders` (texts).
  bool list(Field f) {
    if (!take('[') || !space()) return false;
    if (peek() == ']') return ++pos_, true;
    for (;;) {
      if (f == kStarts) {
        std::string_view t;
        if (!number_token(t) || !plain_whole(t) || t[0] == '-') return false;
        out_.turn_starts.push_back(digits_value(t));
      } else if (!take('"') || !read_string(Mode::build, &out_.folders.emplace_back())) {
        return false;
      }
      if (!space()) return false;
      if (peek() == ']') return ++pos_, true;
      if (!take(',') || !space()) return false;
    }
  }

  // One value at nesting `depth` (the chat's object is 0).
  bool value(Mode mode, std::size_t depth, Json* out) {
    const int c = peek();
    switch (c) {
      case '{':
      case '[': return container(c == '{', mode, depth, out);
      case '"': {
        ++pos_;
        if (mode == Mode::write) {
          writer_.write_character('"');
          if (!read_string(mode, nullptr)) return false;
          writer_.write_character('"');
          return true;
        }
        if (mode == Mode::skip) return read_string(mode, nullptr);
        *out = Json::string_t();
        return read_string(mode, &out->get_ref<Json::string_t&>());
      }
      case 't': return literal("true", mode, out);
      case 'f': return literal("false", mode, out);
      case 'n': return literal("null", mode, out);
      default: return number(mode, out);
    }
  }

  bool container(bool object, Mode mode, std::size_t depth, Json* out) {
    if (depth >= kDeepest) return false;
    ++pos_;
    const char close = object ? '}' : ']';
    if (mode == Mode::write) writer_.write_character(object ? '{' : '[');
    if (mode == Mode::build) *out = object ? Json::object() : Json::array();
    if (!space()) return false;
    if (peek() == close) {
      ++pos_;
      if (mode == Mode::write) writer_.write_character(close);
      return true;
    }
    auto* keys = object ? &keys_at(depth) : nullptr;
    for (bool first = true;; first = false) {
      if (mode == Mode::write && !first) writer_.write_character(',');
      Json* slot = nullptr;
      if (object) {
        std::string& key = key_;
        key.clear();
        if (!take('"') || !read_string(Mode::build, &key) || !new_key(*keys, key)) return false;
        if (!space() || !take(':') || !space()) return false;
        if (mode == Mode::write) {
          write_text(writer_, key);
          writer_.write_character(':');
        }
        if (mode == Mode::build) {
          auto& items = out->get_ref<Json::object_t&>();
          slot = &items.emplace_back(key, Json()).second;
        }
      } else if (mode == Mode::build) {
        slot = &out->get_ref<Json::array_t&>().emplace_back();
      }
      if (!value(mode, depth + 1, slot) || !space()) return false;
      if (peek() == close) {
        ++pos_;
        if (mode == Mode::write) writer_.write_character(close);
        return true;
      }
      if (!take(',') || !space()) return false;
    }
  }

  // A key not seen before in its object.
  static bool new_key(std::vector<std::string>& keys, const std::string& key) {
    if (keys.size() >= kMostKeys) return false;
    for (const auto& k : keys)
      if (k == key) return false;
    keys.push_back(key);
    return true;
  }

  // The keys of the object open at `depth` (the list never grows, so an outer
  // object's list stays where it is).
  std::vector<std::string>& keys_at(std::size_t depth) {
    keys_[depth].clear();
    return keys_[depth];
  }

  bool literal(std::string_view word, Mode mode, Json* out) {
    if (!fill(word.size()) || std::memcmp(buf_.data() + pos_, word.data(), word.size()) != 0) return false;
    pos_ += word.size();
    if (mode == Mode::write) writer_.write_characters(word.data(), word.size());
    if (mode == Mode::build) *out = word == "true" ? Json(true) : word == "false" ? Json(false) : Json(nullptr);
    return true;
  }

  // The characters a number may be made of, taken as one token.
  bool number_token(std::string_view& token) {
    std::size_t n = 0;
    for (;;) {
      if (pos_ == end_ && !fill(1)) break;
      const char c = buf_[pos_];
      if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
      if (n == kLongestNumber) return false;
      number_[n++] = c;
      ++pos_;
    }
    token = std::string_view(number_.data(), n);
    return n > 0;
  }

  bool number(Mode mode, Json* out) {
    std::string_view t;
    if (!number_token(t)) return false;
    if (plain_whole(t)) {
      if (mode == Mode::write) writer_.write_characters(t.data(), t.size());
      if (mode == Mode::build) {
        if (t[0] == '-') {
          *out = -static_cast<std::int64_t>(digits_value(t.substr(1)));
        } else {
          *out = digits_value(t);
        }
      }
      return true;
    }
    // Any other number as the JSON library reads and writes it.
    auto v = parse_json(t);
    if (!v || !v->is_number()) return false;
    if (mode == Mode::write) {
      const std::string text = dump_json(*v);
      writer_.write_characters(text.data(), text.size());
    }
    if (mode == Mode::build) *out = std::move(*v);
    return true;
  }

  // A string's text after its opening quote, through its closing one: its
  // bytes as they stand (write) or its characters (build) into `text`.
  bool read_string(Mode mode, std::string* text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buf_.data());
    std::size_t run = pos_;
    const auto flush = [&] {
      if (pos_ == run) return;
      if (mode == Mode::write) writer_.write_characters(buf_.data() + run, pos_ - run);
      if (mode == Mode::build) text->append(buf_.data() + run, pos_ - run);
    };
    for (;;) {
      std::size_t i = pos_;
      while (i < end_ && kPlainByte[bytes[i]]) ++i;
      pos_ = i;
      if (pos_ == end_) {
        flush();
        if (!fill(1)) return false;
        run = pos_;
        continue;
      }
      const unsigned char c = bytes[pos_];
      if (c == '"') {
        flush();
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        flush();
        if (!escape(mode, text)) return false;
        run = pos_;
        continue;
      }
      if (end_ - pos_ < 4) {
        flush();
        fill(4);
        run = pos_;
      }
      const std::size_t n = utf8_length(bytes + pos_, end_ - pos_);
      if (n == 0) return false;
      pos_ += n;
    }
  }

  bool hex4(std::size_t at, std::uint32_t& v) const {
    v = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = buf_[i];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  }

  // An escape at the backslash; surrogates only as a pair.
  bool escape(Mode mode, std::string* text) {
    if (!fill(2)) return false;
    std::uint32_t cp = 0;
    switch (buf_[pos_ + 1]) {
      case '"': cp = '"'; break;
      case '\\': cp = '\\'; break;
      case '/': cp = '/'; break;
      case 'b': cp = '\b'; break;
      case 'f': cp = '\f'; break;
      case 'n': cp = '\n'; break;
      case 'r': cp = '\r'; break;
      case 't': cp = '\t'; break;
      case 'u': {
        if (!fill(6) || !hex4(pos_ + 2, cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (!fill(12) || buf_[pos_ + 6] != '\\' || buf_[pos_ + 7] != 'u' || !hex4(pos_ + 8, low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          pos_ += 6;
        }
        pos_ += 4;
        break;
      }
      default: return false;
    }
    pos_ += 2;
    if (mode == Mode::write) write_escaped(writer_, cp);
    if (mode == Mode::build) append_utf8(*text, static_cast<char32_t>(cp));
    return true;
  }

  // White space skipped; false only on a read error.
  bool space() {
    for (;;) {
      while (pos_ < end_) {
        const char c = buf_[pos_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return true;
        ++pos_;
      }
      if (!fill(1)) return !failed_;
    }
  }

  int peek() {
    if (pos_ == end_ && !fill(1)) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }

  bool take(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++pos_;
    return true;
  }

  // At least `need` bytes ahead of the reading place, unless the file ends
  // first; what was read moves to the front of the window.
  bool fill(std::size_t need) {
    if (end_ - pos_ >= need) return true;
    if (done_) return false;
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    while (end_ < need && !done_) {
      const std::ptrdiff_t n = source_.read(buf_.data() + end_, buf_.size() - end_);
      if (n <= 0) {
        done_ = true;
        failed_ = n < 0;
      } else {
        end_ += static_cast<std::size_t>(n);
      }
    }
    return end_ >= need;
  }

  ChunkSource& source_;
  OpenedChat& out_;
  PieceWriter writer_;
  std::array<char, 1 << 18> buf_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
  bool failed_ = false;
  std::vector<std::vector<std::string>> keys_;
  std::string key_;
  std::array<char, kLongestNumber> number_{};
};

}  // namespace

std::ptrdiff_t TextSource::read(char* into, std::size_t most) {
  const std::size_t n = std::min({most, chunk_, rest_.size()});
  std::memcpy(into, rest_.data(), n);
  rest_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
}

bool read_plain_chat(ChunkSource& source, OpenedChat& out) {
  auto reader = std::make_unique<PlainReader>(source, out);
  return reader->read();
}

}  // namespace zelvo::chats
