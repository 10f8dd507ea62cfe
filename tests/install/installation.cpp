#include "installation.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>
#include <stdexcept>

#include "base/fs.h"
#include "base/process.h"
#include "base/text.h"
#include "fakes/test_env.h"

namespace zelvo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string bundle_id() { return ZELVO_TEST_BUNDLE_ID; }
std::string build_version() { return ZELVO_TEST_VERSION; }

std::string Ran::shown() const { return fmt::format("status {}\n--- out\n{}\n--- err\n{}", code, out, err); }

Ran run_program(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  ProcessOptions options;
  options.argv = argv;
  auto out = run_and_capture(options, {}, limit);
  if (!out) return Ran{-1, "", out.error()};
  return Ran{out->status.success() ? 0 : (out->status.code > 0 ? out->status.code : -1), out->out, out->err};
}

int run_detached(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.argv = argv;
  options.pipe_stdout = false;
  options.pipe_stderr = false;
  auto out = run_and_capture(options, {}, std::chrono::seconds(60));
  if (!out) return -1;
  return out->status.success() ? 0 : (out->status.code > 0 ? out->status.code : -1);
}

TempUserHome::TempUserHome(const std::string& home_name, std::optional<std::string> data_home) {
  std::string tmpl = (fs::temp_directory_path() / "zelvo-install-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  top_ = tmpl;
  home_ = top_ / home_name;
  fs::create_directories(home_);
  if (data_home) {
    data_home_ = top_ / *data_home;
    fs::create_directories(*data_home_);
  }
  for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const char* old = std::getenv(v);
    saved_[v] = old ? std::optional<std::string>(old) : std::nullopt;
    ::unsetenv(v);
  }
  ::setenv("HOME", home_.c_str(), 1);
  if (data_home_) ::setenv("XDG_DATA_HOME", data_home_->c_str(), 1);
}

TempUserHome::~TempUserHome() {
  for (auto& [k, v] : saved_) {
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
  std::error_code ec;
  fs::remove_all(top_, ec);
}

fs::path TempUserHome::data() const { return data_home_ ? *data_home_ : home_ / ".local/share"; }

fs::path TempUserHome::entry() const { return data() / "applications" / (bundle_id() + ".desktop"); }

std::vector<fs::path> TempUserHome::application_folders() const {
  return {data() / bundle_id(), home_ / ".cache" / bundle_id(), home_ / ".local/state" / bundle_id()};
}

void install_build(const TempUserHome& home) {
  const Ran r = run_program({"cmake", "--install", binary_dir().string(), "--prefix", home.prefix().string()});
  ASSERT_TRUE(r.ok()) << r.shown();
}

void uninstall() {
  const Ran r = run_program({(source_dir() / "scripts/install").string(), "--uninstall"});
  ASSERT_TRUE(r.ok()) << r.shown();
}

void put_program(const TempUserHome& home, const std::string& version, const fs::path& program) {
  const fs::path target = home.version_folder(version) / "bin/vadri-zelvo";
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "folder";
    else out[rel] = "file " + slurp(it->path());
  }
  return out;
}

std::map<std::string, std::string> entry_keys(const fs::path& entry) {
  std::map<std::string, std::string> keys;
  std::istringstream in(slurp(entry));
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (line.starts_with('[')) {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (in_group && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The numbers of a property printed as "NAME = 1, 2, 3".
std::vector<std::uint64_t> numbers_of(const std::string& printed) {
  std::vector<std::uint64_t> out;
  const auto eq = printed.find(" = ");
  if (eq == std::string::npos) return out;
  std::string_view rest(printed);
  rest.remove_prefix(eq + 3);
  while (!rest.empty()) {
    const auto comma = std::min(rest.find(','), rest.size());
    const std::string item(trim(rest.substr(0, comma)));
    if (!item.empty()) out.push_back(std::stoull(item, nullptr, 0));
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  return out;
}

}  // namespace

std::vector<std::string> client_windows() {
  const Ran r = run_program({"xprop", "-root", "-notype", "_NET_CLIENT_LIST"});
  std::vector<std::string> out;
  if (!r.ok()) return out;
  // "_NET_CLIENT_LIST: window id # 0x400003, 0x600003"
  const auto hash = r.out.find('#');
  if (hash == std::string::npos) return out;
  std::istringstream in(r.out.substr(hash + 1));
  std::string id;
  while (std::getline(in, id, ',')) {
    id = std::string(trim(id));
    if (!id.empty()) out.push_back(id);
  }
  return out;
}

std::string window_property(const std::string& window, const std::string& property) {
  // Numbers as a plain list, whatever the property (xprop draws icons otherwise).
  const Ran r = run_program({"xprop", "-id", window, "-notype", "-f", property, property == "WM_CLASS" ? "8s" : "32c",
                             " = $0+\n", property});
  if (!r.ok() || r.out.find("not found") != std::string::npos || r.out.find("no such atom") != std::string::npos) return "";
  return trimmed(r.out);
}

std::pair<std::string, std::string> window_class(const std::string& window) {
  // WM_CLASS = "instance", "class"
  const std::string printed = window_property(window, "WM_CLASS");
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while ((pos = printed.find('"', pos)) != std::string::npos) {
    const auto end = printed.find('"', pos + 1);
    if (end == std::string::npos) break;
    parts.push_back(printed.substr(pos + 1, end - pos - 1));
    pos = end + 1;
  }
  if (parts.size() != 2) return {};
  return {parts[0], parts[1]};
}

std::optional<pid_t> window_pid(const std::string& window) {
  const auto n = numbers_of(window_property(window, "_NET_WM_PID"));
  if (n.size() != 1) return std::nullopt;
  return static_cast<pid_t>(n[0]);
}

std::vector<std::uint32_t> window_icon(const std::string& window) {
  std::vector<std::uint32_t> out;
  for (const auto v : numbers_of(window_property(window, "_NET_WM_ICON"))) out.push_back(static_cast<std::uint32_t>(v));
  return out;
}

std::vector<std::uint32_t> png_as_icon(const fs::path& png) {
  // An 8-bit RGBA PNG without interlacing, unfiltered row by row.
  static constexpr std::string_view script = R"(
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat, head = 8, b"", None
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR": head = struct.unpack(">IIBBBBB", body)
    if kind == b"IDAT": idat += body
    pos += 12 + length
width, height, depth, colour, _, _, interlace = head
assert depth == 8 and colour == 6 and interlace == 0, head
raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - 4] if i >= 4 else 0
        b = prev[i]
        c = prev[i - 4] if i >= 4 else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
out = [width, height]
for line in rows:
    for x in range(width):
        r, g, b, a = line[x * 4:x * 4 + 4]
        out.append(a << 24 | r << 16 | g << 8 | b)
print(" ".join(map(str, out)))
)";
  const Ran r = run_program({"python3", "-c", std::string(script), png.string()});
  EXPECT_TRUE(r.ok()) << r.shown();
  std::vector<std::uint32_t> out;
  std::istringstream in(r.out);
  std::uint64_t v = 0;
  while (in >> v) out.push_back(static_cast<std::uint32_t>(v));
  return out;
}

std::optional<std::string> wait_for_window(std::optional<pid_t> pid, std::chrono::seconds limit) {
  std::optional<std::string> found;
  eventually([&] {
    for (const auto& w : client_windows()) {
      if (!pid || window_pid(w) == pid) {
        found = w;
        return true;
      }
    }
    return false;
  }, limit, 200ms);
  return found;
}

bool process_running(pid_t pid) {
  const std::string stat = slurp(fmt::format("/proc/{}/stat", pid));
  const std::size_t close = stat.rfind(") ");
  return close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0;
}

fs::path process_program(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
}

void end_process(pid_t pid) {
  if (pid <= 0 || !process_running(pid)) return;
  ::kill(pid, SIGTERM);
  if (eventually([&] { return !process_running(pid); }, 10s, 50ms)) return;
  ::kill(pid, SIGKILL);
  eventually([&] { return !process_running(pid); }, 10s, 50ms);
}

}  // namespace zelvo::testing
