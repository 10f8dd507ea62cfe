/*
 * Turns a page call into a run of the command body registered under its name. invoke_handler finds
 * the entry, then calls run_call directly, through OffMainLane or in a task of its own, as the
 * command's mode and the entry's runs value say. run_call reads the arguments with read_args,
 * hands them to the body and sends the outcome back through a OnceReply. Registration must come
 * first, since an unregistered name makes invoke_handler return false. The registry's mutex covers
 * lookups and changes only, so bodies, hooks and record readers run without it.
 */
#include "commands/dispatch.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/task.h"
#include "diag/log.h"
#include "settings/settings.h"

namespace zelvo::commands {

namespace {

// spec points into the static table or into Registry::test_specs, which both keep their elements
// in place. runs counts only for at_once commands.
struct Entry {
  const CommandSpec* spec;
  Body body;
  Runs runs = Runs::on_main;
};

// m guards all the members below. The test vectors hold unique_ptr so that growing them leaves the
// specs and names at the addresses entries point to.
struct Registry {
  std::mutex m;
  std::unordered_map<std::string, Entry> bodies;
  std::unordered_map<std::string, RecordReader> readers;
  std::unordered_map<std::string, DispatchHook> hooks;
  std::vector<std::unique_ptr<CommandSpec>> test_specs;
  std::vector<std::unique_ptr<std::string>> test_names;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Answers once, whatever the body does.
class OnceReply final : public Reply {
 public:
  explicit OnceReply(std::shared_ptr<Reply> inner) : inner_(std::move(inner)) {}
  void value(const Json& v) override {
    if (claim()) inner_->value(v);
  }
  void bytes(Bytes b) override {
    if (claim()) inner_->bytes(std::move(b));
  }
  void error(const Json& e) override {
    if (claim()) inner_->error(e);
  }
  void json_text(JsonText text) override {
    if (claim()) inner_->json_text(std::move(text));
  }

 private:
  // The exchange lets one caller through even when two threads answer together; later answers are
  // dropped. With no inner reply nothing is forwarded.
  bool claim() { return inner_ && !answered_.exchange(true); }
  std::shared_ptr<Reply> inner_;
  std::atomic<bool> answered_{false};
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string type_reason(const Json& found, std::string_view expected) { return wrong_type(found, expected); }

std::optional<std::string> check_string_array(const Json& v) {
  if (!v.is_array()) return type_reason(v, "a sequence of strings");
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_string()) return fmt::format("element {}: {}", i, type_reason(v[i], "a string"));
  }
  return std::nullopt;
}

// The registered shape check of a record (empty when it has none).
RecordReader record_reader(std::string_view record) {
  // The reader is copied out under the lock and called after its release, so it may use the
  // registry itself without a deadlock.
  std::lock_guard l(registry().m);
  auto it = registry().readers.find(std::string(record));
  return it == registry().readers.end() ? RecordReader() : it->second;
}

// The reason a present, non-null value does not fit the type; nullopt when it fits.
std::optional<std::string> check_value(const ArgSpec& arg, const Json& v) {
  // Optional kinds share the cases of their plain kinds, because read_args has dealt with null and
  // missing values before it calls this.
  switch (arg.type) {
    case ArgType::text:
    case ArgType::opt_text:
    case ArgType::channel:
      if (!v.is_string()) return type_reason(v, "a string");
      return std::nullopt;
    case ArgType::boolean:
    case ArgType::opt_boolean:
      if (!v.is_boolean()) return type_reason(v, "a boolean");
      return std::nullopt;
    case ArgType::number:
      if (!is_whole_unsigned(v)) return type_reason(v, "a non-negative whole number");
      return std::nullopt;
    case ArgType::text_list:
    case ArgType::opt_text_list:
      return check_string_array(v);
    case ArgType::pairs:
      if (!v.is_array()) return type_reason(v, "a sequence of [name, value] pairs");
      for (std::size_t i = 0; i < v.size(); ++i) {
        const Json& p = v[i];
        // The tests run left to right, so p[0] and p[1] are read only on an array of two.
        // [["a","b"],["c"]] fails at "element 1".
        if (!p.is_array() || p.size() != 2 || !p[0].is_string() || !p[1].is_string())
          return fmt::format("element {}: {}", i, type_reason(p, "a pair of two strings"));
      }
      return std::nullopt;
    case ArgType::provider: {
      if (!v.is_string()) return type_reason(v, "a provider name");
      if (auto provider = settings::provider_from_json(v.get_ref<const std::string&>()); !provider)
        return provider.error();
      return std::nullopt;
    }
    case ArgType::any:
      return std::nullopt;
    case ArgType::record:
    case ArgType::opt_record: {
      if (!v.is_object()) return type_reason(v, fmt::format("a {} object", arg.record));
      const RecordReader reader = record_reader(arg.record);
      // A record name with no registered reader passes on being an object alone.
      if (reader) {
        if (auto r = reader(v); !r) return r.error();
      }
      return std::nullopt;
    }
    case ArgType::object_list: {
      if (!v.is_array()) return type_reason(v, fmt::format("a sequence of {} objects", arg.record));
      const RecordReader reader = record_reader(arg.record);
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_object()) return fmt::format("element {}: {}", i, type_reason(v[i], "an object"));
        if (reader) {
          if (auto r = reader(v[i]); !r) return fmt::format("element {}: {}", i, r.error());
        }
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Names the wanted type when a required argument is null. Keep the wording equal to check_value's,
// so that null and a wrong type read alike.
std::string expected_text(const ArgSpec& arg) {
  switch (arg.type) {
    case ArgType::text:
    case ArgType::opt_text:
    case ArgType::channel: return "a string";
    case ArgType::boolean:
    case ArgType::opt_boolean: return "a boolean";
    case ArgType::number: return "a non-negative whole number";
    case ArgType::text_list:
    case ArgType::opt_text_list: return "a sequence of strings";
    case ArgType::pairs: return "a sequence of [name, value] pairs";
    case ArgType::provider: return "a provider name";
    case ArgType::any: return "a JSON value";
    case ArgType::record:
    case ArgType::opt_record: return fmt::format("a {} object", arg.record);
    case ArgType::object_list: return fmt::format("a sequence of {} objects", arg.record);
  }
  return "a value";
}

// read_args skips an argument of these kinds when it is missing or null, which leaves it out of
// Args altogether.
bool optional_kind(ArgType t) {
  return t == ArgType::opt_text || t == ArgType::opt_boolean || t == ArgType::opt_text_list ||
         t == ArgType::opt_record;
}

std::optional<std::uint64_t> parse_channel_id(std::string_view value) {
  if (value.size() <= channel_prefix.size() || value.substr(0, channel_prefix.size()) != channel_prefix)
    return std::nullopt;
  const std::string_view digits = value.substr(channel_prefix.size());
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // Both tests are needed: ec catches missing digits and ids too large for 64 bits, end catches
  // trailing text. "__CHANNEL__:42" gives 42, while "__CHANNEL__:42x" stops at the x and gives
  // nullopt.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

DispatchHook dispatch_hook(const std::string& name) {
  std::lock_guard l(registry().m);
  auto it = registry().hooks.find(name);
  return it == registry().hooks.end() ? DispatchHook() : it->second;
}

// The pointer stays good after the lock is released: an unordered_map keeps its elements in place
// when it grows, and nothing here erases from bodies.
const Entry* find_entry(std::string_view name) {
  std::lock_guard l(registry().m);
  auto it = registry().bodies.find(std::string(name));
  return it == registry().bodies.end() ? nullptr : &it->second;
}

void answer(Reply& reply, Outcome outcome) {
  if (!outcome) {
    reply.error(Json(std::move(outcome.error())));
    return;
  }
  if (auto* bytes = std::get_if<Bytes>(&*outcome)) {
    reply.bytes(std::move(*bytes));
  } else if (auto* text = std::get_if<JsonText>(&*outcome)) {
    reply.json_text(std::move(*text));
  } else {
    reply.value(std::get<Json>(*outcome));
  }
}

// Reads the arguments and runs the body; the whole of one call after matching.
void run_call(const Entry& entry, Call& call, app::AppState& state, std::shared_ptr<void> dispatched = nullptr) {
  // The answer is claimed before it is forwarded, so if sending it throws partway, the catch
  // blocks below cannot send a second one.
  OnceReply reply(call.reply);
  try {
    auto args = read_args(*entry.spec, call.args, call.channels);
    if (!args) {
      reply.error(Json(args.error()));
      return;
    }
    // call.app is dereferenced here, so it must not be null. dispatched is null unless a dispatch
    // hook made something for a task.
    Context ctx{state, *call.app, call.app, *args, call.name, std::move(dispatched)};
    answer(reply, entry.body(ctx));
  } catch (const std::exception& ex) {
    // The exception's text is a library's, in English: the log keeps it.
    diag::write_log_line("command", fmt::format("{}: beklenmeyen hata: {}", call.name, ex.what()));
    reply.error(Json("Beklenmeyen bir hata oluştu."));
  } catch (...) {
    reply.error(Json("Beklenmeyen bir hata oluştu."));
  }
}


constexpr std::string_view no_thread = "İşlem başlatılamadı: sistem yeni bir iş parçacığı açamadı.";

// The at-once calls whose bodies may wait on another program: one at a time,
// in the order they were made, on a task that lives while calls are queued.
class OffMainLane {
 public:
  void push(const Entry& entry, Call call, app::AppState& state) {
    {
      // Queueing and testing running_ share one lock, as do finding the queue empty and clearing
      // running_ in drain. A call is therefore either seen by the running task or starts a new
      // one; split apart, it could wait with nobody to run it.
      std::lock_guard l(m_);
      queue_.push_back(Queued{&entry, std::move(call), &state});
      if (running_) return;
      running_ = true;
    }
    // Started outside the lock, since drain takes the same mutex.
    if (run_task([this] { drain(); }, "at_once")) return;
    // The system could give no thread: every queued call is still answered, once.
    std::deque<Queued> dropped;
    {
      std::lock_guard l(m_);
      // Other threads may have queued calls since running_ was set, without starting a task, so
      // those are answered here too. Clearing running_ lets the next push try again.
      dropped.swap(queue_);
      running_ = false;
    }
    for (Queued& q : dropped)
      if (q.call.reply) q.call.reply->error(Json(std::string(no_thread)));
  }

 private:
  struct Queued {
    const Entry* entry;
    Call call;
    app::AppState* state;
  };

  void drain() {
    for (;;) {
      std::optional<Queued> next;
      {
        std::lock_guard l(m_);
        if (queue_.empty()) {
          running_ = false;
          return;
        }
        next.emplace(std::move(queue_.front()));
        queue_.pop_front();
      }
      // Runs with the lock released, so push does not wait for a slow body.
      run_call(*next->entry, next->call, *next->state);
    }
  }

  std::mutex m_;
  std::deque<Queued> queue_;
  bool running_ = false;
};

OffMainLane& off_main_lane() {
  static OffMainLane* lane = new OffMainLane();  // outlives every detached task
  return *lane;
}

// A registration that cannot be right: the build is broken, and nothing may
// hide it (a misspelt name would otherwise leave its command unanswered).
[[noreturn]] void broken_registration(const std::string& why) {
  std::fprintf(stderr, "command registration failed: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

// Walks spec.args rather than the sent keys, so unlisted keys are ignored and the first bad
// argument in table order decides the error.
Result<Args> read_args(const CommandSpec& spec, const Json& args, const ChannelSink& channels) {
  // The arguments are one object (null counts as none); anything else would
  // otherwise read as an empty object and let a command run on no arguments.
  if (!args.is_object() && !args.is_null())
    return fail(fmt::format("invalid args for command `{}`: {}", spec.name, type_reason(args, "an object")));
  Args out;
  for (const ArgSpec& arg : spec.args) {
    const Json* v = nullptr;
    if (args.is_object()) {
      auto it = args.find(arg.key);
      if (it != args.end()) v = &*it;
    }
    if (!v) {
      if (optional_kind(arg.type)) continue;
      // A missing `any` argument ends here although a null one is accepted below: portal_call
      // without its body key reports "command portal_call missing required key body".
      return fail(invalid_args(arg.key, spec.name, fmt::format("command {} missing required key {}", spec.name, arg.key)));
    }
    if (v->is_null()) {
      if (optional_kind(arg.type)) continue;
      // Null is one of the values an `any` argument may hold.
      if (arg.type == ArgType::any) {
        out.put(std::string(arg.key), *v);
        continue;
      }
      return fail(invalid_args(arg.key, spec.name, type_reason(*v, expected_text(arg))));
    }
    if (auto reason = check_value(arg, *v)) return fail(invalid_args(arg.key, spec.name, *reason));
    if (arg.type == ArgType::channel) {
      const auto& s = v->get_ref<const std::string&>();
      auto id = parse_channel_id(s);
      if (!id) return fail(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", s, channel_prefix));
      out.put_channel(std::string(arg.key), Channel(*id, channels));
      continue;
    }
    out.put(std::string(arg.key), *v);
  }
  return out;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

bool invoke_handler(Call call, app::AppState& state) {
  const Entry* entry = find_entry(call.name);
  if (!entry) return false;
  if (entry->spec->mode == RunMode::at_once) {
    if (entry->runs == Runs::off_main) {
      off_main_lane().push(*entry, std::move(call), state);
    } else {
      run_call(*entry, call, state);
    }
    return true;
  }
  // A task: move the whole call away without reading anything on this thread
  // but what its dispatch hook reads.
  std::string name = call.name;
  // Kept apart because call is moved into the lambda before run_task can report failure. The bare
  // reply is enough then, as run_call has not started and cannot have answered.
  std::shared_ptr<Reply> reply = call.reply;
  std::shared_ptr<void> dispatched;
  if (const DispatchHook hook = dispatch_hook(name)) {
    try {
      // Runs on the calling thread before the task starts, so it sees the state as it is when the
      // call is made. at_once commands have returned above and run no hook.
      dispatched = hook(call.args, state);
    } catch (const std::exception&) {
      // The body runs all the same, as if the hook had made nothing.
    }
  }
  // state is captured by reference and must outlive the task; call and dispatched are owned by the
  // lambda, which is mutable so dispatched can be moved out.
  if (!run_task([entry, call = std::move(call), &state, dispatched = std::move(dispatched)]() mutable {
        run_call(*entry, call, state, std::move(dispatched));
      },
                std::move(name))) {
    // The system could give no thread: the call is still answered, once.
    if (reply) reply->error(Json(std::string(no_thread)));
  }
  return true;
}

// Stops the program on an unknown name, an empty body or a second body for one name, so mistakes
// show at registration and not at the first call.
bool register_command(std::string_view name, Body body, Runs runs) {
  const CommandSpec* spec = find_command(name);
  if (!spec) broken_registration(fmt::format("`{}` is not a command of the table", name));
  if (!body) broken_registration(fmt::format("`{}` has no body", name));
  std::lock_guard l(registry().m);
  if (!registry().bodies.emplace(std::string(name), Entry{spec, std::move(body), runs}).second)
    broken_registration(fmt::format("`{}` has two bodies", name));
  return true;
}

bool register_dispatch_hook(std::string_view name, DispatchHook hook) {
  if (!find_command(name)) broken_registration(fmt::format("`{}` is not a command of the table", name));
  std::lock_guard l(registry().m);
  registry().hooks[std::string(name)] = std::move(hook);
  return true;
}

bool register_record_reader(std::string_view record, RecordReader reader) {
  std::lock_guard l(registry().m);
  registry().readers[std::string(record)] = std::move(reader);
  return true;
}

// Table names are refused, so a test cannot take over a shipped command. Registering a test name
// again replaces its entry, while the older spec stays owned by test_specs. The keys and record
// names inside args are views, which the caller must keep alive.
bool register_test_command(std::string name, RunMode mode, std::vector<ArgSpec> args, Body body, Runs runs) {
  if (find_command(name)) return false;
  std::lock_guard l(registry().m);
  auto& r = registry();
  r.test_names.push_back(std::make_unique<std::string>(name));
  // The spec's name is a view, so it must look at the stored string and not at the parameter,
  // which ends with this call.
  r.test_specs.push_back(std::make_unique<CommandSpec>(CommandSpec{*r.test_names.back(), mode, std::move(args)}));
  r.bodies[name] = Entry{r.test_specs.back().get(), std::move(body), runs};
  return true;
}

std::vector<std::string> registered_commands() {
  std::vector<std::string> out;
  std::lock_guard l(registry().m);
  for (const auto& [name, entry] : registry().bodies) {
    if (find_command(name)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Argument accessors.

namespace {
// Returns a shared null for a missing key, so one type test in an accessor covers both missing and
// wrong-typed values.
const Json& lookup(const std::map<std::string, Json, std::less<>>& values, std::string_view key) {
  static const Json null_value;
  auto it = values.find(key);
  return it == values.end() ? null_value : it->second;
}
}  // namespace

const std::string& Args::text(std::string_view key) const {
  static const std::string empty;
  const Json& v = lookup(values_, key);
  return v.is_string() ? v.get_ref<const std::string&>() : empty;
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const Json& v = lookup(values_, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  const Json& v = lookup(values_, key);
  return v.is_boolean() && v.get<bool>();
}

std::optional<bool> Args::opt_boolean(std::string_view key) const {
  const Json& v = lookup(values_, key);
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

// Gives 0 both for a sent 0 and for a missing argument; has tells them apart.
std::uint64_t Args::number(std::string_view key) const {
  const Json& v = lookup(values_, key);
  return is_whole_unsigned(v) ? v.get<std::uint64_t>() : 0;
}

std::vector<std::string> Args::text_list(std::string_view key) const { return opt_text_list(key).value_or(std::vector<std::string>{}); }

std::optional<std::vector<std::string>> Args::opt_text_list(std::string_view key) const {
  const Json& v = lookup(values_, key);
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v.size());
  // A non-string element becomes an empty string, so positions still match the sent array.
  for (const Json& e : v) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
  return out;
}

std::vector<std::pair<std::string, std::string>> Args::pairs(std::string_view key) const {
  const Json& v = lookup(values_, key);
  std::vector<std::pair<std::string, std::string>> out;
  if (!v.is_array()) return out;
  for (const Json& p : v) {
    // Unlike in text_list, a malformed element is dropped, so the result can be shorter than the
    // array.
    if (p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string())
      out.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
  }
  return out;
}

// A key with no channel gives a default Channel. Channels sit in a map of their own, which json
// and text do not search.
Channel Args::channel(std::string_view key) const {
  auto it = channels_.find(key);
  return it == channels_.end() ? Channel() : it->second;
}

const Json& Args::json(std::string_view key) const { return lookup(values_, key); }

// False for an optional argument sent as null, which read_args does not store, but true for an
// `any` argument sent as null.
bool Args::has(std::string_view key) const { return values_.find(key) != values_.end() || channels_.find(key) != channels_.end(); }

}  // namespace zelvo::commands
