#include "base/fs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

namespace zelvo {

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer.
  const char* msg = strerror_r(err, buf, sizeof buf);
  return msg ? std::string(msg) : std::string("error ") + std::to_string(err);
}

std::string system_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) return errno_text(ec.value());
  return ec.message();
}

namespace {

Result<void> write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string temp_suffix() {
  unsigned char bytes[6];
  randombytes_buf(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string s = ".tmp-";
  for (unsigned char b : bytes) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

}  // namespace

Result<void> write_file_atomic(const fs::path& path, std::string_view data, WriteOptions options) {
  if (sodium_init() < 0) return fail("random source unavailable");
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (options.create_parents) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(system_text(ec));
  }
  // A dot name of fixed length: a copy of a long file name could pass the
  // system's 255-byte limit on its own.
  std::string tmp_name = ".zelvo";
  tmp_name.append(temp_suffix());
  const fs::path tmp = dir / tmp_name;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(options.mode));
  if (fd < 0) return fail(errno_text(errno));
  auto cleanup = [&] { ::unlink(tmp.c_str()); };
  if (auto w = write_all(fd, data); !w) {
    ::close(fd);
    cleanup();
    return w;
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    cleanup();
    return fail(errno_text(err));
  }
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
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

void set_modified_time(const fs::path& path, long long unix_seconds) noexcept {
  struct timespec times[2];
  times[0].tv_sec = 0;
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
