// Backups and atomic writes of other applications' configuration files.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/fs.h"
#include "clients/clients.h"
#include "diag/log.h"

namespace zelvo::clients {

namespace {

constexpr mode_t private_mode = 0600;
// As the system limits path resolution.
constexpr int max_link_hops = 40;

// The file a path finally names, with every symbolic link followed the way
// the system follows it: a relative target is taken from the folder the link
// really lies in (that folder may be reached through links itself, so `..`
// is never removed by joining names). A link whose target does not exist yet
// gives that target, which must lie in a folder that exists.
struct LinkTarget {
  fs::path path;
  bool through_link = false;
};

// The canonical folder that holds `p`.
Result<fs::path> real_folder(const fs::path& p) {
  std::error_code ec;
  fs::path folder = fs::canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), ec);
  if (ec) return fail(system_text(ec));
  return folder;
}

Result<LinkTarget> link_target(const fs::path& path) {
  fs::path p = path;
  std::set<fs::path> seen;
  for (int hop = 0;; ++hop) {
    struct stat st {};
    const bool missing = ::lstat(p.c_str(), &st) != 0;
    if (missing && errno != ENOENT) return fail(errno_text(errno));
    if (hop == 0 && (missing || !S_ISLNK(st.st_mode))) return LinkTarget{p, false};
    if (missing || !S_ISLNK(st.st_mode)) {
      // The end of a chain of links: named by its real folder.
      const fs::path name = p.filename();
      if (name.empty() || name == "." || name == "..") return fail(errno_text(EISDIR));
      auto folder = real_folder(p);
      if (!folder) return fail(folder.error());
      return LinkTarget{*folder / name, true};
    }
    if (hop == max_link_hops) return fail(errno_text(ELOOP));
    std::error_code ec;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) return fail(system_text(ec));
    auto folder = real_folder(p);
    if (!folder) return fail(folder.error());
    if (!seen.insert(*folder / p.filename()).second) return fail(errno_text(ELOOP));
    p = to.is_absolute() ? to : *folder / to;
  }
}


// Creates `path` exclusively (never through a link) with the user-only mode and
// writes `data`; EEXIST is returned as such so the caller can take another name.
Result<void> create_private_file(const fs::path& path, std::string_view data, int& err) {
  err = 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_mode);
  if (fd < 0) {
    err = errno;
    return fail(errno_text(err));
  }
  // The umask may only have narrowed the bits; make them exactly user-only.
  Result<void> done = ::fchmod(fd, private_mode) == 0 ? write_all(fd, data) : fail(errno_text(errno));
  if (done && ::fsync(fd) != 0) done = fail(errno_text(errno));
  if (::close(fd) != 0 && done) done = fail(errno_text(errno));
  if (!done) ::unlink(path.c_str());
  return done;
}

std::string too_large_text() { return fmt::format("dosya çok büyük (en çok {} MiB okunur)", max_config_bytes / (1024 * 1024)); }
constexpr std::string_view not_regular_text = "normal bir dosya değil";

// The file's text when it is a regular file within the bound; nullopt when it
// does not exist. The reason is the system's text or one of the two above.
Result<std::optional<std::string>> read_bounded(const fs::path& path) {
  // Something else at the path (a FIFO, a device, a folder) is never opened:
  // opening one may wait for a writer or act on the device.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(errno_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(std::string(not_regular_text));
  if (static_cast<std::uintmax_t>(st.st_size) > max_config_bytes) return fail(too_large_text());
  // The path may have been replaced since: the open does not wait, and what it
  // opened is checked again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(errno_text(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(not_regular_text));
  if (static_cast<std::uintmax_t>(st.st_size) > max_config_bytes) return fail(too_large_text());
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (text.size() + static_cast<std::size_t>(n) > max_config_bytes) return fail(too_large_text());
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Result<std::optional<std::string>> read_config_text(const fs::path& path) {
  auto text = read_bounded(path);
  if (!text) return fail(fmt::format("{} okunamadı: {}", path_text(path), text.error()));
  return text;
}

std::mutex& config_edit_mutex() {
  static std::mutex m;
  return m;
}

Result<std::optional<fs::path>> backup_client_config(const fs::path& path) {
  auto content = read_bounded(path);
  if (!content) return fail(content.error());
  if (!*content) return std::optional<fs::path>{};
  const std::string base = path.native() + fmt::format(".zelvo-backup-{}", unix_seconds());
  for (unsigned counter = 0;; ++counter) {
    fs::path backup = counter == 0 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, counter));
    int err = 0;
    auto made = create_private_file(backup, **content, err);
    if (made) return std::optional<fs::path>(std::move(backup));
    if (err != EEXIST || counter >= 10000) return fail(made.error());
  }
}

Result<void> write_json_atomic(const fs::path& path, const Json& value, bool owner_only) {
  auto target = link_target(path);
  if (!target) return fail(target.error());
  mode_t mode = private_mode;
  struct stat st {};
  if (::stat(target->path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  else if (errno != ENOENT) return fail(errno_text(errno));
  if (owner_only && (mode & 077) != 0) {
    const mode_t tightened = mode & ~static_cast<mode_t>(077);
    diag::write_log_line("clients", fmt::format("{} başkalarınca okunabiliyordu; anahtar yazılırken izinleri {:04o} "
                                                "yerine {:04o} yapıldı.",
                                                path_text(target->path), mode, tightened));
    mode = tightened;
  }

  std::string text = dump_json(value, 2);
  text += '\n';
  WriteOptions options;
  options.mode = static_cast<fs::perms>(mode);
  // Folders are made only for the file itself, never for where a link points.
  options.create_parents = !target->through_link;
  const fs::path& file = target->path;
  if (auto written = write_file_atomic(file, text, options); !written) return written;
  // The umask can only have taken bits away; put back exactly the old ones.
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 07777) != mode && ::chmod(file.c_str(), mode) != 0)
    return fail(errno_text(errno));
  return {};
}

}  // namespace zelvo::clients
