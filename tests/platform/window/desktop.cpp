#include "desktop.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <fmt/format.h>

#include "base/process.h"
#include "fakes/test_env.h"

extern char** environ;

namespace zelvo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<Child> Child::spawn(const std::vector<std::string>& argv, int stdout_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  Child c;
  c.pid_ = pid;
  return c;
}

void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  if (eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5s, 100ms)) {
    pid_ = -1;
    return;
  }
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

namespace {

fs::path make_temp_dir(const char* stem) {
  std::string tmpl = (fs::temp_directory_path() / fmt::format("{}-XXXXXX", stem)).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

}  // namespace

std::optional<Desktop> Desktop::start(std::string& why) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) {
    why = "Xvfb is not installed (package xvfb)";
    return std::nullopt;
  }
  Desktop d;
  d.home_ = make_temp_dir("zelvo-desktop");
  // Xvfb picks a free display and writes its number to the pipe.
  int fds[2];
  if (::pipe(fds) != 0) {
    why = "no pipe for Xvfb";
    return std::nullopt;
  }
  auto xvfb = Child::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
  ::close(fds[1]);
  if (!xvfb) {
    ::close(fds[0]);
    why = "Xvfb could not be started";
    return std::nullopt;
  }
  d.xvfb_ = std::move(*xvfb);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::string number;
  eventually([&] {
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) number.append(buf, static_cast<std::size_t>(n));
    return number.find('\n') != std::string::npos;
  }, 15s, 50ms);
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    why = "Xvfb did not start a display in 15 s";
    return std::nullopt;
  }
  d.display_ = ":" + number;

  const fs::path h = d.home_;
  for (const char* sub : {"data", "config", "state", "cache", "runtime"}) fs::create_directories(h / sub);
  fs::permissions(h / "runtime", fs::perms::owner_all);
  ::setenv("HOME", h.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (h / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (h / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (h / "state").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (h / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (h / "runtime").c_str(), 1);
  ::setenv("DISPLAY", d.display_.c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

  // Without a window manager maximize does nothing: openbox, and wait until it runs.
  const fs::path ready = h / "wm-ready";
  auto wm = Child::spawn({"openbox", "--startup", fmt::format("touch {}", ready.string())});
  if (!wm) {
    why = "openbox could not be started (package openbox)";
    return std::nullopt;
  }
  d.wm_ = std::move(*wm);
  if (!eventually([&] { return fs::exists(ready); }, 15s, 50ms)) {
    why = "openbox did not start in 15 s";
    return std::nullopt;
  }
  return d;
}

Desktop::~Desktop() {
  wm_.stop();
  xvfb_.stop();
  if (!home_.empty()) {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
}

fs::path Desktop::support_dir() const { return home_ / "data" / "com.vadrizelvo.desktop"; }

bool Desktop::screenshot(const fs::path& png, const std::string& window) const {
  if (::access("/usr/bin/import", X_OK) != 0) return false;
  fs::create_directories(png.parent_path());
  auto c = Child::spawn({"import", "-display", display_, "-window", window, png.string()});
  if (!c) return false;
  const pid_t pid = c->pid();
  int status = 0;
  if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s, 50ms)) return false;
  *c = Child();  // reaped
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path Desktop::install_recording_browser() {
  const fs::path record = home_ / "opened.txt";
  const fs::path script = home_ / "record-browser";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(home_ / "data" / "applications");
  {
    std::ofstream desk(home_ / "data" / "applications" / "zelvo-record-browser.desktop");
    desk << "[Desktop Entry]\nType=Application\nName=Record\nExec=" << script.string()
         << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n";
  }
  {
    std::ofstream list(home_ / "config" / "mimeapps.list");
    list << "[Default Applications]\n";
    for (const char* s : {"http", "https", "mailto", "tel"}) list << "x-scheme-handler/" << s << "=zelvo-record-browser.desktop\n";
  }
  return record;
}

void write_ready_settings(const Desktop& desktop, const Json& settings) {
  Json all = Json{{"provider", "anthropic"}, {"firm_asked", true}};
  for (const auto& [key, value] : settings.items()) all[key] = value;
  all["verified_provider"] = all["provider"];
  fs::create_directories(desktop.support_dir());
  std::ofstream(desktop.support_dir() / "settings.json") << dump_json(all);
}

void seed_ready_keychain(WebDriver& driver, const std::string& desktop_key, const Json& entries) {
  Json all = Json{{"mcp_key", desktop_key}, {"profile", R"({"name":"Av. Deneme Kullanıcı"})"}, {"llm_anthropic", "sk-ant-test"}};
  for (const auto& [name, secret] : entries.items()) all[name] = secret;
  const Json seeded = driver.invoke("test_seed_keychain", Json{{"entries", all}});
  if (seeded["ok"] != true) throw std::runtime_error("test_seed_keychain: " + dump_json(seeded));
  // The page loads the state anew: the one it loaded at start knew no keychain.
  driver.run_sync("window.__seeded = true; location.reload(); return true;");
  const bool back = eventually([&] {
    try {
      return driver.run_sync("return !!window.zelvo && window.__seeded === undefined && document.readyState === 'complete';") == true;
    } catch (const std::exception&) {
      return false;
    }
  }, 30s, 100ms);
  if (!back) throw std::runtime_error("the page did not load again after the keychain was seeded");
}

// WebDriver.

WebDriver::WebDriver(const fs::path& app) {
  port_ = free_port();
  auto driver = Child::spawn({"WebKitWebDriver", fmt::format("--port={}", port_)});
  if (!driver) throw std::runtime_error("WebKitWebDriver could not be started (package webkit2gtk-driver)");
  driver_ = std::move(*driver);
  httplib::Client probe("127.0.0.1", port_);
  if (!eventually([&] { return static_cast<bool>(probe.Get("/status")); }, 15s, 50ms))
    throw std::runtime_error("WebKitWebDriver did not answer in 15 s");
  Json caps = {{"capabilities",
                {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", app.string()}, {"args", Json::array({"--automation"})}}}}}}}};
  Json r = request("POST", "/session", caps);
  session_ = r.value("sessionId", "");
  if (session_.empty()) throw std::runtime_error("no WebDriver session: " + dump_json(r));
  request("POST", fmt::format("/session/{}/timeouts", session_), Json{{"script", 90000}});
}

WebDriver::~WebDriver() {
  try {
    end();
  } catch (...) {
  }
  driver_.stop();
}

void WebDriver::end() {
  if (session_.empty()) return;
  const std::string s = std::exchange(session_, "");
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30, 0);
  httplib::Result res = c.Delete(fmt::format("/session/{}", s));
  if (!res) throw std::runtime_error(fmt::format("WebDriver DELETE /session failed: {}", httplib::to_string(res.error())));
  auto parsed = parse_json(res->body);
  // Success is status 200 with the value null.
  if (res->status != 200 || !parsed || !parsed->is_object() || !parsed->contains("value") || !(*parsed)["value"].is_null())
    throw std::runtime_error(fmt::format("WebDriver DELETE /session answered {}: {}", res->status, res->body));
}

Json WebDriver::request(const std::string& method, const std::string& path, const Json& body) {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(120, 0);
  c.set_connection_timeout(10, 0);
  httplib::Result res = method == "POST" ? c.Post(path, dump_json(body), "application/json") : c.Get(path);
  if (!res) throw std::runtime_error(fmt::format("WebDriver {} {} failed: {}", method, path, httplib::to_string(res.error())));
  auto parsed = parse_json(res->body);
  if (!parsed) throw std::runtime_error("WebDriver answered no JSON: " + res->body);
  if (res->status != 200) throw std::runtime_error(fmt::format("WebDriver {} {}: {}", method, path, res->body));
  if (parsed->contains("sessionId")) return *parsed;
  return (*parsed)["value"];
}

Json WebDriver::run(const std::string& body, const Json& args) {
  return request("POST", fmt::format("/session/{}/execute/async", session_), Json{{"script", body}, {"args", args}});
}

Json WebDriver::run_sync(const std::string& body, const Json& args) {
  return request("POST", fmt::format("/session/{}/execute/sync", session_), Json{{"script", body}, {"args", args}});
}

Json WebDriver::invoke(const std::string& command, const Json& args) {
  return run(R"JS(
    const done = arguments[arguments.length - 1];
    window.zelvo.invoke(arguments[0], arguments[1])
      .then((v) => done({ ok: true, value: v === undefined ? null : v }), (e) => done({ ok: false, error: e }));
  )JS", Json::array({command, args}));
}

bool WebDriver::until(const std::string& expression, std::chrono::milliseconds limit) {
  return eventually([&] {
    try {
      return run_sync("return !!(" + expression + ");") == true;
    } catch (const std::exception&) {
      return false;
    }
  }, limit, 100ms);
}

void WebDriver::type_into(const std::string& css, const std::string& value) {
  run_sync(R"JS(
    const e = document.querySelector(arguments[0]);
    e.focus();
    e.value = arguments[1];
    e.dispatchEvent(new Event("input", { bubbles: true }));
    e.dispatchEvent(new Event("change", { bubbles: true }));
  )JS", Json::array({css, value}));
}

std::string python_json(const fs::path& file, const std::string& expr) {
  ProcessOptions options;
  options.argv = {"python3", "-c",
                  "import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
                  "print(json.dumps(eval(sys.argv[2], {'d': d}), ensure_ascii=False), end='')",
                  file.string(), expr};
  auto out = run_and_capture(options, {}, 30s);
  if (!out) return "python3: " + out.error();
  if (!out->status.success()) return "python3 failed: " + out->err;
  return out->out;
}

void WebDriver::click(const std::string& css) {
  Json el = request("POST", fmt::format("/session/{}/element", session_), Json{{"using", "css selector"}, {"value", css}});
  const std::string id = el.value("element-6066-11e4-a52e-4f735466cecf", "");
  if (id.empty()) throw std::runtime_error("no element " + css + ": " + dump_json(el));
  request("POST", fmt::format("/session/{}/element/{}/click", session_, id), Json::object());
}

void WebDriver::wait_ready() {
  const bool ready = eventually([&] {
    try {
      return run_sync("return document.readyState === 'complete' && typeof window.zelvo === 'object';") == true;
    } catch (const std::exception&) {
      return false;
    }
  }, 30s, 100ms);
  if (!ready) throw std::runtime_error("the page did not load in 30 s");
}

// The application's test build lies next to this test program.
fs::path test_app() { return fs::read_symlink("/proc/self/exe").parent_path() / "zelvo-test-shell"; }

fs::path output_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().parent_path() / "test-output"; }

}  // namespace zelvo::testing
