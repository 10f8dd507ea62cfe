// What a command body sees: the call, its arguments (already read and checked
// against the command table), its channels and the application handle.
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
#include "base/platform.h"
#include "commands/table.h"

namespace zelvo::app {

struct AppState;

using Bytes = std::vector<std::uint8_t>;

// An area of a window's content, in logical points from its top left corner.
struct ViewArea {
  double x = 0;
  double y = 0;
  double width = 1;
  double height = 1;
};

// A child webview inside a window (the embedded web-search view). It shows an
// outside page and never has the command bridge.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual std::string label() const = 0;
  virtual Result<void> set_position(double x, double y) = 0;
  virtual Result<void> set_size(double width, double height) = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> close() = 0;
};

// A window of the running application, as far as the backend drives it.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> close() = 0;
  // Creates a visible child webview over `area` loading an outside `url`; a
  // label already in use is refused.
  virtual Result<std::shared_ptr<WebView>> add_child_webview(const std::string& label, const std::string& url,
                                                             const ViewArea& area) {
    (void)label, (void)url, (void)area;
    return fail("bu pencere görünüm barındıramıyor");
  }
};

// The running application: its folders, version, events, main loop, windows
// and desktop facilities. The shell implements it; the test harness fakes it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual std::string version() const = 0;
  // Application-wide event to the page (pdf-request, ocr-request, doc-status, uyap-wait).
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Runs `work` on the main thread, after what was posted before it.
  virtual void post_to_main(std::function<void()> work) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // A child webview of any window, by label.
  virtual std::shared_ptr<WebView> webview(std::string_view label) {
    (void)label;
    return nullptr;
  }
  virtual Opener& opener() = 0;
  virtual DesktopNotifier& notifier() = 0;
  virtual Dialogs& dialogs() = 0;
};

// Answers one page call. The command layer guarantees a single answer.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void value(const Json& value) = 0;
  virtual void bytes(Bytes data) = 0;
  virtual void error(const Json& error) = 0;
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

// What a body answers: a JSON value, raw bytes, or (through Result) one error sentence.
using Answer = std::variant<Json, Bytes>;
using Outcome = Result<Answer>;

inline Outcome ok_null() { return Answer{Json(nullptr)}; }

struct Context {
  AppState& state;
  AppHandle& app;
  std::shared_ptr<AppHandle> app_ref;  // for work that outlives the body
  const Args& args;
  const std::string& command;
};

using Body = std::function<Outcome(Context&)>;

// Checks a record argument's shape; the error is the reader's reason
// (the command layer wraps it in the "invalid args" sentence).
using RecordReader = std::function<Result<void>(const Json&)>;

// Registers a command body (the name must be in the table); returns true so it
// can initialise a static. A command without a body is not registered: calls
// to it are answered "Command {} not found".
bool register_command(std::string_view name, Body body);
bool register_record_reader(std::string_view record, RecordReader reader);

// Test builds only: a command outside the shipped table.
bool register_test_command(std::string name, RunMode mode, std::vector<ArgSpec> args, Body body);

// Names of the registered commands of the shipped table.
std::vector<std::string> registered_commands();

}  // namespace zelvo::app

// Registers a body at start-up. The app library is linked as objects, so every
// registration in it takes effect.
#define ZELVO_CONCAT_INNER(a, b) a##b
#define ZELVO_CONCAT(a, b) ZELVO_CONCAT_INNER(a, b)
#define ZELVO_COMMAND(name, body) \
  [[maybe_unused]] static const bool ZELVO_CONCAT(zelvo_command_registered_, __LINE__) = \
      ::zelvo::app::register_command(name, body)
#define ZELVO_RECORD_READER(record, reader) \
  [[maybe_unused]] static const bool ZELVO_CONCAT(zelvo_record_registered_, __LINE__) = \
      ::zelvo::app::register_record_reader(record, reader)
