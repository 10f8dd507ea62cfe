// Runs one command-line agent for one prompt: the child process with its
// streams, the mapping of its output lines to chat events, the stall
// watchdog, the exit rules with their Turkish messages and the one "agent"
// log line of a run.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agents.h"
#include "base/error.h"
#include "base/process.h"
#include "base/sync.h"
#include "chat/event.h"

namespace zelvo::agents {

// Silence limits of a run and the signal that asks it to keep waiting.
struct WatchdogSettings {
  std::chrono::milliseconds warn_after{std::chrono::minutes(2)};
  std::optional<std::chrono::milliseconds> stop_after;  // none: never stopped for silence
  std::shared_ptr<Notifier> keep_waiting_signal;        // may be null: nobody can wake it
  bool stop_on_problem = true;
};

// From the settings' minutes: the warning after at most 10 minutes (0 counts
// as 1); the stop clamped to 5..60 minutes, none when not set.
WatchdogSettings watchdog_from_minutes(std::uint64_t warn_minutes, std::optional<std::uint64_t> stop_minutes,
                                       std::shared_ptr<Notifier> keep_waiting, bool stop_on_problem);

// How long the pipes are still read once the agent itself has exited: a
// program it left behind may hold them open for ever.
inline constexpr std::chrono::milliseconds default_exit_grace{2000};
// At most this much of the agent's error output is kept (its last bytes).
inline constexpr std::size_t kept_error_output_bytes = 1 << 20;

// The arguments of one run, borrowed for its length.
struct AgentRun {
  std::string path_value;
  std::vector<std::string> args;
  std::optional<std::string> stdin_payload;  // none: the child reads the null device
  AgentProgram program;
  std::filesystem::path working_dir;
  WatchdogSettings watchdog;
  chat::ChatEventSink sink;  // called in order, from the caller's thread only
  AgentKind kind = AgentKind::claude_code;
  // The caller abandons the run: the agent's process group is killed and the
  // run answers run_abandoned at once, with no log line.
  std::stop_token stop = {};
  std::chrono::milliseconds exit_grace = default_exit_grace;
};

inline constexpr std::string_view run_abandoned = "Yanıt durduruldu.";

// The agent's session id (none when it named none), or one Turkish sentence.
Result<std::optional<std::string>> run_cli_agent(const AgentRun& run);

// The standard input of the child: the payload is written as the child takes
// it and standard input is closed after it (at once for an empty payload); a
// failed write only closes it.
void feed_agent_stdin(Process& process, const std::string& payload);

// The error output as it arrives, split into lines (a line ends at a line
// feed; a carriage return before it goes): each line followed by a line feed
// is kept, only the last kept_error_output_bytes bytes of it. Reading ends at
// the first line that is not UTF-8; what follows is read and dropped, so the
// agent never blocks on a full pipe.
class ErrorOutputCollector {
 public:
  // The lines of the chunk that were collected (their texts without the line feed).
  std::vector<std::string> feed(std::string_view chunk);
  // The end of the stream: a last line without a line feed is collected too.
  std::vector<std::string> finish();
  // What is kept, starting on a line boundary once the front was dropped.
  std::string text() const;
  bool ended() const { return ended_; }

 private:
  std::optional<std::string> take_line(std::string line);
  std::string pending_;
  std::string kept_;
  bool ended_ = false;
};

// Classifies the line; the first classified line of a run sends its
// `problem` event. The reason to stop is returned when `stop_on_problem` is
// set and the problem is quota or auth.
std::optional<std::string> report_problem(std::string_view line, bool stop_on_problem, bool& problem_reported,
                                          const chat::ChatEventSink& sink);

// The last five non-empty trimmed lines, without terminal colour codes; tag
// lines ("[INFO] ...") and the runtime's warnings ("Warning: ... deprecated",
// Node.js's "(node:12) ..." notes) left out while other lines remain; joined
// with line feeds.
std::string output_tail(std::string_view text);

// The text without terminal control sequences (colours, cursor moves, titles).
std::string without_terminal_codes(std::string_view text);

}  // namespace zelvo::agents
