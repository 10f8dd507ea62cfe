#include "harness/harness.h"

#include <future>

#include <fmt/format.h>

namespace zelvo::testing {

FakeApp::FakeApp() {
  std::promise<std::thread::id> id;
  auto fut = id.get_future();
  main_ = std::thread([this, &id] {
    id.set_value(std::this_thread::get_id());
    loop();
  });
  main_id_ = fut.get();
  add_window("main");
}

FakeApp::~FakeApp() {
  {
    std::lock_guard l(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  main_.join();
}

void FakeApp::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void FakeApp::emit(std::string_view event, const Json& payload) {
  std::lock_guard l(m_);
  events_.emplace_back(std::string(event), payload);
}

void FakeApp::post_to_main(std::function<void()> work) {
  {
    std::lock_guard l(m_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_all();
}

void FakeApp::run_on_main(const std::function<void()>& work) {
  if (on_main_thread()) {
    work();
    return;
  }
  std::promise<void> done;
  post_to_main([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

std::shared_ptr<commands::Window> FakeApp::window(std::string_view label) {
  std::lock_guard l(m_);
  auto it = windows_.find(std::string(label));
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  auto w = std::make_shared<FakeWindow>(label, this);
  std::lock_guard l(m_);
  windows_[label] = w;
  return w;
}

void FakeApp::remove_window(const std::string& label) {
  std::lock_guard l(m_);
  windows_.erase(label);
}

std::shared_ptr<commands::WebView> FakeApp::webview(std::string_view label) {
  std::lock_guard l(m_);
  auto it = webviews_.find(std::string(label));
  return it == webviews_.end() ? nullptr : it->second;
}

std::shared_ptr<FakeWebView> FakeApp::fake_webview(const std::string& label) const {
  std::lock_guard l(m_);
  auto it = webviews_.find(label);
  return it == webviews_.end() ? nullptr : it->second;
}

int FakeApp::webviews_created() const {
  std::lock_guard l(m_);
  return webviews_created_;
}

void FakeApp::fail_next_webview(std::optional<std::string> error) {
  std::lock_guard l(m_);
  webview_error_ = std::move(error);
}

Result<std::shared_ptr<commands::WebView>> FakeWindow::add_child_webview(const std::string& label,
                                                                         const std::string& url,
                                                                         const commands::ViewArea& area) {
  if (!app_) return fail("no application");
  std::lock_guard l(app_->m_);
  if (app_->webview_error_) return fail(*std::exchange(app_->webview_error_, std::nullopt));
  if (app_->webviews_.contains(label)) return fail(fmt::format("a webview labelled `{}` already exists", label));
  auto view = std::make_shared<FakeWebView>(app_, label, url, area);
  app_->webviews_[label] = view;
  ++app_->webviews_created_;
  return std::static_pointer_cast<commands::WebView>(view);
}

Result<void> FakeWebView::set_position(double x, double y) {
  std::lock_guard l(m_);
  if (auto r = check(); !r) return r;
  area_.x = x;
  area_.y = y;
  return {};
}

Result<void> FakeWebView::set_size(double width, double height) {
  std::lock_guard l(m_);
  if (auto r = check(); !r) return r;
  area_.width = width;
  area_.height = height;
  return {};
}

Result<void> FakeWebView::show() {
  std::lock_guard l(m_);
  if (auto r = check(); !r) return r;
  visible_ = true;
  return {};
}

Result<void> FakeWebView::hide() {
  std::lock_guard l(m_);
  if (auto r = check(); !r) return r;
  visible_ = false;
  return {};
}

Result<void> FakeWebView::close() {
  {
    std::lock_guard l(m_);
    if (auto r = check(); !r) return r;
  }
  std::lock_guard l(app_->m_);
  app_->webviews_.erase(label_);
  return {};
}

std::vector<std::pair<std::string, Json>> FakeApp::events() const {
  std::lock_guard l(m_);
  return events_;
}

namespace {

struct Collector {
  std::mutex m;
  std::condition_variable cv;
  CallResult result;
  bool answered = false;
};

class CollectingReply final : public commands::Reply {
 public:
  CollectingReply(std::shared_ptr<Collector> c, FakeApp* app) : c_(std::move(c)), app_(app) {}
  void value(const Json& v) override { finish(CallResult::Kind::value, v, {}); }
  void bytes(commands::Bytes b) override { finish(CallResult::Kind::bytes, Json(), std::move(b)); }
  void error(const Json& e) override { finish(CallResult::Kind::error, e, {}); }

 private:
  void finish(CallResult::Kind kind, const Json& v, commands::Bytes b) {
    std::lock_guard l(c_->m);
    if (c_->answered) return;
    c_->answered = true;
    c_->result.kind = kind;
    c_->result.value = v;
    c_->result.bytes = std::move(b);
    c_->result.answered_on_main = app_->on_main_thread();
    c_->cv.notify_all();
  }
  std::shared_ptr<Collector> c_;
  FakeApp* app_;
};

}  // namespace

Harness::Harness()
    : keychain_(std::make_shared<keychain::MemoryStore>()),
      state_(app::make_app_state()),
      app_(std::make_shared<FakeApp>()) {
  // Commands reach the keychain through the process-wide store: a fresh
  // in-memory one per harness, so no test touches a real keyring.
  keychain::set_store(keychain_);
}

Harness::~Harness() { keychain::set_store(nullptr); }

std::string Harness::channel() { return std::string(commands::channel_prefix) + std::to_string(next_channel_++); }

CallResult Harness::invoke(const std::string& name, Json args, std::chrono::milliseconds timeout) {
  auto collector = std::make_shared<Collector>();
  commands::Call call;
  call.name = name;
  call.args = std::move(args);
  call.reply = std::make_shared<CollectingReply>(collector, app_.get());
  call.app = app_;
  call.channels = [collector, seen = messages_seen_](std::uint64_t id, const Json& message) {
    ++*seen;
    std::lock_guard l(collector->m);
    if (collector->answered) {
      ++collector->result.late_messages;
    } else {
      collector->result.messages.emplace_back(id, message);
    }
  };
  bool handled = false;
  app_->run_on_main([&] { handled = commands::invoke_handler(std::move(call), *state_); });
  if (!handled) {
    CallResult r;
    r.kind = CallResult::Kind::not_found;
    r.value = Json(commands::command_not_found(name));
    return r;
  }
  std::unique_lock l(collector->m);
  if (!collector->cv.wait_for(l, timeout, [&] { return collector->answered; })) {
    CallResult r;
    r.kind = CallResult::Kind::timeout;
    return r;
  }
  return collector->result;
}

}  // namespace zelvo::testing
