// A private X display (Xvfb with the openbox window manager), a hermetic home
// folder and a WebKitWebDriver session on the test build of the application.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace zelvo::testing {

// A child process, ended (SIGTERM, then SIGKILL) when dropped.
class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  Child& operator=(Child&& o) noexcept {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    return *this;
  }
  ~Child() { stop(); }
  static std::optional<Child> spawn(const std::vector<std::string>& argv, int stdout_fd = -1);
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class Desktop {
 public:
  // Starts Xvfb and openbox; nullopt (with the reason) when no display can be had.
  static std::optional<Desktop> start(std::string& why);
  Desktop(Desktop&&) = default;
  Desktop& operator=(Desktop&&) = default;
  ~Desktop();
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path support_dir() const;
  // A screenshot of the whole screen, or of the window of that id or title (its
  // content without the window manager's frame), by ImageMagick's import;
  // false when none was taken.
  bool screenshot(const std::filesystem::path& png, const std::string& window = "root") const;
  // Makes a recording program the default handler of http, https and mailto links; it
  // appends every address it gets to the returned file.
  std::filesystem::path install_recording_browser();

 private:
  Desktop() = default;
  std::string display_;
  std::filesystem::path home_;
  Child xvfb_, wm_;
};

class WebDriver {
 public:
  // Starts WebKitWebDriver and a session on the application; throws on failure.
  explicit WebDriver(const std::filesystem::path& app);
  ~WebDriver();
  // Runs an async script (its last argument is the callback) and returns its value.
  Json run(const std::string& body, const Json& args = Json::array());
  Json run_sync(const std::string& body, const Json& args = Json::array());
  // Calls a command from the page: {ok: true, value} or {ok: false, error}.
  Json invoke(const std::string& command, const Json& args = Json::object());
  // Clicks the element that matches the CSS selector.
  void click(const std::string& css);
  // True once the script's expression holds in the page, asked every 100 ms
  // for at most `limit` (a script refused while the page loads counts as false).
  bool until(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Sets a field's value as typing does and lets the page hear the change.
  void type_into(const std::string& css, const std::string& value);
  // Waits until window.zelvo exists in a loaded page.
  void wait_ready();
  // Ends the session with DELETE /session: the application is asked to close
  // its window and ends. Throws unless the driver answers success. Dropping
  // the driver ends a session still open and ignores the answer.
  void end();

 private:
  Json request(const std::string& method, const std::string& path, const Json& body);
  int port_ = 0;
  std::string session_;
  Child driver_;
};

// A computer that is ready to be used, so that the page draws its layout and
// not the setup wizard. Before the application starts, settings.json names its
// provider (anthropic unless `settings` says otherwise) as verified and the
// firm question as answered; `settings` adds or replaces keys.
void write_ready_settings(const Desktop& desktop, const Json& settings = Json::object());
// Once the application runs: a keychain in memory with the desktop key, a
// profile and the anthropic key, with `entries` (name -> secret) added or
// replaced; then the page loads anew. Throws when the keychain is refused.
void seed_ready_keychain(WebDriver& driver, const std::string& desktop_key, const Json& entries = Json::object());

// The value python3's json module reads at `expr` of the file (read as `d`),
// printed as JSON; the reason when python3 fails.
std::string python_json(const std::filesystem::path& file, const std::string& expr);

// The test build of the application.
std::filesystem::path test_app();
std::filesystem::path output_dir();

}  // namespace zelvo::testing
