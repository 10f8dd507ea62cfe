// setup_install, setup_login and setup_test: the setup wizard's last steps.
#include "bodies/setup.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "agents/agents.h"
#include "app_state.h"
#include "base/clock.h"
#include "base/folders.h"
#include "base/fs.h"
#include "base/process.h"
#include "bodies/ask_provider.h"
#include "chat/provider.h"
#include "commands/command.h"
#include "keychain/service.h"
#include "mcp/mcp.h"
#include "settings/settings.h"

namespace zelvo::app {

using commands::Answer;
using commands::Channel;
using commands::Context;
using commands::ok_null;
using commands::Outcome;

namespace fs = std::filesystem;

SetupHooks& setup_hooks() {
  static SetupHooks hooks;
  return hooks;
}

namespace {

constexpr std::string_view kNoTools = "Uygulama klasörü bulunamadı.";

// A stop token that fires when the limit passes, by the process's clock.
class LimitTimer {
 public:
  explicit LimitTimer(std::chrono::nanoseconds limit)
      : timer_([this, limit](std::stop_token stop) {
          if (!clock().sleep_for(limit, stop)) return;
          fired_ = true;
          work_.request_stop();
        }) {}
  std::stop_token token() const { return work_.get_token(); }
  bool fired() const { return fired_; }
  // Raised by the work itself: the same token, without the limit's mark.
  void stop_work() { work_.request_stop(); }

 private:
  std::stop_source work_;
  std::atomic<bool> fired_{false};
  std::jthread timer_;  // last: stopped and joined first
};

agents::LineSink channel_sink(const Channel& channel) {
  return [&channel](const std::string& line) { channel.send(Json(line)); };
}

// --- setup_install -------------------------------------------------------------

Outcome setup_install(Context& ctx) {
  const auto kind = agents::agent_kind_for_provider(ctx.args.provider("provider"));
  if (!kind) return fail("Bu seçenek kurulum gerektirmez.");
  const auto tools = tools_dir();
  if (!tools) return fail(std::string(kNoTools));
  auto search = agents::cli_search_path();
  if (!search) return fail(search.error());
  const Channel channel = ctx.args.channel("onLine");

  {
    LimitTimer limit(install_limit);
    agents::InstallAgent install;
    install.path_value = search->path_value;
    install.http = ctx.state.http.get();
    install.tools = *tools;
    install.sink = channel_sink(channel);
    install.kind = *kind;
    install.stop = limit.token();
    install.sources = setup_hooks().sources;
    auto installed = agents::install_agent(install);
    if (!installed) {
      if (limit.fired())
        return fail("Kurulum 15 dakikada bitmedi. İnternet bağlantınızı kontrol edip «Tekrar dene»ye basın.");
      return fail(installed.error());
    }
  }

  search = agents::cli_search_path();
  if (!search) return fail(search.error());
  if (!agents::find_cli(*kind, search->folders))
    return fail(fmt::format("Kurulum bitti ama {} bulunamadı. «Tekrar dene»ye basın; olmazsa bilgisayarı yeniden "
                            "başlatın.",
                            agents::agent_info(*kind).display_name));
  return ok_null();
}

// --- setup_login ---------------------------------------------------------------

// Whether the process ends within `window` (false also when that cannot be watched).
bool ends_within(int pid, std::chrono::milliseconds window) {
  const int fd = open_pidfd(pid);
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, static_cast<int>(window.count()));
  while (r < 0 && errno == EINTR);
  ::close(fd);
  return r > 0;
}

// Opens the script in a terminal window through the desktop's launcher. The
// window belongs to the user: it outlives the application and is not waited for.
Result<void> open_in_terminal(const fs::path& script) {
  ProcessOptions options;
  if (find_program("x-terminal-emulator") || !find_program("xdg-terminal-exec"))
    // The command after -e as separate words: some launchers split one word at its spaces.
    options.argv = {"x-terminal-emulator", "-e", "/bin/bash", script.string()};
  else
    options.argv = {"xdg-terminal-exec", script.string()};
  options.pipe_stdout = false;
  options.pipe_stderr = false;
  options.die_with_parent = false;
  auto launcher = Process::spawn(options);
  if (!launcher) return fail(launcher.error());
  if (ends_within(launcher->pid(), setup_hooks().terminal_start_window)) {
    if (!launcher->run({}, {}).success()) return fail("Terminal açılamadı. «Tekrar dene»ye basın.");
    return {};
  }
  // Still running: the terminal itself. Its end is awaited (and reaped) aside.
  std::thread([process = std::move(*launcher)]() mutable { process.run({}, {}); }).detach();
  return {};
}

Outcome setup_login(Context& ctx) {
  const auto kind = agents::agent_kind_for_provider(ctx.args.provider("provider"));
  if (!kind) return fail("Bu seçenek giriş gerektirmez.");
  const agents::AgentInfo& agent = agents::agent_info(*kind);
  auto search = agents::cli_search_path();
  if (!search) return fail(search.error());
  const auto program = agents::find_cli(*kind, search->folders);
  if (!program) return fail(fmt::format("{} bulunamadı; bir önceki adımdan kurun.", agent.display_name));

  if (*kind == agents::AgentKind::cursor) {
    const Channel channel = ctx.args.channel("onLine");
    LimitTimer limit(login_limit);
    std::vector<std::string> args = program->leading_args;
    args.emplace_back("login");
    // The browser the login opens outlives it: only the limit or an abandoned run kills the group.
    agents::InstallerRun login{search->path_value, program->path.string(), args, channel_sink(channel), limit.token()};
    login.after_grace = agents::AfterExitGrace::stop_reading;
    auto ran = agents::run_installer(login);
    if (!ran) {
      if (limit.fired()) return fail("Giriş 5 dakikada tamamlanmadı. «Tekrar dene»ye basın.");
      return fail(ran.error());
    }
    return Answer{Json(true)};
  }

  const auto tools = tools_dir();
  if (!tools) return fail(std::string(kNoTools));
  std::error_code ec;
  fs::create_directories(*tools, ec);
  if (ec) return fail(system_text(ec));
  const fs::path script = *tools / fmt::format("{}-giris.command", agent.program);
  const std::string line = agents::cli_login_command(*kind, program->path, agents::private_tool_path());
  if (auto written = agents::write_login_script(script, line); !written) return fail(written.error());
  if (auto opened = open_in_terminal(script); !opened) return fail(opened.error());
  return Answer{Json(false)};
}

// --- setup_test ----------------------------------------------------------------

constexpr std::string_view kTestPrompt =
    "Kurulum denemesi: başka hiçbir şey yapmadan Vadri Zelvo'nun search_decisions aracını phrase=\"kira tespit\" ve "
    "page_size=1 ile bir kez çağır, sonra bulduğun kararın künyesini tek cümleyle yaz.";

bool research_call(std::string_view name, const std::vector<std::string>& tools) {
  if (name == "mcpToolCall" || name.find("zelvo") != std::string_view::npos) return true;
  for (const auto& tool : tools) {
    if (name == tool) return true;
    if (name.size() > tool.size() && name.ends_with(tool) && name[name.size() - tool.size() - 1] == '_') return true;
  }
  return false;
}

Outcome setup_test(Context& ctx) {
  const settings::Settings start = settings::load_settings();
  const Channel channel = ctx.args.channel("onEvent");
  const chat::EventChannel on_event = [&channel](const Json& message) -> Result<void> {
    channel.send(message);
    return {};
  };
  (void)chat::chat_event_json(on_event, chat::StatusEvent{"Vadri Zelvo'ya bağlanılıyor…"});

  auto key = keychain::service_key();
  if (!key) return fail(key.error());
  auto client = mcp::mcp_initialize(*ctx.state.http, keychain::service_base_url() + "/mcp", std::move(*key));
  if (!client) return fail(client.error());
  auto listed = mcp::mcp_list_tools(*client);
  if (!listed) return fail(listed.error());
  std::vector<std::string> tools;
  for (const auto& tool : *listed) tools.push_back(tool.name);
  (void)chat::chat_event_json(
      on_event, chat::StatusEvent{fmt::format(
                    "✓ Vadri Zelvo bağlantısı çalışıyor ({} araç). Yapay zekâya soru gönderiliyor…", tools.size())});

  std::size_t research = 0;
  std::size_t errors = 0;
  bool pending = false;  // a research call waits for its result or for text
  bool passed = false;
  Result<void> asked;
  {
    LimitTimer limit(setup_test_limit);
    const chat::ChatEventSink sink = [&](chat::ChatEvent event) {
      if (passed) return;  // the call is being abandoned
      (void)chat::chat_event_json(on_event, event);
      if (std::holds_alternative<chat::TextEvent>(event)) {
        if (pending) passed = true;
      } else if (const auto* call = std::get_if<chat::ToolCallEvent>(&event)) {
        if (research_call(call->name, tools)) {
          ++research;
          pending = true;
        }
      } else if (const auto* result = std::get_if<chat::ToolResultEvent>(&event)) {
        if (result->is_error) ++errors;
        if (pending && !result->is_error) passed = true;
        else pending = false;
      }
      if (passed) limit.stop_work();
    };
    asked = ask_provider(ctx.state, start, kTestPrompt, sink, limit.token());
    if (!passed && !asked && limit.fired())
      return fail(fmt::format("{} 3 dakikada yanıt vermedi. İnternet bağlantınızı kontrol edip «Tekrar dene»ye "
                              "basın; sürerse başka bir yapay zekâ seçin.",
                              chat::provider_label(start.provider)));
  }
  if (!passed && !asked) return fail(asked.error());
  if (research <= errors)
    return fail("Yapay zekâ cevap verdi ama Vadri Zelvo'da arama yapmadı. Zelvo bağlantısı çalışmıyor olabilir; "
                "«Tekrar dene»ye basın, olmazsa bir önceki adımdan bağlantıyı yeniden kurun.");

  settings::Settings now = settings::load_settings();
  if (now.provider != start.provider || now.model != start.model)
    return fail("Deneme sürerken yapay zekâ ayarı değişti. «Tekrar dene»ye basın.");
  now.verified_provider = now.provider;
  if (auto saved = settings::save_settings_file(now); !saved) return fail(saved.error());
  return ok_null();
}

}  // namespace

ZELVO_COMMAND("setup_install", setup_install);
ZELVO_COMMAND("setup_login", setup_login);
ZELVO_COMMAND("setup_test", setup_test);

}  // namespace zelvo::app
