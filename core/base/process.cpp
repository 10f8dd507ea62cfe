#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "base/fs.h"

extern char** environ;

namespace zelvo {

namespace {

// Search path when neither the caller nor the environment gives one.
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
// Poll interval for the rare cases without a wake-up fd (no eventfd or pidfd).
constexpr int kTickMs = 50;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    // Linux frees the descriptor even when close() reports EINTR: never retry.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe end must not land on 0, 1 or 2 (possible when we run with a standard
// stream closed): the child's dup2 onto that number would be a no-op and a
// later dup2 could overwrite it.
int above_std_streams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("cannot create a pipe: " + errno_text(errno));
  Pipe p{UniqueFd(above_std_streams(fds[0])), UniqueFd(above_std_streams(fds[1]))};
  if (p.read.get() < 0 || p.write.get() < 0) return fail("cannot create a pipe: " + errno_text(errno));
  return p;
}

// The child must not die of a write to a closed pipe on our side, and neither
// may we when it closes its stdin early: SIGPIPE is ignored here (a handler the
// application installed itself is left alone) and reset to default in the child.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

std::map<std::string, std::string> child_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  if (options.env) {
    env = *options.env;
  } else {
    for (char** e = environ; e && *e; ++e) {
      const std::string_view entry(*e);
      const auto eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;
      env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& [key, value] : options.env_overrides) env.insert_or_assign(key, value);
  return env;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

ExitStatus decode_wait_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

// Blocks until the child is reaped.
ExitStatus reap(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {};  // ECHILD: someone else reaped it (SIGCHLD set to SIG_IGN)
  }
  return decode_wait_status(status);
}

// True once the child has ended; it stays a zombie (WNOWAIT), so its pid and
// with it the group id remain ours until reap().
bool has_exited(int pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid != 0;
}

}  // namespace

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

namespace {

// ---- starting a child ----
//
// A child is forked and, in the child, made ready and exec'ed by code that
// only makes system calls (the parent may have had other threads at the fork,
// holding locks the child would never see released). The child asks the kernel
// for SIGKILL when its parent dies (PR_SET_PDEATHSIG), so that no helper of
// ours outlives the application, however the application ends.
//
// The kernel sends that signal when the *thread* that forked the child ends,
// not the process. Task threads end while their children may run on (a child
// handed to another owner, an agent or an installer outliving the call that
// started it), so every child is forked from one thread that lives as long as
// the process: the signal then comes exactly when the process goes.

// What the child needs, all made before the fork.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: /dev/null
  int stderr_fd = -1;  // -1: /dev/null, unless merged
  bool merge_stderr = false;
  const char* cwd = nullptr;
  pid_t parent = 0;
  bool die_with_parent = true;
  int report_fd = -1;  // gets the errno of a failed step; closed by a successful exec
  int max_fd = 0;      // for marking descriptors close-on-exec one by one, when the kernel cannot in one call
};

[[noreturn]] void child_fail(const ChildPlan& plan) {
  const int err = errno;
  const ssize_t n = ::write(plan.report_fd, &err, sizeof err);
  (void)n;
  ::_exit(127);
}

// Puts /dev/null or `fd` on `target`. `fd` is never 0, 1 or 2 (above_std_streams).
void child_stream(const ChildPlan& plan, int fd, int target, int null_flags) {
  if (fd >= 0) {
    if (::dup2(fd, target) < 0) child_fail(plan);
    return;
  }
  const int null_fd = ::open("/dev/null", null_flags);
  if (null_fd < 0) child_fail(plan);
  if (null_fd != target) {
    if (::dup2(null_fd, target) < 0) child_fail(plan);
    ::close(null_fd);
  }
}

// Runs in the forked child: system calls only, no allocation, no locks.
[[noreturn]] void exec_child(const ChildPlan& plan) {
  // Dies with us; if we died before the request took hold, the child has a new parent already.
  if (plan.die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(plan);
    if (::getppid() != plan.parent) ::_exit(127);
  }
  if (::setpgid(0, 0) != 0) child_fail(plan);
  // Every disposition back to the default (those the C library keeps for itself refuse and stay).
  // All signals stay blocked, as they were on the forking thread, until just before exec.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  child_stream(plan, plan.stdin_fd, STDIN_FILENO, O_RDONLY);
  child_stream(plan, plan.stdout_fd, STDOUT_FILENO, O_WRONLY);
  if (plan.merge_stderr) {
    if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) child_fail(plan);
  } else {
    child_stream(plan, plan.stderr_fd, STDERR_FILENO, O_WRONLY);
  }
  if (plan.cwd && ::chdir(plan.cwd) != 0) child_fail(plan);
  // Nothing but the standard streams reaches the program: descriptors other code
  // opened without O_CLOEXEC are closed by the exec too (the report pipe with them).
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
#endif
  {
    for (int fd = 3; fd < plan.max_fd; ++fd) {
      if (fd != plan.report_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  child_fail(plan);
}

// The long-lived thread every child is forked from. Made on first use and never
// ended; its state is never destroyed, so that a spawn during static
// destruction at exit still finds it. A process forked from this one without
// exec has none of our threads: it makes a thread of its own.
class ForkThread {
 public:
  // Nothing when the thread cannot be made.
  static ForkThread* get() {
    static std::mutex& made_mutex = *new std::mutex;
    static ForkThread* made = nullptr;
    std::lock_guard lock(made_mutex);
    if (made && made->owner_ == ::getpid()) return made;
    auto* t = new ForkThread;
    try {
      std::thread([t] { t->loop(); }).detach();
    } catch (...) {
      delete t;
      return nullptr;
    }
    made = t;  // one made before a fork is left as it is: its thread is not in this process
    return made;
  }

  // Forks on the thread and returns the child's pid, or -1 with `err` set.
  pid_t fork_child(const ChildPlan& plan, int& err) {
    Job job{&plan};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job.done; });
    err = job.err;
    return job.pid;
  }

 private:
  struct Job {
    const ChildPlan* plan;
    pid_t pid = -1;
    int err = 0;
    bool done = false;
  };

  void loop() {
    // Children start with every signal blocked, so no handler of this process
    // runs in them before their dispositions are reset.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      const pid_t pid = ::fork();
      if (pid == 0) exec_child(*job->plan);
      const int err = errno;
      lock.lock();
      job->pid = pid;
      job->err = pid < 0 ? err : 0;
      job->done = true;
      done_.notify_all();
    }
  }

  const pid_t owner_ = ::getpid();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> jobs_;
};

int descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1 << 16;
  return static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name, std::optional<std::string_view> path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path given(name);
    if (is_executable_file(given)) return given;
    return std::nullopt;
  }
  std::string_view search = kDefaultPath;
  if (path_value) {
    search = *path_value;
  } else if (const char* env = std::getenv("PATH")) {
    search = env;
  }
  while (true) {
    const auto colon = search.find(':');
    const std::string_view dir = search.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<Process> Process::spawn(const ProcessOptions& options) {
  if (options.argv.empty() || options.argv.front().empty()) return fail("no program to start");
  const std::string& name = options.argv.front();
  ignore_sigpipe();

  const auto env = child_environment(options);
  std::optional<std::string_view> search_path;
  if (auto it = env.find("PATH"); it != env.end()) search_path = it->second;
  auto found = find_program(name, search_path);
  if (!found) return fail("cannot start " + name + ": " + errno_text(ENOENT));
  // The child changes folder before exec: a relative path must not follow it.
  std::error_code ec;
  auto program = std::filesystem::absolute(*found, ec);
  if (ec) return fail("cannot start " + name + ": " + system_text(ec));

  Pipe in, out, err;
  for (auto [wanted, pipe] : {std::pair{options.pipe_stdin, &in}, std::pair{options.pipe_stdout, &out},
                              std::pair{options.pipe_stderr && !options.merge_stderr, &err}}) {
    if (!wanted) continue;
    auto made = make_pipe();
    if (!made) return std::unexpected(made.error());
    *pipe = std::move(*made);
  }

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_entries;
  env_entries.reserve(env.size());
  for (const auto& [key, value] : env) env_entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  envp.reserve(env_entries.size() + 1);
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  ChildPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.stdin_fd = in.read.get();
  plan.stdout_fd = out.write.get();
  plan.stderr_fd = err.write.get();
  plan.merge_stderr = options.merge_stderr;
  const std::string cwd = options.cwd ? options.cwd->string() : std::string();
  plan.cwd = options.cwd ? cwd.c_str() : nullptr;
  plan.parent = ::getpid();
  plan.die_with_parent = options.die_with_parent;
  plan.report_fd = report->write.get();
  plan.max_fd = descriptor_limit();

  ForkThread* forker = ForkThread::get();
  if (!forker) return fail("cannot start " + name + ": " + errno_text(EAGAIN));
  int fork_err = 0;
  const pid_t pid = forker->fork_child(plan, fork_err);
  if (pid < 0) return fail("cannot start " + name + ": " + errno_text(fork_err));
  // Our copies of the child's ends go now: the report pipe reads end-of-file once
  // the exec has closed the child's copy, or the errno of the step that failed.
  report->write.reset();
  in.read.reset();
  out.write.reset();
  err.write.reset();
  int exec_err = 0;
  std::size_t got = 0;
  while (got < sizeof exec_err) {
    const ssize_t n = ::read(report->read.get(), reinterpret_cast<char*>(&exec_err) + got, sizeof exec_err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > 0) {
    reap(pid);
    return fail("cannot start " + name + ": " + errno_text(got == sizeof exec_err ? exec_err : EIO));
  }

  Process p;
  p.pid_ = pid;
  p.stdin_fd_ = in.write.release();
  p.stdout_fd_ = out.read.release();
  p.stderr_fd_ = err.read.release();
  return p;
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      stdin_fd_(std::exchange(o.stdin_fd_, -1)),
      stdout_fd_(std::exchange(o.stdout_fd_, -1)),
      stderr_fd_(std::exchange(o.stderr_fd_, -1)),
      reaped_(std::exchange(o.reaped_, true)),
      status_(o.status_),
      stdin_pending_(std::move(o.stdin_pending_)),
      stdin_written_(std::exchange(o.stdin_written_, 0)),
      stdin_fed_(std::exchange(o.stdin_fed_, false)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    reset();
    pid_ = std::exchange(o.pid_, -1);
    stdin_fd_ = std::exchange(o.stdin_fd_, -1);
    stdout_fd_ = std::exchange(o.stdout_fd_, -1);
    stderr_fd_ = std::exchange(o.stderr_fd_, -1);
    reaped_ = std::exchange(o.reaped_, true);
    status_ = o.status_;
    stdin_pending_ = std::move(o.stdin_pending_);
    stdin_written_ = std::exchange(o.stdin_written_, 0);
    stdin_fed_ = std::exchange(o.stdin_fed_, false);
  }
  return *this;
}

Process::~Process() { reset(); }

void Process::reset() noexcept {
  if (pid_ > 0 && !reaped_) {
    kill_group();
    status_ = reap(pid_);
    status_.stopped = true;
    reaped_ = true;
  }
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  stdin_pending_.clear();
  stdin_written_ = 0;
  stdin_fed_ = false;
}

void Process::kill_group() {
  // The group id is the child's pid; until the child is reaped nobody else can have it.
  if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
}

bool Process::write_stdin(std::string_view data) {
  while (!data.empty()) {
    if (stdin_fd_ < 0) return false;
    const ssize_t n = ::write(stdin_fd_, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {  // non-blocking after feed_stdin(): wait for room
      pollfd pfd{stdin_fd_, POLLOUT, 0};
      ::poll(&pfd, 1, -1);
      continue;
    }
    // EPIPE (SIGPIPE is ignored): the child closed its end.
    close_stdin();
    return false;
  }
  return stdin_fd_ >= 0;
}

void Process::close_stdin() {
  close_fd(stdin_fd_);
  stdin_pending_.clear();
  stdin_written_ = 0;
}

void Process::feed_stdin(std::string data) {
  if (stdin_fd_ < 0) return;
  if (!stdin_fed_) {
    const int flags = ::fcntl(stdin_fd_, F_GETFL);
    if (flags >= 0) ::fcntl(stdin_fd_, F_SETFL, flags | O_NONBLOCK);
  }
  stdin_fed_ = true;
  stdin_pending_.append(data);
}

ExitStatus Process::run(const std::function<void(std::string_view)>& on_stdout,
                        const std::function<void(std::string_view)>& on_stderr, std::stop_token stop,
                        std::optional<std::chrono::milliseconds> timeout, std::stop_token stop_reading,
                        const AfterExit* after_exit) {
  if (pid_ <= 0 || reaped_) return status_;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;

  // The stop callback may run on another thread at any moment; it only pokes
  // the eventfd, which wakes poll() at once. It is destroyed before the fd.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(stop, [fd = wake.get()] {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    const ssize_t n = ::write(fd, &one, sizeof one);
    (void)n;
  });
  std::stop_callback on_stop_reading(stop_reading, [fd = wake.get()] {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    const ssize_t n = ::write(fd, &one, sizeof one);
    (void)n;
  });
  UniqueFd pidfd;
  bool pidfd_tried = false;
  // The program's exit, watched while its pipes are read when the caller asks.
  bool exit_seen = false;
  std::optional<Clock::time_point> grace_end;
  if (after_exit) {
    pidfd = UniqueFd(open_pidfd(pid_));
    pidfd_tried = true;
  }
  auto see_exit = [&] {
    exit_seen = true;
    grace_end = Clock::now() + after_exit->grace;
    if (after_exit->on_exit) after_exit->on_exit();
  };

  std::vector<char> buffer(64 * 1024);
  auto drain = [&](int& fd, const std::function<void(std::string_view)>& sink) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      if (sink) sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      close_fd(fd);
    }
  };

  bool stopped = false;
  while (true) {
    if (stop.stop_requested() || (deadline && Clock::now() >= *deadline)) {
      stopped = true;
      break;
    }
    if (grace_end && Clock::now() >= *grace_end) {
      grace_end.reset();
      if (after_exit->kill_group) {
        stopped = true;
        break;
      }
      close_fd(stdout_fd_);
      close_fd(stderr_fd_);
    }
    if (stop_reading.stop_requested()) {
      close_fd(stdout_fd_);
      close_fd(stderr_fd_);
    }
    // Without a pidfd the exit is looked for at each tick.
    const bool watching_exit = after_exit && !exit_seen && (stdout_fd_ >= 0 || stderr_fd_ >= 0);
    if (watching_exit && pidfd.get() < 0 && has_exited(pid_)) see_exit();
    if (stdin_fed_ && stdin_fd_ >= 0 && stdin_written_ >= stdin_pending_.size()) close_stdin();
    const bool feeding = stdin_fed_ && stdin_fd_ >= 0;
    // With the output closed only the child's end is left to wait for.
    const bool awaiting_exit = stdout_fd_ < 0 && stderr_fd_ < 0 && !feeding;
    if (awaiting_exit) {
      if (has_exited(pid_)) break;
      if (!pidfd_tried) {
        pidfd = UniqueFd(open_pidfd(pid_));
        pidfd_tried = true;
      }
    }

    pollfd fds[5];
    nfds_t count = 0;
    auto watch = [&](int fd, short events) -> pollfd* {
      if (fd < 0) return nullptr;
      fds[count] = pollfd{fd, events, 0};
      return &fds[count++];
    };
    pollfd* out_p = watch(stdout_fd_, POLLIN);
    pollfd* err_p = watch(stderr_fd_, POLLIN);
    pollfd* in_p = feeding ? watch(stdin_fd_, POLLOUT) : nullptr;
    pollfd* wake_p = watch(wake.get(), POLLIN);
    pollfd* pid_p = awaiting_exit || (watching_exit && !exit_seen) ? watch(pidfd.get(), POLLIN) : nullptr;

    int wait_ms = -1;
    if (wake.get() < 0 || ((awaiting_exit || watching_exit) && pidfd.get() < 0)) wait_ms = kTickMs;
    for (const auto& until : {deadline, grace_end}) {
      if (!until) continue;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
      const int left_ms = static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
      wait_ms = wait_ms < 0 ? left_ms : std::min(wait_ms, left_ms);
    }
    if (::poll(fds, count, wait_ms) < 0) {
      if (errno == EINTR) continue;
      // Should not happen with valid fds; do not spin on it.
      stopped = true;
      break;
    }

    if (wake_p && wake_p->revents) {
      std::uint64_t pokes = 0;
      const ssize_t n = ::read(wake.get(), &pokes, sizeof pokes);  // the loop's head sees why
      (void)n;
    }
    if (pid_p && pid_p->revents && watching_exit && !exit_seen) see_exit();
    if (out_p && out_p->revents) drain(stdout_fd_, on_stdout);
    if (err_p && err_p->revents) drain(stderr_fd_, on_stderr);
    if (in_p && in_p->revents) {
      if (in_p->revents & POLLOUT) {
        const ssize_t n = ::write(stdin_fd_, stdin_pending_.data() + stdin_written_,
                                  stdin_pending_.size() - stdin_written_);
        if (n >= 0) {
          stdin_written_ += static_cast<std::size_t>(n);
        } else if (errno != EINTR && errno != EAGAIN) {
          close_stdin();  // EPIPE: the child does not want the rest
        }
      } else {
        close_stdin();  // POLLERR/POLLHUP: no reader left
      }
    }
  }

  if (stopped) kill_group();  // before reaping, while the group id is still ours
  status_ = reap(pid_);
  status_.stopped = stopped;
  reaped_ = true;
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  if (stopped || stdin_fed_) close_stdin();
  return status_;
}

Result<CapturedOutput> run_and_capture(const ProcessOptions& options, std::stop_token stop,
                                       std::optional<std::chrono::milliseconds> timeout,
                                       std::string_view stdin_data) {
  auto process = [&] {
    if (stdin_data.empty() || options.pipe_stdin) return Process::spawn(options);
    ProcessOptions with_stdin = options;
    with_stdin.pipe_stdin = true;
    return Process::spawn(with_stdin);
  }();
  if (!process) return std::unexpected(process.error());
  if (options.pipe_stdin || !stdin_data.empty()) process->feed_stdin(std::string(stdin_data));
  CapturedOutput captured;
  captured.status = process->run([&](std::string_view chunk) { captured.out.append(chunk); },
                                 [&](std::string_view chunk) { captured.err.append(chunk); }, std::move(stop), timeout);
  return captured;
}

}  // namespace zelvo
