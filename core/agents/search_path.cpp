#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "agents/agents.h"
#include "base/folders.h"

namespace zelvo::agents {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return fs::path(v);
}

// A node version folder's name ("v20.11.1") as its numbers; nothing when it is not one.
std::optional<std::vector<unsigned long>> node_version_numbers(std::string_view name) {
  if (!name.starts_with('v')) return std::nullopt;
  name.remove_prefix(1);
  std::vector<unsigned long> numbers;
  for (;;) {
    unsigned long n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec != std::errc()) return std::nullopt;
    numbers.push_back(n);
    name.remove_prefix(static_cast<std::size_t>(end - name.data()));
    if (name.empty()) return numbers;
    if (name.front() != '.') return std::nullopt;
    name.remove_prefix(1);
  }
}

// The bin folders of the Node.js versions nvm installed, the newest first.
std::vector<fs::path> nvm_node_dirs(const fs::path& home) {
  std::vector<std::pair<std::vector<unsigned long>, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(home / ".nvm" / "versions" / "node", ec), end; !ec && it != end; it.increment(ec)) {
    auto numbers = node_version_numbers(it->path().filename().string());
    std::error_code dir_ec;
    if (numbers && fs::is_directory(it->path() / "bin", dir_ec)) found.emplace_back(std::move(*numbers), it->path() / "bin");
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<fs::path> out;
  for (auto& [numbers, dir] : found) out.push_back(std::move(dir));
  return out;
}

}  // namespace

std::optional<UserDirs> user_dirs() {
  auto home = env_path("HOME");
  if (!home) return std::nullopt;
  return UserDirs{*home, env_path("APPDATA"), env_path("LOCALAPPDATA")};
}

std::vector<fs::path> private_tool_path() {
  auto tools = tools_dir();
  if (!tools) return {};
  return {*tools / "node" / "bin", *tools / "npm-global" / "bin"};
}

Result<CliSearchPath> cli_search_path() {
  auto dirs = user_dirs();
  if (!dirs) return fail("Ev dizini bulunamadı.");
  CliSearchPath out;
  out.folders = private_tool_path();
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    for (;;) {
      const auto colon = rest.find(':');
      out.folders.emplace_back(std::string(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* sub : {".local/bin", ".claude/local", ".opencode/bin", ".npm-global/bin", ".bun/bin", ".volta/bin"})
    out.folders.push_back(dirs->home / sub);
#if defined(__linux__)
  // A Gemini CLI installed through nvm, and the node its first line asks for.
  for (auto& dir : nvm_node_dirs(dirs->home)) out.folders.push_back(std::move(dir));
#endif
  for (const char* sys : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"}) out.folders.emplace_back(sys);

  bool first = true;
  for (const auto& folder : out.folders) {
    const std::string text = folder.string();
    if (text.find(':') != std::string::npos) return fail(fmt::format("path segment contains separator `{}`", ":"));
    if (!first) out.path_value += ':';
    first = false;
    out.path_value += text;
  }
  return out;
}

std::optional<AgentProgram> find_cli(AgentKind kind, const std::vector<fs::path>& folders) {
  const fs::path name{std::string(agent_program(kind))};
  for (const auto& folder : folders) {
    // An empty or relative PATH segment would count from whatever folder we were
    // started in: never take a program from there.
    if (!folder.is_absolute()) continue;
    const fs::path candidate = folder / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return AgentProgram{candidate, {}};
  }
  return std::nullopt;
}

}  // namespace zelvo::agents
