#include "chats/opened.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <istream>
#include <memory>
#include <streambuf>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "chats/opened_plain.h"
#include "chats/saved.h"

namespace zelvo::chats {

namespace {

// ---- the file as a stream ---------------------------------------------------------

// A regular file, read as it comes.
class FileSource final : public ChunkSource {
 public:
  explicit FileSource(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool opened() const { return fd_ >= 0; }
  std::ptrdiff_t read(char* into, std::size_t most) override {
    for (;;) {
      const ssize_t n = ::read(fd_, into, most);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

 private:
  int fd_;
};

// The file as a stream through a buffer of its own; a read error ends the
// stream and is remembered.
class FileBuffer final : public std::streambuf {
 public:
  explicit FileBuffer(const std::filesystem::path& path) : file_(path) {}

  bool opened() const { return file_.opened(); }
  bool failed() const { return failed_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::ptrdiff_t n = file_.read(buffer_.data(), buffer_.size());
    if (n <= 0) {
      failed_ = n < 0;
      return traits_type::eof();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  FileSource file_;
  bool failed_ = false;
  std::array<char, 65536> buffer_{};
};

// Whether the whole file is UTF-8 (read again a window at a time).
bool file_is_utf8(const std::filesystem::path& path) {
  FileBuffer file(path);
  if (!file.opened()) return false;
  std::string window;
  std::istream in(&file);
  char chunk[65536];
  for (;;) {
    in.read(chunk, sizeof chunk);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    window.append(chunk, got);
    // Keep an incomplete last sequence for the next window.
    std::size_t cut = window.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, window.size()); ++back) {
      const auto c = static_cast<unsigned char>(window[window.size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      const std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
      if (len > back) cut = window.size() - back;
      break;
    }
    if (!is_valid_utf8(std::string_view(window).substr(0, cut))) return false;
    window.erase(0, cut);
  }
  return !file.failed() && is_valid_utf8(window);
}

// ---- the JSON text of the chat log ---------------------------------------------

// ---- the reader ---------------------------------------------------------------------

// The fields by their position in the array form (and in the file's key order).
enum Field : int { kId, kTitle, kProvider, kModel, kCreated, kUpdated, kMessages, kHistory, kAgent, kStarts, kFolders, kFields, kOther };

constexpr std::string_view kKeyOf[kFields] = {"id",       "title",   "provider",      "model",       "created_at", "updated_at",
                                              "messages", "history", "agent_session", "turn_starts", "folders"};
constexpr int kRequiredInArray = 7;  // through `messages`

Field field_of(std::string_view key) {
  for (int f = 0; f < kFields; ++f)
    if (kKeyOf[f] == key) return static_cast<Field>(f);
  return kOther;
}

std::string type_fault(std::string_view shown, std::string_view expected, std::string_view key) {
  return invalid_type(shown, fmt::format("{} for `{}`", expected, key));
}

// What the record reader expects of a field's value.
std::string_view expected_of(Field f) {
  switch (f) {
    case kCreated:
    case kUpdated: return "a non-negative whole number";
    case kMessages:
    case kHistory:
    case kStarts:
    case kFolders: return "a sequence";
    default: return "a string";
  }
}

// Reads the chat as the parser goes: the head fields as values, `messages`
// written out as text, `history` built as a tree, and every other value
// skipped. Repeated keys are refused at every level and nesting is bounded,
// as the strict reader does; type faults are kept and told in the order the
// record reader checks them, once the text has parsed.
class OpenReader final : public nlohmann::json_sax<Json> {
 public:
  explicit OpenReader(OpenedChat& out)
      : out_(out), writer_(std::make_shared<PieceWriter>(out.messages_json)), text_(writer_, ' ', Json::error_handler_t::replace) {}

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool v) override { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
  bool string(string_t& v) override { return scalar(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Level& level = levels_.back();
    if (!level.keys.insert(k).second) return fail_with("duplicate key \"" + k + "\"");
    if (levels_.size() == 1) {
      field_ = field_of(k);
      return true;
    }
    if (writing_) {
      if (!level.first) writer_->write_character(',');
      level.first = false;
      text_.dump(Json(k), false, false, 0);
      writer_->write_character(':');
    } else if (building_top_) {
      building_.back().key = std::move(k);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = json_refusal_reason(ex.what());
    return false;
  }

  const std::string& error() const { return error_; }

  // Once the text parsed: the record's fault, as the record reader finds it first.
  std::optional<std::string> fault() const {
    if (root_ == Root::scalar) return invalid_type(root_kind_, "struct SavedChat");
    if (root_ == Root::array && (top_values_ < kRequiredInArray || top_values_ > kFields)) {
      return fmt::format("invalid length {}, expected an array of {} to {} elements", top_values_, kRequiredInArray,
                         static_cast<int>(kFields));
    }
    for (const Field f : {kId, kTitle, kProvider, kCreated, kUpdated})
      if (!seen_[f]) return fmt::format("missing field `{}`", kKeyOf[f]);
    for (const Field f : {kId, kTitle, kProvider, kModel, kCreated, kUpdated, kMessages, kHistory, kAgent, kStarts, kFolders}) {
      if (f == kMessages && !seen_[f]) return "missing field `messages`";
      if (faults_[f]) return faults_[f];
    }
    return std::nullopt;
  }

  // The tree of `history`, when it was there.
  void take_history() {
    if (!history_) return;
    out_.history.reserve(history_->size());
    for (auto& entry : *history_) out_.history.push_back(std::move(entry));
    history_.reset();
  }

 private:
  enum class Root { none, object, array, scalar };
  struct Level {
    bool object;
    bool first = true;  // nothing written in it yet
    std::unordered_set<std::string> keys;
  };
  struct Building {
    Json value;
    std::string key;
  };

  // The field a value at the top level fills (consumes the array position).
  Field top_field() {
    if (root_ == Root::object) return field_;
    const int index = top_values_++;
    return index < kFields ? static_cast<Field>(index) : kOther;
  }

  bool scalar(Json v) {
    if (levels_.empty()) {
      root_ = Root::scalar;
      root_kind_ = std::string(json_kind(v));
      return true;
    }
    if (levels_.size() == 1) return top_scalar(top_field(), std::move(v));
    if (writing_) {
      before_value();
      text_.dump(v, false, false, 0);
    } else if (building_top_) {
      put(std::move(v));
    } else if (levels_.size() == 2 && (list_ == kStarts || list_ == kFolders)) {
      element(v, std::string(json_kind(v)));
    }
    return true;
  }

  bool top_scalar(Field f, Json v) {
    if (f == kOther) return true;
    seen_[f] = true;
    const std::string shown(json_kind(v));
    switch (f) {
      case kId:
      case kTitle:
      case kProvider:
        if (!v.is_string()) return note(f, type_fault(shown, "a string", kKeyOf[f]));
        (f == kId ? out_.id : f == kTitle ? out_.title : out_.provider) = std::move(v.get_ref<std::string&>());
        return true;
      case kModel:
      case kAgent:
        if (v.is_null()) return true;
        if (!v.is_string()) return note(f, type_fault(shown, "a string", kKeyOf[f]));
        (f == kModel ? out_.model : out_.agent_session) = std::move(v.get_ref<std::string&>());
        return true;
      case kCreated:
      case kUpdated:
        if (!is_whole_unsigned(v)) return note(f, type_fault(shown, "a non-negative whole number", kKeyOf[f]));
        (f == kCreated ? out_.created_at : out_.updated_at) = v.get<std::uint64_t>();
        return true;
      default:  // the lists
        return note(f, type_fault(shown, expected_of(f), kKeyOf[f]));
    }
  }

  // An entry of `turn_starts` or `folders`.
  void element(const Json& v, const std::string& shown) {
    if (list_ == kStarts) {
      if (!is_whole_unsigned(v)) {
        note(kStarts, type_fault(shown, "a non-negative whole number", "turn_starts"));
        return;
      }
      out_.turn_starts.push_back(v.get<std::uint64_t>());
    } else {
      if (!v.is_string()) {
        note(kFolders, type_fault(shown, "a string", "folders"));
        return;
      }
      out_.folders.push_back(v.get<std::string>());
    }
  }

  bool note(Field f, std::string fault) {
    if (!faults_[f]) faults_[f] = std::move(fault);
    return true;
  }

  bool open(bool object) {
    if (levels_.size() >= max_json_depth)
      return fail_with("nesting deeper than " + std::to_string(max_json_depth) + " levels");
    if (levels_.empty()) {
      root_ = object ? Root::object : Root::array;
    } else if (levels_.size() == 1) {
      const Field f = top_field();
      if (f != kOther) {
        seen_[f] = true;
        if (object || (f != kMessages && f != kHistory && f != kStarts && f != kFolders)) {
          note(f, type_fault(object ? "object" : "array", expected_of(f), kKeyOf[f]));
        } else if (f == kMessages) {
          writing_ = true;
        } else if (f == kHistory) {
          history_.emplace(Json::array());
          building_top_ = true;
        } else {
          list_ = f;
        }
      }
    } else if (levels_.size() == 2 && !writing_ && !building_top_ && (list_ == kStarts || list_ == kFolders)) {
      element(Json(object ? Json::object() : Json::array()), object ? "object" : "array");
    }
    if (writing_) {
      if (levels_.size() > 1) before_value();
      writer_->write_character(object ? '{' : '[');
    } else if (building_top_ && levels_.size() > 1) {
      building_.emplace_back(Building{object ? Json::object() : Json::array(), {}});
    }
    levels_.push_back(Level{object, true, {}});
    return true;
  }

  bool close() {
    const bool object = levels_.back().object;
    levels_.pop_back();
    if (writing_) {
      writer_->write_character(object ? '}' : ']');
      if (levels_.size() == 1) writing_ = false;
    } else if (building_top_) {
      if (levels_.size() == 1) {
        building_top_ = false;
      } else {
        Json v = std::move(building_.back().value);
        building_.pop_back();
        put(std::move(v));
      }
    } else if (levels_.size() == 1) {
      list_ = kOther;
    }
    return true;
  }

  // A value into the tree being built (or, at its top, into `history`).
  void put(Json v) {
    if (building_.empty()) {
      history_->push_back(std::move(v));
      return;
    }
    Building& b = building_.back();
    if (b.value.is_object()) {
      b.value[b.key] = std::move(v);
    } else {
      b.value.push_back(std::move(v));
    }
  }

  void before_value() {
    Level& level = levels_.back();
    if (level.object) return;  // its key wrote the comma
    if (!level.first) writer_->write_character(',');
    level.first = false;
  }

  bool fail_with(std::string why) {
    error_ = std::move(why);
    return false;
  }

  OpenedChat& out_;
  std::shared_ptr<PieceWriter> writer_;
  nlohmann::detail::serializer<Json> text_;
  std::vector<Level> levels_;
  Root root_ = Root::none;
  std::string root_kind_;
  Field field_ = kOther;
  int top_values_ = 0;
  bool writing_ = false;        // inside `messages`
  bool building_top_ = false;   // inside `history`
  std::vector<Building> building_;
  std::optional<Json> history_;
  Field list_ = kOther;         // inside `turn_starts` or `folders`
  std::array<bool, kFields> seen_{};
  std::array<std::optional<std::string>, kFields> faults_{};
  std::string error_;
};

}  // namespace

Result<OpenedChat> open_saved_chat(const std::filesystem::path& folder, std::string_view id) {
  auto path = chat_file_path(folder, id);
  if (!path) return fail(path.error());
  {
    FileSource plain(*path);
    if (!plain.opened()) return fail(std::string(msg::kChatNotFound));
    OpenedChat chat;
    if (read_plain_chat(plain, chat)) return chat;
  }
  // Anything unusual: the careful reader finds the same fields or the fault.
  FileBuffer file(*path);
  if (!file.opened()) return fail(std::string(msg::kChatNotFound));
  OpenedChat chat;
  OpenReader reader(chat);
  bool parsed = false;
  std::string thrown;
  {
    std::istream in(&file);
    try {
      // strict: nothing but white space may follow the value.
      parsed = Json::sax_parse(in, &reader, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& ex) {
      thrown = json_thrown_reason(ex.what());
    }
  }
  if (file.failed()) return fail(std::string(msg::kChatNotFound));
  if (!parsed) {
    // Bytes that are no UTF-8 make the file unreadable as text, whatever else is wrong with it.
    if (!file_is_utf8(*path)) return fail(std::string(msg::kChatNotFound));
    const std::string why = !thrown.empty() ? thrown : reader.error().empty() ? std::string("geçersiz JSON") : reader.error();
    return fail(fmt::format(fmt::runtime(msg::kChatUnreadable), why));
  }
  if (auto fault = reader.fault()) return fail(fmt::format(fmt::runtime(msg::kChatUnreadable), *fault));
  reader.take_history();
  return chat;
}

}  // namespace zelvo::chats
