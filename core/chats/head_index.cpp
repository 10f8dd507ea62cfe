#include "chats/head_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/fs.h"
#include "base/task.h"

namespace zelvo::chats {

namespace {

constexpr std::string_view kMagic = "ZVHEADS2";

std::uint64_t le64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// ---- the bytes -----------------------------------------------------------------

class Writer {
 public:
  void reserve(std::size_t n) { out_.reserve(n); }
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
  void raw(std::string_view s) { out_.append(s); }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool u64(std::uint64_t& v) {
    if (in_.size() < 8) return false;
    v = le64(in_.data());
    in_.remove_prefix(8);
    return true;
  }
  bool i64(std::int64_t& v) {
    std::uint64_t u = 0;
    if (!u64(u)) return false;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  bool text(std::string_view& s) {
    std::uint64_t n = 0;
    if (!u64(n) || n > in_.size()) return false;
    s = in_.substr(0, n);
    in_.remove_prefix(n);
    return true;
  }
  bool byte(unsigned char& b) {
    if (in_.empty()) return false;
    b = static_cast<unsigned char>(in_[0]);
    in_.remove_prefix(1);
    return true;
  }
  const char* at() const { return in_.data(); }
  bool done() const { return in_.empty(); }

 private:
  std::string_view in_;
};

void put_entry(Writer& w, std::string_view name, const IndexEntry& e) {
  w.text(name);
  w.u64(e.stamp.size);
  w.i64(e.stamp.modified_ns);
  w.i64(e.stamp.changed_ns);
  w.u64(e.stamp.inode);
  w.byte(e.head ? 1 : 0);
  if (!e.head) return;
  w.text(e.head->id);
  w.text(e.head->title);
  w.text(e.head->provider);
  w.u64(e.head->created_at);
  w.u64(e.head->updated_at);
  w.u64(e.head->message_count);
}

// One entry as it stands in the index's bytes, its texts not yet copied out.
struct RawEntry {
  std::string_view name;
  FileStamp stamp;
  std::string_view record;  // the entry's own bytes, from its name on
  bool has_head = false;
  std::string_view id, title, provider;
  std::uint64_t created_at = 0, updated_at = 0, message_count = 0;

  Head head() const {
    return Head{std::string(id), std::string(title), std::string(provider), created_at, updated_at,
                static_cast<std::size_t>(message_count)};
  }
};

// The index's entries found in its bytes; false for anything but a whole,
// undamaged index of this version. Names are not checked for repeats here.
bool walk_index(std::string_view bytes, std::int64_t& written_ns, std::vector<RawEntry>& entries) {
  if (bytes.size() < kMagic.size() + 8 || !bytes.starts_with(kMagic)) return false;
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  if (le64(bytes.data() + body.size()) != head_index_checksum(body)) return false;
  Reader r(body.substr(kMagic.size()));
  std::uint64_t count = 0;
  if (!r.i64(written_ns) || !r.u64(count)) return false;
  // Each entry takes at least 41 bytes, so a count beyond that is damage.
  if (count > body.size() / 41) return false;
  entries.clear();
  entries.reserve(count);
  for (std::uint64_t k = 0; k < count; ++k) {
    RawEntry e;
    const char* start = r.at();
    unsigned char has_head = 0;
    if (!r.text(e.name) || !r.u64(e.stamp.size) || !r.i64(e.stamp.modified_ns) || !r.i64(e.stamp.changed_ns) ||
        !r.u64(e.stamp.inode) || !r.byte(has_head) || has_head > 1)
      return false;
    if (e.name.empty() || e.name.find('/') != std::string_view::npos || e.name.find('\0') != std::string_view::npos)
      return false;
    e.has_head = has_head == 1;
    if (e.has_head && !(r.text(e.id) && r.text(e.title) && r.text(e.provider) && r.u64(e.created_at) &&
                        r.u64(e.updated_at) && r.u64(e.message_count)))
      return false;
    e.record = std::string_view(start, static_cast<std::size_t>(r.at() - start));
    entries.push_back(e);
  }
  return r.done();
}

// An index as the list uses it: its bytes kept, its entries found by name.
// The entries stand in the order of the listing they were written from, and
// an unchanged folder lists in the same order: a name is looked for first
// where the last one was found, and by a map of the names (made the first
// time it is needed) only when it is not there.
struct LoadedIndex {
  std::string bytes;
  std::int64_t written_ns = 0;
  std::vector<RawEntry> entries;
  // A name entered twice (no index this program writes has one): the index is written again.
  bool repeated = false;

  const RawEntry* find(std::string_view name) {
    if (next < entries.size() && entries[next].name == name) return &entries[next++];
    if (!mapped) {
      by_name.reserve(entries.size());
      for (std::uint32_t k = 0; k < entries.size(); ++k) repeated = !by_name.emplace(entries[k].name, k).second || repeated;
      mapped = true;
    }
    const auto it = by_name.find(name);
    if (it == by_name.end()) return nullptr;
    next = it->second + 1;
    return &entries[it->second];
  }

 private:
  std::size_t next = 0;
  bool mapped = false;
  std::unordered_map<std::string_view, std::uint32_t> by_name;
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

// A regular file's bytes and the stamp of the very file read: the stamp is
// taken on the open file, before its bytes, so that a change made while
// reading shows as a different stamp at the next list.
bool read_whole(int dir, const char* name, std::string& bytes, FileStamp* stamp) {
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  if (stamp) *stamp = stamp_of(st);
  // One byte beyond the size, so a file of the size it had ends in one read.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() + 65536);
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return true;
}

std::optional<IndexEntry> read_entry(int dir, const char* name) {
  IndexEntry entry;
  std::string bytes;
  if (!read_whole(dir, name, bytes, &entry.stamp)) return std::nullopt;
  entry.head = parse_chat_head(bytes);
  return entry;
}

std::unique_ptr<LoadedIndex> load_index(int dir) {
  auto index = std::make_unique<LoadedIndex>();
  if (!read_whole(dir, std::string(kHeadIndexName).c_str(), index->bytes, nullptr) ||
      !walk_index(index->bytes, index->written_ns, index->entries))
    return nullptr;
  return index;
}

// The names whose path extension is exactly ".json" (as the head reader
// asks), without building a path: a name ending so with more before it.
bool is_chat_file_name(std::string_view name) { return name.size() > 5 && name.ends_with(".json"); }

// Written through a temporary file and renamed, so a reader sees the old or
// the new index whole, but not flushed to the disk: an index torn by a crash
// fails its checksum and is rebuilt from the chats, which are flushed. The
// caller holds the chat-file lock, so the temporary name is its alone.
void write_index_bytes(const std::filesystem::path& folder, std::string_view bytes) {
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

void finish_with_checksum(Writer& w) {
  const std::uint64_t sum = head_index_checksum(w.out());
  w.u64(sum);
}

// ---- threads ---------------------------------------------------------------------

unsigned cores() {
  static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

// Index writes begun by lists and not yet landed. Never destroyed: a write may
// still be running while the process ends.
struct PendingWrites {
  std::mutex m;
  std::condition_variable cv;
  std::size_t count = 0;
};

PendingWrites& pending_writes() {
  static auto* pending = new PendingWrites;
  return *pending;
}

// The chat file names of a listing, each followed by a NUL.
struct Names {
  std::string blob;
  std::vector<std::uint32_t> at;

  void add(std::string_view name) {
    at.push_back(static_cast<std::uint32_t>(blob.size()));
    blob.append(name);
    blob.push_back('\0');
  }
  std::size_t size() const { return at.size(); }
  const char* c_str(std::size_t k) const { return blob.data() + at[k]; }
  std::string_view view(std::size_t k) const {
    const std::size_t end = k + 1 < at.size() ? at[k + 1] - 1 : blob.size() - 1;
    return std::string_view(blob).substr(at[k], end - at[k]);
  }
};

// What one stat said of a name.
struct Seen {
  bool regular = false;
  FileStamp stamp;
};

Seen see(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, stamp_of(st)};
}

// Work over items 0..count-1 in runs, shared between the caller (`run`) and a
// few helper threads. The caller never waits for a helper: a run a helper has
// not finished when the caller gets to it is done again by the caller, and the
// helper's late answer, in a buffer of this object's own, is thrown away. So a
// helper that a busy machine keeps off a core costs nothing but its thread.
// `work(k, dir)` answers item k with the folder's descriptor `dir` (the
// caller's, or the helpers' own copy of it); it may use only what it owns, as
// a helper can still be running after `run` has returned. A run whose work
// throws in a helper is left to the caller, which does it again.
template <class T>
class SharedRuns : public std::enable_shared_from_this<SharedRuns<T>> {
 public:
  using Work = std::function<T(std::size_t, int)>;

  static std::shared_ptr<SharedRuns> make(int dir, std::size_t count, std::size_t run_length, unsigned threads,
                                          Work work) {
    return std::shared_ptr<SharedRuns>(new SharedRuns(dir, count, run_length, threads, std::move(work)));
  }
  ~SharedRuns() {
    if (dir_ >= 0) ::close(dir_);
  }

  std::vector<T> run() {
    std::vector<T> out(count_);
    // A few: on a busy machine more helpers only take the caller's own core.
    const std::size_t helpers = dir_ < 0 ? 0 : std::min<std::size_t>(runs_ > 0 ? runs_ - 1 : 0, threads_ - 1);
    for (std::size_t t = 0; t < helpers; ++t) {
      try {
        std::thread([self = this->shared_from_this()] { self->help(); }).detach();
      } catch (const std::system_error&) {
        break;
      }
    }
    // Runs still unclaimed are the caller's alone.
    for (std::size_t r; (r = next_.fetch_add(1, std::memory_order_relaxed)) < runs_;) {
      state_[r].store(kCaller, std::memory_order_relaxed);
      do_run(r, caller_dir_, out.data());
    }
    // Then the helpers' runs: finished ones taken over, the rest done again here.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t r = 0; r < runs_; ++r) {
        std::uint8_t s = state_[r].load(std::memory_order_acquire);
        if (s == kCaller) continue;
        while (s != kDone && (pass == 1 || s == kFree)) {
          if (state_[r].compare_exchange_weak(s, kCaller, std::memory_order_acq_rel)) break;
        }
        if (s == kDone) {
          const auto [from, to] = bounds(r);
          std::move(scratch_.begin() + from, scratch_.begin() + to, out.begin() + from);
          state_[r].store(kCaller, std::memory_order_relaxed);
        } else if (state_[r].load(std::memory_order_relaxed) == kCaller) {
          do_run(r, caller_dir_, out.data());
        }
      }
    }
    return out;
  }

 private:
  enum : std::uint8_t { kFree, kHelping, kDone, kCaller };

  SharedRuns(int dir, std::size_t count, std::size_t run_length, unsigned threads, Work work)
      : dir_(::fcntl(dir, F_DUPFD_CLOEXEC, 0)),
        count_(count),
        run_length_(run_length),
        runs_((count + run_length - 1) / run_length),
        threads_(std::max(1u, threads)),
        state_(new std::atomic<std::uint8_t>[runs_]),
        scratch_(count),
        work_(std::move(work)),
        caller_dir_(dir) {
    for (std::size_t r = 0; r < runs_; ++r) state_[r].store(kFree, std::memory_order_relaxed);
  }

  std::pair<std::size_t, std::size_t> bounds(std::size_t r) const {
    return {r * run_length_, std::min(count_, (r + 1) * run_length_)};
  }

  void do_run(std::size_t r, int dir, T* out) {
    const auto [from, to] = bounds(r);
    for (std::size_t k = from; k < to; ++k) out[k] = work_(k, dir);
  }

  void help() {
    for (std::size_t r; (r = next_.fetch_add(1, std::memory_order_relaxed)) < runs_;) {
      std::uint8_t s = kFree;
      if (!state_[r].compare_exchange_strong(s, kHelping, std::memory_order_acq_rel)) continue;
      try {
        do_run(r, dir_, scratch_.data());
      } catch (...) {
        continue;  // still helping: the caller does it again
      }
      s = kHelping;
      state_[r].compare_exchange_strong(s, kDone, std::memory_order_acq_rel);
    }
  }

  const int dir_;  // the helpers' own copy of the folder's descriptor
  const std::size_t count_;
  const std::size_t run_length_;
  const std::size_t runs_;
  const unsigned threads_;
  const std::unique_ptr<std::atomic<std::uint8_t>[]> state_;
  std::vector<T> scratch_;
  const Work work_;
  const int caller_dir_;  // used by the caller only, while the list runs
  std::atomic<std::size_t> next_{0};
};

// Names' stats go in runs of this many: one stat is too little work to hand out alone.
constexpr std::size_t kStatRun = 32;

// What one name of the listing came to.
struct Slot {
  bool regular = false;
  const RawEntry* kept = nullptr;  // the old entry, still matching
  std::unique_ptr<IndexEntry> read;  // a regular file read now (nothing when it could not be)
  std::unique_ptr<Head> unindexed;   // anything else: the head reader's answer, never remembered
};

// Everything the index writer needs once the answer has gone.
struct ListOutcome {
  std::filesystem::path folder;
  std::int64_t started = 0;
  std::unique_ptr<LoadedIndex> old;
  std::shared_ptr<Names> names = std::make_shared<Names>();
  std::vector<Slot> slots;

  const char* name(std::size_t k) const { return names->c_str(k); }
  std::string_view name_view(std::size_t k) const { return names->view(k); }

  std::string index_bytes() const {
    Writer w;
    w.reserve((old ? old->bytes.size() : 0) + 256 * slots.size());
    w.raw(kMagic);
    w.i64(started);
    std::uint64_t count = 0;
    for (const Slot& s : slots) count += s.kept || s.read;
    w.u64(count);
    for (std::size_t k = 0; k < slots.size(); ++k) {
      if (slots[k].kept) {
        w.raw(slots[k].kept->record);
      } else if (slots[k].read) {
        put_entry(w, name_view(k), *slots[k].read);
      }
    }
    finish_with_checksum(w);
    return std::move(w.out());
  }
};

void write_outcome(const ListOutcome& outcome) {
  const std::string bytes = outcome.index_bytes();
  std::lock_guard lock(chat_file_lock());
  write_index_bytes(outcome.folder, bytes);
}

void write_later(std::shared_ptr<const ListOutcome> outcome) noexcept {
  PendingWrites& pending = pending_writes();
  {
    std::lock_guard l(pending.m);
    ++pending.count;
  }
  // Counted off however the write ends, so that no wait is left hanging.
  auto write = [outcome, &pending] {
    struct Done {
      PendingWrites& pending;
      ~Done() {
        std::lock_guard l(pending.m);
        if (--pending.count == 0) pending.cv.notify_all();
      }
    } done{pending};
    write_outcome(*outcome);
  };
  bool started = false;
  try {
    started = run_task(write, "chat-heads");
  } catch (...) {
    // No memory for the task: written here instead.
  }
  if (!started) {
    try {
      write();
    } catch (...) {
      // The index is a cache: the next list writes it again.
    }
  }
}

}  // namespace

std::uint64_t head_index_checksum(std::string_view bytes) {
  // Eight bytes a step, in xxHash64's round: each step is one-to-one in the
  // word for a given running value (so a change to any one word always changes
  // the result), and its carries mix every bit of a word into the next steps,
  // so that changes in two words do not cancel.
  constexpr std::uint64_t p1 = 0x9E3779B185EBCA87ull;
  constexpr std::uint64_t p2 = 0xC2B2AE3D27D4EB4Full;
  std::uint64_t h = 0x27D4EB2F165667C5ull ^ bytes.size();
  const auto step = [&h](std::uint64_t w) { h = std::rotl(h + w * p2, 31) * p1; };
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) step(le64(bytes.data() + i));
  if (i < bytes.size()) {
    char tail[8] = {};
    std::memcpy(tail, bytes.data() + i, bytes.size() - i);
    step(le64(tail));
  }
  h ^= h >> 33;
  h *= p2;
  h ^= h >> 29;
  h *= 0x165667B19E3779F9ull;
  return h ^ (h >> 32);
}

std::string head_index_bytes(const HeadIndex& index) {
  Writer w;
  w.raw(kMagic);
  w.i64(index.written_ns);
  w.u64(index.entries.size());
  for (const auto& [name, e] : index.entries) put_entry(w, name, e);
  finish_with_checksum(w);
  return std::move(w.out());
}

std::optional<HeadIndex> parse_head_index(std::string_view bytes) {
  HeadIndex index;
  std::vector<RawEntry> raw;
  if (!walk_index(bytes, index.written_ns, raw)) return std::nullopt;
  index.entries.reserve(raw.size());
  for (const RawEntry& e : raw) {
    IndexEntry entry{e.stamp, std::nullopt};
    if (e.has_head) entry.head = e.head();
    if (!index.entries.emplace(std::string(e.name), std::move(entry)).second) return std::nullopt;
  }
  return index;
}

std::optional<HeadIndex> load_head_index(const std::filesystem::path& folder) {
  auto bytes = read_file(folder / kHeadIndexName);
  if (!bytes) return std::nullopt;
  return parse_head_index(*bytes);
}

std::vector<Head> chat_list_indexed(const std::filesystem::path& folder, std::chrono::nanoseconds racy_margin,
                                    const std::function<void(std::string_view)>& after_stat) {
  auto outcome = std::make_shared<ListOutcome>();
  outcome->folder = folder;
  outcome->started = realtime_ns();
  const std::int64_t started = outcome->started;

  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return {};
  const int dir_fd = ::dirfd(dir.get());

  outcome->old = load_index(dir_fd);
  // An index from a later time than now (the clock was set back) vouches for nothing.
  if (outcome->old && outcome->old->written_ns > started) outcome->old.reset();
  for (;;) {
    const struct dirent* d = ::readdir(dir.get());
    if (!d) break;
    const std::string_view name = d->d_name;
    if (name == "." || name == ".." || !is_chat_file_name(name)) continue;
    outcome->names->add(name);
  }

  const LoadedIndex* old = outcome->old.get();
  const std::size_t count = outcome->names->size();
  outcome->slots.resize(count);

  // One stat of every name, spread over a few threads; then the reads of the
  // changed files, spread the same way.
  const std::shared_ptr<const Names> names = outcome->names;
  const std::vector<Seen> seen =
      SharedRuns<Seen>::make(dir_fd, count, kStatRun, head_stat_threads(), [names](std::size_t k, int dir) {
        return see(dir, names->c_str(k));
      })->run();
  const auto to_read = std::make_shared<std::vector<std::uint32_t>>();
  for (std::uint32_t k = 0; k < count; ++k) {
    Slot& slot = outcome->slots[k];
    const char* name = outcome->name(k);
    if (after_stat) after_stat(outcome->name_view(k));
    slot.regular = seen[k].regular;
    if (!slot.regular) {
      // Folders, missing links and other kinds are what the head reader says
      // of them each time, never remembered.
      std::error_code ec;
      const std::filesystem::directory_entry entry(folder / name, ec);
      if (auto head = read_chat_head(entry)) slot.unindexed = std::make_unique<Head>(std::move(*head));
      continue;
    }
    if (old) {
      if (const RawEntry* e = outcome->old->find(outcome->name_view(k))) {
        if (e->stamp == seen[k].stamp && e->stamp.changed_ns + racy_margin.count() <= old->written_ns) {
          slot.kept = e;
          continue;
        }
      }
    }
    to_read->push_back(k);
  }
  std::vector<std::optional<IndexEntry>> read =
      SharedRuns<std::optional<IndexEntry>>::make(dir_fd, to_read->size(), 1, head_reading_threads(),
                                                  [names, to_read](std::size_t i, int dir) {
                                                    return read_entry(dir, names->c_str((*to_read)[i]));
                                                  })
          ->run();
  for (std::size_t i = 0; i < read.size(); ++i) {
    // Unreadable now: listed by nobody, remembered by nobody.
    if (read[i]) outcome->slots[(*to_read)[i]].read = std::make_unique<IndexEntry>(std::move(*read[i]));
  }

  // The answer: newest first, equal times in the order of the listing.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
  order.reserve(count);
  std::size_t kept = 0;
  bool changed = !old;
  for (std::uint32_t k = 0; k < count; ++k) {
    const Slot& s = outcome->slots[k];
    if (s.kept) {
      ++kept;
      if (s.kept->has_head) order.emplace_back(s.kept->updated_at, k);
    } else if (!s.regular) {
      if (s.unindexed) order.emplace_back(s.unindexed->updated_at, k);
    } else {
      changed = true;
      if (s.read && s.read->head) order.emplace_back(s.read->head->updated_at, k);
    }
  }
  // Entries not kept belong to files that are gone or were read again.
  if (old && (kept != old->entries.size() || old->repeated)) changed = true;
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<Head> heads;
  heads.reserve(order.size());
  for (const auto& [updated, k] : order) {
    const Slot& s = outcome->slots[k];
    if (s.kept) {
      heads.push_back(s.kept->head());
    } else if (!s.regular) {
      heads.push_back(*s.unindexed);
    } else {
      heads.push_back(*s.read->head);
    }
  }
  if (changed) write_later(std::move(outcome));
  return heads;
}

unsigned head_reading_threads() { return std::min(8u, cores()); }

unsigned head_stat_threads() { return std::min(4u, cores()); }

void wait_for_head_index_writes() {
  PendingWrites& pending = pending_writes();
  std::unique_lock l(pending.m);
  pending.cv.wait(l, [&] { return pending.count == 0; });
}

void forget_head_index_entry(const std::filesystem::path& folder, std::string_view id) {
  std::optional<HeadIndex> index = load_head_index(folder);
  if (!index) return;
  if (index->entries.erase(std::string(id) + ".json") == 0) return;
  write_index_bytes(folder, head_index_bytes(*index));
}

Head head_of(const SavedChat& chat) {
  return Head{chat.id, chat.title, chat.provider, chat.created_at, chat.updated_at, chat.messages.size()};
}

}  // namespace zelvo::chats
