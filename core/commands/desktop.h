// The desktop as the command layer hands it to command bodies: the opener,
// notifications, native dialogs, the windows and their child webviews, and the
// running application's handle. The real ones live in platform/ (GIO opener,
// libnotify, GTK dialogs, the GTK shell); tests use fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zelvo::commands {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a URL (http, https, mailto, file...) with the default application.
  virtual Result<void> open_url(const std::string& url) = 0;
  // Opens a file or folder with its default application.
  virtual Result<void> open_path(const std::filesystem::path& path) = 0;
  // Shows the item selected in the file manager.
  virtual Result<void> reveal(const std::filesystem::path& path) = 0;
};

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual Result<void> notify(const std::string& title, const std::string& body, bool sound) = 0;
};

// A yes/no alert.
struct Question {
  std::string title;
  std::string message;
  std::string confirm;  // the confirming button
  std::string cancel;   // the cancelling button
  bool warning = true;  // the warning kind (icon)
};

// Native dialogs. Each call blocks its (task) thread until the user answers;
// the implementation shows the dialog on the main thread. Never call them on
// the main thread itself.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen folder, or nullopt when the dialog was cancelled.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                           const std::optional<std::filesystem::path>& start) = 0;
  // The chosen files (empty when cancelled).
  virtual std::vector<std::filesystem::path> pick_files(const std::string& title,
                                                        const std::optional<std::filesystem::path>& start) = 0;
  // True only when the confirming button was pressed; any other way of closing it,
  // or an alert that could not be shown, is false.
  virtual bool ask(const Question& question) = 0;
};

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

// One cookie as a window's page would send it.
struct WindowCookie {
  std::string name;
  std::string value;
  bool operator==(const WindowCookie&) const = default;
};

// A login window of its own: an outside site in a private browsing session
// (cookies and storage in memory, for this window only), never the command
// bridge. The callbacks run on the main thread; they are released when the
// window is gone.
struct LoginWindowSpec {
  std::string label;
  std::string title;
  std::string url;  // the first page; the filter judges it too
  int width = 1100;  // inner size, logical pixels
  int height = 820;
  bool centred = true;
  std::string user_agent;
  // Whether the page may go to an address (a navigation, a redirect, a new window).
  std::function<bool(const std::string& url)> allow_navigation;
  // A page has finished loading (its address).
  std::function<void(const std::string& url)> on_page_finished;
  // The window has been destroyed (by the user, or by close()).
  std::function<void()> on_destroyed;
};

class LoginWindow {
 public:
  virtual ~LoginWindow() = default;
  virtual std::string label() const = 0;
  // Brings the window to the front.
  virtual Result<void> focus() = 0;
  // Loads another address in the window's page (through the filter).
  virtual Result<void> load(const std::string& url) = 0;
  // The cookies the page would send to `url`, in the shell's order.
  virtual Result<std::vector<WindowCookie>> cookies(const std::string& url) = 0;
  virtual Result<void> close() = 0;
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
  // The login window of that label (nullptr when none is open).
  virtual std::shared_ptr<LoginWindow> login_window(std::string_view label) {
    (void)label;
    return nullptr;
  }
  // Opens a login window; a label already in use is refused.
  virtual Result<std::shared_ptr<LoginWindow>> open_login_window(LoginWindowSpec spec) {
    (void)spec;
    return fail("bu uygulama giriş penceresi açamıyor");
  }
  virtual Opener& opener() = 0;
  virtual DesktopNotifier& notifier() = 0;
  virtual Dialogs& dialogs() = 0;
};

}  // namespace zelvo::commands
