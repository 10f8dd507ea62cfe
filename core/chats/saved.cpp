#include "chats/saved.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <unordered_set>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/folders.h"
#include "base/fs.h"
#include "base/text.h"
#include "chats/head_index.h"

namespace zelvo::chats {

namespace {

std::string error_of(std::string_view pattern, std::string_view cause) {
  return fmt::format(fmt::runtime(pattern), cause);
}

// ---- the strict record reader ----------------------------------------------

constexpr std::string_view kKeys[] = {"id",       "title",   "provider",      "model",       "created_at", "updated_at",
                                      "messages", "history", "agent_session", "turn_starts", "folders"};
constexpr std::size_t kRequiredInArray = 7;  // through `messages`

std::string type_fault(const Json& value, std::string_view expected, std::string_view key) {
  return invalid_type(json_kind(value), fmt::format("{} for `{}`", expected, key));
}

Result<std::string> need_text(const Json& v, std::string_view key) {
  if (!v.is_string()) return fail(type_fault(v, "a string", key));
  return v.get<std::string>();
}

Result<std::optional<std::string>> opt_text(const Json* v, std::string_view key) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto t = need_text(*v, key);
  if (!t) return fail(t.error());
  return std::optional<std::string>(std::move(*t));
}

Result<std::uint64_t> need_unsigned(const Json& v, std::string_view key) {
  if (!is_whole_unsigned(v)) return fail(type_fault(v, "a non-negative whole number", key));
  return v.get<std::uint64_t>();
}

Result<std::vector<Json>> json_list(const Json* v, std::string_view key, bool required) {
  if (!v) {
    if (required) return fail(fmt::format("missing field `{}`", key));
    return std::vector<Json>{};
  }
  if (!v->is_array()) return fail(type_fault(*v, "a sequence", key));
  std::vector<Json> out;
  out.reserve(v->size());
  for (const auto& e : *v) out.push_back(e);
  return out;
}

// The record from its values, looked up by key (nullptr: absent).
template <class Get>
Result<SavedChat> decode(Get get) {
  SavedChat c;
  auto required = [&](std::string_view key) -> Result<const Json*> {
    const Json* v = get(key);
    if (!v) return fail(fmt::format("missing field `{}`", key));
    return v;
  };
  auto id = required("id");
  if (!id) return fail(id.error());
  auto title = required("title");
  if (!title) return fail(title.error());
  auto provider = required("provider");
  if (!provider) return fail(provider.error());
  auto created = required("created_at");
  if (!created) return fail(created.error());
  auto updated = required("updated_at");
  if (!updated) return fail(updated.error());

  auto id_text = need_text(**id, "id");
  if (!id_text) return fail(id_text.error());
  c.id = std::move(*id_text);
  auto title_text = need_text(**title, "title");
  if (!title_text) return fail(title_text.error());
  c.title = std::move(*title_text);
  auto provider_text = need_text(**provider, "provider");
  if (!provider_text) return fail(provider_text.error());
  c.provider = std::move(*provider_text);
  auto model = opt_text(get("model"), "model");
  if (!model) return fail(model.error());
  c.model = std::move(*model);
  auto created_at = need_unsigned(**created, "created_at");
  if (!created_at) return fail(created_at.error());
  c.created_at = *created_at;
  auto updated_at = need_unsigned(**updated, "updated_at");
  if (!updated_at) return fail(updated_at.error());
  c.updated_at = *updated_at;
  auto messages = json_list(get("messages"), "messages", true);
  if (!messages) return fail(messages.error());
  c.messages = std::move(*messages);
  auto history = json_list(get("history"), "history", false);
  if (!history) return fail(history.error());
  c.history = std::move(*history);
  auto agent = opt_text(get("agent_session"), "agent_session");
  if (!agent) return fail(agent.error());
  c.agent_session = std::move(*agent);
  auto starts = json_list(get("turn_starts"), "turn_starts", false);
  if (!starts) return fail(starts.error());
  for (const auto& s : *starts) {
    auto n = need_unsigned(s, "turn_starts");
    if (!n) return fail(n.error());
    c.turn_starts.push_back(*n);
  }
  auto folders = json_list(get("folders"), "folders", false);
  if (!folders) return fail(folders.error());
  for (const auto& f : *folders) {
    auto t = need_text(f, "folders");
    if (!t) return fail(t.error());
    c.folders.push_back(std::move(*t));
  }
  return c;
}

// ---- the head reader ----------------------------------------------------------

enum class Field { none, id, title, provider, created_at, updated_at, messages, other };

Field field_of_key(std::string_view key) {
  if (key == "id") return Field::id;
  if (key == "title") return Field::title;
  if (key == "provider") return Field::provider;
  if (key == "created_at") return Field::created_at;
  if (key == "updated_at") return Field::updated_at;
  if (key == "messages") return Field::messages;
  return Field::other;
}

Field field_of_index(std::size_t i) {
  switch (i) {
    case 0: return Field::id;
    case 1: return Field::title;
    case 2: return Field::provider;
    case 4: return Field::created_at;
    case 5: return Field::updated_at;
    case 6: return Field::messages;
    default: return i < std::size(kKeys) ? Field::other : Field::none;
  }
}

// Reads the six head fields as the parser goes, building nothing else: the
// entries of `messages` are counted, every other value is skipped. Repeated
// keys are faults at every level, as for the full reader.
class HeadReader final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return scalar(Kind::other); }
  bool boolean(bool) override { return scalar(Kind::other); }
  bool number_integer(number_integer_t) override { return scalar(Kind::other); }
  bool number_unsigned(number_unsigned_t v) override {
    number_ = v;
    return scalar(Kind::whole);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::other); }
  bool string(string_t& v) override {
    text_ = &v;
    return scalar(Kind::text);
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (!open(Kind::container)) return false;
    if (keys_.size() < depth_) keys_.resize(depth_);
    keys_[depth_ - 1].clear();
    object_.push_back(true);
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_[depth_ - 1].insert(k).second) return false;
    if (depth_ == 1) field_ = field_of_key(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    const bool messages = depth_ == 1 && current_field() == Field::messages;
    if (!open(messages ? Kind::messages : Kind::container)) return false;
    object_.push_back(false);
    if (messages) in_messages_ = true;
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::optional<Head> take() {
    if (!(seen_id_ && seen_title_ && seen_provider_ && seen_created_ && seen_updated_ && seen_messages_)) {
      return std::nullopt;
    }
    return std::move(head_);
  }

 private:
  enum class Kind { text, whole, container, messages, other };

  // The field the next value at depth 1 fills (consumes the array position).
  Field current_field() {
    if (object_.empty()) return Field::none;
    if (object_.front()) return field_;
    return field_of_index(index_);
  }

  bool value_at_top(Kind kind) {
    const Field f = current_field();
    if (!object_.front()) ++index_;
    switch (f) {
      case Field::none: return false;
      case Field::other: return true;
      case Field::id:
        seen_id_ = kind == Kind::text;
        if (seen_id_) head_.id = std::move(*text_);
        return seen_id_;
      case Field::title:
        seen_title_ = kind == Kind::text;
        if (seen_title_) head_.title = std::move(*text_);
        return seen_title_;
      case Field::provider:
        seen_provider_ = kind == Kind::text;
        if (seen_provider_) head_.provider = std::move(*text_);
        return seen_provider_;
      case Field::created_at:
        seen_created_ = kind == Kind::whole;
        head_.created_at = number_;
        return seen_created_;
      case Field::updated_at:
        seen_updated_ = kind == Kind::whole;
        head_.updated_at = number_;
        return seen_updated_;
      case Field::messages:
        seen_messages_ = kind == Kind::messages;
        return seen_messages_;
    }
    return false;
  }

  bool scalar(Kind kind) {
    if (depth_ == 0) return false;  // the file is one object (or its array form)
    if (depth_ == 1) return value_at_top(kind);
    if (depth_ == 2 && in_messages_) ++head_.message_count;
    return true;
  }

  bool open(Kind kind) {
    if (depth_ >= max_json_depth) return false;
    if (depth_ == 1 && !value_at_top(kind)) return false;
    if (depth_ == 2 && in_messages_) ++head_.message_count;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    object_.pop_back();
    if (depth_ == 1) in_messages_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  std::vector<bool> object_;  // per open level: an object (true) or an array
  std::vector<std::unordered_set<std::string>> keys_;
  Field field_ = Field::none;
  std::size_t index_ = 0;
  bool in_messages_ = false;
  string_t* text_ = nullptr;
  std::uint64_t number_ = 0;
  Head head_;
  bool seen_id_ = false, seen_title_ = false, seen_provider_ = false;
  bool seen_created_ = false, seen_updated_ = false, seen_messages_ = false;
};

// Splits at every run of Unicode white space and joins the pieces with one space.
std::string fold_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = decode_utf8(text, pos);
    if (is_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

// Writes the temporary file, flushes it to disk and renames it over the chat
// file; the error is the system's text.
Result<void> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                          std::string_view data) {
  // A leftover temporary (or a link planted at its name) is removed, never written
  // through; a second writer of the same chat fails here instead of mixing bytes.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  auto written = write_all(fd, data);
  if (written && ::fsync(fd) != 0) written = fail(errno_text(errno));
  if (::close(fd) != 0 && written) written = fail(errno_text(errno));
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(errno_text(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::mutex& chat_file_lock() {
  static std::mutex lock;
  return lock;
}

Result<std::filesystem::path> chats_folder() {
  auto support = app_support_dir();
  if (!support) return fail(std::string(msg::kNoSupportFolder));
  return *support / "chats";
}

bool is_valid_chat_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxChatIdChars) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

Result<std::filesystem::path> chat_file_path(const std::filesystem::path& folder, std::string_view id) {
  if (!is_valid_chat_id(id)) return fail(std::string(msg::kInvalidChat));
  return folder / (std::string(id) + ".json");
}

std::filesystem::path chat_temp_path(const std::filesystem::path& folder, std::string_view id) {
  return folder / (std::string(id) + ".json.tmp");
}

std::size_t remove_chat_temps(const std::filesystem::path& folder) noexcept {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    constexpr std::string_view suffix = ".json.tmp";
    if (!name.ends_with(suffix) || !is_valid_chat_id(std::string_view(name).substr(0, name.size() - suffix.size())))
      continue;
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::uint64_t now_millis() {
  using namespace std::chrono;
  const auto since = clock().now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<seconds>(since).count()) * 1000 +
         static_cast<std::uint64_t>((duration_cast<nanoseconds>(since) % seconds(1)).count()) / 1'000'000;
}

std::string format_chat_id(std::uint64_t millis, std::uint32_t random_bits) {
  return fmt::format("{}-{:06x}", millis, random_bits & 0xFFFFFFu);
}

std::string new_chat_id() {
  static std::mutex m;
  static std::mt19937 generator{std::random_device{}()};
  std::uint32_t bits = 0;
  {
    std::lock_guard l(m);
    bits = static_cast<std::uint32_t>(generator());
  }
  return format_chat_id(now_millis(), bits);
}

Result<SavedChat> parse_saved_chat(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return fail(value.error());
  const Json& v = *value;
  if (v.is_object()) {
    return decode([&](std::string_view key) -> const Json* {
      auto it = v.find(key);
      return it == v.end() ? nullptr : &*it;
    });
  }
  if (v.is_array()) {
    if (v.size() < kRequiredInArray || v.size() > std::size(kKeys)) {
      return fail(fmt::format("invalid length {}, expected an array of {} to {} elements", v.size(), kRequiredInArray,
                              std::size(kKeys)));
    }
    return decode([&](std::string_view key) -> const Json* {
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (kKeys[i] == key) return &v[i];
      }
      return nullptr;
    });
  }
  return fail(invalid_type(json_kind(v), "struct SavedChat"));
}

std::string saved_chat_text(const SavedChat& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["title"] = c.title;
  j["provider"] = c.provider;
  j["model"] = c.model ? Json(*c.model) : Json(nullptr);
  j["created_at"] = c.created_at;
  j["updated_at"] = c.updated_at;
  j["messages"] = Json::array();
  for (const auto& m : c.messages) j["messages"].push_back(m);
  j["history"] = Json::array();
  for (const auto& h : c.history) j["history"].push_back(h);
  j["agent_session"] = c.agent_session ? Json(*c.agent_session) : Json(nullptr);
  j["turn_starts"] = c.turn_starts;
  j["folders"] = c.folders;
  return dump_json(j);
}

Result<SavedChat> read_saved_chat(const std::filesystem::path& folder, std::string_view id) {
  auto path = chat_file_path(folder, id);
  if (!path) return fail(path.error());
  auto bytes = read_file(*path);
  if (!bytes || !is_valid_utf8(*bytes)) return fail(std::string(msg::kChatNotFound));
  auto chat = parse_saved_chat(*bytes);
  if (!chat) return fail(error_of(msg::kChatUnreadable, chat.error()));
  return chat;
}

Result<void> write_saved_chat(const std::filesystem::path& folder, const SavedChat& chat) {
  auto path = chat_file_path(folder, chat.id);
  if (!path) return fail(path.error());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(error_of(msg::kChatsFolderOpen, system_text(ec)));
  const std::string text = saved_chat_text(chat);
  if (auto replaced = replace_file(chat_temp_path(folder, chat.id), *path, text); !replaced) {
    return fail(error_of(msg::kChatWrite, replaced.error()));
  }
  return {};
}

std::optional<Head> parse_chat_head(std::string_view bytes) {
  HeadReader reader;
  try {
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json, true)) {
      return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;
  }
  return reader.take();
}

std::optional<Head> read_chat_head(const std::filesystem::directory_entry& entry) {
  const auto& path = entry.path();
  if (path.extension() != ".json") return std::nullopt;
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return parse_chat_head(*bytes);
}

SavedChatList::SavedChatList(const std::filesystem::path& folder) {
  std::error_code ec;
  it_ = std::filesystem::directory_iterator(folder, ec);
  if (ec) it_ = {};
}

std::optional<Head> SavedChatList::next() {
  while (it_ != std::filesystem::directory_iterator()) {
    std::optional<Head> head = read_chat_head(*it_);
    std::error_code ec;
    it_.increment(ec);
    if (ec) it_ = {};
    if (head) return head;
  }
  return std::nullopt;
}

SavedChatList list_saved_chats(const std::filesystem::path& folder) { return SavedChatList(folder); }

std::vector<Head> chat_list_scan(const std::filesystem::path& folder) {
  std::vector<Head> heads;
  auto list = list_saved_chats(folder);
  while (auto head = list.next()) heads.push_back(std::move(*head));
  std::stable_sort(heads.begin(), heads.end(),
                   [](const Head& a, const Head& b) { return a.updated_at > b.updated_at; });
  return heads;
}

Json head_json(const Head& h) {
  Json j = Json::object();
  j["id"] = h.id;
  j["title"] = h.title;
  j["provider"] = h.provider;
  j["created_at"] = h.created_at;
  j["updated_at"] = h.updated_at;
  j["message_count"] = h.message_count;
  return j;
}

std::string chat_title(const std::vector<Json>& messages) {
  for (const Json& entry : messages) {
    if (!entry.is_object()) continue;
    auto role = entry.find("role");
    if (role == entry.end() || !role->is_string() || role->get_ref<const std::string&>() != "user") continue;
    auto text = entry.find("text");
    if (text == entry.end() || !text->is_string()) return std::string(kNewChatTitle);
    const std::string folded = fold_white_space(text->get_ref<const std::string&>());
    std::string title(cut_chars(folded, kTitleChars));
    if (title.size() < folded.size()) title += "…";
    return title;
  }
  return std::string(kNewChatTitle);
}

Result<std::string> save_chat(const std::filesystem::path& folder, const std::optional<std::string>& saved_id,
                              SavedChat draft, std::uint64_t now) {
  std::lock_guard lock(chat_file_lock());
  std::optional<SavedChat> old;
  if (saved_id) {
    if (auto read = read_saved_chat(folder, *saved_id)) old = std::move(*read);
  }
  if (old) {
    draft.id = std::move(old->id);
    draft.title = std::move(old->title);
    draft.created_at = old->created_at;
  } else {
    draft.id = new_chat_id();
    draft.title = chat_title(draft.messages);
    draft.created_at = now;
  }
  draft.updated_at = now;
  if (auto written = write_saved_chat(folder, draft); !written) return fail(written.error());
  return draft.id;
}

Result<void> rename_saved_chat(const std::filesystem::path& folder, std::string_view id, std::string_view title) {
  const std::string_view trimmed = trim(title);
  if (trimmed.empty()) return fail(std::string(msg::kEmptyTitle));
  std::lock_guard lock(chat_file_lock());
  auto chat = read_saved_chat(folder, id);
  if (!chat) return fail(chat.error());
  chat->title = std::string(cut_chars(trimmed, kRenamedTitleChars));
  if (auto written = write_saved_chat(folder, *chat); !written) return written;
  return {};
}

Result<void> remove_saved_chat(const std::filesystem::path& folder, std::string_view id) {
  auto path = chat_file_path(folder, id);
  if (!path) return fail(path.error());
  std::lock_guard lock(chat_file_lock());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(error_of(msg::kChatDelete, errno_text(errno)));
  forget_head_index_entry(folder, id);
  return {};
}

}  // namespace zelvo::chats
