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
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_state.h"
#include "commands/command.h"
#include "commands/dispatch.h"
#include "fakes/fake_login_window.h"
#include "fakes/platform_fakes.h"
#include "fakes/test_env.h"
#include "keychain/memory_store.h"

namespace zelvo::testing {

class FakeApp;

// A child webview as the fake shell keeps it: what was asked of it, in order.
class FakeWebView final : public commands::WebView {
 public:
  FakeWebView(FakeApp* app, std::string label, std::string url, const commands::ViewArea& area)
      : app_(app), label_(std::move(label)), url_(std::move(url)), area_(area) {}
  std::string label() const override { return label_; }
  Result<void> set_position(double x, double y) override;
  Result<void> set_size(double width, double height) override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> close() override;

  std::string url() const { return url_; }
  commands::ViewArea area() const {
    std::lock_guard l(m_);
    return area_;
  }
  bool visible() const {
    std::lock_guard l(m_);
    return visible_;
  }
  // Every later operation fails with this text (nullopt: they work again).
  void fail_with(std::optional<std::string> error) {
    std::lock_guard l(m_);
    error_ = std::move(error);
  }

 private:
  Result<void> check() const {
    if (error_) return fail(*error_);
    return {};
  }
  FakeApp* app_;
  std::string label_;
  std::string url_;
  mutable std::mutex m_;
  commands::ViewArea area_;
  bool visible_ = true;
  std::optional<std::string> error_;
};

class FakeWindow final : public commands::Window {
 public:
  explicit FakeWindow(std::string label, FakeApp* app = nullptr) : label_(std::move(label)), app_(app) {}
  std::string label() const override { return label_; }
  Result<void> maximize() override {
    ++maximized;
    return {};
  }
  Result<void> close() override {
    ++closed;
    return {};
  }
  Result<std::shared_ptr<commands::WebView>> add_child_webview(const std::string& label, const std::string& url,
                                                               const commands::ViewArea& area) override;
  std::atomic<int> maximized{0};
  std::atomic<int> closed{0};

 private:
  std::string label_;
  FakeApp* app_;
};

class FakeApp final : public commands::AppHandle {
 public:
  FakeApp();
  ~FakeApp() override;

  std::string version() const override { return version_; }
  void emit(std::string_view event, const Json& payload) override;
  void post_to_main(std::function<void()> work) override;
  std::shared_ptr<commands::Window> window(std::string_view label) override;
  std::shared_ptr<commands::WebView> webview(std::string_view label) override;
  std::shared_ptr<commands::LoginWindow> login_window(std::string_view label) override {
    return login_windows_.find(label);
  }
  Result<std::shared_ptr<commands::LoginWindow>> open_login_window(commands::LoginWindowSpec spec) override {
    return login_windows_.open(std::move(spec));
  }
  commands::Opener& opener() override { return opener_; }
  commands::DesktopNotifier& notifier() override { return notifier_; }
  commands::Dialogs& dialogs() override { return dialogs_; }

  // Runs `work` on the main thread and waits for it.
  void run_on_main(const std::function<void()>& work);
  bool on_main_thread() const { return std::this_thread::get_id() == main_id_; }

  std::vector<std::pair<std::string, Json>> events() const;
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  void remove_window(const std::string& label);
  // The child webview of that label, as the fake keeps it (nullptr when none).
  std::shared_ptr<FakeWebView> fake_webview(const std::string& label) const;
  // Child webviews ever created, and the next creation's failure.
  int webviews_created() const;
  void fail_next_webview(std::optional<std::string> error);

  RecordingOpener opener_;
  RecordingNotifier notifier_;
  ScriptedDialogs dialogs_;
  FakeLoginWindows login_windows_;
  std::string version_ = "0.1.0";

 private:
  void loop();

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::pair<std::string, Json>> events_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::map<std::string, std::shared_ptr<FakeWebView>> webviews_;
  int webviews_created_ = 0;
  std::optional<std::string> webview_error_;
  friend class FakeWebView;
  friend class FakeWindow;
  std::thread main_;
  std::thread::id main_id_;
};

struct CallResult {
  enum class Kind { value, bytes, error, not_found, timeout };
  Kind kind = Kind::timeout;
  Json value;    // the value, or the error value
  commands::Bytes bytes;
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

  // Channel messages received so far by every call of this harness, for a
  // test that must wait for one while the call is still running.
  std::size_t messages_seen() const { return messages_seen_->load(); }

  // Calls a command as the page would and waits for its answer.
  CallResult invoke(const std::string& name, Json args = Json::object(),
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  std::shared_ptr<keychain::MemoryStore> keychain_;
  std::unique_ptr<app::AppState> state_;
  std::shared_ptr<FakeApp> app_;
  std::atomic<std::uint64_t> next_channel_{1};
  std::shared_ptr<std::atomic<std::size_t>> messages_seen_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// A temporary home with a harness of its own, made after the home and gone
// before it.
class HarnessHome : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    h_ = std::make_unique<Harness>();
  }
  void TearDown() override {
    h_.reset();
    TempHome::TearDown();
  }
  Harness& h() { return *h_; }
  app::AppState& state() { return h_->state(); }

  std::unique_ptr<Harness> h_;
};

}  // namespace zelvo::testing
