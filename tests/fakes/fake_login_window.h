// A scripted stand-in for the shell's login windows, for tests without a
// display. The test plays the user and the web: it offers addresses to the
// window's navigation filter (an allowed one becomes a finished page), closes
// the window as the user does, and scripts the cookies the window holds.
// Everything the command asked of the window is recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/desktop.h"

namespace zelvo::testing {

class FakeLoginWindows;

class FakeLoginWindow final : public commands::LoginWindow, public std::enable_shared_from_this<FakeLoginWindow> {
 public:
  FakeLoginWindow(FakeLoginWindows* host, commands::LoginWindowSpec spec) : host_(host), spec_(std::move(spec)) {}

  // The window's side.
  std::string label() const override { return spec_.label; }
  Result<void> focus() override {
    std::lock_guard l(m_);
    ++focused_;
    return {};
  }
  Result<void> load(const std::string& url) override {
    std::lock_guard l(m_);
    loads_.push_back(url);
    return {};
  }
  Result<std::vector<commands::WindowCookie>> cookies(const std::string& url) override {
    std::lock_guard l(m_);
    cookie_reads_.push_back(url);
    if (cookie_error_) return fail(*cookie_error_);
    return cookies_;
  }
  Result<void> close() override {
    {
      std::lock_guard l(m_);
      ++closed_by_command_;
    }
    destroy();
    return {};
  }

  // The test's side.
  const commands::LoginWindowSpec& spec() const { return spec_; }
  // Offers an address to the filter; an allowed one loads and finishes. False when refused.
  bool navigate(const std::string& url) {
    std::function<void(const std::string&)> finished;
    {
      std::lock_guard l(m_);
      if (gone_) return false;
      if (!spec_.allow_navigation || !spec_.allow_navigation(url)) {
        refused_.push_back(url);
        return false;
      }
      finished = spec_.on_page_finished;
    }
    if (finished) finished(url);
    return true;
  }
  // The user closes the window.
  void user_close() { destroy(); }
  // The shell lets go of the callbacks without telling that the window went.
  void drop_callbacks() {
    std::lock_guard l(m_);
    spec_.allow_navigation = {};
    spec_.on_page_finished = {};
    spec_.on_destroyed = {};
  }
  void set_cookies(std::vector<commands::WindowCookie> cookies) {
    std::lock_guard l(m_);
    cookies_ = std::move(cookies);
  }
  void fail_cookies(std::optional<std::string> error) {
    std::lock_guard l(m_);
    cookie_error_ = std::move(error);
  }
  std::vector<std::string> loads() const {
    std::lock_guard l(m_);
    return loads_;
  }
  std::vector<std::string> cookie_reads() const {
    std::lock_guard l(m_);
    return cookie_reads_;
  }
  std::vector<std::string> refused() const {
    std::lock_guard l(m_);
    return refused_;
  }
  int focused() const {
    std::lock_guard l(m_);
    return focused_;
  }
  int closed_by_command() const {
    std::lock_guard l(m_);
    return closed_by_command_;
  }
  bool gone() const {
    std::lock_guard l(m_);
    return gone_;
  }

 private:
  void destroy();

  FakeLoginWindows* host_;
  mutable std::mutex m_;
  commands::LoginWindowSpec spec_;
  std::vector<std::string> loads_, cookie_reads_, refused_;
  std::vector<commands::WindowCookie> cookies_;
  std::optional<std::string> cookie_error_;
  int focused_ = 0;
  int closed_by_command_ = 0;
  bool gone_ = false;
};

// The shell's part: one window per label, found, opened and forgotten.
class FakeLoginWindows {
 public:
  std::shared_ptr<commands::LoginWindow> find(std::string_view label) {
    std::lock_guard l(m_);
    auto it = open_.find(std::string(label));
    return it == open_.end() ? nullptr : it->second;
  }
  Result<std::shared_ptr<commands::LoginWindow>> open(commands::LoginWindowSpec spec) {
    std::lock_guard l(m_);
    ++attempts_;
    if (next_error_) return fail(*std::exchange(next_error_, std::nullopt));
    if (open_.contains(spec.label)) return fail("pencere zaten var");
    auto window = std::make_shared<FakeLoginWindow>(this, std::move(spec));
    open_[window->label()] = window;
    last_ = window;
    return std::static_pointer_cast<commands::LoginWindow>(window);
  }
  // The window of that label while it is open (nullptr when none).
  std::shared_ptr<FakeLoginWindow> window(std::string_view label = "edevlet") {
    std::lock_guard l(m_);
    auto it = open_.find(std::string(label));
    return it == open_.end() ? nullptr : it->second;
  }
  // The last window opened, open or gone.
  std::shared_ptr<FakeLoginWindow> last() {
    std::lock_guard l(m_);
    return last_;
  }
  int attempts() const {
    std::lock_guard l(m_);
    return attempts_;
  }
  void fail_next_open(std::string error) {
    std::lock_guard l(m_);
    next_error_ = std::move(error);
  }
  void forget(const FakeLoginWindow* window) {
    std::lock_guard l(m_);
    auto it = open_.find(window->label());
    if (it != open_.end() && it->second.get() == window) open_.erase(it);
  }

 private:
  mutable std::mutex m_;
  std::map<std::string, std::shared_ptr<FakeLoginWindow>> open_;
  std::shared_ptr<FakeLoginWindow> last_;
  std::optional<std::string> next_error_;
  int attempts_ = 0;
};

// Gone from the shell first, then the destroyed notice, then the callbacks let go.
inline void FakeLoginWindow::destroy() {
  std::function<void()> destroyed;
  {
    std::lock_guard l(m_);
    if (gone_) return;
    gone_ = true;
    destroyed = std::move(spec_.on_destroyed);
  }
  host_->forget(this);
  if (destroyed) destroyed();
  destroyed = {};
  drop_callbacks();
}

}  // namespace zelvo::testing
