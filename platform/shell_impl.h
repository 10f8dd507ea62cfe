// The shell's own record (Shell::Impl) and what its parts share: the main
// thread, work run there and waited for, and the signal handlers every view
// uses. Internal to platform/.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/main_loop.h"
#include "platform/shell.h"
#include "platform/window_state.h"

namespace zelvo::platform {

inline std::thread::id& main_thread() {
  static std::thread::id id;
  return id;
}

inline bool on_main_thread() { return std::this_thread::get_id() == main_thread(); }

// Runs work on the main thread and waits for it (at once when already there).
template <class T>
T run_on_main(std::function<T()> work) {
  if (on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_main([promise, work = std::move(work)] { promise->set_value(work()); });
  return future.get();
}

// The scheme of an address, lower-cased ("" when it has none).
std::string scheme_of(const std::string& uri);

struct ShellBuilder::Parts {
  std::unique_ptr<commands::Opener> opener;
  std::unique_ptr<commands::DesktopNotifier> notifier;
  bool dialogs = false;
  bool window_state = false;
  std::vector<std::string> deny;
  std::function<void(const std::shared_ptr<commands::AppHandle>&)> setup;
  std::function<void()> page_load;
  std::function<void()> first_answer;
  std::shared_ptr<void> state;
  Bridge::Handler handler;
  ShellOptions options;
};

class WindowImpl;
class ChildView;
class LoginWindowImpl;

struct Shell::Impl : public ShellHandle, public std::enable_shared_from_this<Shell::Impl> {
  ShellConfig config;
  ShellOptions options;
  std::shared_ptr<void> state;
  std::function<void()> page_load;
  std::unique_ptr<commands::Opener> opener_impl;
  std::unique_ptr<commands::DesktopNotifier> notifier_impl;
  std::unique_ptr<commands::Dialogs> dialogs_impl;
  std::unique_ptr<WindowStateStore> store;
  std::shared_ptr<Bridge> bridge;
  std::vector<std::string> opener_schemes;
  WebKitWebContext* context = nullptr;
  WebKitWebView* main_view = nullptr;
  GtkOverlay* main_overlay = nullptr;
  std::mutex m;
  std::map<std::string, std::shared_ptr<WindowImpl>> windows;
  std::map<std::string, std::shared_ptr<ChildView>> views;
  std::map<std::string, std::shared_ptr<LoginWindowImpl>> login_windows;
  // Test builds: certificates the login windows accept, with their hosts.
  std::vector<std::pair<std::string, std::vector<std::string>>> test_certificates;
  bool quitting = false;

  // AppHandle
  std::string version() const override { return config.version; }
  void emit(std::string_view event, const Json& payload) override {
    if (bridge) bridge->emit(event, payload);
  }
  void post_to_main(std::function<void()> work) override { post_main(std::move(work)); }
  std::shared_ptr<commands::Window> window(std::string_view label) override;
  std::shared_ptr<commands::WebView> webview(std::string_view label) override;
  std::shared_ptr<commands::LoginWindow> login_window(std::string_view label) override;
  Result<std::shared_ptr<commands::LoginWindow>> open_login_window(commands::LoginWindowSpec spec) override;
  commands::Opener& opener() override { return *opener_impl; }
  commands::DesktopNotifier& notifier() override { return *notifier_impl; }
  commands::Dialogs& dialogs() override { return *dialogs_impl; }
  // ShellHandle
  Result<std::shared_ptr<ShellWindow>> open_window(const WindowRequest& request) override;
  std::optional<ChildViewState> child_view_state(std::string_view label) override;
  Result<void> trust_login_certificate_for_tests(const std::string& pem, const std::vector<std::string>& hosts) override;
  void quit() override;
  // Main thread: a child webview of the window `main` over the given area.
  Result<std::shared_ptr<commands::WebView>> add_child_view(const std::string& label, const std::string& url,
                                                            const commands::ViewArea& area);

  std::shared_ptr<WindowImpl> find(std::string_view label) {
    std::lock_guard l(m);
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  // Whether a window, a login window or a child view has the label.
  bool label_taken(const std::string& label) {
    std::lock_guard l(m);
    return windows.contains(label) || views.contains(label) || login_windows.contains(label);
  }
  void save_states();
  void forget(const std::string& label);
  Result<void> create_main(const WindowSpec& spec);
  void serve(WebKitURISchemeRequest* request);
};

inline Shell::Impl* impl_of(gpointer data) { return static_cast<Shell::Impl*>(data); }

// Signal handlers every view of the shell connects: no view opens a new
// window, and every permission request (camera, location, ...) is refused.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);

}  // namespace zelvo::platform
