#include "agents/invocation.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/folders.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"

namespace zelvo::agents {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view prepare_failure = "Mesaj Cursor için hazırlanamadı: {}";

std::string prepare_error(std::string_view cause) { return fmt::format(fmt::runtime(prepare_failure), cause); }

std::string random_suffix() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Writes all of `data` to a new file; the error is the system's text.
Result<void> write_new_file(const fs::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  if (auto written = write_all(fd, data); !written) {
    ::close(fd);
    ::unlink(path.c_str());
    return written;
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(errno_text(err));
  }
  return {};
}

}  // namespace

std::vector<std::string> agent_cli_args(AgentKind kind, std::string_view prompt,
                                        const std::optional<std::string>& model,
                                        std::optional<chat::Effort> effort,
                                        const std::optional<std::string>& resume_session,
                                        const std::vector<fs::path>& paths) {
  std::vector<std::string> args;
  switch (kind) {
    case AgentKind::claude_code:
      args = {"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--allowedTools"};
      args.emplace_back(paths.empty() ? "mcp__zelvo,WebSearch,WebFetch" : "mcp__zelvo,WebSearch,WebFetch,Read,Glob,Grep");
      break;
    case AgentKind::cursor:
      args = {"-p", std::string(prompt), "--output-format", "stream-json", "--approve-mcps", "--stream-partial-output",
              "--trust"};
      break;
    case AgentKind::gemini_cli:
      args = {"--output-format",       "stream-json",  "--allowed-mcp-server-names", std::string(research_server_name),
              "--allowed-tools", "google_web_search,web_fetch"};
      break;
    case AgentKind::open_code:
      args = {"run", "--format", "json"};
      break;
    case AgentKind::antigravity:
      args = {"--print=", "--input-format", "stream-json", "--output-format", "stream-json", "--print-timeout", "20m"};
      break;
  }

  if (model) {
    const std::string_view trimmed = trim(*model);
    if (!trimmed.empty()) {
      const bool short_flag = kind == AgentKind::gemini_cli || kind == AgentKind::open_code;
      args.emplace_back(short_flag ? "-m" : "--model");
      if (kind == AgentKind::open_code && effort && trimmed.find('#') == std::string_view::npos)
        args.push_back(fmt::format("{}#{}", trimmed, chat::effort_id(*effort)));
      else
        args.emplace_back(trimmed);
    }
  }

  if (kind == AgentKind::claude_code && effort) {
    args.emplace_back("--effort");
    args.emplace_back(chat::effort_id(*effort));
  }

  if (resume_session) {
    switch (kind) {
      case AgentKind::claude_code:
      case AgentKind::cursor:
      case AgentKind::gemini_cli: args.emplace_back("--resume"); break;
      case AgentKind::open_code: args.emplace_back("--session"); break;
      case AgentKind::antigravity: args.emplace_back("--conversation"); break;
    }
    args.push_back(*resume_session);
  }

  if (kind == AgentKind::claude_code || kind == AgentKind::gemini_cli) {
    const char* flag = kind == AgentKind::claude_code ? "--add-dir" : "--include-directories";
    for (const fs::path& p : paths) {
      args.emplace_back(flag);
      args.push_back(p.string());
    }
  }
  return args;
}

std::optional<std::string> agent_user_message(AgentKind kind, std::string_view prompt) {
  switch (kind) {
    case AgentKind::cursor: return std::nullopt;
    case AgentKind::antigravity: {
      Json line = Json::object();
      line["event"] = "user";
      line["message"] = Json::object({{"content", lossy_utf8(prompt)}});
      return dump_json(line) + "\n";
    }
    default: return std::string(prompt);
  }
}

Result<fs::path> cursor_messages_dir() {
  auto support = app_support_dir();
  if (!support) return fail("Uygulama veri klasörü bulunamadı.");
  fs::path dir = *support / "cursor-messages";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(prepare_error(system_text(ec)));
  return dir;
}

void PromptFile::remove() noexcept {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

std::string cursor_pointer_prompt(const fs::path& file) {
  return fmt::format(
      "Bu mesajın tamamı (talimatlar, bağlı evraklar ve kullanıcının sorusu) şu dosyada: {}\n"
      "Önce bu dosyayı baştan sona oku; içindeki talimatlara uyarak oradaki soruyu cevapla. "
      "Dosyanın varlığından ya da adından cevabında söz etme.",
      path_text(file));
}

Result<CursorPrompt> cursor_long_prompt(AgentKind kind, std::string_view name, std::string_view prompt) {
  if (kind != AgentKind::cursor || char_count(prompt) <= cursor_prompt_limit)
    return CursorPrompt{std::string(prompt), {}};
  auto dir = cursor_messages_dir();
  if (!dir) return fail(dir.error());
  if (sodium_init() < 0) return fail(prepare_error("random source unavailable"));

  std::string stem;
  for (char c : name)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) stem += c;
  if (!stem.empty()) stem += '-';

  // A fresh random name is taken until one is free; a clash is practically never.
  std::string last_error;
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path file = *dir / (stem + random_suffix() + ".md");
    auto written = write_new_file(file, prompt);
    if (written) {
      std::string pointer = cursor_pointer_prompt(file);
      return CursorPrompt{std::move(pointer), PromptFile(std::move(file))};
    }
    last_error = written.error();
    if (last_error != errno_text(EEXIST)) break;
  }
  return fail(prepare_error(last_error));
}

}  // namespace zelvo::agents
