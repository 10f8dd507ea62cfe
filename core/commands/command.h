// What a command body sees: the call, its arguments (already read and checked
// against the command table), its channels and the application handle
// (commands/desktop.h).
//
// The command layer knows nothing of GTK. The shell (or a test harness) hands
// each page call to invoke_handler with a Reply that answers the page once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "commands/desktop.h"
#include "commands/table.h"

// The application's state: the command layer hands it to the bodies unread.
namespace zelvo::app {
struct AppState;
}  // namespace zelvo::app

namespace zelvo::commands {

using Bytes = std::vector<std::uint8_t>;

// A JSON value already written out as compact text, in pieces that are read
// joined: an answer too large to build as a tree first (a long chat log). Only
// text that was read strictly as JSON, or written by the JSON writer, is made
// into one: the shell hands it to the page as it is.
struct JsonText {
  std::vector<std::string> pieces;
  std::string joined() const {
    std::size_t size = 0;
    for (const auto& p : pieces) size += p.size();
    std::string out;
    out.reserve(size);
    for (const auto& p : pieces) out += p;
    return out;
  }
};

// Answers one page call. The command layer guarantees a single answer.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void value(const Json& value) = 0;
  virtual void bytes(Bytes data) = 0;
  virtual void error(const Json& error) = 0;
  // A value as text; a reply that does not send text reads it back as a value.
  virtual void json_text(JsonText text) { value(parse_json(text.joined()).value_or(Json(nullptr))); }
};

// Delivers channel messages of one call to the page, in order, before its answer.
using ChannelSink = std::function<void(std::uint64_t channel_id, const Json& message)>;

struct Call {
  std::string name;
  Json args = Json::object();
  std::shared_ptr<Reply> reply;
  std::shared_ptr<AppHandle> app;
  ChannelSink channels;
};

inline constexpr std::string_view channel_prefix = "__CHANNEL__:";

// One ordered message channel of a call (onEvent, onLine).
class Channel {
 public:
  Channel() = default;
  Channel(std::uint64_t id, ChannelSink sink) : id_(id), sink_(std::move(sink)) {}
  std::uint64_t id() const { return id_; }
  void send(const Json& message) const {
    if (sink_) sink_(id_, message);
  }

 private:
  std::uint64_t id_ = 0;
  ChannelSink sink_;
};

// A call's arguments after reading: every key the table lists for the command,
// type-checked. Accessors for a key the command does not declare, or of the
// wrong kind, are programming errors and yield empty values.
class Args {
 public:
  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::uint64_t number(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_text_list(std::string_view key) const;
  std::vector<std::pair<std::string, std::string>> pairs(std::string_view key) const;
  const std::string& provider(std::string_view key) const { return text(key); }
  Channel channel(std::string_view key) const;
  // The raw value of an `any`, record or object-list argument (null when absent).
  const Json& json(std::string_view key) const;
  bool has(std::string_view key) const;

  // Filled by the command layer.
  void put(std::string key, Json value) { values_[std::move(key)] = std::move(value); }
  void put_channel(std::string key, Channel channel) { channels_[std::move(key)] = std::move(channel); }

 private:
  std::map<std::string, Json, std::less<>> values_;
  std::map<std::string, Channel, std::less<>> channels_;
};

// What a body answers: a JSON value (or its text), raw bytes, or (through Result) one error sentence.
using Answer = std::variant<Json, Bytes, JsonText>;
using Outcome = Result<Answer>;

inline Outcome ok_null() { return Answer{Json(nullptr)}; }

struct Context {
  app::AppState& state;
  AppHandle& app;
  std::shared_ptr<AppHandle> app_ref;  // for work that outlives the body
  const Args& args;
  const std::string& command;
  // What the command's dispatch hook made for this call (null without one).
  std::shared_ptr<void> dispatched;
};

using Body = std::function<Outcome(Context&)>;

// Checks a record argument's shape; the error is the reader's reason
// (the command layer wraps it in the "invalid args" sentence).
using RecordReader = std::function<Result<void>(const Json&)>;

// Where an at-once body runs. The page sees no difference: it awaits every
// answer. The main thread runs the window and never waits on another program,
// so a body that reaches the keychain, D-Bus or another program (which may in
// turn wait for the user, as a keyring asking for its password does) runs off
// it: such calls run one at a time, in the order they were made, on a worker
// of their own, while the main thread and its other at-once commands go on.
// GTK work of such a body goes to the main loop (AppHandle::post_to_main, or
// the shell's windows, which do so themselves). Task commands always run on a
// thread of their own.
enum class Runs { on_main, off_main };

// Registers a command body; returns true so it can initialise a static. A
// name outside the table, a missing body or a second body for one name is a
// fault of the build: it is written to the standard error and the process
// aborts at start-up, in every build. A table command without a body is not
// registered: calls to it are answered "Command {} not found".
bool register_command(std::string_view name, Body body, Runs runs = Runs::on_main);
bool register_record_reader(std::string_view record, RecordReader reader);

// Work of a task command done on the dispatching thread (the main thread, for
// the page's calls) before the task starts, with the call's raw arguments:
// a call that must count from the moment it was made (a chat turn that a
// stop can reach before its thread runs). What the hook returns lives until
// the body has answered (or the arguments were refused) and reaches the body
// as Context::dispatched. The hook must not wait on anything.
using DispatchHook = std::function<std::shared_ptr<void>(const Json& args, app::AppState& state)>;
bool register_dispatch_hook(std::string_view name, DispatchHook hook);

// Test builds only: a command outside the shipped table.
bool register_test_command(std::string name, RunMode mode, std::vector<ArgSpec> args, Body body,
                           Runs runs = Runs::on_main);

// Names of the registered commands of the shipped table.
std::vector<std::string> registered_commands();

}  // namespace zelvo::commands

// Registers a body at start-up. The app library is linked as objects, so every
// registration in it takes effect.
#define ZELVO_CONCAT_INNER(a, b) a##b
#define ZELVO_CONCAT(a, b) ZELVO_CONCAT_INNER(a, b)
#define ZELVO_COMMAND(name, body) \
  [[maybe_unused]] static const bool ZELVO_CONCAT(zelvo_command_registered_, __LINE__) = \
      ::zelvo::commands::register_command(name, body)
// An at-once command whose body may wait on another program (Runs::off_main).
#define ZELVO_COMMAND_OFF_MAIN(name, body) \
  [[maybe_unused]] static const bool ZELVO_CONCAT(zelvo_command_registered_, __LINE__) = \
      ::zelvo::commands::register_command(name, body, ::zelvo::commands::Runs::off_main)
#define ZELVO_DISPATCH_HOOK(name, hook) \
  [[maybe_unused]] static const bool ZELVO_CONCAT(zelvo_dispatch_hook_registered_, __LINE__) = \
      ::zelvo::commands::register_dispatch_hook(name, hook)
#define ZELVO_RECORD_READER(record, reader) \
  [[maybe_unused]] static const bool ZELVO_CONCAT(zelvo_record_registered_, __LINE__) = \
      ::zelvo::commands::register_record_reader(record, reader)
