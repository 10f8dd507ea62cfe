// Shared base: strict JSON, Unicode text, atomic writes and the sync primitives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/text.h"
#include "fakes/test_env.h"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Checks the shared base helpers by their visible results: JSON reading and writing, Unicode text
// handling, atomic file writes, and the locks, notifier and one-shot channel. The JSON and text
// tests mostly run tables of inputs against expected values. The file tests each work in a
// temporary directory of their own and inspect what is left there. The thread tests wait until a
// queue reports the expected number of waiters before they take the next step, so their outcome
// does not hang on how fast threads start.
TEST(Json, StrictReaderRefusesWhatThePlainParserLetsThrough) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A key may come back at another depth, as "a" does in the first case, but not twice in one
  // object, however deep that object lies. White space around the value is fine; other text after
  // it is not.
  for (const Case& c : {Case{R"({"a":1,"b":{"a":2}})", true}, Case{R"({"a":1,"a":2})", false},
                        Case{R"({"x":{"k":1,"k":1}})", false}, Case{R"({"a":1} x)", false}, Case{"  [1,2]  \n", true},
                        Case{"", false}, Case{"\"\xff\"", false}}) {
    auto r = parse_json_strict(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << " " << (r ? "" : r.error());
  }
  auto keep = parse_json_strict(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(keep);
  // Members keep the order they were read in; sorted keys would give a, m, z.
  EXPECT_EQ(dump_json(*keep), R"({"z":1,"a":2,"m":3})");
}

// A refused text gives a Turkish reason that names where the reader stopped;
// the JSON library's own English text goes to the detail log only.
std::vector<std::string>& logged_details() {
  // A function-local static can be reached from the log callback without a capture. It outlives
  // each test, so the test clears it before use.
  static std::vector<std::string> details;
  return details;
}

TEST(Json, StrictReaderReasonsAreTurkishAndTheLibraryTextIsLogged) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Lines and columns count from 1. In the second case the new line holds two spaces, "b", a colon
  // and a space, which puts the brace at column 8. Text that ends too early is reported one past
  // its last character: "[1, 2" has five, so column 6.
  const Case cases[] = {
      {"{b", "1. satır, 2. sütun: beklenmeyen karakter"},
      {"{\"a\": 1,\n  \"b\": }", "2. satır, 8. sütun: beklenmeyen karakter"},
      {"[1, 2", "1. satır, 6. sütun: metin yarıda bitiyor"},
      {"", "1. satır, 1. sütun: metin yarıda bitiyor"},
      {"{} x", "1. satır, 4. sütun: değerin ardından fazladan metin var"},
      {"\"\xff\"", "1. satır, 2. sütun: geçersiz UTF-8 baytı"},
      {"\"a\tb\"", "1. satır, 3. sütun: dizgede kaçışsız denetim karakteri"},
      {"\"\\q\"", "1. satır, 3. sütun: geçersiz dizge"},
      {"-", "1. satır, 2. sütun: geçersiz sayı"},
  };
  logged_details().clear();
  set_json_detail_log([](std::string_view detail) { logged_details().emplace_back(detail); });
  for (const auto& c : cases) {
    auto r = parse_json_strict(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
    EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << c.text;
  }
  set_json_detail_log(nullptr);
  // One logged detail for each refused text, so none was dropped or logged twice.
  ASSERT_EQ(logged_details().size(), std::size(cases));
  for (const auto& d : logged_details()) EXPECT_TRUE(d.starts_with("[json.exception.parse_error.")) << d;
  // Nothing is logged without a log, and the reasons of our own checks stay.
  EXPECT_EQ(parse_json_strict(R"({"a":1,"a":2})").error(), "duplicate key \"a\"");
  EXPECT_EQ(logged_details().size(), std::size(cases));
}

TEST(Json, RunawayNestingIsRefusedNotACrash) {
  // The 200000 levels must come back as an ordinary refusal from both parsers, where unbounded
  // recursion could exhaust the stack. With the 100 levels below, the test pins both sides of the
  // limit but not its exact value.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_FALSE(parse_json_strict(deep));
  EXPECT_FALSE(parse_json(deep));
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_json_strict(fine));
  EXPECT_TRUE(parse_json(fine));
  EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\"]"));  // brackets inside strings do not count
}

TEST(Json, NumberKindsOfWholeNumbers) {
  // The last value is the largest 64-bit unsigned number, so the check must not pass through a
  // signed type.
  for (const char* yes : {"0", "2", "18446744073709551615"}) EXPECT_TRUE(is_whole_unsigned(*parse_json(yes))) << yes;
  // 1.0 and 1e2 are whole in value but written as floating-point numbers, and that spelling is
  // what gets them refused.
  for (const char* no : {"-1", "2.5", "1.0", "1e2", "\"3\"", "true"}) EXPECT_FALSE(is_whole_unsigned(*parse_json(no))) << no;
}

TEST(Json, SerialisingInvalidUtf8NeverThrows) {
  const std::filesystem::path p(std::string("/tmp/bad-\xff\xfe-name"));
  // The first member carries the raw bad bytes into the serialiser, the second is already repaired
  // by path_text, so both routes are covered.
  Json j = {{"path", p.string()}, {"text", path_text(p)}};
  std::string out;
  EXPECT_NO_THROW(out = dump_json(j));
  EXPECT_TRUE(is_valid_utf8(out));
  EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos);
  // Each of the two bad bytes gets its own U+FFFD.
  EXPECT_EQ(path_text(p), "/tmp/bad-\xEF\xBF\xBD\xEF\xBF\xBD-name");
}

// A request body is written with append_json; a provider must get exactly
// the text the library's own dump gives.
TEST(Json, AppendJsonWritesByteForByteWhatDumpJsonWrites) {
  std::string controls;
  // Built in a loop because the range starts with the NUL character, which would cut short a
  // string made from a plain literal.
  for (char c = 0; c < 0x20; ++c) controls.push_back(c);
  const std::vector<Json> values = {
      nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(), 2.5, 0.1, -1e300, 1e-7, 3.0,
      "", "düz metin", controls + "\"\\/\x7F",
      "emoji \xF0\x9F\x98\x80 ve \xE2\x80\xA8 ayırıcı",
      "bozuk \xFF bayt", "yarım \xE2\x82", "\xC3", "vekil \xED\xA0\x80 yarısı", "fazla uzun \xC0\xAF",
      "ön \xE2\x82 sonra \"tırnak\" ve \\",
      Json::array(), Json::object(), Json::array({1, "a", nullptr, Json::array({Json::object()})}),
      Json{{"b", 1}, {"a", Json{{"\"anahtar\"\n", "değer"}, {"bozuk \xFE", 2}}}, {"boş", Json::array()}},
  };
  for (const Json& value : values) {
    // The prefix shows that append_json adds to the end and leaves the text already there alone.
    std::string out = "önek";
    append_json(out, value);
    EXPECT_EQ(out, "önek" + dump_json(value)) << dump_json(value);
  }
}

TEST(Text, TurkishCasingAndCounts) {
  EXPECT_EQ(to_lower_turkish("İSTANBUL IĞDIR"), "istanbul ığdır");
  EXPECT_EQ(to_upper_turkish("istanbul ığdır"), "İSTANBUL IĞDIR");
  EXPECT_EQ(to_lower("İ"), "i\xCC\x87");  // language-neutral: i + combining dot
  EXPECT_EQ(char_count("şğü"), 3u);
  // The limit here is in characters, while cut_bytes below counts bytes: "aş" has three, and a
  // limit of 2 would fall inside the ş.
  EXPECT_EQ(cut_chars("şğüa", 2), "şğ");
  EXPECT_EQ(cut_bytes("aş", 2), "a");  // never splits the two-byte ş
  EXPECT_EQ(cut_bytes("aş", 3), "aş");
}

TEST(Text, TrimRemovesEveryUnicodeWhiteSpace) {
  // Covers no-break, em and ideographic spaces and the paragraph separator besides the ASCII ones.
  EXPECT_EQ(trim("\u00A0\u2003 \t\r\n metin \u3000\u2029"), "metin");
  EXPECT_EQ(trim("\u200B x"), "\u200B x");  // zero-width space is not White_Space
  EXPECT_EQ(trim("   "), "");
}

TEST(Text, LossyUtf8KeepsValidTextAndReplacesBadBytes) {
  EXPECT_EQ(lossy_utf8("çay \xEF\xBF\xBD"), "çay \xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("a\xC3"), "a\xEF\xBF\xBD");
  // An unfinished sequence is replaced as one unit: these two bytes give a single U+FFFD, not two.
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  // Valid runs between bad bytes stay as they were, in order.
  EXPECT_EQ(lossy_utf8("a\xFF" "çay\xC3" "x\xEF\xBF\xBD\xE2\x82"),
            "a\xEF\xBF\xBD" "çay\xEF\xBF\xBD" "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

// In the "ab" case the scan goes on after the inserted "bb". Searching the inserted text would
// find "b" again each time and not come to an end.
TEST(Text, ReplaceAllGoesLeftToRightAndNeverSearchesWhatItPutIn) {
  struct Case {
    std::string text;
    std::string from, to, want;
  };
  const std::vector<Case> cases = {
      {"aaa", "aa", "b", "ba"},              // matches do not overlap
      {"&amp;lt;", "&amp;", "&", "&lt;"},    // the result is not read again
      {"ab", "b", "bb", "abb"},              // a replacement holding `from` ends the match
      {"]]>x]]>", "]]>", "] ]>", "] ]>x] ]>"},
      {"metin", "", "x", "metin"},           // nothing to look for: unchanged
      {"metin", "yok", "x", "metin"},
  };
  for (const Case& c : cases) {
    // replace_all edits its argument in place, so each case works on a copy and the original stays
    // available for the failure message.
    std::string text = c.text;
    replace_all(text, c.from, c.to);
    EXPECT_EQ(text, c.want) << c.text << " / " << c.from;
  }
}

TEST(Text, DecodeEntitiesReadsEachReferenceOnceFromTheCallersTable) {
  // &gt; is left out on purpose, so the first case can show that only references in the given
  // table are decoded.
  static constexpr Entity table[] = {{"&lt;", "<"}, {"&nbsp;", " "}, {"&amp;", "&"}};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a &lt;b&gt; c", "a <b&gt; c"},      // a reference outside the table stays
      {"&amp;lt; &amp;amp;", "&lt; &amp;"},  // a decoded & starts nothing
      {"&&lt;&", "&<&"},
      {"&lt", "&lt"},                        // unfinished
      {"x&nbsp;&nbsp;y", "x  y"},
      {"düz metin", "düz metin"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(decode_entities(text, table), want) << text;
}

// Gives each test a fresh directory. TearDown also runs after a failed ASSERT in the test body, so
// the directory is removed then too.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zelvo-base-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

using AtomicWrite = TempDir;

TEST_F(AtomicWrite, ReplacesWholeAndLeavesNoTemporaryFiles) {
  const auto file = dir_ / "ayarlar.json";
  ASSERT_TRUE(write_file_atomic(file, "eski"));
  ASSERT_TRUE(write_file_atomic(file, "yeni içerik"));
  EXPECT_EQ(*read_file(file), "yeni içerik");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  // A temporary file left by either write would raise the count above one.
  EXPECT_EQ(entries, 1);
}

TEST_F(AtomicWrite, NamesUpToTheSystemLimitCanBeWritten) {
  // 255 bytes is the usual limit for one file name on Linux. A temporary name formed by
  // lengthening the target's name would exceed it and fail.
  const auto file = dir_ / std::string(255, 'a');
  ASSERT_TRUE(write_file_atomic(file, "uzun"));
  EXPECT_EQ(*read_file(file), "uzun");
}

TEST_F(AtomicWrite, ReportsTheSystemErrorAndKeepsTheOldFile) {
  const auto file = dir_ / "missing-folder" / "x.json";
  auto r = write_file_atomic(file, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  // The same write succeeds once it may create the missing folder, so that folder was the only
  // obstacle.
  ASSERT_TRUE(write_file_atomic(file, "x", WriteOptions{.create_parents = true}));
  EXPECT_EQ(*read_file(file), "x");
}

TEST_F(AtomicWrite, LeftoversOfDeadWritersGoAndEverythingElseStays) {
  // The id of a process that has ended.
  const pid_t child = ::fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test program.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Until it is reaped, an ended child still holds its process id, so the wait must come before
  // the id is used as a dead one.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const auto temp = [&](long pid, std::string_view hex = "0123456789ab") {
    return dir_ / fmt::format("{}{}-{}", write_temp_prefix, pid, hex);
  };
  const auto put = [](const std::filesystem::path& p) { ASSERT_TRUE(write_file_atomic(p, "yarım")); };
  put(temp(child));                       // its writer is gone
  put(temp(::getpid()));                  // a live writer (this one)
  put(temp(::getpid(), "ba9876543210"));  // a live id, but far too old: the id was reused
  set_modified_time(temp(::getpid(), "ba9876543210"), 1000);
  put(dir_ / "ayarlar.json");
  put(dir_ / fmt::format("{}{}-kisa", write_temp_prefix, child));  // not a name of ours
  std::filesystem::create_directory(dir_ / "dis");
  put(dir_ / "dis" / "hedef");
  std::filesystem::create_symlink(dir_ / "dis" / "hedef", temp(child, "aaaaaaaaaaaa"));  // never followed

  // The two are the dead writer's file and the old one that bears a live id.
  EXPECT_EQ(remove_dead_write_temps(dir_), 2u);
  // Directory iteration has no fixed order, so the names are compared as a set.
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{temp(::getpid()).filename().string(), "ayarlar.json",
                                         fmt::format("{}{}-kisa", write_temp_prefix, child), "dis",
                                         temp(child, "aaaaaaaaaaaa").filename().string()}));
  EXPECT_EQ(*read_file(dir_ / "dis" / "hedef"), "yarım");
  EXPECT_EQ(write_temp_owner(temp(child).filename().string()), child);
  EXPECT_EQ(write_temp_owner("ayarlar.json"), std::nullopt);
}

TEST_F(AtomicWrite, NewFileTakesTheFirstFreeNameWhole) {
  ASSERT_TRUE(write_file_atomic(dir_ / "a-1", "eski"));
  const auto name = [](std::uint64_t n) { return fmt::format("a-{}", n); };
  auto got = write_new_file_atomic(dir_, name, "yeni");
  ASSERT_TRUE(got) << got.error();
  // a-1 is taken, so the next number is used. Counting starts at 1: with 0, the free name a-0
  // would have been chosen.
  EXPECT_EQ(*got, dir_ / "a-2");
  EXPECT_EQ(*read_file(dir_ / "a-1"), "eski");  // never replaced
  EXPECT_EQ(*read_file(dir_ / "a-2"), "yeni");
  // A missing directory must be reported as an error, not treated like a taken name and answered
  // with the next number.
  auto missing = write_new_file_atomic(dir_ / "yok", name, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), errno_text(ENOENT));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary left
}

TEST(FairMutex, ServesWaitersInArrivalOrder) {
  Locked<std::vector<int>> order;
  // Held while the waiters start, so that all eight have to queue.
  auto first = order.lock();
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop changes it while the thread waits. The temporary
    // guard lives to the end of the statement, so push_back runs under the lock.
    waiters.emplace_back([&, i] { order.lock()->push_back(i); });
    // Each waiter queues before the next starts.
    ASSERT_TRUE(eventually([&] { return order.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  first.unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(*order.lock(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// A std::mutex must be unlocked by the thread that locked it; this lock has no such rule, and its
// guard can be moved to another thread and released there.
TEST(FairMutex, GuardMayBeReleasedOnAnotherThread) {
  Locked<int> value(1);
  auto guard = value.lock();
  std::thread([g = std::move(guard)]() mutable {
    *g = 2;
    g.unlock();
  }).join();
  EXPECT_EQ(*value.lock(), 2);
}

TEST(FairMutex, StoppedWaiterLeavesTheQueueAndOthersStillGetTheLock) {
  Locked<int> value;
  auto held = value.lock();
  std::stop_source stop;
  // Starts as true, so the false checked later can only come from the stopped lock call.
  std::atomic<bool> got{true};
  std::thread cancelled([&] { got = value.lock(stop.get_token()).has_value(); });
  // The waiter to be stopped has to queue first; then the second one stands behind it and shows
  // that its departure does not block the queue.
  ASSERT_TRUE(eventually([&] { return value.waiting() == 1; }));
  std::atomic<bool> later{false};
  std::thread next([&] { later = static_cast<bool>(value.lock()); });
  ASSERT_TRUE(eventually([&] { return value.waiting() == 2; }));
  stop.request_stop();
  cancelled.join();
  EXPECT_FALSE(got);
  // The lock is still held here, so the count fell because the stopped waiter left, not because
  // anyone was served.
  EXPECT_EQ(value.waiting(), 1u);
  held.unlock();
  next.join();
  EXPECT_TRUE(later);
}

TEST(MadeOnFirstLock, TheValueIsMadeOnceByWhicheverLockComesFirst) {
  struct Case {
    const char* name;
    std::function<std::optional<int>(MadeOnFirstLock<int>&)> first;
  };
  const Case cases[] = {
      {"lock", [](MadeOnFirstLock<int>& v) { return std::optional<int>(*v.lock()); }},
      {"lock with a stop token",
       [](MadeOnFirstLock<int>& v) {
         // A default stop token can't be stopped, so this overload simply waits for the lock.
         auto g = v.lock(std::stop_token{});
         return g ? std::optional<int>(**g) : std::nullopt;
       }},
      {"try_lock",
       [](MadeOnFirstLock<int>& v) {
         auto g = v.try_lock();
         return g ? std::optional<int>(**g) : std::nullopt;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MadeOnFirstLock<int> value;
    std::atomic<int> made{0};
    // Gives 41 the first time. A second making would give 42, the same as the increment below, so
    // it is the final check of `made` that tells the two apart.
    value.make_with([&] { return 40 + ++made; });
    EXPECT_EQ(made, 0);  // nothing is made before a lock
    EXPECT_EQ(c.first(value), 41);
    *value.lock() += 1;
    EXPECT_EQ(*value.lock(), 42);  // kept, not made again
    EXPECT_EQ(made, 1);
  }

  // Locks racing for the first one make the value once.
  MadeOnFirstLock<int> raced;
  std::atomic<int> made{0};
  // If two threads each made a value, one of them could read 2 and the count would end above 1.
  raced.make_with([&] { return ++made; });
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { EXPECT_EQ(*raced.lock(), 1); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(made, 1);

  // A value set at the first lock replaces what was made for it.
  MadeOnFirstLock<std::string> set;
  set.make_with([] { return std::string("varsayılan"); });
  *set.lock() = "deneme";
  EXPECT_EQ(*set.lock(), "deneme");
}

TEST(Notifier, WakeOneStoresOnePermitWakeAllStoresNothing) {
  Notifier n;
  n.notify_one();
  n.notify_one();  // permits do not add up
  // The first wait uses up the single stored permit at once; the second finds none and runs into
  // its time limit.
  EXPECT_EQ(n.wait_for(1ms, {}), Notifier::Wake::notified);
  EXPECT_EQ(n.wait_for(10ms, {}), Notifier::Wake::timed_out);
  n.notify_all();
  EXPECT_EQ(n.wait_for(10ms, {}), Notifier::Wake::timed_out);
}

TEST(Notifier, WakeAllReachesEveryCurrentWaiterAndWakeOneOnlyOne) {
  Notifier n;
  std::atomic<int> woken{0};
  std::vector<std::thread> ts;
  // The 5 s limit turns a lost wake into a failed count instead of a join that hangs.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&] {
    if (n.wait_for(5s, {}) == Notifier::Wake::notified) ++woken;
  });
  // notify_all stores nothing, so a thread that began to wait after it would miss the wake.
  ASSERT_TRUE(eventually([&] { return n.waiting() == 4; }));
  n.notify_all();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woken, 4);

  woken = 0;
  ts.clear();
  // These waits have no time limit, so the two waiters that are not woken need this stop before
  // they can be joined. They return `stopped` and are not counted.
  std::stop_source rest;
  for (int i = 0; i < 3; ++i) ts.emplace_back([&] {
    if (n.wait(rest.get_token()) == Notifier::Wake::notified) ++woken;
  });
  ASSERT_TRUE(eventually([&] { return n.waiting() == 3; }));
  n.notify_one();
  // One waiter leaves; the other two are still waiting when they are stopped.
  ASSERT_TRUE(eventually([&] { return n.waiting() == 2; }));
  rest.request_stop();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woken, 1);
  // The wake-one went to a waiter, so nothing is stored.
  EXPECT_EQ(n.wait_for(10ms, {}), Notifier::Wake::timed_out);
}

TEST(Notifier, StopWakesAWaiter) {
  Notifier n;
  std::stop_source stop;
  std::thread t([&] { EXPECT_EQ(n.wait(stop.get_token()), Notifier::Wake::stopped); });
  // Makes sure the stop reaches a thread that is already waiting, not one that finds the token
  // stopped on entry.
  ASSERT_TRUE(eventually([&] { return n.waiting() == 1; }));
  stop.request_stop();
  t.join();
}

TEST(OneShot, DeliversOnceAndReportsADroppedSender) {
  auto [tx, rx] = make_oneshot<int>();
  std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(7)); });
  // Holds in either order: the value is kept if it is sent before this wait begins.
  EXPECT_EQ(rx.wait(), 7);
  t.join();

  // The inner block destroys the sender before the wait. The receiver then gets an empty result,
  // where it would otherwise wait for a value that can't come.
  auto [tx2, rx2] = make_oneshot<int>();
  { auto dropped = std::move(tx2); }
  EXPECT_EQ(rx2.wait(), std::nullopt);

  // tx3 stays alive and sends nothing, so the empty result can only come from the stop token.
  auto [tx3, rx3] = make_oneshot<int>();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(rx3.wait(stop.get_token()), std::nullopt);
}

}  // namespace
}  // namespace zelvo
