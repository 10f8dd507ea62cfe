#include "chats/head_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/fs.h"

namespace zelvo::chats {

namespace {

constexpr std::string_view kMagic = "ZVHEADS1";

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// ---- the bytes -----------------------------------------------------------------

class Writer {
 public:
  void u64(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out_.append(b, 8);
  }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void text(std::string_view s) {
    u64(s.size());
    out_.append(s);
  }
  void byte(unsigned char b) { out_.push_back(static_cast<char>(b)); }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool u64(std::uint64_t& v) {
    if (in_.size() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[i])) << (8 * i);
    in_.remove_prefix(8);
    return true;
  }
  bool i64(std::int64_t& v) {
    std::uint64_t u = 0;
    if (!u64(u)) return false;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  bool text(std::string& s) {
    std::uint64_t n = 0;
    if (!u64(n) || n > in_.size()) return false;
    s.assign(in_.substr(0, n));
    in_.remove_prefix(n);
    return true;
  }
  bool byte(unsigned char& b) {
    if (in_.empty()) return false;
    b = static_cast<unsigned char>(in_[0]);
    in_.remove_prefix(1);
    return true;
  }
  bool done() const { return in_.empty(); }

 private:
  std::string_view in_;
};

// ---- files -----------------------------------------------------------------------

std::int64_t ns_of(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim),
          static_cast<std::uint64_t>(st.st_ino)};
}

std::int64_t realtime_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

// The head of a regular file together with the stamp of the very file read:
// the stamp is taken on the open file, before its bytes, so that a change
// made while reading shows as a different stamp at the next list.
std::optional<IndexEntry> read_entry(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  IndexEntry entry;
  entry.stamp = stamp_of(st);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() + 65536);
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  entry.head = parse_chat_head(bytes);
  return entry;
}

// The names whose path extension is exactly ".json" (as the head reader
// asks), without building a path: a name ending so with more before it.
bool is_chat_file_name(std::string_view name) { return name.size() > 5 && name.ends_with(".json"); }

// Written through a temporary file and renamed, so a reader sees the old or
// the new index whole, but not flushed to the disk: an index torn by a crash
// fails its checksum and is rebuilt from the chats, which are flushed. The
// caller holds the chat-file lock, so the temporary name is its alone.
void write_index(const std::filesystem::path& folder, const HeadIndex& index) {
  const std::string bytes = head_index_bytes(index);
  const std::filesystem::path target = folder / kHeadIndexName;
  const std::filesystem::path temp = folder / (std::string(kHeadIndexName) + ".tmp");
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string_view rest = bytes;
  bool ok = true;
  while (ok && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

std::string head_index_bytes(const HeadIndex& index) {
  Writer w;
  w.out().append(kMagic);
  w.i64(index.written_ns);
  w.u64(index.entries.size());
  for (const auto& [name, e] : index.entries) {
    w.text(name);
    w.u64(e.stamp.size);
    w.i64(e.stamp.modified_ns);
    w.i64(e.stamp.changed_ns);
    w.u64(e.stamp.inode);
    w.byte(e.head ? 1 : 0);
    if (!e.head) continue;
    w.text(e.head->id);
    w.text(e.head->title);
    w.text(e.head->provider);
    w.u64(e.head->created_at);
    w.u64(e.head->updated_at);
    w.u64(e.head->message_count);
  }
  const std::uint64_t sum = fnv1a(w.out());
  w.u64(sum);
  return std::move(w.out());
}

std::optional<HeadIndex> parse_head_index(std::string_view bytes) {
  if (bytes.size() < kMagic.size() + 8 || !bytes.starts_with(kMagic)) return std::nullopt;
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  std::uint64_t sum = 0;
  if (!Reader(bytes.substr(body.size())).u64(sum) || sum != fnv1a(body)) return std::nullopt;
  Reader r(body.substr(kMagic.size()));
  HeadIndex index;
  std::uint64_t count = 0;
  if (!r.i64(index.written_ns) || !r.u64(count)) return std::nullopt;
  // Each entry takes at least 41 bytes, so a count beyond that is damage.
  if (count > body.size() / 41) return std::nullopt;
  index.entries.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    std::string name;
    IndexEntry e;
    unsigned char has_head = 0;
    if (!r.text(name) || !r.u64(e.stamp.size) || !r.i64(e.stamp.modified_ns) || !r.i64(e.stamp.changed_ns) ||
        !r.u64(e.stamp.inode) || !r.byte(has_head) || has_head > 1)
      return std::nullopt;
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
      return std::nullopt;
    if (has_head) {
      Head h;
      if (!r.text(h.id) || !r.text(h.title) || !r.text(h.provider) || !r.u64(h.created_at) ||
          !r.u64(h.updated_at))
        return std::nullopt;
      std::uint64_t messages = 0;
      if (!r.u64(messages)) return std::nullopt;
      h.message_count = static_cast<std::size_t>(messages);
      e.head = std::move(h);
    }
    if (!index.entries.emplace(std::move(name), std::move(e)).second) return std::nullopt;
  }
  if (!r.done()) return std::nullopt;
  return index;
}

std::optional<HeadIndex> load_head_index(const std::filesystem::path& folder) {
  auto bytes = read_file(folder / kHeadIndexName);
  if (!bytes) return std::nullopt;
  return parse_head_index(*bytes);
}

std::vector<Head> chat_list_indexed(const std::filesystem::path& folder, std::chrono::nanoseconds racy_margin) {
  const std::int64_t started = realtime_ns();
  std::optional<HeadIndex> old = load_head_index(folder);
  // An index from a later time than now (the clock was set back) vouches for nothing.
  if (old && old->written_ns > started) old.reset();

  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  const int dir_fd = ::dirfd(dir);

  HeadIndex fresh;
  fresh.written_ns = started;
  if (old) fresh.entries.reserve(old->entries.size());
  bool changed = !old;
  std::vector<Head> heads;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir);
    if (!d) break;
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || !is_chat_file_name(name)) continue;

    struct stat st {};
    const bool regular = ::fstatat(dir_fd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
    if (!regular) {
      // Folders, missing links and other kinds are what the head reader says
      // of them each time, never remembered.
      if (auto head = read_chat_head(std::filesystem::directory_entry(folder / name))) heads.push_back(std::move(*head));
      continue;
    }
    const FileStamp stamp = stamp_of(st);
    std::optional<IndexEntry> entry;
    if (old) {
      auto it = old->entries.find(name);
      if (it != old->entries.end() && it->second.stamp == stamp &&
          it->second.stamp.changed_ns + racy_margin.count() <= old->written_ns) {
        entry = std::move(it->second);
        old->entries.erase(it);
      }
    }
    if (!entry) {
      entry = read_entry(dir_fd, name);
      changed = true;
      if (!entry) continue;  // unreadable now: listed by nobody, remembered by nobody
    }
    if (entry->head) heads.push_back(*entry->head);
    fresh.entries.emplace(name, std::move(*entry));
  }
  ::closedir(dir);
  // Entries left over belong to files that are gone.
  if (old && !old->entries.empty()) changed = true;

  std::stable_sort(heads.begin(), heads.end(), [](const Head& a, const Head& b) { return a.updated_at > b.updated_at; });
  if (changed) {
    std::lock_guard lock(chat_file_lock());
    write_index(folder, fresh);
  }
  return heads;
}

void forget_head_index_entry(const std::filesystem::path& folder, std::string_view id) {
  std::optional<HeadIndex> index = load_head_index(folder);
  if (!index) return;
  if (index->entries.erase(std::string(id) + ".json") == 0) return;
  write_index(folder, *index);
}

Head head_of(const SavedChat& chat) {
  return Head{chat.id, chat.title, chat.provider, chat.created_at, chat.updated_at, chat.messages.size()};
}

}  // namespace zelvo::chats
