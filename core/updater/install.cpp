#include "updater/install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"

namespace zelvo::updater {

namespace fs = std::filesystem;

namespace {

// tar runs with a fixed, small environment: no TAR_OPTIONS or locale of ours
// changes what it does or how it spells names.
const std::map<std::string, std::string>& tar_environment() {
  static const std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  return env;
}

Result<std::string> run_tar(const fs::path& tar, std::vector<std::string> args) {
  ProcessOptions options;
  options.argv.push_back(tar.string());
  for (auto& a : args) options.argv.push_back(std::move(a));
  options.env = tar_environment();
  auto out = run_and_capture(options, {}, std::chrono::minutes(10));
  if (!out) return fail(out.error());
  if (!out->status.success()) {
    const std::string_view err = trim(out->err);
    return fail(err.empty() ? fmt::format("tar ended with status {}", out->status.code) : lossy_utf8(err));
  }
  return std::move(out->out);
}

// A folder name for a version: the version text when it is a plain name.
bool is_plain_folder_name(std::string_view name) {
  return !name.empty() && !name.starts_with('.') && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '+' || c == '_';
  });
}

// A member name as `tar --list` prints it is acceptable when it is relative,
// has no ".." component and needed no escaping (tar writes unusual
// characters as backslash escapes, which an install tree never holds).
Result<void> check_member_name(std::string_view name) {
  if (name.starts_with('/')) return fail(fmt::format("the update archive holds an absolute name: {}", lossy_utf8(name)));
  if (name.find('\\') != std::string_view::npos)
    return fail(fmt::format("the update archive holds an unusual name: {}", lossy_utf8(name)));
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..")
      return fail(fmt::format("the update archive holds a name that leaves its folder: {}", lossy_utf8(name)));
    start = end + 1;
  }
  return {};
}


// Checks the unpacked tree: only folders, regular files and links that stay
// inside it; every hard-linked file has all its names inside it.
Result<void> check_tree(const fs::path& tree) {
  std::error_code ec;
  const fs::path root = fs::canonical(tree, ec);
  if (ec) return fail(system_text(ec));
  std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, nlink_t>> linked;  // (links, names seen)
  fs::recursive_directory_iterator it(tree, fs::directory_options::none, ec);
  if (ec) return fail(system_text(ec));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return fail(system_text(ec));
    const fs::path entry = it->path();
    const std::string shown = path_text(entry.lexically_relative(tree));
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return fail(errno_text(errno));
    if (S_ISDIR(st.st_mode)) continue;
    if (S_ISREG(st.st_mode)) {
      if (st.st_nlink > 1) {
        auto& seen = linked[{st.st_dev, st.st_ino}];
        seen.first = st.st_nlink;
        ++seen.second;
      }
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      const fs::path target = fs::read_symlink(entry, ec);
      if (ec) return fail(system_text(ec));
      if (target.is_absolute()) return fail(fmt::format("the update archive holds a link that leaves its folder: {}", shown));
      // Judged by its text, not by what it resolves to now: a dangling link, or one
      // that climbs out and back in through the staging folder's name, changes
      // meaning once the folder is renamed into place.
      const fs::path inside = (entry.parent_path().lexically_relative(root) / target).lexically_normal();
      if (inside.empty() || *inside.begin() == ".." || inside.is_absolute())
        return fail(fmt::format("the update archive holds a link that leaves its folder: {}", shown));
      if (!fs::exists(entry, ec))
        return fail(fmt::format("the update archive holds a link to nothing: {}", shown));
      continue;
    }
    return fail(fmt::format("the update archive holds a special file: {}", shown));
  }
  for (const auto& [inode, counts] : linked)
    if (counts.second < counts.first) return fail("the update archive holds a hard link to a file outside its folder");
  return {};
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Makes `link` point at `target` by renaming a fresh link over it.
Result<void> switch_link(const fs::path& link, const std::string& target) {
  static std::atomic<unsigned> counter{0};
  const fs::path fresh = link.parent_path() / fmt::format(".{}.new-{}-{}", path_text(link.filename()), ::getpid(), counter++);
  std::error_code ec;
  fs::remove(fresh, ec);
  fs::create_symlink(target, fresh, ec);
  if (ec) return fail(system_text(ec));
  fs::rename(fresh, link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return fail(system_text(ec));
  }
  sync_folder(link.parent_path());
  return {};
}

// Removes the staging folder when the installation does not go through.
struct Staging {
  fs::path path;
  ~Staging() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

Result<void> check_member_names(std::string_view listing) {
  std::string_view names = listing;
  while (!names.empty()) {
    const std::size_t end = std::min(names.find('\n'), names.size());
    if (auto ok = check_member_name(names.substr(0, end)); !ok) return ok;
    names.remove_prefix(std::min(end + 1, names.size()));
  }
  return {};
}

Result<InstallLayout> find_install_layout(const fs::path& program) {
  std::error_code ec;
  const fs::path exe = fs::canonical(program, ec);
  if (ec) return fail(fmt::format("the program {} cannot be resolved: {}", path_text(program), system_text(ec)));
  for (fs::path folder = exe.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    const fs::path versions = folder.parent_path();
    if (versions.filename() != "versions") continue;
    struct stat st {};
    const fs::path current = versions.parent_path() / "current";
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    return InstallLayout{versions.parent_path(), folder, exe.lexically_relative(folder)};
  }
  return fail(fmt::format("the program {} is not installed in a versions/current layout", path_text(exe)));
}

Result<Installed> install_archive(const InstallLayout& layout, std::string_view version, std::string_view archive) {
  if (!is_plain_folder_name(version)) return fail(fmt::format("the version `{}` cannot name a folder", lossy_utf8(version)));
  const fs::path versions = layout.prefix / "versions";
  const fs::path current = layout.prefix / "current";
  const fs::path target = versions / std::string(version);
  std::error_code ec;
  if (fs::exists(target, ec) && fs::equivalent(target, layout.running_folder, ec))
    return fail(fmt::format("version {} is the running version", version));
  const auto tar = find_program("tar");
  if (!tar) return fail("the program tar was not found");

  std::string pattern = (versions / ".incoming-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(errno_text(errno));
  Staging staging{pattern};
  const fs::path archive_file = staging.path / "update.tar.gz";
  const fs::path tree = staging.path / "tree";
  if (auto w = write_file_atomic(archive_file, archive); !w) return fail(w.error());
  fs::create_directory(tree, ec);
  if (ec) return fail(system_text(ec));

  // 1. The names, before anything is unpacked.
  auto listing = run_tar(*tar, {"--list", "--gzip", "--file", archive_file.string()});
  if (!listing) return fail(fmt::format("the update archive cannot be read: {}", listing.error()));
  if (auto ok = check_member_names(*listing); !ok) return fail(ok.error());
  // 2. Unpack into the staging tree and check what came out.
  auto unpacked = run_tar(*tar, {"--extract", "--gzip", "--file", archive_file.string(), "--directory", tree.string(),
                                 "--no-same-owner"});
  if (!unpacked) return fail(fmt::format("the update archive cannot be unpacked: {}", unpacked.error()));
  if (auto ok = check_tree(tree); !ok) return fail(ok.error());
  struct stat st {};
  const fs::path new_program = tree / layout.program;
  if (::lstat(new_program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return fail(fmt::format("the update archive holds no program {}", path_text(layout.program)));

  // 3. The new version folder. A folder of that version left from an earlier
  //    installation is moved aside first and put back on failure.
  std::string previous_link = path_text(fs::read_symlink(current, ec));
  if (ec) return fail(system_text(ec));
  const fs::path replaced = staging.path / "replaced";
  bool moved_aside = false;
  if (::lstat(target.c_str(), &st) == 0) {
    if (fs::equivalent(current, target, ec)) previous_link = "versions/" + path_text(layout.running_folder.filename());
    fs::rename(target, replaced, ec);
    if (ec) return fail(system_text(ec));
    moved_aside = true;
  }
  auto put_back = [&] {
    std::error_code ignored;
    if (moved_aside) fs::rename(replaced, target, ignored);
  };
  fs::rename(tree, target, ec);
  if (ec) {
    put_back();
    return fail(system_text(ec));
  }
  sync_folder(versions);
  // 4. The switch.
  if (auto switched = switch_link(current, "versions/" + std::string(version)); !switched) {
    std::error_code ignored;
    fs::remove_all(target, ignored);
    put_back();
    return fail(fmt::format("the link {} cannot be switched: {}", path_text(current), switched.error()));
  }
  return Installed{target, target / layout.program, current, previous_link};
}

void undo_install(const Installed& installed) {
  (void)switch_link(installed.current, installed.previous_link);
  std::error_code ec;
  fs::remove_all(installed.folder, ec);
}

}  // namespace zelvo::updater
