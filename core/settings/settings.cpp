/*
 * Keeps the settings record as JSON on disk: it turns the record into text, reads it back with
 * type and duplicate checks, and replaces the file as a whole. File text goes through
 * parse_settings_text and an already parsed value through walk, and both feed the same
 * SettingsReader, so field rules exist once. update_settings and try_update_settings hold one
 * mutex across load, change and save, so threads using them do not lose each other's changes.
 * load_settings answers default settings on failure, which is why a save first lets
 * keep_unreadable_file put aside content that does not parse.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/folders.h"
#include "base/fs.h"
#include "base/text.h"
#include "diag/log.h"

namespace zelvo::settings {

namespace fs = std::filesystem;

namespace {

// Indexed by the numeric value of Provider in both directions, so order and count must follow the
// enum. The strings are also what settings.json holds: after renaming one, files that contain the
// old name no longer parse.
constexpr std::array<std::string_view, 9> provider_ids = {
    "anthropic", "open_ai", "gemini", "local", "claude_code", "cursor", "gemini_cli", "antigravity", "open_code"};
// Tied to the order of Effort and to saved files in the same way as provider_ids.
constexpr std::array<std::string_view, 5> effort_ids = {"low", "medium", "high", "xhigh", "max"};

template <class Names>
std::string unknown_variant(std::string_view name, const Names& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) list += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return fmt::format("unknown variant `{}`, expected one of {}", name, list);
}

// ---- Reading --------------------------------------------------------------
//
// One streaming reader serves both the file (fed by the JSON parser) and an
// already parsed value (fed by walking it): the record is filled as the events
// arrive, with no document built in between. Loading runs on almost every
// command, so it must stay cheap.

enum class SettingsKey {
  // Same order as settings_keys, because find_key casts an array index to this enum. The last
  // entry has no string and stands for a key that is not in the array.
  provider, model, effort, local_url, download_dir, templates_dir, template_folders, verified_provider,
  firm_asked, copies_cleaned, petition_prefix, output_dir, save_next_to_source, signature, lawyers_here,
  notifications, unknown
};
constexpr std::array<std::string_view, 16> settings_keys = {
    "provider",   "model",          "effort",       "local_url",           "download_dir", "templates_dir",
    "template_folders", "verified_provider", "firm_asked", "copies_cleaned", "petition_prefix", "output_dir",
    "save_next_to_source", "signature", "lawyers_here", "notifications"};

enum class NoteKey {
  // Paired by position with note_keys; a new entry needs the same place in both, before the last
  // one.
  enabled, always, sound, show_title, completed, failed, problem, stalled, denied, downloads, warn_minutes,
  stop_minutes, stop_on_problem, unknown
};
constexpr std::array<std::string_view, 13> note_keys = {
    "enabled", "always", "sound",     "show_title",   "completed",    "failed",         "problem",
    "stalled", "denied", "downloads", "warn_minutes", "stop_minutes", "stop_on_problem"};

template <class Key, std::size_t N>
Key find_key(const std::array<std::string_view, N>& keys, std::string_view name) {
  // The comparison is exact, so a key in another letter case counts as unknown and its value is
  // skipped instead of refused.
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == name) return static_cast<Key>(i);
  return Key::unknown;
}

// One scalar event of the parser.
struct Scalar {
  // Tells which one of the fields below is meaningful; the others keep their zero values.
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string } kind;
  bool b = false;
  // Holds negative numbers only, since number_integer passes the rest on as unsigned.
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  // Borrowed from whoever raised the event and used only during it. Handlers that store the text
  // move out of it.
  std::string* s = nullptr;
};

// Describes the offending value for type_error, with its content, for example: integer -5.
std::string shown(const Scalar& v) {
  switch (v.kind) {
    case Scalar::Kind::null: return "null";
    case Scalar::Kind::boolean: return fmt::format("boolean {}", v.b);
    case Scalar::Kind::integer: return fmt::format("integer {}", v.i);
    case Scalar::Kind::unsigned_integer: return fmt::format("integer {}", v.u);
    case Scalar::Kind::floating: return fmt::format("floating point {}", v.f);
    case Scalar::Kind::string: return fmt::format("string \"{}\"", *v.s);
  }
  return "value";
}

// Keeps one State per open container on a stack and judges each event by the top one. Known keys
// are strict about the type of their value; unknown keys are accepted and their whole value is
// skipped. An event that returns false stops the reading, with the reason in error_. A reader
// serves one outermost value and refuses a second, so each read needs a new reader.
class SettingsReader {
 public:
  using binary_t = Json::binary_t;

  // Chooses what the outermost object is: the full record, or a notifications object on its own.
  enum class Target { settings, notifications };
  explicit SettingsReader(Target target) : target_(target) {}

  // The parser's events.
  bool null() { return scalar({Scalar::Kind::null}); }
  bool boolean(bool v) { return scalar({Scalar::Kind::boolean, v}); }
  bool number_integer(std::int64_t v) {
    // A parsed value can hold a positive number as signed, while the parser reports it as
    // unsigned. Folding both into one kind lets notes_scalar accept 5 from either source.
    if (v >= 0) return number_unsigned(static_cast<std::uint64_t>(v));
    return scalar({Scalar::Kind::integer, false, v});
  }
  bool number_unsigned(std::uint64_t v) { return scalar({Scalar::Kind::unsigned_integer, false, 0, v}); }
  bool number_float(double v, const std::string&) { return scalar({Scalar::Kind::floating, false, 0, 0, v}); }
  bool string(std::string& v) { return scalar({Scalar::Kind::string, false, 0, 0, 0, &v}); }
  // JSON text cannot produce this event; walk raises it for value types that JSON does not have.
  bool binary(binary_t&) { return fail_with("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k);
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // A reason recorded earlier is kept, as in fail_with.
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }
  // Becomes true when the outermost object has closed.
  bool finished() const { return finished_; }
  // Not const, so that the caller can move the record out once reading has succeeded.
  Settings& settings() { return settings_; }
  Notifications& notifications() { return *notes_; }

 private:
  // The frame folders is the array and folder is one entry in it; skip covers everything below an
  // unknown key.
  enum class Frame { settings, notifications, folders, folder, lawyers, skip };
  struct State {
    Frame frame;
    int key = -1;            // the key whose value comes next (object frames)
    std::uint32_t seen = 0;  // known keys met so far (object frames)
    int depth = 0;           // nesting inside a skipped value
  };

  bool fail_with(std::string why) {
    // The first reason stays. The false returned here travels up through the event and ends the
    // parse or the walk.
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  bool type_error(const Scalar& v, std::string_view expected) {
    return fail_with(invalid_type(shown(v), expected));
  }
  bool container_error(bool object, std::string_view expected) {
    return fail_with(invalid_type(object ? "map" : "sequence", expected));
  }
  bool mark_seen(State& st, int key, std::string_view name) {
    // One bit per key index: effort has index 2 and so bit 4. The 32 bits limit an object to 32
    // known keys. Unknown keys are not marked, so repeating one is no error.
    const std::uint32_t bit = 1u << key;
    if (st.seen & bit) return fail_with(fmt::format("duplicate field `{}`", name));
    st.seen |= bit;
    return true;
  }

  bool scalar(const Scalar& v);
  bool settings_scalar(SettingsKey key, const Scalar& v);
  bool notes_scalar(NoteKey key, const Scalar& v);
  bool open(bool object);
  bool close();

  bool opt_text(std::optional<std::string>& slot, const Scalar& v) {
    // An explicit null clears the slot, while a missing key leaves its default.
    if (v.kind == Scalar::Kind::null) {
      slot.reset();
      return true;
    }
    if (v.kind != Scalar::Kind::string) return type_error(v, "a string");
    slot = std::move(*v.s);
    return true;
  }
  bool flag(bool& slot, const Scalar& v) {
    // Null is refused here, unlike in opt_text: a flag may be missing but has no empty state.
    if (v.kind != Scalar::Kind::boolean) return type_error(v, "a boolean");
    slot = v.b;
    return true;
  }

  Target target_;
  Settings settings_;
  // Points into this same object, so a reader must be used where it was built: a copy would still
  // point at the record of its source. target_ has to stay declared above, because members are
  // initialised in that order and this line reads it.
  Notifications* notes_ = target_ == Target::settings ? &settings_.notifications : &lone_notes_;
  Notifications lone_notes_;
  // The folder entry being filled; close moves it into the list once both of its fields have been
  // seen.
  TemplateFolder folder_;
  std::vector<State> stack_;
  bool finished_ = false;
  std::string error_;
};

// Records in the top frame which field the next value belongs to. Unknown keys are recorded too,
// which is how scalar and open know to skip what follows.
bool SettingsReader::key(std::string& k) {
  if (stack_.empty()) return fail_with("unexpected key");
  State& st = stack_.back();
  switch (st.frame) {
    case Frame::settings: {
      const auto key = find_key<SettingsKey>(settings_keys, k);
      st.key = static_cast<int>(key);
      if (key != SettingsKey::unknown) return mark_seen(st, st.key, k);
      return true;
    }
    case Frame::notifications: {
      const auto key = find_key<NoteKey>(note_keys, k);
      st.key = static_cast<int>(key);
      if (key != NoteKey::unknown) return mark_seen(st, st.key, k);
      return true;
    }
    case Frame::folder: {
      // 0 and 1 are the two required fields and 2 is anything else. close relies on these numbers
      // when it tests bits 1 and 2 of seen.
      st.key = k == "name" ? 0 : k == "path" ? 1 : 2;
      if (st.key < 2) return mark_seen(st, st.key, k);
      return true;
    }
    // Keys inside a skipped value are neither looked up nor checked for duplicates.
    case Frame::skip: return true;
    case Frame::folders:
    case Frame::lawyers: break;
  }
  return fail_with("unexpected key");
}

// Routes a value by the enclosing container. With no container open the value is the outermost
// one, and a record must be an object, so a text holding just 5 is refused.
bool SettingsReader::scalar(const Scalar& v) {
  if (stack_.empty()) {
    if (finished_) return fail_with("trailing value");
    return type_error(v, target_ == Target::settings ? "a Settings object" : "a Notifications object");
  }
  State& st = stack_.back();
  switch (st.frame) {
    case Frame::skip: return true;
    case Frame::settings: return settings_scalar(static_cast<SettingsKey>(st.key), v);
    case Frame::notifications: return notes_scalar(static_cast<NoteKey>(st.key), v);
    case Frame::folders: return type_error(v, "a TemplateFolder object");
    case Frame::folder:
      // The value of an unknown key may have any type.
      if (st.key == 2) return true;
      if (v.kind != Scalar::Kind::string) return type_error(v, "a string");
      (st.key == 0 ? folder_.name : folder_.path) = std::move(*v.s);
      return true;
    case Frame::lawyers:
      if (v.kind != Scalar::Kind::string) return type_error(v, "a string");
      // The list exists already: open creates it before it pushes this frame.
      settings_.lawyers_here->push_back(std::move(*v.s));
      return true;
  }
  return false;
}

bool SettingsReader::settings_scalar(SettingsKey key, const Scalar& v) {
  Settings& s = settings_;
  switch (key) {
    case SettingsKey::provider:
    case SettingsKey::verified_provider: {
      // Only verified_provider may be null; the record's provider must have a value, so null falls
      // through to the type error.
      if (key == SettingsKey::verified_provider && v.kind == Scalar::Kind::null) {
        s.verified_provider.reset();
        return true;
      }
      if (v.kind != Scalar::Kind::string) return type_error(v, "a provider name");
      auto p = provider_from_json(*v.s);
      // An unknown name fails the whole record instead of leaving the default. load_settings then
      // answers defaults, and the next save keeps a copy of the file.
      if (!p) return fail_with(p.error());
      (key == SettingsKey::provider ? s.provider : s.verified_provider.emplace()) = *p;
      return true;
    }
    case SettingsKey::effort: {
      if (v.kind == Scalar::Kind::null) {
        s.effort.reset();
        return true;
      }
      if (v.kind != Scalar::Kind::string) return type_error(v, "an effort name");
      auto e = effort_from_json(*v.s);
      if (!e) return fail_with(e.error());
      s.effort = *e;
      return true;
    }
    case SettingsKey::model: return opt_text(s.model, v);
    case SettingsKey::local_url: return opt_text(s.local_url, v);
    case SettingsKey::download_dir: return opt_text(s.download_dir, v);
    case SettingsKey::templates_dir: return opt_text(s.templates_dir, v);
    case SettingsKey::petition_prefix: return opt_text(s.petition_prefix, v);
    case SettingsKey::output_dir: return opt_text(s.output_dir, v);
    case SettingsKey::signature: return opt_text(s.signature, v);
    case SettingsKey::firm_asked: return flag(s.firm_asked, v);
    case SettingsKey::copies_cleaned: return flag(s.copies_cleaned, v);
    case SettingsKey::save_next_to_source: return flag(s.save_next_to_source, v);
    case SettingsKey::lawyers_here:
      // Null means no list, which differs from an empty array: that one arrives through open and
      // leaves a list with no names.
      if (v.kind == Scalar::Kind::null) {
        s.lawyers_here.reset();
        return true;
      }
      return type_error(v, "a sequence of strings");
    // The two container fields have no scalar form, not even null.
    case SettingsKey::template_folders: return type_error(v, "a sequence of TemplateFolder objects");
    case SettingsKey::notifications: return type_error(v, "a Notifications object");
    case SettingsKey::unknown: return true;
  }
  return false;
}

bool SettingsReader::notes_scalar(NoteKey key, const Scalar& v) {
  Notifications& n = *notes_;
  switch (key) {
    case NoteKey::warn_minutes:
      // Takes 30 but refuses -5 and 30.0, which arrive as other kinds, and null.
      if (v.kind != Scalar::Kind::unsigned_integer) return type_error(v, "a non-negative whole number");
      n.warn_minutes = v.u;
      return true;
    case NoteKey::stop_minutes:
      // Null removes the limit value, whereas warn_minutes must be a number.
      if (v.kind == Scalar::Kind::null) {
        n.stop_minutes.reset();
        return true;
      }
      if (v.kind != Scalar::Kind::unsigned_integer) return type_error(v, "a non-negative whole number");
      n.stop_minutes = v.u;
      return true;
    case NoteKey::enabled: return flag(n.enabled, v);
    case NoteKey::always: return flag(n.always, v);
    case NoteKey::sound: return flag(n.sound, v);
    case NoteKey::show_title: return flag(n.show_title, v);
    case NoteKey::completed: return flag(n.completed, v);
    case NoteKey::failed: return flag(n.failed, v);
    case NoteKey::problem: return flag(n.problem, v);
    case NoteKey::stalled: return flag(n.stalled, v);
    case NoteKey::denied: return flag(n.denied, v);
    case NoteKey::downloads: return flag(n.downloads, v);
    case NoteKey::stop_on_problem: return flag(n.stop_on_problem, v);
    case NoteKey::unknown: return true;
  }
  return false;
}

// Checks that an object or array may stand here and pushes the frame that will judge its contents.
bool SettingsReader::open(bool object) {
  if (stack_.empty()) {
    if (finished_) return fail_with("trailing value");
    if (!object) return container_error(false, target_ == Target::settings ? "a Settings object" : "a Notifications object");
    stack_.push_back({target_ == Target::settings ? Frame::settings : Frame::notifications});
    return true;
  }
  // Pushing to the stack can move its storage and leave this reference dangling, so each branch
  // below returns right after its push.
  State& st = stack_.back();
  switch (st.frame) {
    case Frame::skip:
      ++st.depth;
      return true;
    case Frame::settings:
      switch (static_cast<SettingsKey>(st.key)) {
        // Depth starts at 1 for the container just opened. For an unknown key with the value [[1],
        // {}] it goes 1, 2, 1, 2, 1, 0, and at 0 close removes the frame.
        case SettingsKey::unknown: stack_.push_back({Frame::skip, -1, 0, 1}); return true;
        case SettingsKey::template_folders:
          if (object) return container_error(true, "a sequence of TemplateFolder objects");
          // The list read replaces the one in the default record instead of adding to it.
          settings_.template_folders.clear();
          stack_.push_back({Frame::folders});
          return true;
        case SettingsKey::lawyers_here:
          if (object) return container_error(true, "a sequence of strings");
          // Done before any name arrives, so an empty array still leaves a list.
          settings_.lawyers_here.emplace();
          stack_.push_back({Frame::lawyers});
          return true;
        case SettingsKey::notifications:
          if (!object) return container_error(false, "a Notifications object");
          // The nested object fills settings_.notifications, because notes_ points there whenever
          // this frame is reached from a settings object.
          stack_.push_back({Frame::notifications});
          return true;
        default: return container_error(object, "a scalar value");
      }
    case Frame::notifications:
      if (static_cast<NoteKey>(st.key) == NoteKey::unknown) {
        stack_.push_back({Frame::skip, -1, 0, 1});
        return true;
      }
      return container_error(object, "a scalar value");
    case Frame::folders:
      if (!object) return container_error(false, "a TemplateFolder object");
      // Starts each entry blank, so nothing of a previous one can remain in it.
      folder_ = {};
      stack_.push_back({Frame::folder});
      return true;
    case Frame::folder:
      if (st.key == 2) {
        stack_.push_back({Frame::skip, -1, 0, 1});
        return true;
      }
      return container_error(object, "a string");
    case Frame::lawyers: return container_error(object, "a string");
  }
  return false;
}

bool SettingsReader::close() {
  if (stack_.empty()) return fail_with("unbalanced value");
  State& st = stack_.back();
  if (st.frame == Frame::skip) {
    // The end of an inner container only lowers the depth; the frame goes with the outermost one
    // skipped.
    if (--st.depth == 0) stack_.pop_back();
    return true;
  }
  if (st.frame == Frame::folder) {
    // Required fields can be checked only now, as keys come in any order. Bit 1 is the name and
    // bit 2 the path. The other objects have no such check: their missing fields keep defaults.
    if (!(st.seen & 1u)) return fail_with("missing field `name`");
    if (!(st.seen & 2u)) return fail_with("missing field `path`");
    settings_.template_folders.push_back(std::move(folder_));
    folder_ = {};
  }
  stack_.pop_back();
  // An empty stack means that the outermost object has just closed.
  if (stack_.empty()) finished_ = true;
  return true;
}

// Feeds a parsed value to the reader as the parser would.
bool walk(const Json& v, SettingsReader& r) {
  switch (v.type()) {
    case Json::value_t::null: return r.null();
    case Json::value_t::boolean: return r.boolean(v.get<bool>());
    case Json::value_t::number_integer: return r.number_integer(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return r.number_unsigned(v.get<std::uint64_t>());
    // The second argument is the number's source text, which the reader ignores.
    case Json::value_t::number_float: return r.number_float(v.get<double>(), {});
    case Json::value_t::string: {
      // A copy, because the reader moves text out of the string it is given and the value here is
      // const.
      std::string s = v.get<std::string>();
      return r.string(s);
    }
    case Json::value_t::object: {
      if (!r.start_object(v.size())) return false;
      for (const auto& [k, item] : v.items()) {
        std::string key = k;
        if (!r.key(key) || !walk(item, r)) return false;
      }
      return r.end_object();
    }
    case Json::value_t::array: {
      if (!r.start_array(v.size())) return false;
      for (const auto& item : v)
        if (!walk(item, r)) return false;
      return r.end_array();
    }
    default: {
      // An empty value will do, since the reader refuses the event without looking at it.
      Json::binary_t b;
      return r.binary(b);
    }
  }
}

// Turns both ways of failing, an exception and a false from walk, into an error Result.
Result<void> run_reader(const Json& value, SettingsReader& reader) {
  bool ok = false;
  try {
    ok = walk(value, reader);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(reader.error().empty() ? std::string("invalid value") : reader.error());
  return {};
}

std::mutex& settings_lock() {
  // Built on first use, which the language makes thread-safe. It orders threads of this process,
  // not other processes.
  static std::mutex m;
  return m;
}

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Creates `copy`, which must not exist yet, holding `bytes` (fsynced).
// Answers 0 or the errno; EEXIST only when the name was taken.
int write_new_file(const fs::path& copy, std::string_view bytes, mode_t mode) {
  // O_EXCL makes the check for an existing name and the creation one step, so a file that appears
  // in between is not overwritten. The mode is still reduced by the umask.
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int err = 0;
  // A write may take only part of the bytes, so the loop goes on from done; an interrupted call is
  // simply tried again. With no bytes the body does not run.
  for (std::size_t done = 0; done < bytes.size() && !err;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) done += static_cast<std::size_t>(n);
    else if (errno != EINTR) err = errno;
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  // Closing can report a late write error, so it counts as well, but it does not replace an
  // earlier one.
  if (::close(fd) != 0 && !err) err = errno;
  // Past this point something failed, and the partial file is removed so that it cannot pass for a
  // full copy.
  if (!err) return 0;
  ::unlink(copy.c_str());
  // EEXIST would tell the caller that the name is taken and make it try another; a failure after
  // creation must not be read that way.
  return err == EEXIST ? EIO : err;
}

// Creates the first free "settings.unreadable-{unix seconds}[-n].json" beside
// `file` through `make` (0 or the errno; EEXIST: the name is taken). An
// earlier copy is never overwritten.
Result<fs::path> new_unreadable_copy(const fs::path& file, const std::function<int(const fs::path&)>& make) {
  // Read once, so all names tried share one stamp. With 500 they are settings.unreadable-500.json,
  // then settings.unreadable-500-2.json and so on.
  const long long now = unix_seconds();
  for (int n = 1; n <= 1000; ++n) {
    const fs::path copy = file.parent_path() / (n == 1 ? fmt::format("settings.unreadable-{}.json", now)
                                                       : fmt::format("settings.unreadable-{}-{}.json", now, n));
    const int err = make(copy);
    if (err == 0) return copy;
    // Only a taken name is worth another try; any other error ends the search.
    if (err != EEXIST) return fail(errno_text(err));
  }
  return fail("kopya için boş bir ad bulunamadı");
}

// Before a save replaces settings.json, a file that exists but does not read
// as a valid record (perhaps a newer version's value) is kept beside it, so
// that no save erases it. The file is read again here, right before it is
// replaced (under the settings lock for every writer that goes through
// update_settings), so the decision concerns the very bytes that the rename
// drops, whatever an earlier load saw; once a valid record is saved, later
// saves find nothing to keep.
Result<void> keep_unreadable_file(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};  // missing: nothing to lose
  if (!S_ISREG(st.st_mode)) return {};             // a folder or the like: the rename refuses to replace it
  if (st.st_size == 0) return {};                  // no bytes to lose
  auto bytes = read_file(file);
  std::string reason;
  if (bytes) {
    // The same parser as in load_settings, so what is kept here is what a load would have replaced
    // with defaults.
    auto parsed = parse_settings_text(*bytes);
    if (parsed) return {};
    reason = parsed.error();
  } else {
    reason = bytes.error();
  }
  auto kept = new_unreadable_copy(file, [&](const fs::path& copy) -> int {
    // The copy asks for the permission bits of the original, so it is not readable by more users
    // than the file was. The mask drops the file type and the special bits.
    if (bytes) return write_new_file(copy, *bytes, st.st_mode & 0777);
    // Not readable by this process: a second link keeps the same bytes unread.
    return ::link(file.c_str(), copy.c_str()) == 0 ? 0 : errno;
  });
  // This failure makes save_settings_file stop before it writes, so the old content stays where it
  // is.
  if (!kept) return fail(fmt::format("okunamayan ayar dosyasının kopyası alınamadı: {}", kept.error()));
  diag::write_log_line("settings", fmt::format("settings.json okunamadı ({}); üzerine yazılmadan önce eski içeriği {} "
                                               "adıyla saklandı.",
                                               reason, kept->filename().string()));
  return {};
}

}  // namespace

// Expects one of the listed enumerators, since the value is used directly as an index.
std::string_view provider_id(Provider provider) { return provider_ids[static_cast<std::size_t>(provider)]; }

std::string_view effort_id(Effort effort) { return effort_ids[static_cast<std::size_t>(effort)]; }

// The inverse of provider_id, with an exact match; the result is empty for an unknown name.
std::optional<Provider> provider_from_id(std::string_view id) {
  for (std::size_t i = 0; i < provider_ids.size(); ++i)
    if (provider_ids[i] == id) return static_cast<Provider>(i);
  return std::nullopt;
}

std::optional<Effort> effort_from_id(std::string_view id) {
  for (std::size_t i = 0; i < effort_ids.size(); ++i)
    if (effort_ids[i] == id) return static_cast<Effort>(i);
  return std::nullopt;
}

// The same lookup as provider_from_id, but a miss yields an error text that lists the accepted
// names.
Result<Provider> provider_from_json(std::string_view name) {
  if (auto p = provider_from_id(name)) return *p;
  return fail(unknown_variant(name, provider_ids));
}

Result<Effort> effort_from_json(std::string_view name) {
  if (auto e = effort_from_id(name)) return *e;
  return fail(unknown_variant(name, effort_ids));
}

// Each key written here must also stand in note_keys, otherwise the reader would skip it on the
// next load.
Json notifications_to_json(const Notifications& n) {
  Json j = Json::object();
  j["enabled"] = n.enabled;
  j["always"] = n.always;
  j["sound"] = n.sound;
  j["show_title"] = n.show_title;
  j["completed"] = n.completed;
  j["failed"] = n.failed;
  j["problem"] = n.problem;
  j["stalled"] = n.stalled;
  j["denied"] = n.denied;
  j["downloads"] = n.downloads;
  j["warn_minutes"] = n.warn_minutes;
  j["stop_minutes"] = n.stop_minutes ? Json(*n.stop_minutes) : Json(nullptr);
  j["stop_on_problem"] = n.stop_on_problem;
  return j;
}

// Writes the complete record, with keys that must match settings_keys. Keys that the reader
// skipped as unknown are not part of Settings and so are absent from the text.
Json settings_to_json(const Settings& s) {
  Json j = Json::object();
  j["provider"] = provider_id(s.provider);
  j["model"] = opt_json(s.model);
  j["effort"] = s.effort ? Json(effort_id(*s.effort)) : Json(nullptr);
  j["local_url"] = opt_json(s.local_url);
  j["download_dir"] = opt_json(s.download_dir);
  // Left out when unset, while the other optional fields are written as null; the reader treats
  // both as unset.
  if (s.templates_dir) j["templates_dir"] = *s.templates_dir;
  Json folders = Json::array();
  for (const auto& f : s.template_folders) {
    Json entry = Json::object();
    entry["name"] = f.name;
    entry["path"] = f.path;
    folders.push_back(std::move(entry));
  }
  j["template_folders"] = std::move(folders);
  j["verified_provider"] = s.verified_provider ? Json(provider_id(*s.verified_provider)) : Json(nullptr);
  j["firm_asked"] = s.firm_asked;
  j["copies_cleaned"] = s.copies_cleaned;
  j["petition_prefix"] = opt_json(s.petition_prefix);
  j["output_dir"] = opt_json(s.output_dir);
  j["save_next_to_source"] = s.save_next_to_source;
  j["signature"] = opt_json(s.signature);
  // Keeps no list (null) apart from an empty list, matching what the reader accepts.
  if (s.lawyers_here) {
    Json names = Json::array();
    for (const auto& n : *s.lawyers_here) names.push_back(n);
    j["lawyers_here"] = std::move(names);
  } else {
    j["lawyers_here"] = nullptr;
  }
  j["notifications"] = notifications_to_json(s.notifications);
  return j;
}

std::string settings_file_text(const Settings& settings) { return dump_json(settings_to_json(settings), 2); }

// Strict about form but lenient about gaps: an empty object gives the default record, while a
// wrong type, a duplicate known key or trailing text is an error.
Result<Settings> parse_settings_text(std::string_view text) {
  // This and the byte-order mark test stand before the parser, which would skip such a mark
  // silently.
  if (!is_valid_utf8(text)) return fail("invalid UTF-8");
  // Only space, tab, CR and LF may surround the value (no byte-order mark).
  if (text.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte-order mark");
  SettingsReader reader(SettingsReader::Target::settings);
  bool ok = false;
  try {
    // The last argument asks for strict parsing, so anything but whitespace after the value is an
    // error.
    ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(reader.error().empty() ? std::string("invalid JSON") : reader.error());
  if (!reader.finished()) return fail("incomplete value");
  // The reader is local and done, so its record is moved out instead of copied.
  return std::move(reader.settings());
}

// Needs no check of finished: walk succeeds only after the outermost object has closed.
Result<Settings> settings_from_json(const Json& value) {
  SettingsReader reader(SettingsReader::Target::settings);
  if (auto r = run_reader(value, reader); !r) return fail(r.error());
  return std::move(reader.settings());
}

Result<Notifications> notifications_from_json(const Json& value) {
  SettingsReader reader(SettingsReader::Target::notifications);
  if (auto r = run_reader(value, reader); !r) return fail(r.error());
  // With this target the reader fills its own separate notifications record, and a copy of that is
  // returned.
  return reader.notifications();
}

Result<fs::path> settings_path() {
  auto support = app_support_dir();
  if (!support) return fail("Uygulama veri klasörü bulunamadı.");
  return *support / "settings.json";
}

// Gives no hint of failure: a missing file, an unreadable one and an invalid one all yield
// defaults. Code that needs the reason must use parse_settings_text.
Settings load_settings() {
  auto path = settings_path();
  if (!path) return {};
  auto text = read_file(*path);
  if (!text) return {};
  auto settings = parse_settings_text(*text);
  if (!settings) return {};
  return std::move(*settings);
}

// Does not take the lock itself; the two update functions hold it around this call. A caller that
// loads, changes and saves on its own could overwrite a change made in between.
Result<void> save_settings_file(const Settings& settings) {
  auto path = settings_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(system_text(ec));
  // Must come before the write, which replaces the old content. If the copy cannot be made,
  // nothing is written.
  if (auto kept = keep_unreadable_file(*path); !kept) return fail(fmt::format("Ayarlar kaydedilemedi: {}", kept.error()));
  if (auto w = write_file_atomic(*path, settings_file_text(settings)); !w)
    return fail(fmt::format("Ayarlar kaydedilemedi: {}", w.error()));
  return {};
}

// Copies only the fields named below; the rest, such as template folders, signature and
// notifications, stay as stored. The result is true when the provider or the local address
// changed.
bool merge_saved_settings(Settings& stored, const Settings& given) {
  // Computed before the assignments, after which both sides would be equal.
  const bool rebuild = given.provider != stored.provider || given.local_url != stored.local_url;
  // The verification holds for one provider. If gemini was verified and local is now chosen, it is
  // cleared; a change of model alone keeps it.
  if (stored.verified_provider != given.provider) stored.verified_provider.reset();
  stored.provider = given.provider;
  stored.model = given.model;
  stored.effort = given.effort;
  stored.local_url = given.local_url;
  stored.download_dir = given.download_dir;
  // Once true it stays true, even if the given record says false.
  stored.firm_asked = stored.firm_asked || given.firm_asked;
  return rebuild;
}

// The change runs with the lock held, and the mutex is not recursive, so it must not call either
// update function. If it throws, the lock is released and nothing is saved.
Result<Settings> update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_lock());
  // Loaded afresh under the lock, so the change applies to what is on disk now and not to a
  // caller's older copy.
  Settings settings = load_settings();
  change(settings);
  if (auto saved = save_settings_file(settings); !saved) return fail(saved.error());
  return settings;
}

Result<Settings> try_update_settings(const std::function<Result<void>(Settings&)>& change) {
  std::lock_guard lock(settings_lock());
  Settings settings = load_settings();
  // A refused change returns before the save, so the file stays as it was and the altered record
  // is dropped.
  if (auto changed = change(settings); !changed) return fail(changed.error());
  if (auto saved = save_settings_file(settings); !saved) return fail(saved.error());
  return settings;
}

}  // namespace zelvo::settings
