/*
 * Reads and writes whole files through POSIX calls and turns failures into error texts. Both
 * writers fill a temporary file beside the target, flush it, close it and only then give it the
 * final name, so a reader meets complete content. They differ in that last step:
 * write_file_atomic() replaces an existing file, write_new_file_atomic() tries further names. The
 * temporary name carries the writer's process id, which write_temp_owner() parses and
 * remove_dead_write_temps() uses to delete what an interrupted writer left.
 */
#include "base/fs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <sodium.h>

namespace zelvo {

// The returned pointer may refer to a constant string instead of buf, so only msg is read.
std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return msg ? std::string(msg) : std::string("error ") + std::to_string(err);
}

std::string system_text(const std::error_code& ec) {
  // On Linux both categories carry errno numbers; another category's number means something else,
  // so it supplies its own message.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return errno_text(ec.value());
  return ec.message();
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    // write() may take only part of the data. If it takes 4 of 10 bytes, the next round starts at
    // the fifth with 6 left.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// "<pid>-<12 hex>": the writer's process id tells a later clean-up whether the
// writer is still alive.
std::string temp_suffix() {
  // Six bytes give twelve digits, high half first: 0xa7 becomes "a7". write_temp_owner() checks
  // for exactly this length and for lowercase digits, so the two must change together.
  unsigned char bytes[6];
  randombytes_buf(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string s = std::to_string(::getpid()) + "-";
  for (unsigned char b : bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

}  // namespace

Result<void> write_file_atomic(const fs::path& path, std::string_view data, WriteOptions options) {
  // sodium_init() returns 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return fail("random source unavailable");
  // The temporary file must share the target's folder, since rename() cannot cross file systems. A
  // bare name such as "a.txt" has no parent and uses ".".
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (options.create_parents) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(system_text(ec));
  }
  // A dot name of fixed length: a copy of a long file name could pass the
  // system's 255-byte limit on its own.
  std::string tmp_name(write_temp_prefix);
  tmp_name.append(temp_suffix());
  const fs::path tmp = dir / tmp_name;
  // O_EXCL refuses a name that already exists, a symlink included, so no other file is written
  // through. The process's umask still applies to the mode.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(options.mode));
  if (fd < 0) return fail(errno_text(errno));
  auto cleanup = [&] { ::unlink(tmp.c_str()); };
  if (auto w = write_all(fd, data); !w) {
    ::close(fd);
    cleanup();
    return w;
  }
  if (::fsync(fd) != 0) {
    // errno is saved first, because close() and unlink() may overwrite it.
    const int err = errno;
    ::close(fd);
    cleanup();
    return fail(errno_text(err));
  }
  // close() can report a write error that surfaced late, so the rename waits for its success.
  if (::close(fd) != 0) {
    const int err = errno;
    cleanup();
    return fail(errno_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    cleanup();
    return fail(errno_text(err));
  }
  // Make the rename itself durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened or flushed is not reported: the new file is already in place
  // under its name.
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// The content is written once, then name_of is asked for names with 1, 2, 3 and so on until one is
// free. It must give a different name for each number, or a taken name would be tried forever.
Result<fs::path> write_new_file_atomic(const fs::path& folder, const std::function<std::string(std::uint64_t)>& name_of,
                                       std::string_view data, WriteOptions options) {
  if (sodium_init() < 0) return fail("random source unavailable");
  const fs::path tmp = folder / (std::string(write_temp_prefix) + temp_suffix());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(options.mode));
  if (fd < 0) return fail(errno_text(errno));
  auto failed = [&](int err) -> Result<fs::path> {
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  };
  if (auto w = write_all(fd, data); !w) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(w.error());
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return failed(err);
  }
  if (::close(fd) != 0) return failed(errno);
  fs::path taken;
  for (std::uint64_t n = 1;; ++n) {
    const fs::path candidate = folder / name_of(n);
    taken = candidate;
    // The name appears with the whole content or not at all, and an existing
    // entry (a symlink included) is never replaced.
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) break;
    int err = errno;
    if (err == EEXIST) continue;
    // These two codes mean that the kernel or file system lacks the flag or the call; other errors
    // end the attempt and remove the temporary file.
    if (err != EINVAL && err != ENOSYS) return failed(err);
    // A file system without that rename: a hard link does the same.
    if (::link(tmp.c_str(), candidate.c_str()) == 0) {
      ::unlink(tmp.c_str());
      break;
    }
    err = errno;
    // link() also refuses an existing name, so the next number is tried here too.
    if (err == EEXIST) continue;
    return failed(err);
  }
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return taken;
}

std::optional<long> write_temp_owner(std::string_view name) noexcept {
  if (!name.starts_with(write_temp_prefix)) return std::nullopt;
  name.remove_prefix(write_temp_prefix.size());
  const std::size_t dash = name.find('-');
  // After the prefix, "4321-0123456789ab" has its dash at 4 and 17 - 4 - 1 = 12 digits behind it,
  // giving 4321. At most ten digits are accepted for the id, which fit a 64-bit long.
  if (dash == 0 || dash == std::string_view::npos || dash > 10 || name.size() - dash - 1 != 12) return std::nullopt;
  long pid = 0;
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (const char c : name.substr(dash + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return pid;
}

std::size_t remove_dead_write_temps(const fs::path& folder, std::chrono::seconds max_age) noexcept {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto pid = write_temp_owner(name);
    if (!pid) continue;
    std::error_code type_ec;
    // Only the temporary file itself: never a folder, never through a link.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    // Ids outside this range count as dead without asking kill(), for which 0 and negative numbers
    // address process groups.
    bool dead = *pid <= 0 || *pid > 0x3fffffff;
    // Signal 0 only tests for existence. ESRCH alone proves the process gone; EPERM means that it
    // exists under another user. This process's own files can go only by age.
    if (!dead && *pid != ::getpid()) dead = ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
    // A live process of that id may be another one that reused it: old enough, the file is stale all the same.
    if (!dead) {
      const auto modified = it->last_write_time(type_ec);
      dead = !type_ec && now - modified > max_age;
    }
    if (dead && ::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

void set_modified_time(const fs::path& path, long long unix_seconds) noexcept {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is. A failure of the call is ignored, so the old
  // modification time may remain.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unix_seconds < 0 ? 0 : unix_seconds);
  times[1].tv_nsec = 0;
  (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

Result<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text(errno));
  std::string out;
  struct stat st {};
  // The size is only a hint for the allocation. The loop reads until read() returns 0, so a file
  // that grows meanwhile or reports size 0 is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace zelvo
