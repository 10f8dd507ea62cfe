// Drives the command layer with no display: invoke any command by name with
// JSON arguments and observe its answer, its channel messages and the
// application events it emits. A thread of the harness stands in for the
// main thread: at-once commands and posted work run there, in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_state.h"
#include "commands/command.h"
#include "commands/dispatch.h"
#include "fakes/platform_fakes.h"
#include "keychain/memory_store.h"

namespace zelvo::testing {

class FakeWindow final : public app::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Result<void> maximize() override {
    ++maximized;
    return {};
  }
  Result<void> close() override {
    ++closed;
    return {};
  }
  std::atomic<int> maximized{0};
  std::atomic<int> closed{0};

 private:
  std::string label_;
};

class FakeApp final : public app::AppHandle {
 public:
  FakeApp();
  ~FakeApp() override;

  std::string version() const override { return version_; }
  void emit(std::string_view event, const Json& payload) override;
  void post_to_main(std::function<void()> work) override;
  std::shared_ptr<app::Window> window(std::string_view label) override;
  Opener& opener() override { return opener_; }
  DesktopNotifier& notifier() override { return notifier_; }
  Dialogs& dialogs() override { return dialogs_; }

  // Runs `work` on the main thread and waits for it.
  void run_on_main(const std::function<void()>& work);
  bool on_main_thread() const { return std::this_thread::get_id() == main_id_; }

  std::vector<std::pair<std::string, Json>> events() const;
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  void remove_window(const std::string& label);

  RecordingOpener opener_;
  RecordingNotifier notifier_;
  ScriptedDialogs dialogs_;
  std::string version_ = "0.1.0";

 private:
  void loop();

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::pair<std::string, Json>> events_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::thread main_;
  std::thread::id main_id_;
};

struct CallResult {
  enum class Kind { value, bytes, error, not_found, timeout };
  Kind kind = Kind::timeout;
  Json value;    // the value, or the error value
  app::Bytes bytes;
  // Channel messages of the call, in arrival order: (channel id, message).
  std::vector<std::pair<std::uint64_t, Json>> messages;
  // Messages that arrived after the answer (there should be none).
  std::size_t late_messages = 0;
  bool answered_on_main = false;

  bool ok() const { return kind == Kind::value || kind == Kind::bytes; }
  std::string error_text() const { return kind == Kind::error && value.is_string() ? value.get<std::string>() : std::string(); }
};

class Harness {
 public:
  Harness();
  ~Harness();

  app::AppState& state() { return *state_; }
  FakeApp& app() { return *app_; }
  std::shared_ptr<FakeApp> app_ref() { return app_; }
  // The in-memory keychain that commands of this harness see.
  keychain::MemoryStore& keychain() { return *keychain_; }

  // A fresh channel argument value ("__CHANNEL__:<id>").
  std::string channel();

  // Calls a command as the page would and waits for its answer.
  CallResult invoke(const std::string& name, Json args = Json::object(),
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  std::shared_ptr<keychain::MemoryStore> keychain_;
  std::unique_ptr<app::AppState> state_;
  std::shared_ptr<FakeApp> app_;
  std::atomic<std::uint64_t> next_channel_{1};
};

}  // namespace zelvo::testing
