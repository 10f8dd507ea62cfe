// The desktop shell: a GTK 3 main loop, the window `main` with its WebKitGTK
// view showing the embedded page, the command bridge, window-state
// persistence and the desktop facilities (opener, notifications, dialogs).
//
// Only the page of the application's own origin in window `main` reaches the
// bridge; every other window gets a view of its own web context without it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "commands/command.h"
#include "platform/bridge.h"
#include "platform/shell_config.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace zelvo::platform {

// A window of the shell. Methods may be called from any thread; calls from
// other threads run on the main thread and wait for it.
class ShellWindow : public commands::Window {
 public:
  virtual bool is_maximized() = 0;
  // The window's current size in logical pixels.
  virtual std::pair<int, int> size() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> resize(int width, int height) = 0;
  // Loads an address into the window's view.
  virtual Result<void> load(const std::string& uri) = 0;
  virtual std::string uri() = 0;
};

// A further window: its own web context (no cookies shared with `main`), no bridge.
struct WindowRequest {
  std::string label;
  std::string title;
  std::string url;
  int width = 900;
  int height = 700;
};

// Where a child webview is, as the window lays it out (logical pixels).
struct ChildViewState {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool visible = false;
  std::string uri;
};

// The running shell, as command bodies and the start-up hook see it.
class ShellHandle : public commands::AppHandle {
 public:
  virtual Result<std::shared_ptr<ShellWindow>> open_window(const WindowRequest& request) = 0;
  virtual std::optional<ChildViewState> child_view_state(std::string_view label) = 0;
  // Test builds only: login windows opened from now on accept this certificate
  // (PEM) for these hosts without verification, so that a loopback TLS server
  // can stand in for a portal. Refused unless the shell runs under automation;
  // the shipped application never calls it.
  virtual Result<void> trust_login_certificate_for_tests(const std::string& pem, const std::vector<std::string>& hosts) = 0;
  // Saves the window state and ends the main loop.
  virtual void quit() = 0;
};

struct ShellOptions {
  // Started with --automation: WebKitWebDriver may drive the window `main`.
  bool automation = false;
};

class Shell;

class ShellBuilder {
 public:
  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(ShellBuilder&&) noexcept;

  // Plugins, in the order of registration.
  ShellBuilder& plugin_opener(std::unique_ptr<commands::Opener> opener = nullptr);
  ShellBuilder& plugin_notifications(std::unique_ptr<commands::DesktopNotifier> notifier = nullptr);
  ShellBuilder& plugin_dialogs();
  ShellBuilder& plugin_window_state(std::vector<std::string> deny);
  // Runs once on the main thread after window `main` exists, before it shows.
  ShellBuilder& setup(std::function<void(const std::shared_ptr<commands::AppHandle>&)> hook);
  // Runs on the main thread each time the main window's page starts a new load
  // (first load, reload, recovery after a crash of the web process).
  ShellBuilder& on_page_load(std::function<void()> hook);
  // Runs once on the main thread when the page has run the first answer to
  // one of its calls (the test build reports its start-up time by it).
  ShellBuilder& on_first_answer(std::function<void()> hook);
  // The managed state: kept alive as long as the shell.
  ShellBuilder& manage(std::shared_ptr<void> state);
  ShellBuilder& invoke_handler(Bridge::Handler handler);
  ShellBuilder& options(ShellOptions options);

  // Opens the display, creates the windows of the configuration and runs the setup hook.
  Result<std::unique_ptr<Shell>> build(ShellConfig config);

 private:
  friend class Shell;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class Shell {
 public:
  ~Shell();
  // Runs the main loop until the last window closes or quit; returns the exit status.
  int run();
  std::shared_ptr<ShellHandle> handle() const;

  struct Impl;

 private:
  friend class ShellBuilder;
  Shell() = default;
  std::shared_ptr<Impl> impl_;
};

// Reads the shell's own command-line options (--automation); the rest is ignored.
ShellOptions parse_shell_options(int argc, char** argv);

// Sets what WebKit reads from the environment when it starts. Called first in
// main, before any thread runs: setting the environment is not safe beside
// threads that read it.
void prepare_web_environment();

}  // namespace zelvo::platform
