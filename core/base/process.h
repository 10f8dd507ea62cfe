// Child processes: argv only (never a shell string), PATH lookup, piped
// standard streams, poll-based reading, a stop token, and a process group of
// its own that is killed as a whole. Every child is killed by the kernel when
// this process ends, however it ends (PR_SET_PDEATHSIG), and only then: the
// thread that started it may end long before.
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
// PATH); a name that holds a '/' is taken as it is. Only executable regular files
// count. Empty PATH entries (an old way of saying "the current folder") are skipped.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::optional<std::string_view> path_value = std::nullopt);

struct ProcessOptions {
  // argv[0] is the program: looked up on the child's PATH (ours when its
  // environment has none); a relative name with a '/' counts from our current
  // folder, not from `cwd`.
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;
  // When set, the child's whole environment; otherwise it inherits ours.
  std::optional<std::map<std::string, std::string>> env;
  // Variables added to (or replacing in) the inherited or given environment.
  std::map<std::string, std::string> env_overrides;
  bool pipe_stdin = false;   // otherwise /dev/null
  bool pipe_stdout = true;   // otherwise /dev/null
  bool pipe_stderr = true;   // otherwise /dev/null
  bool merge_stderr = false; // stderr goes to the stdout pipe
  // The child is killed when the application ends, however it ends. Only a
  // program that the user sees as one of its own (a settings window we open
  // for them) is started without it.
  bool die_with_parent = true;
};

// What run() does once the program itself has exited while its output pipes
// are still open (a child it left behind holds them): reading goes on for
// `grace`, then ends.
struct AfterExit {
  std::chrono::milliseconds grace{0};
  // At the end of the grace the whole group is killed (the status says
  // stopped); otherwise only our ends of the pipes are closed and what runs
  // in the group is left alone.
  bool kill_group = true;
  // Told once, on run()'s thread, when the program's exit is seen.
  std::function<void()> on_exit;
};

// A pidfd of the process (readable once it has exited), or -1 where the
// kernel has none. The caller closes it.
int open_pidfd(int pid);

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

  // The child's pid, which is also the id of its process group.
  int pid() const { return pid_; }

  // Writes to the child's stdin, blocking while the pipe is full (false when the
  // pipe is closed or broken; a broken pipe is closed then).
  bool write_stdin(std::string_view data);
  void close_stdin();
  // Hands data to run(), which writes it to stdin as the child takes it (so a
  // child that answers while it reads cannot dead-lock us) and closes stdin
  // after it. Empty data just closes stdin when run() starts.
  void feed_stdin(std::string data);

  // Reads stdout and stderr as they come, calling the callbacks with each chunk,
  // until both are closed, the token stops or `timeout` passes (then the group is
  // killed). Returns the exit status after reaping the child; once reaped, later
  // calls return the same status at once. When `stop_reading` fires, our ends of
  // the output pipes are closed and only the child's own exit is awaited: what
  // else runs in its group is left alone. With `after_exit`, the program's own
  // exit is watched while the pipes are read (see AfterExit).
  ExitStatus run(const std::function<void(std::string_view)>& on_stdout,
                 const std::function<void(std::string_view)>& on_stderr, std::stop_token stop = {},
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                 std::stop_token stop_reading = {}, const AfterExit* after_exit = nullptr);

  // Sends SIGKILL to the child's whole process group (nothing once reaped: the
  // group's id may belong to someone else by then).
  void kill_group();

 private:
  Process() = default;
  void reset() noexcept;

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
  std::string stdin_pending_;    // fed data; its first stdin_written_ bytes are written
  std::size_t stdin_written_ = 0;
  bool stdin_fed_ = false;       // run() owns stdin: it writes the pending data, then closes it
};

struct CapturedOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a program to its end and collects its output. `stdin_data` is fed to the
// child (a stdin pipe is made for it); with pipe_stdin and no data the child
// reads end-of-file at once.
Result<CapturedOutput> run_and_capture(const ProcessOptions& options, std::stop_token stop = {},
                                       std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                       std::string_view stdin_data = {});

}  // namespace zelvo
