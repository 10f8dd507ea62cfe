// A login window of the shell. Internal to platform/.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell_impl.h"

namespace zelvo::platform {

// A login window: an outside site in a web context of its own that keeps
// nothing on disk, with its own User-Agent and navigation filter, and no
// bridge (its content manager has no script-message handler). Its callbacks
// run on the main thread and are let go when the window is destroyed.
class LoginWindowImpl final : public commands::LoginWindow, public std::enable_shared_from_this<LoginWindowImpl> {
 public:
  LoginWindowImpl(Shell::Impl* shell, commands::LoginWindowSpec spec) : shell_(shell), spec_(std::move(spec)) {}
  // The context outlives the window until the last holder lets go (a cookie
  // read may still be under way); it is released on the main thread.
  ~LoginWindowImpl() override {
    if (WebKitWebContext* context = std::exchange(context_, nullptr)) post_main([context] { g_object_unref(context); });
  }

  std::string label() const override { return spec_.label; }
  Result<void> focus() override {
    return run_on_main<Result<void>>([self = shared_from_this()]() -> Result<void> {
      if (!self->window_) return fail("pencere kapalı");
      gtk_window_present(self->window_);
      return {};
    });
  }
  Result<void> load(const std::string& url) override {
    return run_on_main<Result<void>>([self = shared_from_this(), url]() -> Result<void> {
      if (!self->view_) return fail("pencere kapalı");
      webkit_web_view_load_uri(self->view_, url.c_str());
      return {};
    });
  }
  Result<std::vector<commands::WindowCookie>> cookies(const std::string& url) override;
  Result<void> close() override {
    return run_on_main<Result<void>>([self = shared_from_this()]() -> Result<void> {
      if (!self->window_) return fail("pencere kapalı");
      gtk_widget_destroy(GTK_WIDGET(self->window_));
      return {};
    });
  }

  // Main thread.
  Result<void> create();
  bool allows(const std::string& url) const { return spec_.allow_navigation && spec_.allow_navigation(url); }
  void finished(const std::string& url) const {
    if (spec_.on_page_finished) spec_.on_page_finished(url);
  }
  void destroyed() {
    window_ = nullptr;
    view_ = nullptr;
    {
      std::lock_guard l(shell_->m);
      auto it = shell_->login_windows.find(spec_.label);
      if (it != shell_->login_windows.end() && it->second.get() == this) shell_->login_windows.erase(it);
    }
    auto notice = std::move(spec_.on_destroyed);
    spec_.on_destroyed = {};
    spec_.on_page_finished = {};
    spec_.allow_navigation = {};
    if (notice) notice();
  }
  WebKitWebView* view() const { return view_; }

 private:
  Shell::Impl* shell_;
  commands::LoginWindowSpec spec_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace zelvo::platform
