// Child processes on posix_spawn: argv only (never a shell string), PATH lookup,
// piped standard streams, poll-based reading, a stop token, and a process group
// of its own that is killed as a whole.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelvo {

// Looks a program name up on PATH (`path_value` when given, else the process's
// PATH); a name that holds a '/' is taken as it is. Only executable regular files count.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> path_value = std::nullopt);

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program (looked up on PATH)
  std::optional<std::filesystem::path> cwd;
  // When set, the child's whole environment; otherwise it inherits ours.
  std::optional<std::map<std::string, std::string>> env;
  // Variables added to (or replacing in) the inherited or given environment.
  std::map<std::string, std::string> env_overrides;
  bool pipe_stdin = false;   // otherwise /dev/null
  bool pipe_stdout = true;   // otherwise /dev/null
  bool pipe_stderr = true;   // otherwise /dev/null
  bool merge_stderr = false; // stderr goes to the stdout pipe
};

struct ExitStatus {
  int code = -1;      // exit code, or -1 when killed by a signal
  int signal = 0;     // the terminating signal, or 0
  bool stopped = false;  // we ended it because the stop token fired or a time limit passed
  bool success() const { return code == 0 && signal == 0; }
};

class Process {
 public:
  static Result<Process> spawn(const ProcessOptions& options);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills the whole group and reaps the child if it still runs.
  ~Process();

  int pid() const { return pid_; }

  // Writes to the child's stdin (false when the pipe is closed or broken).
  bool write_stdin(std::string_view data);
  void close_stdin();

  // Reads stdout and stderr as they come, calling the callbacks with each chunk,
  // until both are closed, the token stops or `timeout` passes (then the group is
  // killed). Returns the exit status after reaping the child.
  ExitStatus run(const std::function<void(std::string_view)>& on_stdout,
                 const std::function<void(std::string_view)>& on_stderr, std::stop_token stop = {},
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Sends SIGKILL to the child's whole process group.
  void kill_group();

 private:
  Process() = default;
  void reset() noexcept;

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool reaped_ = false;
};

struct CapturedOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a program to its end and collects its output.
Result<CapturedOutput> run_and_capture(const ProcessOptions& options, std::stop_token stop = {},
                                       std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                       std::string_view stdin_data = {});

}  // namespace zelvo
